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

}  // namespace

int API_RingPlay(uint8_t scene) { return post_ring(RING_CMD_PLAY_SCENE, scene); }
int API_RingTuneSelect(uint8_t tune) { return post_ring(RING_CMD_TUNE_PREVIEW, tune); }
int API_RingVolSelect(uint8_t volume) { return post_ring(RING_CMD_VOLUME_PREVIEW, volume); }
int API_RingStop() { return post_ring(RING_CMD_STOP, 0); }
int API_RingStopKeepPwr() { return post_ring(RING_CMD_STOP_KEEP_POWER, 0); }
