// The JPEG engine stand-in's decode of arbitrary files: the bytes go into the
// engine's buffer as the photo viewer puts them and are decoded into a
// screen-sized buffer of the fuzzer's own. Whatever the stream, the job ends
// with an answer and nothing is written outside that buffer (the
// sanitizers watch); libjpeg's errors never end the process.
#include "fuzz_temp_root.h"

#include "platform/board_dev.h"
#include "platform/jpeg_dev.h"
#include "platform/plat_arena.h"
#include "platform/soc_video.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>

namespace {
int engine = -1;
uint8_t* buffer = nullptr;
uint8_t* screen = nullptr;
constexpr uint32_t kLine = 320, kRows = 240;

void set_word(uint8_t* rec, size_t offset, uint32_t v) { memcpy(rec + offset, &v, 4); }
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    if (freopen("/dev/null", "w", stdout) == nullptr) return 0;
    static char dir[] = "/tmp/fuzz_jpeg_dev_decode.XXXXXX";
    if (mkdtemp(dir) == nullptr) abort();
    fuzz_root::remove_at_exit(dir);
    setenv("UNIT_ROOT", dir, 1);
    mkdir((std::string(dir) + "/dev").c_str(), 0755);
    engine = plat_dev_open("/dev/video1", O_RDWR);
    if (engine < 0) abort();
    void* m = plat_dev_mmap(engine, kJpegEngineBufferSize, PROT_READ | PROT_WRITE, MAP_SHARED, 0);
    if (m == MAP_FAILED) abort();
    buffer = static_cast<uint8_t*>(m);
    screen = static_cast<uint8_t*>(plat_dma_alloc(kLine * kRows * 2));
    if (screen == nullptr) abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0 || size > 200000) return 0;
    memcpy(buffer, data, size);
    uint8_t param[JPEG_PARAM_SIZE] = {};
    set_word(param, JPEG_P_DMA_BASE, plat_arena_addr(screen));
    set_word(param, JPEG_P_SRC_LENGTH, static_cast<uint32_t>((size + 3) / 4 * 4));
    set_word(param, JPEG_P_LINE, kLine);
    set_word(param, JPEG_P_DECODE_MODE, JPEG_DECODE_MODE_OUTPUT);
    set_word(param, JPEG_P_WORD72, 1);
    set_word(param, JPEG_P_WORD112, 1);
    if (plat_dev_ioctl(engine, JPEG_S_PARAM, param) != 0 || plat_dev_ioctl(engine, JPEG_TRIGGER, param) != 0) abort();
    uint8_t info[JPEG_INFO_SIZE];
    if (plat_dev_read(engine, info, sizeof info) != static_cast<ssize_t>(sizeof info)) abort();
    uint32_t status;
    memcpy(&status, info + JPEG_I_STATUS * 4, 4);
    if (status != JPEG_DECODE_COMPLETE && status != JPEG_DECODE_ERROR && status != JPEG_DECODE_PARAM_ERROR) abort();
    return 0;
}
