// The simulator's screen on a damaged frame-buffer file: whatever its header
// says, the reader refuses it or the picture is composed inside its planes.
#include "platform/fb_shm.h"
#include "tools/unit_sim/screen_view.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace {
std::string path;
}

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    char name[] = "/tmp/fuzz-fb-shm-XXXXXX";
    int fd = mkstemp(name);
    if (fd < 0) abort();
    close(fd);
    path = name;
    atexit([] { unlink(path.c_str()); });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The header as given (zeros after the input), the planes after it.
    std::vector<uint8_t> file(fb_shm::kHeaderSize, 0);
    for (size_t i = 0; i < size && i < fb_shm::kHeaderSize; i++) file[i] = data[i];
    if (size > fb_shm::kHeaderSize) file.insert(file.end(), data + fb_shm::kHeaderSize, data + size);
    // An odd sequence word only makes the reader wait for the writer.
    file[4 * fb_shm::W_SEQUENCE] &= 0xfe;
    FILE* f = fopen(path.c_str(), "wb");
    if (f == nullptr) abort();
    fwrite(file.data(), 1, file.size(), f);
    fclose(f);
    fb_shm::Snapshot shot;
    std::string why;
    if (fb_shm::read_snapshot(path, shot, why)) {
        Screen_Image image;
        screen_compose(shot, true, image);
        if (image.pixels.size() != static_cast<size_t>(image.width) * image.height) abort();
    }
    return 0;
}
