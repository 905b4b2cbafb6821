// Legacy wired-bus commands: the receipt wait of the commands the stack
// sends, and the input filter of the ones it receives (receipts, answers,
// the address rules, the post to the control task). Runs on the stack task's
// thread.
#pragma once

#include "base/runtime/vdp_task.h"

#include <cstdint>

// After sending one of these the stack waits for a receipt and resends.
bool IsWaitReceiptCmd(uint8_t command);
// Received exactly at myAddr, these are answered with receipt 131.
bool IsSendSubReceiptCmd(uint8_t command);

// After an old-format command was handed to the link layer: the requester
// is kept for record kinds 2 and 4, and a command of the receipt table arms
// the receipt wait (2 resends; as a broadcast for kinds 1 and 2).
void SetWaitResponse(uint8_t kind, Vdp_Common_Task* requester, uint8_t target, uint8_t command,
                     const uint8_t* data, uint8_t n);
// After a new-format command: the requester is kept, no receipt awaited.
void SetWaitRequester(Vdp_Common_Task* requester);
// A receipt came: no more resends.
void ClearWaitResponse();
// 1 while a receipt is awaited.
int IsWaitingReceipt();

// Waits for the end of the stack's transmission (600 ms each) and runs the
// receipt step: tells the requester (event 1 in time, 2 not), then, while a
// receipt is awaited and resends are left, waits 1 s for received frames and
// resends. A command of the receipt table thus goes out at most three times.
void CheckTrsStatusAndWaitingForTrsResult();
void TrsResultResponseCallback(int in_time);

// A received old-format Ai_Frame of length bytes.
void StackOldCommandInputProcess(const uint8_t* ai_frame, int length);
