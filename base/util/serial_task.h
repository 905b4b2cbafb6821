// Generic serial-port task: one thread owns one port, sends the frames queued
// in a 16-slot ring (one frame per cycle) and hands every block it reads to a
// receive callback. The port is reopened a second after any error.
//
// Used by the MCU link of indoor_app and by gateway_bridge, which runs it with
// its own timings; nothing here depends on the task runtime or the timers.
#pragma once

#include <cstdint>

#include <atomic>
#include <pthread.h>
#include <semaphore.h>

constexpr int SERIAL_RING_SLOTS = 16;
constexpr int SERIAL_FRAME_MAX = 300;
constexpr int SERIAL_DEVICE_MAX = 128;

// Runs on the serial thread with the bytes just read (NUL-terminated after
// length) and their count.
using Serial_Rcv_Callback = void (*)(const uint8_t* bytes, int length);

struct Serial_Slot {
    int32_t length;
    uint8_t data[SERIAL_FRAME_MAX];
};

// Waits of the serial thread, in milliseconds of unit time.
struct Serial_Task_Timing {
    int32_t select_ms = 30;      // longest wait for the port in one pass
    int32_t sem_wait_ms = 30;    // longest wait for a queued frame between cycles
    bool trace_writes = false;   // print "sdev send len = %d: " and the bytes before each write
};

struct Serial_Task_Info {
    char device[SERIAL_DEVICE_MAX];
    int32_t baud;
    int32_t data_bits;
    int32_t stop_bits;
    char parity;                 // 'N', 'E', 'O' or 'S'
    std::atomic<int> fd{-1};     // the port; -1 while closed

    // Transmit ring, under ring_lock.
    int32_t write_slot;
    int32_t read_slot;
    pthread_mutex_t ring_lock;
    int32_t full;
    Serial_Slot slots[SERIAL_RING_SLOTS];

    pthread_t thread;
    std::atomic<int32_t> running{0};
    sem_t sem;                   // raised once per queued frame
    Serial_Rcv_Callback callback;
    uint8_t rcv_buf[SERIAL_FRAME_MAX + 1];
    uint8_t send_buf[SERIAL_FRAME_MAX];  // the frame being sent (serial thread only)
    int32_t send_len;

    Serial_Task_Timing timing;
};

// Copies the settings and starts the serial thread. 0, or -1 ("Param Error!"
// when the record, device, callback or baud is missing).
int start_serial_task(Serial_Task_Info* info, const char* device, int baud, int data_bits, char parity,
                      int stop_bits, Serial_Rcv_Callback callback,
                      const Serial_Task_Timing& timing = Serial_Task_Timing());

// Stops the thread (waits for it) and releases the ring. 0.
int stop_serial_task(Serial_Task_Info* info);

// Queues one frame of 1..300 bytes. The slot it went to, or nullptr when the
// ring is full, the frame is empty or too long, or the task is not running.
// Never blocks beyond the ring's lock. The slot belongs to the serial thread.
Serial_Slot* push_serial_data(Serial_Task_Info* info, const uint8_t* bytes, int length);

// Takes the oldest frame into buffer (300 bytes). 0 when the ring was empty,
// 1 when it is empty now, 2 when more frames wait.
int pop_serial_data(Serial_Task_Info* info, uint8_t* buffer, int* length);

// Writes bytes straight to the open port and drains it (for answers that
// must not wait behind the ring; call it from the serial thread). 0 or -1.
int write_serial_data_direct(Serial_Task_Info* info, const uint8_t* bytes, int length);

// Raw mode with the given line settings. 0 or -1.
int set_serial_opt(int fd, int baud, int data_bits, char parity, int stop_bits);
