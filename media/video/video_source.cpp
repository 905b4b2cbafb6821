// Wired-bus video sources: the request and release of a source's video on the
// bus (legacy commands to door stations, the video-request group object for
// the other sources), the video state byte the bus reports, and the local view
// of the camera input switched by the video-menu task.
#include "media/video/video_source.h"

#include "base/bus/go_server.h"
#include "base/bus/stack_ai.h"
#include "base/hw/power.h"
#include "base/mcu/mcu_uart.h"
#include "media/video/picture_adjust.h"
#include "media/video/video_capture.h"
#include "platform/plat_time.h"

#include <cstdio>

std::atomic<uint8_t> video_state{0};
std::atomic<uint8_t> video_client_control{0};
std::atomic<Vdp_Common_Task*> video_client_ptr_tcb{nullptr};
Video_Obj_Status objVideoStatus;

const Video_Obj_Business_Row VIDEO_OBJ_BUSINESS_TAB[VIDEO_OBJ_BUSINESS_TAB_LIST] = {
    {0, {0, 0, 0}}, {1, {0, 1, 0}}, {2, {0, 2, 0}}, {16, {0, 0, 1}}, {17, {0, 1, 1}}, {18, {0, 2, 1}},
};

namespace {

constexpr uint8_t kFirstDoor = 52, kLastDoor = 55;
constexpr uint8_t kCmdVideoDoor1 = 134;  // door station 52
constexpr uint8_t kCmdVideoDoor = 136;   // door stations 53..55
constexpr uint8_t kCmdVideoClose = 135;
constexpr uint8_t kSourceCamera = 29;    // asks with the room's address (sub-unit bits cleared)
constexpr uint8_t kEventVideoOn = 1;
constexpr int kStaleDrainMs = 1;
constexpr int kAnswerWaitMs = 3000;
constexpr int kReleaseGapMs = 300;

bool is_door(uint8_t source) { return source >= kFirstDoor && source <= kLastDoor; }

// Waits for event 1 until the deadline. A byte of another kind (a late answer
// of the group-object server to an earlier request) does not end the wait.
bool wait_video_on(int ms)
{
    const int64_t deadline = plat_mono_ms() + ms;
    for (;;) {
        const int64_t left = deadline - plat_mono_ms();
        if (left <= 0) return false;
        if (OS_WaitSingleEventTimed(kEventVideoOn, static_cast<int>(left)) & kEventVideoOn) return true;
    }
}

}  // namespace

void Video_Request_Data_Build(uint8_t source, uint8_t flags, uint16_t value, uint8_t own_address,
                              uint8_t out[VIDEO_REQUEST_DATA_LEN])
{
    out[0] = static_cast<uint8_t>(source | flags);
    out[1] = static_cast<uint8_t>(value & 0xFF);
    out[2] = static_cast<uint8_t>(value >> 8);
    out[3] = 0;
    out[4] = source == kSourceCamera ? static_cast<uint8_t>(own_address & 0xFC) : own_address;
}

int VideoClient_Request(uint8_t source, uint8_t flags, uint16_t value)
{
    if (is_door(source)) {
        // Door stations are asked with a legacy command; their video is
        // assumed on.
        video_client_control = 0;
        AI_PushOneCmdIntoQueue(AI_KIND_UNICAST, source, source == kFirstDoor ? kCmdVideoDoor1 : kCmdVideoDoor, 0, 0,
                               nullptr);
        return 0;
    }
    video_client_ptr_tcb = OS_GetTaskID();
    video_client_control = 1;
    uint8_t request[VIDEO_REQUEST_DATA_LEN];
    Video_Request_Data_Build(source, flags, value, myAddr.load(), request);
    OS_WaitSingleEventTimed(kEventVideoOn, kStaleDrainMs);
    API_GoServer_NormalCommon(GO_WRITE, VIDEO_REQUEST_COB_ID, VIDEO_REQUEST_DATA_LEN, request);
    const bool on = wait_video_on(kAnswerWaitMs);
    video_client_control = 0;
    if (!on) printf("video source %d: no video within %d ms\n", source, kAnswerWaitMs);
    return on ? 0 : 1;
}

uint8_t VideoClient_Close(uint8_t source)
{
    if (is_door(source)) {
        AI_PushOneCmdIntoQueue(AI_KIND_UNICAST, source, kCmdVideoClose, 0, 0, nullptr);
    } else {
        video_client_control = 0;
        const uint8_t none[VIDEO_REQUEST_DATA_LEN] = {};
        API_GoServer_NormalCommon(GO_WRITE, VIDEO_REQUEST_COB_ID, VIDEO_REQUEST_DATA_LEN, none);
        plat_sleep_ms(kReleaseGapMs);
        API_GoServer_NormalCommon(GO_WRITE, VIDEO_REQUEST_COB_ID, VIDEO_REQUEST_DATA_LEN, none);
    }
    return Video_State_Manage(0);
}

// ---- the local view ----

void Video_TurnOn()
{
    objVideoStatus.on = 1;
    API_LoadImagePara();
    API_PowerRequst(POWER_KIND_VIDEO, 1);
    API_LocalCaptureOn();
}

void Video_TurnOff()
{
    objVideoStatus.on = 0;
    API_PowerRequst(POWER_KIND_VIDEO, 0);
    API_LocalCaptureOff();
}

void Video_TurnOff_KeepPower()
{
    objVideoStatus.on = 0;
    API_LocalCaptureOff();
}

// ---- the state byte ----

uint8_t Video_State_Manage(uint8_t state)
{
    video_state = state;
    return state;
}

uint8_t Video_State_Manage_Reason(uint8_t reason_bits)
{
    uint8_t old = video_state.load();
    uint8_t now;
    do {
        now = static_cast<uint8_t>(reason_bits | (old & static_cast<uint8_t>(~VIDEO_STATE_REASON)));
    } while (!video_state.compare_exchange_weak(old, now));
    return now;
}

void Video_State_Manage_VideoServerId(uint8_t server_id)
{
    if (server_id == 0) return;
    uint8_t old = video_state.load();
    while (!video_state.compare_exchange_weak(
        old, static_cast<uint8_t>((old & static_cast<uint8_t>(~VIDEO_STATE_SERVER_ID)) | server_id))) {
    }
}

int Get_Video_State() { return (video_state.load() & VIDEO_STATE_ON) != 0 ? 1 : 0; }

Video_Business_Words Video_TurnOn_Init(uint8_t business, uint8_t standard, uint8_t value1, uint8_t value2,
                                       uint8_t value3)
{
    const Video_Obj_Business_Row* row = &VIDEO_OBJ_BUSINESS_TAB[0];
    for (const auto& r : VIDEO_OBJ_BUSINESS_TAB)
        if (r.code == business) row = &r;
    objVideoStatus.business = business;
    for (int i = 0; i < 3; i++) objVideoStatus.words[i] = row->words[i];
    objVideoStatus.standard = standard;
    objVideoStatus.values[0] = value1;
    objVideoStatus.values[1] = value2;
    objVideoStatus.values[2] = value3;
    return {row->words[0], row->words[1]};
}

int CheckAutoVideoType() { return 0; }

int CheckAutoVideoTypeChange(uint8_t) { return 0; }
