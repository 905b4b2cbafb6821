/*
 * Switches the unit between talking and idle by driving power, audio routing, mutes and volume in
 * a fixed order. Talk requests are posted to the sundry queue, and the sundry thread later runs
 * the enter or exit routine. Those routines share the atomic talking flag and volume with callers
 * on other threads, while the speaker mute has its own lock. TalkStateInit has to run first, since
 * it puts the outputs in their idle positions. The volume lives in parameter 76, with a copy in
 * memory that serves when the parameter cannot be read.
 */
#include "base/hw/talk.h"

#include "base/store/io_param.h"
#include "base/store/io_server.h"
#include "base/mcu/mcu_uart.h"
#include "base/hw/power.h"
#include "base/hw/sundry.h"
#include "platform/plat_time.h"

#include <atomic>
#include <cstdio>
#include <mutex>

namespace {

// ExitTalkingState sleeps this long on the sundry thread, so messages queued behind a talk-off
// wait at least as long.
constexpr int kExitSettleMs = 100;

struct Talk_State {
    std::atomic<uint8_t> talking{0};
    std::atomic<uint8_t> volume{TALK_VOLUME_START};
};
Talk_State talkState;

// The speaker mute last written (1 muted), -1 before the first write. The
// bus stack and the timer thread mute and unmute too: check and write
// together.
struct Spk_State {
    int muted = -1;
    std::mutex lock;
};
Spk_State spkState;

bool talk_ring_or_beep_on()
{
    return GetPowerTalkState() != 0 || GetPowerRingState() != 0 || GetPowerBeepState() != 0;
}

// Parameter 76, or -1 when it cannot be read or is out of range.
int read_talk_volume()
{
    uint8_t buf[IO_VALUE_MAX + 1] = {};
    int r = API_Event_IoServer_InnerRead_All(ID_76_TALK_VOLUME, buf);
    if (r != 0) {
        printf("talk: volume not read (%d)\n", r);
        return -1;
    }
    // A larger value would wrap when turned into a chip level: 10 gives 9 - 10 = -1, which is 255
    // as a byte.
    if (buf[0] > TALK_VOLUME_MAX) {
        printf("talk: stored volume %d out of range\n", buf[0]);
        return -1;
    }
    return buf[0];
}

void send_talk_state(uint8_t talking) { api_uart_send_pack(UART_TYPE_TALK_STATE, &talking, 1); }

}  // namespace

void SPKMuteCtrl(int mute)
{
    const int m = mute != 0 ? 1 : 0;
    std::lock_guard<std::mutex> g(spkState.lock);
    // The initial -1 matches neither 0 nor 1, so the first call reaches the output whatever it
    // asks for.
    if (spkState.muted == m) return;
    spkState.muted = m;
    hd_BoardOutputWrite(BOARD_OUT_SPK_ON, m ? 0 : 1);
}

void MICMuteCtrl(int mute) { MIC_MUTE_PowerCtrl(mute); }

void NJW1124Direct(int direction)
{
    if (direction != 0 && direction != 1) return;
    hd_BoardOutputWrite(BOARD_OUT_AUDIO_SWITCH, direction);
}

void PT2259_Set(int channel, int value)
{
    auto write = [value](uint8_t ch) {
        const uint8_t b[4] = {ch, static_cast<uint8_t>(value), 0, 0};
        hd_BoardOutputWriteBytes(BOARD_OUT_VOLUME_CHIP, b);
    };
    switch (channel) {
    case PT2259_CHANNEL_MIC:
        printf("---------CHANNEL_MIC-------\r");
        write(PT2259_CHANNEL_MIC);
        break;
    case PT2259_CHANNEL_SPK:
        printf("---------CHANNEL_SPK-------\r");
        write(PT2259_CHANNEL_SPK);
        break;
    case PT2259_CHANNEL_ALL:
        printf("---------CHANNEL_ALL-------\r");
        write(PT2259_CHANNEL_MIC);
        write(PT2259_CHANNEL_SPK);
        break;
    default:
        break;
    }
}

void PT2259_Reset() {}

void TalkStateInit()
{
    talkState.talking.store(0);
    SPKMuteCtrl(1);
    MICMuteCtrl(1);
    NJW1124Direct(0);
    // Volume 8 gives 2 * (9 - 8) = 2. Talk on sets just the speaker channel, so this microphone
    // level stays in force.
    PT2259_Set(PT2259_CHANNEL_MIC, pt2259_mic_level(8));
}

void EnterTalkingState()
{
    // A repeated talk-on stops here, before it can send the state packet again.
    if (talkState.talking.load() != 0) return;
    // Applied here, not posted: the speaker check below needs the talk
    // domain on, and a posted request would only be served after it.
    PowerOption(POWER_KIND_TALK, 1);
    talkState.talking.store(1);
    send_talk_state(1);
    NJW1124Direct(1);
    int v = read_talk_volume();
    // After a failed read the last known volume stays, so talk still starts with a usable level.
    if (v >= 0) talkState.volume.store(static_cast<uint8_t>(v));
    PT2259_Set(PT2259_CHANNEL_SPK, pt2259_speaker_level(talkState.volume.load()));
    // The mutes open last, once the audio switch and the speaker level are in place.
    MICMuteCtrl(0);
    if (talk_ring_or_beep_on()) SPKMuteCtrl(0);
}

void ExitTalkingState()
{
    // Applied here too, so that talk on and off take effect in the order
    // they were posted.
    PowerOption(POWER_KIND_TALK, 0);
    talkState.talking.store(0);
    send_talk_state(0);
    NJW1124Direct(0);
    MICMuteCtrl(1);
    SPK_MuteOn();
    plat_sleep_ms(kExitSettleMs);
    PowerOption(POWER_KIND_TALK, 0);
}

int API_TalkOn()
{
    const uint8_t arg = 1;
    // The result tells whether the message was queued; the talking state changes later, when the
    // sundry thread takes it.
    return API_add_message_to_sundry_queue(SUNDRY_MSG_TALK, &arg, 1);
}

int API_TalkOff()
{
    const uint8_t arg = 0;
    return API_add_message_to_sundry_queue(SUNDRY_MSG_TALK, &arg, 1);
}

void SPK_MuteOn()
{
    if (talkState.talking.load() != 0) SPKMuteCtrl(1);
}

void SPK_MuteOff()
{
    if (talk_ring_or_beep_on()) SPKMuteCtrl(0);
}

int API_Get_Speaker_Volume()
{
    int v = read_talk_volume();
    // The fallback is the copy in memory. A value read from the parameter is returned without
    // updating that copy or the chip.
    return v >= 0 ? v : talkState.volume.load();
}

int adjust_speaker_volume(int up)
{
    // The step starts from the copy in memory, not from parameter 76. From 6, a step up gives 7
    // and speaker level 9 - 7 = 2.
    int v = talkState.volume.load();
    if (up != 0) v = v >= TALK_VOLUME_MAX ? 0 : v + 1;
    else v = v <= 0 ? TALK_VOLUME_MAX : v - 1;
    talkState.volume.store(static_cast<uint8_t>(v));
    const uint8_t stored = static_cast<uint8_t>(v);
    int r = API_Event_IoServer_InnerWrite_All(ID_76_TALK_VOLUME, &stored);
    // A failed save still leaves the new volume in memory and on the chip, but the next talk-on
    // that can read parameter 76 brings the stored one back.
    if (r != 0) printf("talk: volume %d not saved (%d)\n", v, r);
    PT2259_Set(PT2259_CHANNEL_SPK, pt2259_speaker_level(v));
    printf("---adjust speaker volume:%d---------\n", v);
    return v;
}

int API_Speaker_Adjust(int up) { return adjust_speaker_volume(up); }

uint8_t GetTalkingState() { return talkState.talking.load(); }
