// WAV header parsing from an open file, field by field in little-endian order.
#include "base/util/wav_header.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace {

uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t le32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

// Reads exactly n bytes (a short file or an error gives false).
bool read_exact(int fd, uint8_t* buf, size_t n)
{
    size_t got = 0;
    while (got < n) {
        ssize_t r = read(fd, buf + got, n - got);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        got += static_cast<size_t>(r);
    }
    return true;
}

// Skips n bytes forward; a seek past the end is allowed (the next read is short).
bool skip(int fd, uint32_t n)
{
    return lseek(fd, static_cast<off_t>(n), SEEK_CUR) != static_cast<off_t>(-1);
}

int fail(int fd)
{
    lseek(fd, 0, SEEK_SET);
    return -1;
}

}  // namespace

int ms_read_wav_header_from_fd(Wav_Header* header, int fd)
{
    if (header == nullptr || fd < 0) return -1;
    memset(header, 0, sizeof *header);
    uint8_t b[24];
    if (!read_exact(fd, b, 12) || memcmp(b, "RIFF", 4) != 0 || memcmp(b + 8, "WAVE", 4) != 0) return fail(fd);
    memcpy(header->riff.id, b, 4);
    header->riff.len = le32(b + 4);
    memcpy(header->riff.wave, b + 8, 4);

    if (!read_exact(fd, b, 24)) {
        printf("Wrong wav header: cannot read file");
        return fail(fd);
    }
    Wav_Format_Chunk& f = header->format_chunk;
    memcpy(f.id, b, 4);
    f.len = le32(b + 4);
    f.format = le16(b + 8);
    f.channel = le16(b + 10);
    f.rate = le32(b + 12);
    f.byterate = le32(b + 16);
    f.blockalign = le16(b + 20);
    f.bitpspl = le16(b + 22);
    if (f.len > 16 && !skip(fd, f.len - 16)) return fail(fd);

    for (int skipped = 0; skipped < WAV_MAX_SKIPPED_CHUNKS; skipped++) {
        if (!read_exact(fd, b, 8)) {
            printf("Wrong wav header: cannot read file\n");
            return fail(fd);
        }
        memcpy(header->data_chunk.id, b, 4);
        header->data_chunk.len = le32(b + 4);
        if (memcmp(b, "data", 4) == 0) return 0;
        // The id as text: four bytes, whatever they hold, never past them.
        char name[5];
        for (int i = 0; i < 4; i++) name[i] = b[i] >= 0x20 && b[i] < 0x7F ? static_cast<char>(b[i]) : '?';
        name[4] = '\0';
        printf("skipping chunk=%s len=%i\n", name, static_cast<int>(header->data_chunk.len));
        if (!skip(fd, header->data_chunk.len)) return fail(fd);
    }
    return 0;
}
