// Video-menu task (id 11): owns the screen. Its thread loads the menu
// resources, draws the idle screen, then takes every request that changes
// the OSD, the input of the board and the informs of the other subsystems
// (handed to the page framework) one at a time.
//
// Calling rule: a request from the video-menu thread itself is carried out
// at once; from another task it is posted and, for the waiting calls, the
// caller waits up to VIDEO_MENU_WAIT_MS on its own sync queue for the reply
// to that request (type | 0x80; for type 20 the item code too). A reply that
// comes later is dropped with a diagnostic by the caller's next wait, never
// taken for another request's. A thread that is not a task does not wait.
#pragma once

#include "base/runtime/vdp_task.h"
#include "base/runtime/os_timer.h"

#include <cstdint>

constexpr int VIDEO_MENU_MSG_QUEUE_SIZE = 1500;
constexpr int VIDEO_MENU_SYNC_QUEUE_SIZE = 100;
constexpr int VIDEO_MENU_WAIT_MS = 2000;
constexpr int VIDEO_MENU_TEXT_AT = 52;      // text payloads start here
constexpr int VIDEO_MENU_TEXT_MAX = 250;
constexpr int VIDEO_MENU_LOG_TEXT_MAX = 251;
constexpr int RM_DISPLAY_DATA_MAX = 64;

// Video_Menu_Msg types (byte 2; byte 1 is the poster's task id, 1 for input and informs).
enum Video_Menu_Msg_Type : uint8_t {
    VM_VIDEO = 0,            // at 4: 0 off, 1 on, 5 off keeping power
    VM_MENU_DISPLAY = 1,     // sub non-zero: page byte at 4; sub 0: idle screen
    VM_KEY_CURSOR = 2,       // sub-type = key-order position
    VM_LABEL = 3,
    VM_LABEL_XY = 4,
    VM_BITMAP_STRING = 5,
    VM_TEXT = 6,             // sub 0 clear, 1 text, 2 message id
    VM_TIME_LAPSE = 7,
    VM_DATE_TIME = 8,
    VM_ICON_PRESS = 10,
    VM_ICON_RELEASE = 11,
    VM_SPRITE = 12,
    VM_LOG_VIEW = 13,
    VM_MENU_DISPLAY2 = 14,
    VM_ICON_SELECT_ON = 15,
    VM_ICON_SELECT_OFF = 16,
    VM_OSD_ENABLE = 17,
    VM_OSD_DISABLE = 18,
    VM_BACKGROUND = 19,
    VM_ICON_POS = 20,
    VM_SWITCH_MENU = 21,
    VM_CLOSE_MENU = 22,
    VM_CACHE = 23,           // sub 0 push, 1 pop, 2 screenshot
    VM_RM_DISPLAY = 24,
    VM_POP_MENU = 25,        // at 4: the page that must still be shown
    VM_RUN_IF_SHOWN = 26,    // at 4: the page that must still be shown; at 8: the work's number
};

// Input and informs (byte 1 is 1): type 1 a Hal_Input_Msg, 2 a plain inform, 3 an inform with data.
enum Video_Menu_Input_Type : uint8_t { VM_IN_HAL = 1, VM_IN_INFORM = 2, VM_IN_INFORM_DATA = 3 };

// Event codes posted to the page on screen (Inform_Code).
enum Inform_Code : uint8_t {
    INFORM_WIFI_ON = 1,
    INFORM_WIFI_OFF = 2,
    INFORM_WIFI_DISCONNECTED = 3,
    INFORM_WIFI_CONNECTING = 4,
    INFORM_WIFI_CONNECTED = 5,
    INFORM_WIFI_SCAN_STARTED = 6,
    INFORM_WIFI_SCAN_FINISHED = 7,
    INFORM_RECORD_STATE = 8,           // data: recording state byte
    INFORM_PLAYBACK_TIME = 9,          // data: 8 bytes of playback time
    INFORM_REGISTER_CONFIRMED = 11,    // data: 50-byte registration record
    INFORM_REGISTER_APPLY = 13,        // data: 50-byte registration record
    INFORM_SLAVE_LIST_REFRESH = 14,
    INFORM_PHONE_REGISTERED = 15,      // data: 50-byte registration record
    INFORM_QUAD_SPLIT = 16,            // data: 4 bytes of addresses
    INFORM_SIP_REGISTERED = 17,
    INFORM_SIP_UNREGISTERED = 18,
    INFORM_MASTER_ONLINE = 19,
    INFORM_MISSED_CALL = 20,
    INFORM_RING_STOPPED = 21,
    INFORM_FISH_EYE = 22,              // data: 2 bytes of report
    INFORM_MONITOR_VIDEO_ON = 24,
    INFORM_MONITOR_STOPPED = 25,
    INFORM_MONITOR_TALK_ON = 26,
    INFORM_DOOR_CALL_RINGING = 28,     // opens the call page
    INFORM_DOOR_CALL_ENDED = 29,       // closes the page
    INFORM_DOOR_CALL_TALKING = 30,
    INFORM_MONITOR_STARTED = 36,
    INFORM_MONITOR_CLEAR_NAME = 37,
    INFORM_MONITOR_NAME = 38,          // data: length byte, name
    INFORM_MONITOR_FAILED = 39,        // data: 32-bit failure 0..6
    INFORM_MONITOR_UNLOCKED_1 = 40,
    INFORM_MONITOR_UNLOCKED_2 = 41,
    INFORM_DOOR_CALL_NAME = 42,      // data: length byte, name
    INFORM_IM_CALLING = 43,          // intercom out: opens the call page
    INFORM_IM_CALLING_RINGBACK = 44, // intercom out, right after 43
    INFORM_IM_TARGET_RINGS = 45,     // intercom out: the called unit rings or answers
    INFORM_IM_CALL_NAME = 46,        // data: length byte, name
    INFORM_IM_TALKING = 47,
    INFORM_IM_OUT_ENDED = 48,
    INFORM_IM_RINGING = 49,          // intercom in: opens the call page
    INFORM_IM_IN_ENDED = 50,
    INFORM_INNER_CALLING = 51,       // inner call out: opens the call page
    INFORM_INNER_CALL_NAME = 54,     // data: length byte, name
    INFORM_INNER_TALKING = 55,
    INFORM_INNER_OUT_ENDED = 56,
    INFORM_INNER_RINGING = 57,       // inner call in: opens the call page
    INFORM_INNER_IN_ENDED = 58,
    INFORM_DOOR_CALL_DIVERTED = 59,
    INFORM_CALL_INVITE_FAILED = 60,  // data: 32-bit failure 0..3, little-endian
    INFORM_DOOR_UNLOCKED_1 = 61,
    INFORM_DOOR_UNLOCKED_2 = 62,
    INFORM_SD_UPGRADE_START = 63,
    INFORM_AGING_STEP = 64,
    INFORM_AGING_TALK = 65,
    INFORM_AGING_ENTER = 66,
    INFORM_MOVEMENT_TEST_START = 67,
    INFORM_MOVEMENT_TEST_STEP = 68,
    INFORM_MOVEMENT_TEST_LED = 69,
    INFORM_CAMERA_VIEW_TIMEOUT = 70,
    INFORM_DIVERT_STATE = 71,
    INFORM_DIVERT_ANSWERED_HERE = 72,
    INFORM_SIP_DIVERTING = 73,
    INFORM_SIP_REGISTER_OK = 74,
    INFORM_SIP_REGISTER_FAILED = 75,
    INFORM_MANUAL_REGISTER_OVER = 76,
    INFORM_DOWNLOAD_STARTED = 77,      // data: 32-bit size and the file name, or none
    INFORM_DOWNLOAD_FAILED = 78,       // data: 32-bit error code
    INFORM_DOWNLOAD_PROGRESS = 79,     // data: 32-bit count of bytes done
    INFORM_DOWNLOAD_FINISHED = 80,
};
constexpr int INFORM_DATA_MAX = 96;

extern Vdp_Common_Queue vdp_video_menu_mesg_queue;
extern Vdp_Common_Queue vdp_video_menu_sync_queue;
extern Os_Timer timerDateTime;

// Creates the queues and the task, then timerDateTime and the counter's timer.
int qel_TaskInit_video_menu();
int exit_vdp_video_menu_task();
void vdp_video_menu_mesg_data_process(uint8_t* message, int length);

// Input and informs: the bytes pushed as they are. -1 before the task is
// started, else 0, or 1 when the queue is full.
int API_add_hal_message_to_VideoMenu_queue(const uint8_t* message, int length);
// {11, 1, 2, code}.
int API_add_Inform_to_VideoMenu_queue(uint8_t code);
// {10, 1, 3, code, data}: more than INFORM_DATA_MAX bytes are not posted (-1).
int API_add_Inform_with_data_to_VideoMenu_queue(uint8_t code, const uint8_t* data, int length);

// Waiting calls. In place: the work's result; posted: -1 queue full, 1 the
// reply came, 0 no reply in time or the caller is no task.
int StartInitOneMenu(int page, int sub_layout, int push);
int CloseOneMenu();
// Remote-menu text from a door station (at most 64 bytes shown): in place the
// drawing's result; posted 1 on the reply, 255 when the queue was full, 0 otherwise.
uint8_t API_RM_Display(const uint8_t* data, int length);
int API_menu_display_cache_push(int page, int layer, int cache_id, int x, int y, int width, int height);
int API_menu_display_cache_push_string(int page, int cache_id, int x, int y, int width, int height);
int API_menu_display_cache_pop(int page, int layer, int cache_id);
int API_menu_display_cache_pop_string(int page, int cache_id);
// Screenshot (-1 means the current page, sub-layout or item): the result
// (0 written, beep 6; other, beep 1); no answer: beep 2 and -1.
int API_menu_create_bitmap_file(int page, int sub_layout, int item);

// In place on the video-menu thread, else posted without waiting.
int API_SpriteDisplay_XY(int x, int y, int sprite);
int API_SpriteClose(int x, int y, int sprite);
int API_OsdStringClearExt(int x, int y, int width, int height);
int API_OsdStringDisplayExt(int x, int y, int colour, const char* text, int length, int font, int encoding,
                            int width_limit);
int API_OsdStringDisplayExtWithBackColor(int x, int y, int colour, int background, const char* text, int length,
                                         int font, int encoding);
int API_OsdUnicodeStringDisplayWithIdAndAsc(int x, int y, int colour, int message_id, int font, const char* prefix,
                                            const char* suffix, int width_limit);

// Always posted, never waited for.
int API_VideoTurnOn();
int API_VideoTurnOff();
int API_VideoTurnOff_KeepPower();
int API_DateTimeShow();
int API_DateTimeHide();
int API_TimeLapseStart(int mode, int seconds);
int API_TimeLapseShow();
int API_TimeLapseHide();
int API_TimeLapseStop();
int API_SetOsdLogViewState(int state);
int API_SwitchOsdLogViewState();
int API_GetOsdLogViewState();
int Get_logViewState();
int API_ClearLogViewWin();
int API_OsdLogViewAddRec(const char* text);
int API_MenuClose();
// Back to the previous page, on the video-menu thread, when page is still
// the page on screen (a monitor ending while its page shows).
int API_MenuPopIfShown(int page);
// Work of a page that another thread starts (a remote-menu command from the
// bus): posted without waiting, run on the video-menu thread when page is
// still the page on screen, dropped otherwise. 1, or 0 when more than eight
// works were started this way.
int API_MenuRunIfShown(int page, void (*work)());

// Always posted and waited for; never from the video-menu thread.
int API_MenuDisplay(int page);
int API_MenuDisplay2(int page, int sub_layout, int unused);
// y in the upper and x in the lower 16 bits, 0 when not answered or not found.
uint32_t API_GetIconPos(uint16_t code);

// Drawn directly in the caller's thread.
void API_DisableOsdUpdate();
void API_EnableOsdUpdate();
int API_MenuIconDisplaySelectOn(int item);
int API_MenuIconDisplaySelectOff(int item);
void API_MenuIconPress();
void API_MenuIconRelease();
int API_BG_Display(int background);
int API_create_bmpfile_for_menu(int page, int sub_layout, int item);
int API_FixedCurIconCursor(int position);

// The replies (-1 when the source is not a registered task).
int MenuDisplayAck_Rsp(uint8_t source, uint8_t type);
int MenuDisplayAck_Rsp_with_result(uint8_t source, uint8_t type, uint8_t result);
int GetIconPosAck_Rsp(uint8_t source, uint8_t type, uint16_t code, uint32_t position);

#ifndef UNIT_BOARD
// Host only (the simulator's console input of pages): the handler the screen
// task runs, on its thread, with the bytes each video_menu_host_run posts
// (at most VIDEO_MENU_HOST_RUN_MAX). 0 posted, else not.
constexpr int VIDEO_MENU_HOST_RUN_MAX = 400;
void video_menu_set_host_handler(void (*handler)(uint8_t* data, int length));
int video_menu_host_run(const void* data, int length);
#endif
