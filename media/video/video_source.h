// Wired-bus video sources: asking a door station or a bus camera to put its
// picture on the bus and releasing it again, the video state byte that the
// bus's video-service object reports, and the local view of the camera input
// (capture and the camera's power) that the video-menu task switches.
#pragma once

#include "base/runtime/vdp_task.h"

#include <atomic>
#include <cstdint>

// The video state byte (Video_State): bits 0..4 the id of the video server on
// the bus, bits 5..6 a reason code, bit 7 set while video is on. Written by
// the group-object server's thread, read anywhere.
extern std::atomic<uint8_t> video_state;
constexpr uint8_t VIDEO_STATE_ON = 0x80;
constexpr uint8_t VIDEO_STATE_REASON = 0x60;
constexpr uint8_t VIDEO_STATE_SERVER_ID = 0x1F;

// 1 while a request through the video-request object waits for its answer.
extern std::atomic<uint8_t> video_client_control;
// The task that waits; the group-object server signals it event 1.
extern std::atomic<Vdp_Common_Task*> video_client_ptr_tcb;

// Video_Request_Data, the 5 bytes written to group object 1: source OR
// flags, the value (30 from every caller, in byte 1), byte 2, 0, and the
// requesting unit's bus address (for source 29 its two low bits cleared).
// Five zero bytes withdraw the request.
constexpr int VIDEO_REQUEST_DATA_LEN = 5;
constexpr uint8_t VIDEO_REQUEST_COB_ID = 1;
void Video_Request_Data_Build(uint8_t source, uint8_t flags, uint16_t value, uint8_t own_address,
                              uint8_t out[VIDEO_REQUEST_DATA_LEN]);

// Asks a source for its video. Door stations 52..55 get bus command 134 (52)
// or 136 (53..55) and the result is 0 at once; any other source is asked
// through group object 1 from the calling task's thread, which then waits up
// to 3 s for the video state with bit 7 (event 1): 0 it came, 1 it did not
// (the request stays on the bus until released).
int VideoClient_Request(uint8_t source, uint8_t flags, uint16_t value);
// Releases a source: 135 to a door station, otherwise five zero bytes to
// group object 1, twice, 300 ms apart (from a task thread). The state byte
// becomes 0, which is returned.
uint8_t VideoClient_Close(uint8_t source);

// The local view record (objVideoStatus).
struct Video_Obj_Status {
    std::atomic<uint8_t> on{0};  // 1 while the local view is on
    uint8_t business = 0;        // business code of Video_TurnOn_Init
    uint16_t words[3] = {0, 0, 0};
    uint8_t standard = 0;
    uint8_t values[3] = {0, 0, 0};
};
extern Video_Obj_Status objVideoStatus;

// One row of the business table: a code and its three words.
struct Video_Obj_Business_Row {
    uint8_t code;
    uint16_t words[3];
};
constexpr int VIDEO_OBJ_BUSINESS_TAB_LIST = 6;
extern const Video_Obj_Business_Row VIDEO_OBJ_BUSINESS_TAB[VIDEO_OBJ_BUSINESS_TAB_LIST];

// The local camera view: on (picture steps loaded, camera powered, capture
// on), off (power and capture off), and off keeping the camera powered. Run
// on the video-menu task's thread; the capture's on waits 200 ms before it
// opens and its off 500 ms after it closed.
void Video_TurnOn();
void Video_TurnOff();
void Video_TurnOff_KeepPower();

// Writes the whole state byte and returns it.
uint8_t Video_State_Manage(uint8_t state);
// The reason bits (5..6) given, the rest kept: the new byte.
uint8_t Video_State_Manage_Reason(uint8_t reason_bits);
// A server id other than 0 replaces bits 0..4.
void Video_State_Manage_VideoServerId(uint8_t server_id);
// Bit 7 of the state byte: 1 video on, 0 off.
int Get_Video_State();

// The first two words of a business row.
struct Video_Business_Words {
    uint16_t first;
    uint16_t second;
};
// Looks the code up in the business table (an unknown code takes row 0) and
// stores code, row, standard and values in the local view record.
Video_Business_Words Video_TurnOn_Init(uint8_t business, uint8_t standard, uint8_t value1, uint8_t value2,
                                       uint8_t value3);
// Automatic detection of the video standard is off: 0.
int CheckAutoVideoType();
// With detection off nothing changes: 0.
int CheckAutoVideoTypeChange(uint8_t standard);
