/*
 * Cuts a received byte stream into SLIP frames and wraps one payload for sending. Bytes enter the
 * ring through slip_push_fifo; SlipRecFrameProcess takes them out one by one, gathers them in acc
 * until an END and decodes them into rec. That state lives in the record, so a frame split over
 * several pushes continues at the next call. The mutex covers the ring alone, so acc and rec
 * belong to the decoding thread. Sending shares nothing with this: SlipTrsFrameProcess encodes trs
 * into enc.
 */
#include "base/util/slip.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

class Fifo_Lock {
public:
    explicit Fifo_Lock(Slip_Frame* r) : r_(r) { pthread_mutex_lock(&r_->fifo_lock); }
    ~Fifo_Lock() { pthread_mutex_unlock(&r_->fifo_lock); }
    Fifo_Lock(const Fifo_Lock&) = delete;
    Fifo_Lock& operator=(const Fifo_Lock&) = delete;

private:
    Slip_Frame* r_;
};

}  // namespace

int slip_frame_process_init(Slip_Frame* record)
{
    memset(record, 0, sizeof *record);
    if (sem_init(&record->fifo_sem, 0, 0) != 0) {
        printf("slip sem init failure!msg:%s\n", strerror(errno));
        return -1;
    }
    int r = pthread_mutex_init(&record->fifo_lock, nullptr);
    if (r != 0) {
        printf("slip pthread_mutex_init failure!msg:%s\n", strerror(r));
        sem_destroy(&record->fifo_sem);
        return -1;
    }
    return 0;
}

// Call it once no thread can push or pop any more, since both still use the mutex and the
// semaphore.
void slip_frame_process_exit(Slip_Frame* record)
{
    pthread_mutex_destroy(&record->fifo_lock);
    sem_destroy(&record->fifo_sem);
}

int slip_push_fifo(Slip_Frame* record, const uint8_t* bytes, int count)
{
    int taken = 0;
    {
        Fifo_Lock g(record);
        // One slot stays free so that a full FIFO is told from an empty one.
        while (taken < count) {
            // With write at 2047, next wraps to 0; if read is also 0 the ring is full, holding
            // 2047 bytes.
            uint32_t next = (record->fifo_write + 1) % SLIP_FIFO_SIZE;
            if (next == record->fifo_read) break;
            record->fifo[record->fifo_write] = bytes[taken++];
            record->fifo_write = next;
        }
    }
    if (taken < count) printf("slip fifo full: %d of %d bytes dropped\n", count - taken, count);
    // Raised even when no byte was taken, so the count tells of pushes, not of bytes or frames.
    sem_post(&record->fifo_sem);
    return taken;
}

int slip_pop_fifo(Slip_Frame* record, uint8_t* byte)
{
    Fifo_Lock g(record);
    if (record->fifo_read == record->fifo_write) return 0;
    *byte = record->fifo[record->fifo_read];
    record->fifo_read = (record->fifo_read + 1) % SLIP_FIFO_SIZE;
    return 1;
}

// Returns at the first complete frame and may leave bytes in the FIFO. Call it again until it
// stops returning 1, and use rec before that, as the next frame overwrites it.
int SlipRecFrameProcess(Slip_Frame* record)
{
    uint8_t byte;
    if (slip_pop_fifo(record, &byte) == 0) return -1;
    do {
        if (byte != SLIP_END) {
            // In this do-while, continue jumps to the condition, which pops the next byte.
            if (record->acc_overflow != 0) continue;
            if (record->acc_length >= SLIP_ACCUMULATOR_SIZE) {
                printf("slip frame longer than %d bytes, dropped\n", SLIP_ACCUMULATOR_SIZE);
                record->acc_overflow = 1;
                continue;
            }
            record->acc[record->acc_length++] = byte;
            continue;
        }
        // The END that closes an over-long frame only clears the state, so the next byte starts a
        // new frame.
        if (record->acc_overflow != 0) {
            record->acc_overflow = 0;
            record->acc_length = 0;
            continue;
        }
        if (record->acc_length == 0) continue;  // END codes between frames
        uint8_t decoded[SLIP_ACCUMULATOR_SIZE];
        int n = GetOneSlipFrame(decoded, record->acc, record->acc_length);
        record->acc_length = 0;
        // 201 plain bytes fit in the accumulator but decode to 201, so this check is what protects
        // rec.
        if (n > SLIP_MAX_FRAME) {
            printf("slip frame of %d bytes longer than %d, dropped\n", n, SLIP_MAX_FRAME);
            continue;
        }
        if (n == 0) continue;  // only dropped escapes
        memcpy(record->rec, decoded, static_cast<size_t>(n));
        record->rec_length = static_cast<uint16_t>(n);
        return 1;
    } while (slip_pop_fifo(record, &byte) == 1);
    return 0;
}

int SlipTrsFrameProcess(Slip_Frame* record)
{
    if (record->trs_length < 0 || record->trs_length > SLIP_MAX_FRAME) {
        printf("slip payload of %d bytes refused\n", record->trs_length);
        record->enc_length = 0;
        return 0;
    }
    // A zero length gives enc_length 0 and still returns 1.
    record->enc_length = static_cast<uint16_t>(SetOneSlipFrame(record->enc, record->trs, record->trs_length));
    return 1;
}

// The bytes C0 DB 41 become C0 DB DC DB DD 41 C0, seven in all.
int SetOneSlipFrame(uint8_t* out, const uint8_t* bytes, int length)
{
    if (length <= 0) return 0;
    int n = 0;
    out[n++] = SLIP_END;
    for (int i = 0; i < length; i++) {
        if (bytes[i] == SLIP_END) {
            out[n++] = SLIP_ESC;
            out[n++] = SLIP_ESC_END;
        } else if (bytes[i] == SLIP_ESC) {
            out[n++] = SLIP_ESC;
            out[n++] = SLIP_ESC_ESC;
        } else {
            out[n++] = bytes[i];
        }
    }
    out[n++] = SLIP_END;
    return n;
}

int GetOneSlipFrame(uint8_t* out, const uint8_t* bytes, int count)
{
    int n = 0;
    if (count <= 0 || bytes[0] == SLIP_END) return 0;
    for (int i = 0; i < count; i++) {
        uint8_t b = bytes[i];
        if (b == SLIP_END) break;
        if (b != SLIP_ESC) {
            out[n++] = b;
            continue;
        }
        if (++i >= count) break;  // a lone ESC at the end is dropped
        if (bytes[i] == SLIP_ESC_END) out[n++] = SLIP_END;
        else if (bytes[i] == SLIP_ESC_ESC) out[n++] = SLIP_ESC;
        // any other byte after ESC: both dropped
    }
    return n;
}
