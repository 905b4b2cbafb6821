// Ring scenes: loading a scene's tune, limits and volume from the
// parameters and the play list, and the two previews of the settings pages.
#include "base/hw/play_list.h"
#include "base/hw/ring.h"
#include "base/hw/rtc.h"
#include "base/store/io_param.h"
#include "base/store/io_server.h"

#include <cstdio>

// Fills ringCfg, the settings that the ring's play cycle works from: tune, tune length, gap,
// limits and volume. A scene is looked up in this table, its values are read from the parameters,
// and the tune's length comes from the play list. The previews skip the table and load a single
// play. Whoever starts a ring must load a scene or preview first, since the cycle reads ringCfg as
// it runs. The rows differ only in scene and tune parameter; the limits are shared.
const std::array<Ring_Cfg_Row, 8> RingCfg = {{
    {9, ID_156_DS1_TUNE_SELECT, ID_153_CALL_TUNE_COUNT_LIMIT, ID_154_CALL_TUNE_TIME_LIMIT, ID_155_CALL_TUNE_CONTROL_PRIORITY},
    {10, ID_157_DS2_TUNE_SELECT, ID_153_CALL_TUNE_COUNT_LIMIT, ID_154_CALL_TUNE_TIME_LIMIT, ID_155_CALL_TUNE_CONTROL_PRIORITY},
    {11, ID_158_DS3_TUNE_SELECT, ID_153_CALL_TUNE_COUNT_LIMIT, ID_154_CALL_TUNE_TIME_LIMIT, ID_155_CALL_TUNE_CONTROL_PRIORITY},
    {12, ID_159_DS4_TUNE_SELECT, ID_153_CALL_TUNE_COUNT_LIMIT, ID_154_CALL_TUNE_TIME_LIMIT, ID_155_CALL_TUNE_CONTROL_PRIORITY},
    {13, ID_160_DOORBELL_TUNE_SELECT, ID_153_CALL_TUNE_COUNT_LIMIT, ID_154_CALL_TUNE_TIME_LIMIT, ID_155_CALL_TUNE_CONTROL_PRIORITY},
    {14, ID_161_INTERCOM_TUNE_SELECT, ID_153_CALL_TUNE_COUNT_LIMIT, ID_154_CALL_TUNE_TIME_LIMIT, ID_155_CALL_TUNE_CONTROL_PRIORITY},
    {15, ID_162_INNERCALL_TUNE_SELECT, ID_153_CALL_TUNE_COUNT_LIMIT, ID_154_CALL_TUNE_TIME_LIMIT, ID_155_CALL_TUNE_CONTROL_PRIORITY},
    {16, ID_163_GUARTCALL_TUNE_SELECT, ID_153_CALL_TUNE_COUNT_LIMIT, ID_154_CALL_TUNE_TIME_LIMIT, ID_155_CALL_TUNE_CONTROL_PRIORITY},
}};

Ring_Config ringCfg;

namespace {

constexpr uint8_t kPreviewTune = 1;

// A one-byte parameter; its factory value when the server does not answer.
uint32_t read_param(uint32_t index)
{
    // Only the first byte of the value is used, though the buffer has room for the longest one.
    uint8_t b[IO_VALUE_MAX + 1] = {};
    if (io_server_read_number(static_cast<int>(index), b) == 0) return b[0];
    printf("ring: parameter %u not read: its factory value holds\n", index);
    return io_param_default(static_cast<int>(index));
}

uint8_t ring_volume()
{
    const int night = GetRtcState() == 1;
    return static_cast<uint8_t>(read_param(night ? ID_24_NIGHT_CALL_VOLUME : ID_23_DAY_CALL_VOLUME));
}

// The tune's length from the play list. A tune the list does not give a
// length for (no list, no such id, no readable length) rings as a missing
// list does: with the previous tune's length, or before any with the time
// limit, so that no wait is ever negative or empty.
void load_length(uint8_t tune, uint32_t limit_ms)
{
    int ms = 0;
    int r = PlayList_GetUsingLength_ms(tune, &ms);
    // Zero counts as a failure too: it means the WAV header gave no length.
    if (r > 0) {
        ringCfg.tune_len = static_cast<uint32_t>(r);
        return;
    }
    // tune_len outlives a scene, so a length from an earlier load is kept; the limit serves only
    // while there is none.
    if (ringCfg.tune_len == 0) ringCfg.tune_len = limit_ms != 0 ? limit_ms : RING_PREVIEW_TIME_S * 1000;
    printf("ring: tune %d has no length in the play list (%d): %u ms a tune\n", tune, r, ringCfg.tune_len);
}

// Sets up one play by count. Volume, time limit and tune length are left to the caller.
void load_once(uint8_t tune, uint32_t gap)
{
    ringCfg.tune_id.store(tune);
    ringCfg.gap = gap;
    ringCfg.count_limit = 1;
    ringCfg.limit_mode = RING_MODE_COUNT;
    ringCfg.crescendo = 0;
}

}  // namespace

// Moves the limit to the end of a tune, so that the ring does not break off inside one. With a
// 4000 ms tune and a 2000 ms gap, a limit of 30000 leaves a rest of 2000, which lies in the gap,
// and goes back to 28000. A limit of 33000 leaves 5000, inside a tune, and is extended to 34000.
uint32_t Ring_RoundedPlayTime(uint32_t limit_ms, uint32_t tune_ms, uint32_t gap_ms)
{
    if (tune_ms >= limit_ms) return tune_ms;
    const uint32_t cycle = tune_ms + gap_ms;
    // Without tune or gap there is nothing to round to, and the remainder below would divide by
    // zero.
    if (cycle == 0) return limit_ms;
    const uint32_t rest = (limit_ms - tune_ms) % cycle;
    return rest <= gap_ms ? limit_ms - rest : limit_ms - rest + cycle;
}

int Ring_LoadScene(uint8_t scene)
{
    const Ring_Cfg_Row* row = nullptr;
    for (const Ring_Cfg_Row& r : RingCfg)
        if (r.scene == scene) row = &r;
    if (row == nullptr) {
        Ring_ConfigTryVolumeScene(0);
        // Must follow the preview load, which has just stored a volume of 0.
        ringCfg.volume.store(ring_volume());
        printf("ring: scene %d is none of the unit's: tune %d once\n", scene, kPreviewTune);
        return 0;
    }
    ringCfg.gap = RING_SCENE_GAP_MS;
    ringCfg.crescendo = 0;
    const uint8_t tune = static_cast<uint8_t>(read_param(row->tune_param));
    ringCfg.tune_id.store(tune);
    ringCfg.count_limit = static_cast<uint8_t>(read_param(row->count_param));
    const uint32_t limit_s = read_param(row->time_param);
    ringCfg.time_limit = limit_s;
    ringCfg.limit_mode = static_cast<uint8_t>(read_param(row->mode_param));
    // Must come before the rounding below, which needs tune_len.
    load_length(tune, limit_s * 1000);
    // The scene decides the mode, whatever the parameter held: a doorbell rings once, the others
    // ring by time.
    if (scene == RING_SCENE_DOORBELL) {
        ringCfg.limit_mode = RING_MODE_COUNT;
        ringCfg.count_limit = 1;
    } else {
        ringCfg.limit_mode = RING_MODE_TIME;
        const uint32_t play = Ring_RoundedPlayTime(limit_s * 1000, ringCfg.tune_len, ringCfg.gap);
        // The limit is kept in whole seconds and rounded up, so it never falls before the end of
        // the last tune: 28500 ms gives 29 s.
        ringCfg.time_limit = (play + 999) / 1000;
    }
    ringCfg.volume.store(ring_volume());
    if (ringCfg.limit_mode == RING_MODE_TIME)
        printf("ring: scene %d: tune %d, %u ms a tune, %u ms gap, %u s\n", scene, tune, ringCfg.tune_len, ringCfg.gap,
               ringCfg.time_limit);
    else
        printf("ring: scene %d: tune %d once, %u ms\n", scene, tune, ringCfg.tune_len);
    return 0;
}

void Ring_ConfigTryTuneScene(uint8_t tune)
{
    load_once(tune, RING_PREVIEW_GAP_MS);
    ringCfg.volume.store(ring_volume());
    ringCfg.time_limit = RING_PREVIEW_TIME_S;
    load_length(tune, RING_PREVIEW_TIME_S * 1000);
}

void Ring_ConfigTryVolumeScene(uint8_t volume)
{
    load_once(kPreviewTune, RING_PREVIEW_GAP_MS);
    ringCfg.volume.store(volume);
    // time_limit is still that of the last load. It serves here only as the fallback length, and
    // if it is 0 load_length uses the preview time.
    load_length(kPreviewTune, ringCfg.time_limit * 1000);
}

uint8_t Ring_GetTune() { return ringCfg.tune_id.load(); }
// The play cycle reads the tune at each repeat, so a change is heard from the next play on, while
// tune_len stays as loaded.
void Ring_SetTune(uint8_t tune) { ringCfg.tune_id.store(tune); }
uint8_t Ring_GetVolume() { return ringCfg.volume.load(); }
// Only stores the level: RingCtrl_Start applies it, and a running crescendo reads it as its target
// at each step.
void Ring_SetVolume(uint8_t volume) { ringCfg.volume.store(volume); }
