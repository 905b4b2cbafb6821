// Media-push task (id 123).
#pragma once

#include <cstdint>

int qel_TaskInit_QelMediaTrans();

// Requests to the media-push task: start pushing snapshots to the media
// proxy (mode 1: snapshots are taken; host and three account texts, each cut
// to 20 characters), stop, and change the snapshot mode. The post's result.
int API_QelMediaTrans_StartJpgPush(uint8_t mode, const char* host, const char* text2, const char* text3,
                                   const char* text4);
int API_QelMediaTrans_StopJpgPush();
int API_QelMediaTrans_RecordSourceChange(uint8_t mode);
// Wakes the phone app before a divert: posts the wake-up push (media proxy
// host and three account texts, each cut to 20 characters) and then waits
// 2 s. The post's result.
int API_PushAppWakeup_connect(const char* host, const char* text2, const char* text3, const char* text4);
// The SIP agent saved the snapshot asked for (the agent link's receive thread).
void JpgTransCaptureFinish_callback();
