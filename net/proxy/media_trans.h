// Media-push task (id 123): the link to the media proxy server while a door
// call is diverted to the phone app (register, a snapshot every 2 s, the
// app's control requests) and the wake-up push before a divert. Its wire and
// TCP operations are in net/proxy/media_tcp.h.
#pragma once

#include <cstdint>

int qel_TaskInit_QelMediaTrans();
// Tears the task down (nothing calls it in the unit).
void exit_vdp_QelMediaTrans_task();
void* vdp_QelMediaTrans_task(void* task);
void vdp_QelMediaTrans_mesg_data_process(uint8_t* message, int length);

enum : uint8_t {
    MEDIA_MSG_START = 0,
    MEDIA_MSG_STOP = 1,
    MEDIA_MSG_CAPTURE_NEXT = 2,
    MEDIA_MSG_CAPTURE_FINISH = 3,
    MEDIA_MSG_MODE_CHANGE = 4,
    MEDIA_MSG_WAKEUP_PUSH = 5,
};

// A message on task 123's queue: types 0 and 5 are 88 bytes, the others 4.
// Text 3 never carries the caller's text (it may be a password): in a
// wake-up push its first 4 bytes hold the request's number (little-endian).
struct Media_Trans_Msg {
    uint8_t target;
    uint8_t source;
    uint8_t type;
    uint8_t mode;
    char text1[21];   // media proxy server host
    char text2[21];   // first account text
    char text3[21];
    char text4[21];   // third account text
};
static_assert(sizeof(Media_Trans_Msg) == 88);

// The task's state (owned by its thread; the timer reads the atomics).
struct QelMediaTrans_Run {
    int state;           // 0 off, 1 pushing snapshots, 2 push connection open
    int connection;      // socket, 0 none
    uint8_t mode;
    int64_t start_s;     // unit seconds (monotonic)
    char host[21];
    char text1[21];
    char text2[21];      // never filled: sent empty
    char text3[21];
    int audio_port;
};

// Requests to the media-push task: start pushing snapshots to the media
// proxy (mode 1: snapshots are taken; host and three account texts, each cut
// to 20 characters; text 3 is never stored or sent), stop, and change the
// snapshot mode. The post's result (0 posted).
int API_QelMediaTrans_StartJpgPush(uint8_t mode, const char* host, const char* text2, const char* text3,
                                   const char* text4);
int API_QelMediaTrans_StopJpgPush();
int API_QelMediaTrans_RecordSourceChange(uint8_t mode);
// The wake-up push, waiting up to 3000 ms for the task's event 1 (the push
// connection made): 1 made, 0 not (or not in time), -1 not posted.
int API_QelMediaTrans_QelPushReq(const char* host, const char* text2, const char* text3, const char* text4);
// Wakes the phone app before a divert: posts the wake-up push and then waits
// 2 s. The post's result.
int API_PushAppWakeup_connect(const char* host, const char* text2, const char* text3, const char* text4);
// The SIP agent saved the snapshot asked for (the agent link's receive thread).
void JpgTransCaptureFinish_callback();
// The snapshot timer's callback (timer thread, every 100 ms while the link is on).
void timer_qelmediatrans_callback();
