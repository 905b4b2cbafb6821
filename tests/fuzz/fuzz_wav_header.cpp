// The WAV header parser on arbitrary file contents, from a memory file: it
// must end, succeed or fail with the file rewound, and never read outside
// what it was given.
#include "base/util/wav_header.h"

#include <cstdio>
#include <cstdlib>
#include <sys/mman.h>
#include <unistd.h>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // The parser names every chunk it skips.
    if (freopen("/dev/null", "w", stdout) == nullptr) return 0;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static int fd = memfd_create("wav", MFD_CLOEXEC);
    if (fd < 0) abort();
    if (ftruncate(fd, 0) != 0 || pwrite(fd, data, size, 0) != static_cast<ssize_t>(size) || lseek(fd, 0, SEEK_SET) != 0)
        abort();
    Wav_Header h;
    int r = ms_read_wav_header_from_fd(&h, fd);
    off_t at = lseek(fd, 0, SEEK_CUR);
    if (r == -1 && at != 0) abort();  // a failure rewinds
    if (r != -1 && at < 44) abort();  // the samples begin after the heads
    return 0;
}
