// The remote view's decode path on arbitrary frames: each frame goes through
// the decoder at 320x240 (a stream may announce any other size) and is shown
// through the scaler into the LCD's screens. Nothing may be written outside
// the decoder's planes or the screen buffers (the sanitizers watch).
#include "fuzz_temp_root.h"
#include "media/video/video_display.h"

#include "platform/hook.h"
#include "platform/plat_arena.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>

namespace {
VpostObj* lcd = nullptr;
VpeObj* vpe = nullptr;
uint8_t* frame = nullptr;
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    hook_set_quiet(true);
    if (freopen("/dev/null", "w", stdout) == nullptr) return 0;
    static char dir[] = "/tmp/fuzz_video_decode.XXXXXX";
    if (mkdtemp(dir) == nullptr) abort();
    fuzz_root::remove_at_exit(dir);
    setenv("UNIT_ROOT", dir, 1);
    mkdir((std::string(dir) + "/dev").c_str(), 0755);
    frame = static_cast<uint8_t*>(plat_dma_alloc(H264_DEC_FRAME_BUFFER));
    if (frame == nullptr || InitVpost(&lcd) != 0 || InitVpe(&vpe, lcd, 320, 240) != 0) abort();
    return 0;
}

// Input: frames, each a 16-bit little-endian length and that many bytes.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    H264Obj* dec = nullptr;
    if (InitH264Dec(&dec, 320, 240) != 0) abort();
    size_t at = 0;
    while (at + 2 <= size) {
        size_t n = data[at] | data[at + 1] << 8;
        at += 2;
        if (n > size - at) n = size - at;
        if (n > 0) {
            memcpy(frame, data + at, n);
            DecodeH264(dec, frame, static_cast<int>(n));
            if (vpe == nullptr && InitVpe(&vpe, lcd, 320, 240) != 0) abort();
            if (FormatConversion(vpe, lcd, dec) != 0) vpe = nullptr;
        }
        at += n;
    }
    CloseH264Dec(dec);
    return 0;
}
