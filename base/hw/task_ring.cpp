// Ring-control requests: sundry messages of type 3, carried out on the
// sundry thread by ring control.
#include "base/hw/ring.h"

#include "base/hw/sundry.h"

namespace {

int post_ring(uint8_t command, uint8_t argument)
{
    const uint8_t args[2] = {command, argument};
    return API_add_message_to_sundry_queue(SUNDRY_MSG_RING, args, 2);
}

void stop_if_playing()
{
    if (ringCtrl.state.load() == 1) RingCtrl_Stop(0);
}

void step(const uint8_t* a, int args)
{
    // A step of an earlier ring (posted before a new start) is dropped.
    if (args < 3 || a[2] != RingCtrl_Generation()) return;
    switch (a[1]) {
    case RING_STEP_TIME_LIMIT: RingCtrl_TimeLimitStep(); break;
    case RING_STEP_COUNT_LIMIT: RingCtrl_CountLimitStep(); break;
    case RING_STEP_CRESCENDO: RingCtrl_CrescendoStep(); break;
    default: break;
    }
}

}  // namespace

void task_Ring(const uint8_t* message, int length)
{
    if (length < SUNDRY_MSG_HEAD_LEN + 2) return;
    const uint8_t* a = message + SUNDRY_MSG_HEAD_LEN;
    switch (a[0]) {
    case RING_CMD_PLAY_SCENE:
        stop_if_playing();
        Ring_LoadScene(a[1]);
        RingCtrl_Start();
        break;
    case RING_CMD_TUNE_PREVIEW:
        stop_if_playing();
        Ring_ConfigTryTuneScene(a[1]);
        RingCtrl_Start();
        break;
    case RING_CMD_VOLUME_PREVIEW:
        // During a ring the volume waits for the next start: the ring keeps its loudness.
        if (ringCtrl.state.load() == 1) {
            Ring_SetVolume(a[1]);
        } else {
            Ring_ConfigTryVolumeScene(a[1]);
            RingCtrl_Start();
        }
        break;
    case RING_CMD_STOP:
        if (ring_hooks.inform != nullptr) ring_hooks.inform(RING_INFORM_STOPPED);
        RingCtrl_Stop(1);
        break;
    case RING_CMD_STOP_KEEP_POWER:
        RingCtrl_Stop(0);
        break;
    case RING_CMD_STEP:
        step(a, length - SUNDRY_MSG_HEAD_LEN);
        break;
    default:
        break;  // other commands are ignored
    }
}

int API_RingPlay(uint8_t scene) { return post_ring(RING_CMD_PLAY_SCENE, scene); }
int API_RingTuneSelect(uint8_t tune) { return post_ring(RING_CMD_TUNE_PREVIEW, tune); }
int API_RingVolSelect(uint8_t volume) { return post_ring(RING_CMD_VOLUME_PREVIEW, volume); }
int API_RingStop() { return post_ring(RING_CMD_STOP, 0); }
int API_RingStopKeepPwr() { return post_ring(RING_CMD_STOP_KEEP_POWER, 0); }
