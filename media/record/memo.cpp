// Memo recording and playback control: starts the visitor's clip or photo,
// names it after the local time, shows the recording indicator and plays
// memos back with progress informs.
#include "media/record/memo.h"

#include "base/hw/power.h"
#include "base/store/io_param.h"
#include "base/store/io_server.h"
#include "media/record/avi_play.h"
#include "media/record/avi_record.h"
#include "media/photo/jpeg_photo.h"
#include "platform/plat_time.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>

Memo_Hooks memo_hooks{};

namespace {

int tell_screen(uint8_t code, const uint8_t* data, int length)
{
    return memo_hooks.inform_with_data != nullptr ? memo_hooks.inform_with_data(code, data, length) : -1;
}

#define MEMO_TRACE() printf("%s(%d)-<%s> \n", "memo.cpp", __LINE__, __func__)

// Guarded by record_lock. The name outlives the kind: once a memo has ended, kind is 0 again while
// name still gives the finished file.
struct One_Vd_Record {
    int kind = 0;  // 0 none, 1 clip on the SD card, 2 photo
    char name[MEMO_NAME_SIZE] = "-";
    char tag[32] = {};
    int indicator = 0;
};

struct One_Vd_Playback {
    int kind = 0;  // 0 none, 1 clip playing, 2 clip paused, 3 photo shown
    char name[MEMO_NAME_SIZE] = {};
    int value = 0;
    uint32_t count = 0;
    uint32_t length = 0;  // seconds
};

std::mutex record_lock;
One_Vd_Record one_vd_record;
std::mutex playback_lock;
One_Vd_Playback one_vd_playback;

// Least significant byte first: 300 (0x012C) is stored as 2C 01 00 00.
void put_u32(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; i++) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace

int memo_vd_record_init()
{
    {
        std::lock_guard<std::mutex> g(record_lock);
        one_vd_record = One_Vd_Record{};
    }
    avi_remove_empty_clips();
    jpegState_lock_init();
    MEMO_TRACE();
    return 0;
}

int memo_vd_playback_init()
{
    {
        std::lock_guard<std::mutex> g(playback_lock);
        one_vd_playback = One_Vd_Playback{};
    }
    jpegState_lock_init();
    MEMO_TRACE();
    return 0;
}

// name must have room for MEMO_NAME_SIZE bytes, because that bound, not the caller's size, limits
// the write. The same constant is returned, not the text length.
int create_video_record_filename(char* name)
{
    struct tm t{};
    const time_t now = plat_time();
    localtime_r(&now, &t);
    // tm_year counts from 1900 and tm_mon from 0: 5 March 2025, 14:07:09, gives 125 % 100 = 25 and
    // 2 + 1 = 3, so "250305_140709.avi" with a card. Two calls within one second give the same
    // name.
    snprintf(name, MEMO_NAME_SIZE, "%02d%02d%02d_%02d%02d%02d.%s", t.tm_year % 100, t.tm_mon + 1, t.tm_mday,
             t.tm_hour, t.tm_min, t.tm_sec, Judge_SdCardLink() ? "avi" : "jpg");
    return MEMO_NAME_SIZE;
}

int memo_vd_record_notice_disp(int on)
{
    const uint8_t data[1] = {static_cast<uint8_t>(on != 0 ? 1 : 0)};
    return tell_screen(INFORM_MEMO_RECORDING, data, 1);
}

int memo_video_record_start(const char* tag)
{
    uint8_t enable[8] = {};
    // Read on every door call: a remembered value while the table is unchanged.
    if (io_server_read_number(ID_175_AUTO_RECORD_ENABLE, enable) != 0 || enable[0] == 0) {
        // Nothing has been touched yet: a clip still recording goes on and the last memo's name
        // stays. A failed read of the parameter counts as off.
        printf("memo %s: automatic recording is off\n", tag != nullptr ? tag : "");
        return -1;
    }
    // Must come before record_lock is taken: ending a clip runs memo_vd_record_stop in this
    // thread, which takes the same non-recursive lock and would deadlock.
    API_RecordEnd();
    std::lock_guard<std::mutex> g(record_lock);
    snprintf(one_vd_record.tag, sizeof one_vd_record.tag, "%s", tag != nullptr ? tag : "");
    create_video_record_filename(one_vd_record.name);
    printf("-------filename:%s------\r\n", one_vd_record.name);
    int result;
    // The name's ending carries the result of the card test, so file type and recorder cannot
    // disagree if the card is pulled in between.
    if (strstr(one_vd_record.name, ".avi") != nullptr) {
        result = API_RecordStart(one_vd_record.name, MEMO_CLIP_SECONDS, memo_vd_record_stop);
        one_vd_record.kind = 1;
    } else {
        result = API_JpegCaptureStart(one_vd_record.name, memo_vd_record_stop);
        one_vd_record.kind = 2;
    }
    if (result != 0) {
        printf("memo %s: %s not started (%d)\n", one_vd_record.tag, one_vd_record.name, result);
        one_vd_record.kind = 0;
        snprintf(one_vd_record.name, sizeof one_vd_record.name, "-");
        return result;
    }
    // record_lock is still held, so a done callback from another thread waits and its hide inform
    // cannot overtake this show inform. The hook must not call back into functions that take this
    // lock.
    one_vd_record.indicator = 1;
    memo_vd_record_notice_disp(1);
    return 0;
}

void memo_video_record_filename(char* name, int size)
{
    if (name == nullptr || size <= 0) return;
    std::lock_guard<std::mutex> g(record_lock);
    snprintf(name, static_cast<size_t>(size), "%s", one_vd_record.name);
}

int memo_video_record_kind()
{
    std::lock_guard<std::mutex> g(record_lock);
    return one_vd_record.kind;
}

void memo_vd_record_stop()
{
    std::lock_guard<std::mutex> g(record_lock);
    // A second done call, or one after a failed start, ends here and sends no further hide inform.
    if (one_vd_record.kind == 0) return;
    // The recorder calls back once its lock is released: a clip that a later
    // memo opened meanwhile keeps its indicator.
    if (one_vd_record.kind == 1 && API_RecordState() != 0) return;
    one_vd_record.indicator = 0;
    one_vd_record.kind = 0;
    memo_vd_record_notice_disp(0);
}

int memo_video_playback_start(const char* name, int value)
{
    if (name == nullptr) return -1;
    std::lock_guard<std::mutex> g(playback_lock);
    const size_t n = strlen(name);
    int seconds = 0;
    int result;
    // Only the last three characters count, without the dot; the length test keeps the pointer
    // inside shorter names. For "250305_140709.avi" n is 17 and the comparison starts at index 14.
    if (n >= 3 && strcmp(name + n - 3, "avi") == 0) {
        API_PowerRequst(POWER_KIND_RING, 0);
        result = API_PlaybackStart(name, &seconds, memo_vd_playback_second_step);
        one_vd_playback.kind = 1;
    } else {
        result = API_JpegPlaybackStart(name);
        one_vd_playback.kind = 3;
    }
    if (result != 0) return -1;  // the kind stays: a later stop only stops the player
    one_vd_playback.value = value;
    snprintf(one_vd_playback.name, sizeof one_vd_playback.name, "%s", name);
    // A progress call that comes before this point waits for playback_lock, so its count starts at
    // 1 with the new length. A photo leaves the length 0.
    one_vd_playback.count = 0;
    one_vd_playback.length = static_cast<uint32_t>(seconds > 0 ? seconds : 0);
    return 0;
}

int memo_vd_playback_second_step()
{
    uint8_t data[8];
    {
        std::lock_guard<std::mutex> g(playback_lock);
        one_vd_playback.count++;
        put_u32(data, one_vd_playback.count);
        put_u32(data + 4, one_vd_playback.length);
    }
    // Posted from a local copy after the lock is released, so a slow hook does not hold up pause,
    // continue or stop.
    return tell_screen(INFORM_MEMO_PROGRESS, data, sizeof data);
}

int memo_video_playback_pause()
{
    std::lock_guard<std::mutex> g(playback_lock);
    if (one_vd_playback.kind != 1) return 0;
    one_vd_playback.kind = 2;
    API_PlaybackPause();
    return 1;
}

int memo_video_playback_continue()
{
    std::lock_guard<std::mutex> g(playback_lock);
    if (one_vd_playback.kind != 2) return 0;
    one_vd_playback.kind = 1;
    API_PlaybackContinue();
    return 1;
}

void memo_vd_playback_stop()
{
    int kind;
    {
        std::lock_guard<std::mutex> g(playback_lock);
        // Reading and clearing kind in one locked step lets only one of two concurrent stops close
        // the player.
        kind = one_vd_playback.kind;
        one_vd_playback.kind = 0;
    }
    // The player's threads are waited for without the lock: the video
    // thread's progress call takes it.
    if (kind == 1 || kind == 2) API_PlaybackClose();
    else if (kind == 3) API_jpegPlaybackStop();
}

int memo_format_sdcard() { return 0; }
int memo_get_sdcard_inform() { return 0; }
