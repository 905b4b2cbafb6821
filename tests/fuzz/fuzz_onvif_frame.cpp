// The camera reader's handling of what a camera sends: a video packet put
// into the decoder's frame buffer (a 3-byte start code completed to four,
// bounded by the buffer), and the stream address from the camera's answer
// cut to the text a line may show (never its login). The first byte picks
// one; for a packet the next three give the buffer's size.
#include "media/ipcam/onvif_ffmpeg.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) return 0;
    if ((data[0] & 1) == 0) {
        if (size < 4) return 0;
        const size_t capacity = static_cast<size_t>(data[1]) | static_cast<size_t>(data[2]) << 8 |
                                static_cast<size_t>(data[3] & 0x0F) << 16;
        const uint8_t* packet = data + 4;
        const size_t n = size - 4;
        std::vector<uint8_t> buffer(capacity + 1, 0xAA);
        const int got = ffmpeg4onvif_frame_put(buffer.data(), capacity, packet, n);
        const bool short_code = n >= 3 && packet[0] == 0 && packet[1] == 0 && packet[2] == 1;
        const size_t need = n + (short_code ? 1 : 0);
        if (n == 0 || need > capacity) {
            if (got != -1) abort();
            for (uint8_t b : buffer)
                if (b != 0xAA) abort();  // nothing written
            return 0;
        }
        if (got != static_cast<int>(need) || buffer[capacity] != 0xAA) abort();
        if (short_code && buffer[0] != 0) abort();
        if (memcmp(buffer.data() + (short_code ? 1 : 0), packet, n) != 0) abort();
        return 0;
    }
    const std::string address(reinterpret_cast<const char*>(data + 1), size - 1);
    char out[ONVIF_ADDR_SIZE];
    ffmpeg4onvif_address_for_lines(address.c_str(), out, sizeof out);
    if (strnlen(out, sizeof out) == sizeof out) abort();
    // The login of the address (its authority up to the last '@') is never shown.
    const std::string text = address.c_str();
    const size_t scheme = text.find("://");
    if (scheme == std::string::npos) return 0;
    const size_t authority_end = text.find('/', scheme + 3);
    const std::string authority = text.substr(scheme + 3, authority_end == std::string::npos ? std::string::npos
                                                                                              : authority_end - scheme - 3);
    const size_t at = authority.rfind('@');
    if (at == std::string::npos || at == 0) return 0;
    const std::string login = authority.substr(0, at + 1);
    const std::string shown = out;
    const size_t shown_scheme = shown.find("://");
    if (shown_scheme != std::string::npos && shown.compare(shown_scheme + 3, login.size(), login) == 0) abort();
    return 0;
}
