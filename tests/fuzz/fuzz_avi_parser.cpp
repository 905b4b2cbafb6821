// The clip reader on arbitrary file contents: the parse ends with one of its
// three results, and every indexed read, into a buffer of the size the
// player would make, stays inside that buffer and the file.
#include "media/record/avi_parser.h"
#include "platform/unit_root.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {
constexpr const char* kClip = "/mnt/sdcard/video/fuzz.avi";
std::string root;

// The run's root goes with it.
void remove_root()
{
    unlink((root + kClip).c_str());
    for (const char* d : {"/mnt/sdcard/video", "/mnt/sdcard", "/mnt", ""}) rmdir((root + d).c_str());
}
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    if (freopen("/dev/null", "w", stdout) == nullptr) return 0;
    char dir[] = "/tmp/fuzz_avi_XXXXXX";
    if (mkdtemp(dir) == nullptr) abort();
    setenv("UNIT_ROOT", dir, 1);
    root = dir;
    for (const char* d : {"/mnt", "/mnt/sdcard", "/mnt/sdcard/video"}) mkdir((root + d).c_str(), 0755);
    atexit(remove_root);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FILE* f = plat_fopen(kClip, "wb");
    if (f == nullptr) abort();
    if (size > 0 && fwrite(data, 1, size, f) != size) abort();
    fclose(f);
    const int r = parseAviFile(kClip);
    if (r != AVI_PARSE_NOT_AVI && r != AVI_PARSE_DONE) abort();
    if (r == AVI_PARSE_DONE) {
        if (aviParset.max_chunk > size) abort();  // no buffer for a chunk the file cannot hold
        const int capacity = static_cast<int>(std::max<uint32_t>(aviParset.max_chunk, 1));
        auto buffer = std::make_unique<uint8_t[]>(static_cast<size_t>(capacity));
        const int video = std::min(getIndexedVideoFrames(), 4096), audio = std::min(getIndexedAudioFrames(), 4096);
        for (int i = -1; i <= video; i++)
            if (getVideoFrame(buffer.get(), i, capacity) > capacity) abort();
        for (int i = -1; i <= audio; i++)
            if (getAudioFrame(buffer.get(), i, capacity) > capacity) abort();
    }
    CloseAviFile();
    return 0;
}
