// The wired-bus stack's send primitives and receive service, over the link
// layer. Sends run on the stack task's thread; the two notifiers run on the
// serial thread and only queue and post.
#pragma once

#include <atomic>
#include <cstdint>

// Send state.
extern std::atomic<uint8_t> aiStatus;   // 1 while a transmission the stack started is under way
extern std::atomic<uint8_t> aiError;    // 3 when a send was refused
extern std::atomic<uint8_t> aiTrsFlag;  // the last outcome (Ai_Trs_Outcome)

enum Ai_Trs_Outcome : uint8_t {
    AI_TRS_NONE = 0,
    AI_TRS_SENT = 1,
    AI_TRS_CONFIRMED = 2,
    AI_TRS_FAILED = 13,
};
constexpr uint8_t AI_ERR_REFUSED = 3;

// Send kinds of SendOneOldCommand (not the record kinds).
enum Ai_Send_Kind : uint8_t {
    AI_SEND_UNICAST = 0,    // record kinds 3 and 4, and the receipts 131 and 118
    AI_SEND_BROADCAST = 1,  // record kinds 1 and 2
    AI_SEND_ANSWER = 2,     // the answer 240 to command 114
};

// Sends a legacy command {myAddr, target, command, data}. 1 started, 0
// refused (aiError 3): a transmission is under way, the link layer is busy,
// or more than 58 data bytes.
int SendOneOldCommand(uint8_t send_kind, uint8_t target, uint8_t command, const uint8_t* data, uint8_t n);
// Sends an Ai_Frame the caller built (new format) with the link mode.
// 1 started, 0 refused as above.
int SendOneAiFrame(const uint8_t* ai_frame, int length, uint8_t mode);

// Takes the link layer's outcome into aiTrsFlag and ends the stack's
// transmission (aiStatus 0). Returns aiTrsFlag.
uint8_t AI_LayerTrsPolling();
// Waits up to 600 ms for the end of the transmission under way and takes
// its outcome. 1 when the end came in time.
int AI_WaitTrsEnd();

// The link layer's notifiers (serial thread).
void L2NotifyCallbackRcvProcess();      // a frame to unpack: onto the receive queue, event 0x10
void L2NotifyCallbackTrsEchoProcess();  // a transmission ended: event 4
// The frame notifier's work: unpacks the frame and queues it.
void AI_LayerRcvService();

// The length of the receive-queue record {4, 1, Ai_Frame} for an Ai_Frame,
// from its fifth byte.
int AI_RcvRecordLength(const uint8_t* ai_frame);
