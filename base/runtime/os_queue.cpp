// Message rings: length-prefixed messages under a mutex and a condition variable.
#include "base/runtime/os_queue.h"

#include "platform/plat_time.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

Os_Q_Head* OS_pQHead = nullptr;

namespace {

pthread_mutex_t list_lock = PTHREAD_MUTEX_INITIALIZER;

// Rounds up to a multiple of 4, so 5 gives 8 and 8 stays 8.
constexpr uint32_t align4(uint32_t n) { return (n + 3u) & ~3u; }

int32_t word_at(const Os_Q_Head* h, uint32_t off)
{
    int32_t v;
    memcpy(&v, h->buffer + off, sizeof v);
    return v;
}

void set_word(Os_Q_Head* h, uint32_t off, int32_t v) { memcpy(h->buffer + off, &v, sizeof v); }

// Bytes an entry takes: the 4-byte length word plus the padded payload, so a length of 5 takes 4 +
// 8 = 12.
uint32_t entry_size_at(const Os_Q_Head* h, uint32_t off)
{
    int32_t len = word_at(h, off);
    return 4u + align4(static_cast<uint32_t>(len < 0 ? -len : len));
}

}  // namespace

// The caller keeps ownership of head and buffer, and both must outlive the ring. A head still on
// the list must go through OS_Q_Delete before it is created again, or the list would link to
// itself.
void OS_Q_Create(Os_Q_Head* head, void* buffer, uint32_t length)
{
    memset(buffer, 0, length);
    memset(static_cast<void*>(head), 0, sizeof *head);
    uintptr_t p = reinterpret_cast<uintptr_t>(buffer);
    // Keeps length words on 4-byte boundaries: an address ending in 2 skips 2 bytes, and a length
    // of 100 then leaves 98, cut to 96 usable.
    uint32_t skip = static_cast<uint32_t>((4u - (p & 3u)) & 3u);
    head->buffer = static_cast<uint8_t*>(buffer) + skip;
    head->size = length > skip ? (length - skip) & ~3u : 0;
    pthread_mutex_init(&head->mutex, nullptr);
    plat_cond_init(&head->cond);
    pthread_mutex_lock(&list_lock);
    head->next = OS_pQHead;
    OS_pQHead = head;
    pthread_mutex_unlock(&list_lock);
}

int OS_Q_Put(Os_Q_Head* head, const void* data, int length)
{
    if (length <= 0) return 1;
    uint32_t e = 4u + align4(static_cast<uint32_t>(length));
    pthread_mutex_lock(&head->mutex);
    uint32_t at;
    // An empty ring restarts at offset 0, so the whole size is free again wherever the last purge
    // stopped.
    if (head->count == 0) {
        head->read_offset = 0;
        if (e > head->size) {
            pthread_mutex_unlock(&head->mutex);
            return 1;
        }
        at = 0;
    } else {
        uint32_t end = head->write_offset + entry_size_at(head, head->write_offset);
        // The newest entry lies before the oldest, so the ring has wrapped and the only room is
        // the gap between them. When end equals read_offset the ring is full.
        if (end <= head->read_offset) {
            if (e > head->read_offset - end) {
                pthread_mutex_unlock(&head->mutex);
                return 1;
            }
            at = end;
        } else if (e <= head->size - end) {
            at = end;
        } else if (e <= head->read_offset) {
            // With size 64, end 52 and read_offset 20, an 11-byte message needs 16 bytes but the
            // tail has 12. A zero goes in at 52 and the entry at 0. A tail of 4 bytes or less gets
            // no mark, as OS_Q_Purge skips it by size.
            if (head->size - end > 4) set_word(head, end, 0);  // wrap mark
            at = 0;
        } else {
            pthread_mutex_unlock(&head->mutex);
            return 1;
        }
    }
    head->copy_count++;
    head->write_offset = at;
    head->count++;
    set_word(head, at, length);
    memcpy(head->buffer + at + 4, data, static_cast<size_t>(length));
    head->copy_count--;
    pthread_cond_signal(&head->cond);
    pthread_mutex_unlock(&head->mutex);
    return 0;
}

namespace {

// Call with the mutex held and count above 0. The entry stays counted, so OS_Q_Put cannot
// overwrite it, and a second get before the purge returns the same message.
int hand_out(Os_Q_Head* head, uint8_t** data)
{
    *data = head->buffer + head->read_offset + 4;
    head->handed_out = 1;
    return word_at(head, head->read_offset);
}

}  // namespace

int OS_Q_GetPtr(Os_Q_Head* head, uint8_t** data)
{
    pthread_mutex_lock(&head->mutex);
    while (head->count == 0) pthread_cond_wait(&head->cond, &head->mutex);
    int len = hand_out(head, data);
    pthread_mutex_unlock(&head->mutex);
    return len;
}

int OS_Q_GetPtrTimed(Os_Q_Head* head, uint8_t** data, int ms)
{
    // The deadline is on the monotonic clock: setting the date must not
    // stretch or cut the wait.
    struct timespec deadline = plat_deadline_ms(ms);
    pthread_mutex_lock(&head->mutex);
    // The deadline is fixed before the loop, so early wake-ups do not lengthen the wait. A message
    // that arrives just as time runs out is still taken, because count is checked again.
    while (head->count == 0) {
        if (plat_cond_wait_until(&head->cond, &head->mutex, deadline) == ETIMEDOUT &&
            head->count == 0) {
            pthread_mutex_unlock(&head->mutex);
            return 0;
        }
    }
    int len = hand_out(head, data);
    pthread_mutex_unlock(&head->mutex);
    return len;
}

void OS_Q_Purge(Os_Q_Head* head)
{
    pthread_mutex_lock(&head->mutex);
    if (head->count == 0) {
        pthread_mutex_unlock(&head->mutex);
        return;
    }
    head->read_offset += entry_size_at(head, head->read_offset);
    head->count--;
    // The smallest entry is 8 bytes, so nothing can start in a tail this short.
    if (head->size - head->read_offset <= 4) {
        head->read_offset = 0;
    } else if (head->count > 0 && word_at(head, head->read_offset) == 0) {
        // Stored lengths are above 0, so a zero word is the wrap mark. The count test keeps
        // leftover bytes in an emptied ring from being read as one.
        head->read_offset = 0;
        printf("----------above offFirst = 0x%08x\n", head->read_offset);
    }
    head->handed_out = 0;
    pthread_mutex_unlock(&head->mutex);
}

// No thread may be using or waiting on the ring. It leaves the list first, so os_queue_count
// cannot reach a ring being torn down. The buffer is not freed.
void OS_Q_Delete(Os_Q_Head* head)
{
    pthread_mutex_lock(&list_lock);
    for (Os_Q_Head** p = &OS_pQHead; *p != nullptr; p = &(*p)->next) {
        if (*p == head) {
            *p = head->next;
            break;
        }
    }
    pthread_mutex_unlock(&list_lock);
    pthread_mutex_destroy(&head->mutex);
    pthread_cond_destroy(&head->cond);
    head->count = 0;
}

void OS_Q_DisplayInfo(Os_Q_Head* head)
{
    pthread_mutex_lock(&head->mutex);
    printf("pdata=0x%08x,size=%d,in:0x%08x,out:0x%08x,msg_cnt=%d\n",
           static_cast<unsigned>(reinterpret_cast<uintptr_t>(head->buffer)),
           static_cast<int>(head->size), head->write_offset, head->read_offset,
           static_cast<int>(head->count));
    pthread_mutex_unlock(&head->mutex);
}

int os_queue_count(uint32_t* messages, uint32_t* deepest)
{
    int rings = 0;
    uint32_t all = 0, most = 0;
    pthread_mutex_lock(&list_lock);
    for (const Os_Q_Head* h = OS_pQHead; h != nullptr; h = h->next) {
        // Read without the ring's mutex, so the totals are not one snapshot while other threads
        // post and purge.
        const uint32_t n = h->count.load();
        rings++;
        all += n;
        if (n > most) most = n;
    }
    pthread_mutex_unlock(&list_lock);
    if (messages != nullptr) *messages = all;
    if (deepest != nullptr) *deepest = most;
    return rings;
}
