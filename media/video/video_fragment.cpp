// Video fragment transport: the sender that cuts a frame into "SWITCH"
// datagrams and the receiver that rebuilds frames in ten reassembly nodes.
#include "media/video/video_fragment.h"

#include "base/util/util_wait.h"
#include "platform/plat_time.h"
#include "platform/plat_trace.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <pthread.h>
#include <semaphore.h>

// Cuts an encoded frame into numbered datagrams and rebuilds frames from such datagrams arriving
// in any order. Sending runs in a fixed order: init once, start per frame, then pull and prepare
// in turn until prepare returns 1, with offset and length kept in file-level variables between
// calls. Receiving moves a fixed set of nodes between a free list and a pending list, both guarded
// by one mutex. ProcPack checks a datagram, finds or claims the node of its frame number, stores
// the payload and posts the semaphore when the frame becomes whole. The consumer waits on that
// semaphore, then locks, picks, copies, returns the node and unlocks.
std::array<uint8_t, VIDEO_FRAGMENT_MAX_LEN> send_fragment{};

namespace {

// ---- sender state (the capture thread's alone) ----
uint32_t send_sn = 1;
uint32_t m_send_tick = 0;
// Byte offset in the frame of the current fragment; start resets it and prepare advances it, so
// pull depends on both.
uint32_t m_usFragOffset = 0;
bool m_bLastFragment = false;
uint32_t m_frame_len = 0;

// Writes the low byte first whatever the host's byte order, and needs no alignment. Bits above 16
// are dropped, so callers split 32-bit values into two halves.
void put16(uint8_t* at, uint32_t v)
{
    at[0] = static_cast<uint8_t>(v & 0xFF);
    at[1] = static_cast<uint8_t>((v >> 8) & 0xFF);
}

// Field offsets of the head.
constexpr int OFF_KIND = 6, OFF_SEQ = 8, OFF_TS_LO = 10, OFF_TS_HI = 12, OFF_LEN_LO = 14, OFF_LEN_HI = 16,
              OFF_COUNT = 18, OFF_INDEX = 20, OFF_FRAG_LEN = 22, OFF_FRAG_MAX = 24;

uint32_t get16(const uint8_t* at)
{
    return static_cast<uint32_t>(at[0] | at[1] << 8);
}

// ---- receiver state ----
struct Receiver {
    Video_Frame_Node Root;        // sentinel of the pending list, oldest first
    Video_Frame_Node UnUsedRoot;  // sentinel of the free list
    // Nodes on the pending list; each unlink from Root has to be paired with a decrement.
    int NodeLength = 0;
    // Complete nodes still on the pending list. PickPack relies on it to decide whether there is
    // anything worth picking.
    int FullNodeCount = 0;
    pthread_mutex_t m_node_lock;
    sem_t m_sem_node;
    bool ready = false;
};
Receiver rx;

// An empty list is a sentinel pointing at itself, which lets the link and unlink functions work
// without null checks. A zeroed sentinel is not yet a valid list.
void list_init(Video_Frame_Node* root)
{
    root->prev = root;
    root->next = root;
}

void list_unlink(Video_Frame_Node* n)
{
    n->prev->next = n->next;
    n->next->prev = n->prev;
    n->prev = n->next = nullptr;
}

void list_push_back(Video_Frame_Node* root, Video_Frame_Node* n)
{
    n->prev = root->prev;
    n->next = root;
    // The old tail must be linked to n before root->prev is overwritten, or the tail would be
    // lost.
    root->prev->next = n;
    root->prev = n;
}

void list_push_front(Video_Frame_Node* root, Video_Frame_Node* n)
{
    n->next = root->next;
    n->prev = root;
    root->next->prev = n;
    root->next = n;
}

void free_list(Video_Frame_Node* root)
{
    while (root->next != root) {
        Video_Frame_Node* n = root->next;
        list_unlink(n);
        std::free(n->buffer);
        std::free(n);
    }
}

bool node_full(const Video_Frame_Node* n)
{
    // Without this test a count of 0 would skip the loop and pass as full.
    if (n->frag_count == 0) return false;
    for (int k = 0; k < n->frag_count; k++)
        if (n->received[k] == 0) return false;
    return true;
}

// A pending node whose frame can be given up for a newer one: the oldest
// incomplete node. Complete nodes wait for the picker, who comes for them.
Video_Frame_Node* oldest_incomplete()
{
    for (Video_Frame_Node* n = rx.Root.next; n != &rx.Root; n = n->next)
        if (n->complete == 0) return n;
    return nullptr;
}

Video_Frame_Node* CVideoPackProcessor_FindNode(uint16_t seq)
{
    for (Video_Frame_Node* n = rx.Root.next; n != &rx.Root; n = n->next)
        if (n->seq == seq) return n;
    return nullptr;
}

// Stores the payload of fragment index into node. False for a duplicate.
bool CVideoPackProcessor_AppendToNode(Video_Frame_Node* node, const Switch_Pack_Head& h, const uint8_t* payload,
                                      uint32_t payload_len)
{
    if (node->received[h.frag_index - 1] != 0) return false;
    node->received[h.frag_index - 1] = 1;
    node->bytes_received += payload_len;
    // The place comes from the index, not from arrival order: fragment 3 with a maximum of 1,200
    // lands at byte 2,400. The caller has already checked that the payload ends within the buffer.
    std::memcpy(node->buffer + static_cast<uint32_t>(h.frag_index - 1) * h.frag_max, payload, payload_len);
    // Testing complete first means a node is counted in FullNodeCount only once.
    if (node->complete == 0 && node_full(node)) {
        node->complete = 1;
        rx.FullNodeCount++;
    }
    return true;
}

// A node for a frame not pending yet: a free one, else (every node pending)
// the oldest incomplete one when this frame is newer than the newest pending
// frame. Frames that lost a fragment would otherwise hold every node and no
// newer frame could start. nullptr: the datagram is dropped.
Video_Frame_Node* CVideoPackProcessor_AddNode(const Switch_Pack_Head& h)
{
    Video_Frame_Node* n = rx.UnUsedRoot.next;
    if (n != &rx.UnUsedRoot) {
        list_unlink(n);
    } else {
        const Video_Frame_Node* newest = rx.Root.prev;
        // The signed 16-bit difference keeps the comparison right across wraparound: with newest
        // 65535 and new 2 it is 3, so the frame is newer. With newest 10 and new 8 it is -2, and
        // the datagram is dropped.
        if (newest == &rx.Root || static_cast<int16_t>(static_cast<uint16_t>(h.seq - newest->seq)) <= 0)
            return nullptr;
        n = oldest_incomplete();
        if (n == nullptr) return nullptr;
        list_unlink(n);
        // FullNodeCount stays as it is because the node given up was incomplete.
        rx.NodeLength--;
    }
    // Reused nodes still carry the flags of their previous frame, which would make new fragments
    // look like duplicates. The buffer is not cleared.
    std::memset(n->received, 0, sizeof n->received);
    n->seq = h.seq;
    n->kind = h.kind;
    n->frag_count = h.frag_count;
    n->time_stamp = static_cast<uint32_t>(h.ts_lo) | static_cast<uint32_t>(h.ts_hi) << 16;
    n->bytes_received = 0;
    n->complete = 0;
    list_push_back(&rx.Root, n);
    rx.NodeLength++;
    return n;
}

}  // namespace

// ---- sender ----

uint32_t GetTickCount()
{
    return static_cast<uint32_t>(plat_mono_ms());
}

uint32_t init_send_fragment_head(uint8_t* datagram)
{
    std::memcpy(datagram, "SWITCH", 6);
    m_send_tick = GetTickCount();
    return m_send_tick;
}

void start_send_fragment_head(uint8_t* datagram, uint32_t frame_len)
{
    const uint32_t now = GetTickCount();
    const uint32_t ts = now >= m_send_tick ? now - m_send_tick : m_send_tick - now;
    // Rounds up: 3,000 bytes give (3000 + 1199) / 1200 = 3 fragments, of 1,200, 1,200 and 600
    // bytes.
    const uint32_t count = (frame_len + SWITCH_FRAG_MAX - 1) / SWITCH_FRAG_MAX;
    put16(datagram + OFF_KIND, SWITCH_KIND_VIDEO);
    put16(datagram + OFF_SEQ, send_sn & 0xFFFF);
    send_sn++;
    put16(datagram + OFF_TS_LO, ts & 0xFFFF);
    put16(datagram + OFF_TS_HI, ts >> 16);
    put16(datagram + OFF_LEN_LO, frame_len & 0xFFFF);
    put16(datagram + OFF_LEN_HI, frame_len >> 16);
    put16(datagram + OFF_COUNT, count);
    put16(datagram + OFF_INDEX, 1);
    put16(datagram + OFF_FRAG_LEN, frame_len < SWITCH_FRAG_MAX ? frame_len : SWITCH_FRAG_MAX);
    put16(datagram + OFF_FRAG_MAX, SWITCH_FRAG_MAX);
    m_usFragOffset = 0;
    m_frame_len = frame_len;
    // Also true for an empty frame, so prepare ends it after the single head.
    m_bLastFragment = frame_len <= SWITCH_FRAG_MAX;
}

int pull_send_fragment_data(uint8_t* datagram, const uint8_t* frame)
{
    const uint32_t n = get16(datagram + OFF_FRAG_LEN);
    // An empty frame copies nothing, so the frame pointer is not used then.
    if (n > 0) std::memcpy(datagram + SWITCH_PACK_HEAD_LEN, frame + m_usFragOffset, n);
    return static_cast<int>(n);
}

int prepare_for_next_fragment(uint8_t* datagram)
{
    if (m_bLastFragment) return 1;
    m_usFragOffset += SWITCH_FRAG_MAX;
    // Cannot go below zero, because the last-fragment test above returns first. For 3,000 bytes,
    // left is 1,800 and then 600, and the 600 sets the last flag.
    const uint32_t left = m_frame_len - m_usFragOffset;
    put16(datagram + OFF_INDEX, get16(datagram + OFF_INDEX) + 1);
    put16(datagram + OFF_FRAG_LEN, left < SWITCH_FRAG_MAX ? left : SWITCH_FRAG_MAX);
    m_bLastFragment = left <= SWITCH_FRAG_MAX;
    return 0;
}

uint32_t video_fragment_send_sn()
{
    return send_sn;
}

// ---- receiver ----

void CVideoPackProcessor_InitNode()
{
    if (rx.ready) CVideoPackProcessor_ClearNode();
    list_init(&rx.Root);
    list_init(&rx.UnUsedRoot);
    rx.NodeLength = 0;
    rx.FullNodeCount = 0;
    for (int i = 0; i < VIDEO_NODE_COUNT; i++) {
        auto* n = static_cast<Video_Frame_Node*>(std::calloc(1, sizeof(Video_Frame_Node)));
        if (n == nullptr) {
            std::printf("malloc fail 0\n");
            // A failed allocation leaves the receiver running with the nodes made so far; with
            // none, AddNode finds both lists empty and drops the datagram.
            break;
        }
        n->buffer = static_cast<uint8_t*>(std::malloc(VIDEO_FRAME_MAX));
        if (n->buffer == nullptr) {
            std::printf("malloc fail 1\n");
            std::free(n);
            break;
        }
        list_push_front(&rx.UnUsedRoot, n);
    }
    pthread_mutex_init(&rx.m_node_lock, nullptr);
    sem_init(&rx.m_sem_node, 0, 0);
    rx.ready = true;
    std::printf("CVideoPackProcessor_InitNode ok\n");
}

void CVideoPackProcessor_ClearNode()
{
    if (!rx.ready) return;
    pthread_mutex_lock(&rx.m_node_lock);
    // Only nodes on the two lists are freed, so a picked node must be returned before this call.
    free_list(&rx.Root);
    free_list(&rx.UnUsedRoot);
    rx.NodeLength = 0;
    rx.FullNodeCount = 0;
    rx.ready = false;
    // Unlocked before being destroyed, since destroying a locked mutex is undefined.
    pthread_mutex_unlock(&rx.m_node_lock);
    pthread_mutex_destroy(&rx.m_node_lock);
    sem_destroy(&rx.m_sem_node);
    std::printf("CVideoPackProcessor_ClearNode ok\n");
}

int CVideoPackProcessor_CheckBuf(const uint8_t* datagram, int length)
{
    // The length is tested before the magic is read, and it guarantees at least one payload byte,
    // so ProcPack's subtraction of the head length stays positive.
    if (datagram == nullptr || length < VIDEO_FRAGMENT_MIN_LEN) return -1;
    return std::memcmp(datagram, "SWITCH", 6) == 0 ? 0 : -1;
}

int CVideoPackProcessor_CheckHead(const Switch_Pack_Head& h)
{
    const uint32_t frame_len = static_cast<uint32_t>(h.len_lo) | static_cast<uint32_t>(h.len_hi) << 16;
    if (h.kind != SWITCH_KIND_VIDEO) return -1;
    if (frame_len > VIDEO_FRAME_MAX) return -1;
    // A count of 0 fails here too, as an index of at least 1 exceeds it. The limits keep index - 1
    // inside the 100 received flags.
    if (h.frag_index < 1 || h.frag_index > h.frag_count || h.frag_count > VIDEO_FRAG_COUNT_MAX) return -1;
    return 0;
}

int CVideoPackProcessor_ProcPack(const uint8_t* datagram, int length)
{
    if (!rx.ready) return -1;
    if (CVideoPackProcessor_CheckBuf(datagram, length) != 0) return -1;
    const Switch_Pack_Head h = switch_pack_head_get(datagram);
    if (CVideoPackProcessor_CheckHead(h) != 0) return -1;
    const uint32_t payload_len = static_cast<uint32_t>(length - SWITCH_PACK_HEAD_LEN);
    const uint64_t end = static_cast<uint64_t>(h.frag_index - 1) * h.frag_max + payload_len;
    // A payload may end exactly at the limit: fragment 100 with 1,200 bytes gives 99 * 1200 + 1200
    // = 120,000 and is accepted.
    if (end > VIDEO_FRAME_MAX) return -1;

    bool completed = false;
    pthread_mutex_lock(&rx.m_node_lock);
    Video_Frame_Node* node = CVideoPackProcessor_FindNode(h.seq);
    if (node == nullptr) {
        node = CVideoPackProcessor_AddNode(h);
        if (node == nullptr) plat_trace("video-no-node", "%u fragment %u", h.seq, h.frag_index);
    }
    if (node != nullptr) {
        const uint32_t was = node->complete;
        // Only the step from incomplete to complete counts, which gives one post per completed
        // frame.
        if (CVideoPackProcessor_AppendToNode(node, h, datagram + SWITCH_PACK_HEAD_LEN, payload_len))
            completed = was == 0 && node->complete != 0;
    }
    pthread_mutex_unlock(&rx.m_node_lock);
    if (completed) {
        plat_trace("video-frame", "%u", h.seq);
        // Posted after the unlock, so the woken thread does not run straight into a lock still
        // held here.
        TriggerSemaphore();
    }
    return 0;
}

Video_Frame_Node* CVideoPackProcessor_PickPack()
{
    // The zero count must return before the loop, which would otherwise give up every frame still
    // being assembled.
    if (!rx.ready || rx.FullNodeCount == 0) return nullptr;
    Video_Frame_Node* n = rx.Root.next;
    // With 5 incomplete, 6 complete and 7 incomplete, 5 goes back to the free list, 6 is returned
    // and 7 stays pending.
    while (n != &rx.Root && n->complete == 0) {
        // Saved first, because unlinking and relinking n changes its next pointer.
        Video_Frame_Node* next = n->next;
        plat_trace("video-given-up", "%u", n->seq);
        list_unlink(n);
        rx.NodeLength--;
        list_push_front(&rx.UnUsedRoot, n);
        n = next;
    }
    if (n == &rx.Root) return nullptr;  // counts out of step: cannot happen
    list_unlink(n);
    rx.NodeLength--;
    rx.FullNodeCount--;
    return n;
}

void CVideoPackProcessor_ReturnNode(Video_Frame_Node* node)
{
    // Accepting null lets the caller pass on PickPack's result unchecked.
    if (node == nullptr || !rx.ready) return;
    list_push_front(&rx.UnUsedRoot, node);
}

void CVideoPackProcessor_LockNode()
{
    pthread_mutex_lock(&rx.m_node_lock);
}

void CVideoPackProcessor_UnLockNode()
{
    pthread_mutex_unlock(&rx.m_node_lock);
}

void TriggerSemaphore()
{
    sem_post(&rx.m_sem_node);
}

// Takes one count from the semaphore despite its name. Posts add up, so frames completed while the
// consumer is busy still wake it later.
int ReleaseSemaphore()
{
    return sem_wait_ex2(&rx.m_sem_node, 0);
}

int CVideoPackProcessor_NodeLength()
{
    return rx.NodeLength;
}

int CVideoPackProcessor_FullNodeCount()
{
    return rx.FullNodeCount;
}
