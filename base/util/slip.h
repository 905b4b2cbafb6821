// SLIP framing (RFC 1055 codes) of a serial link: a receive FIFO fed by the
// serial thread, a frame decoder, and the encoder of one payload.
//
// What callers may rely on:
// - Frames are END, the escaped payload, END. END codes between frames are
//   skipped, so a decoded frame is never empty.
// - A decoded frame holds at most SLIP_MAX_FRAME bytes. A longer one (or one
//   whose encoded form outgrows the accumulator) is dropped whole with a
//   diagnostic; decoding goes on with the next frame.
// - Bytes that do not fit in the FIFO are dropped with a diagnostic; the
//   bytes already there are kept.
// - One thread pushes, one thread decodes; the FIFO's mutex makes that safe.
//   The encoder fields belong to the one sending thread.
#pragma once

#include <cstdint>
#include <pthread.h>
#include <semaphore.h>

constexpr uint8_t SLIP_END = 0xC0;
constexpr uint8_t SLIP_ESC = 0xDB;
constexpr uint8_t SLIP_ESC_END = 0xDC;
constexpr uint8_t SLIP_ESC_ESC = 0xDD;

constexpr int SLIP_FIFO_SIZE = 2048;
constexpr int SLIP_MAX_FRAME = 200;
// Enough for every frame that decodes to SLIP_MAX_FRAME bytes, all escaped.
constexpr int SLIP_ACCUMULATOR_SIZE = 2 * SLIP_MAX_FRAME;
constexpr int SLIP_MAX_ENCODED = 2 + 2 * SLIP_MAX_FRAME;

struct Slip_Frame {
    // Receive FIFO.
    uint32_t fifo_write;
    uint32_t fifo_read;
    uint8_t fifo[SLIP_FIFO_SIZE];
    sem_t fifo_sem;               // raised once per push
    pthread_mutex_t fifo_lock;
    // Bytes between two END codes.
    int32_t acc_length;
    int32_t acc_overflow;         // 1 while the bytes of an over-long frame are skipped
    uint8_t acc[SLIP_ACCUMULATOR_SIZE];
    // The last decoded frame.
    uint16_t rec_length;
    uint8_t rec[SLIP_MAX_FRAME];
    // Payload to send and its encoded frame.
    int32_t trs_length;
    uint8_t trs[SLIP_MAX_FRAME];
    uint16_t enc_length;
    uint8_t enc[SLIP_MAX_ENCODED];
};

// 0, or -1 when the semaphore or the mutex cannot be set up.
int slip_frame_process_init(Slip_Frame* record);
void slip_frame_process_exit(Slip_Frame* record);

// Appends the bytes and raises the semaphore once. Returns the number of
// bytes taken (fewer than count when the FIFO is full).
int slip_push_fifo(Slip_Frame* record, const uint8_t* bytes, int count);
// 1 with the oldest byte, 0 when the FIFO is empty.
int slip_pop_fifo(Slip_Frame* record, uint8_t* byte);

// 1 when a frame was decoded into rec/rec_length, 0 when more bytes are
// needed (the partial frame is kept), -1 when the FIFO was empty.
int SlipRecFrameProcess(Slip_Frame* record);
// Encodes trs/trs_length into enc/enc_length. 1, or 0 for a length outside
// 0..SLIP_MAX_FRAME (enc_length then 0).
int SlipTrsFrameProcess(Slip_Frame* record);

// END, the bytes escaped, END into out (room for 2 + 2 * length bytes).
// The encoded length; 0 for an empty payload.
int SetOneSlipFrame(uint8_t* out, const uint8_t* bytes, int length);
// Decodes the bytes after a frame's first END until the next END or count
// bytes. ESC ESC_END gives END, ESC ESC_ESC gives ESC, ESC and any other byte
// are both dropped. out needs room for count bytes (decoding never grows).
// The decoded length; 0 when the first byte is END.
int GetOneSlipFrame(uint8_t* out, const uint8_t* bytes, int count);
