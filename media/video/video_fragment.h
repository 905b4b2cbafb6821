// Video fragment transport: an encoded frame cut into datagrams of a
// "SWITCH" head (kind 0x8001) and at most 1,200 payload bytes, and the
// receiver that puts frames back together in ten reassembly buffers keyed by
// the frame number and hands complete ones out oldest first.
//
// Sender: driven by the capture thread alone. Receiver: ProcPack runs on the
// receive thread; the decode thread waits on the semaphore (ReleaseSemaphore),
// then picks, copies and returns a node between LockNode and UnLockNode.
// Every buffer is made at InitNode; nothing is allocated per datagram.
#pragma once

#include "media/audio/switch_pack.h"

#include <array>
#include <cstdint>

constexpr int VIDEO_FRAGMENT_MAX_LEN = SWITCH_PACK_HEAD_LEN + SWITCH_FRAG_MAX;  // 1,226
constexpr int VIDEO_FRAGMENT_MIN_LEN = SWITCH_PACK_HEAD_LEN + 1;                // 27 (received)
constexpr int VIDEO_FRAME_MAX = 120000;    // a node's buffer, the largest frame taken
constexpr int VIDEO_NODE_COUNT = 10;       // reassembly buffers
constexpr int VIDEO_FRAG_COUNT_MAX = 100;  // fragments a received frame may have

// ---- sender ----

// The datagram the sender builds (head and one fragment's payload).
extern std::array<uint8_t, VIDEO_FRAGMENT_MAX_LEN> send_fragment;

// Monotonic clock in (unit) ms.
uint32_t GetTickCount();

// Writes the magic into the datagram and notes the send start time, which
// the time stamps count from. Returns that start time.
uint32_t init_send_fragment_head(uint8_t* datagram);

// Starts a frame of frame_len bytes: kind, frame number (the counter then
// advances), time stamp, length, count, index 1, the first fragment's
// length, maximum 1,200. A frame of 0 bytes is one head with count 0.
void start_send_fragment_head(uint8_t* datagram, uint32_t frame_len);

// Copies the current fragment's payload from the frame behind the head.
// Returns the payload length (the datagram is 26 bytes more).
int pull_send_fragment_data(uint8_t* datagram, const uint8_t* frame);

// Moves to the next fragment. 1 when the fragment just sent was the last
// (nothing changes then), else 0.
int prepare_for_next_fragment(uint8_t* datagram);

// The frame number counter: 32 bits, its low 16 go on the wire. Starts at 1.
uint32_t video_fragment_send_sn();

// ---- receiver ----

struct Video_Frame_Node {
    uint32_t time_stamp;
    uint16_t seq;
    uint16_t frag_count;
    uint32_t received[VIDEO_FRAG_COUNT_MAX];  // flag k-1 set once fragment k is stored
    uint32_t bytes_received;
    uint32_t complete;
    uint8_t* buffer;  // VIDEO_FRAME_MAX bytes
    uint16_t kind;
    Video_Frame_Node* prev;
    Video_Frame_Node* next;
};

// Makes the ten nodes and their buffers (into the free list), the lock and
// the semaphore. A second call first clears what the first made.
void CVideoPackProcessor_InitNode();
// Frees every node and buffer, the lock and the semaphore. No other thread
// may use the receiver then.
void CVideoPackProcessor_ClearNode();

// Takes one datagram: 0 when stored, a duplicate, or dropped because every
// node holds a frame that cannot be given up; -1 when rejected (shorter than
// 27 bytes, no magic, kind not 0x8001, frame over 120,000 bytes, index or
// count outside 1..100, a payload ending beyond the buffer, receiver not
// initialised).
int CVideoPackProcessor_ProcPack(const uint8_t* datagram, int length);

// Lock held: the oldest complete node, unlinked from the pending list; the
// incomplete nodes before it go back to the free list. nullptr when no
// pending frame is complete. The caller copies bytes_received bytes out of
// its buffer and hands it back with ReturnNode.
Video_Frame_Node* CVideoPackProcessor_PickPack();
// Lock held: the node back at the front of the free list.
void CVideoPackProcessor_ReturnNode(Video_Frame_Node* node);
void CVideoPackProcessor_LockNode();
void CVideoPackProcessor_UnLockNode();

// Posts the semaphore (once per completed frame).
void TriggerSemaphore();
// Waits on it without limit. 0 taken, -1 on an error.
int ReleaseSemaphore();

// Pending and complete-pending node counts (under the lock).
int CVideoPackProcessor_NodeLength();
int CVideoPackProcessor_FullNodeCount();

// Steps of ProcPack, exposed for its header checks.
// 0 when the datagram has the length and magic of a fragment, else -1.
int CVideoPackProcessor_CheckBuf(const uint8_t* datagram, int length);
// 0 when the head is one a receiver takes, else -1.
int CVideoPackProcessor_CheckHead(const Switch_Pack_Head& head);
