// Message rings: length-prefixed messages under a mutex and a condition
// variable. Posting copies the message in and never waits for room; taking
// hands out a pointer into the ring, valid until the message is purged.
#pragma once

#include <atomic>
#include <cstdint>
#include <pthread.h>

struct Os_Q_Head {
    pthread_mutex_t mutex;
    pthread_cond_t cond;      // signalled once per message put
    Os_Q_Head* next;          // list of every ring, newest first (OS_pQHead)
    uint8_t* buffer;          // ring start, moved up to a multiple of 4
    uint32_t size;            // usable bytes
    // Messages held, the one handed out included. Changed under the mutex;
    // others may read it as it stands.
    std::atomic<uint32_t> count;
    uint32_t read_offset;     // oldest entry
    uint32_t write_offset;    // newest entry
    uint32_t handed_out;      // 1 between a get and its purge
    uint32_t copy_count;      // copies in progress (informational)
};

extern Os_Q_Head* OS_pQHead;

void OS_Q_Create(Os_Q_Head* head, void* buffer, uint32_t length);
// 0 copied in, 1 no room (or an empty message).
int OS_Q_Put(Os_Q_Head* head, const void* data, int length);
// Waits without limit; returns the length and points *data at the payload.
int OS_Q_GetPtr(Os_Q_Head* head, uint8_t** data);
// As OS_Q_GetPtr but gives up after ms milliseconds with 0.
int OS_Q_GetPtrTimed(Os_Q_Head* head, uint8_t** data, int ms);
// Releases the oldest message (the one handed out).
void OS_Q_Purge(Os_Q_Head* head);
void OS_Q_Delete(Os_Q_Head* head);
void OS_Q_DisplayInfo(Os_Q_Head* head);
// How many rings exist; *messages gets the messages they hold in all and
// *deepest the most one holds (either may be null). For load checks.
int os_queue_count(uint32_t* messages, uint32_t* deepest);
