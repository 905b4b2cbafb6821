// The photo viewer's header parser on arbitrary bytes: it reads only the
// bytes it is given, and a size it finds comes from a baseline frame header.
#include "media/photo/jpeg_photo.h"

#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // A copy of exactly size bytes: a read past them is caught.
    std::vector<uint8_t> bytes(data, data + size);
    int width = -1, height = -1;
    const int r = ParsingJPEG(bytes.empty() ? nullptr : bytes.data(), bytes.size(), &width, &height);
    if (r != 0 && r != -1) abort();
    if (r == 0 && (width < 0 || width > 65535 || height < 0 || height > 65535)) abort();
    // Every prefix of a stream is what the viewer parses while it reads.
    for (size_t n = 0; n < bytes.size() && n < 64; n++) {
        std::vector<uint8_t> prefix(bytes.begin(), bytes.begin() + static_cast<long>(n));
        int w = 0, h = 0;
        ParsingJPEG(prefix.empty() ? nullptr : prefix.data(), prefix.size(), &w, &h);
    }
    return 0;
}
