// Remote-menu text from a door station: a cell grid of bitmap-font texts
// and clears on the text layer.
#include "ui/rm_client.h"

#include "ui/font_draw.h"
#include "ui/osd_layers.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr int kScreenWidth = 800, kScreenHeight = 480;
constexpr int kClearRows = 400;
constexpr uint16_t kColours[3] = {0xFFFF, 0xFF00, 0xF000};

void draw_entry(uint8_t attribute, const char* text, int length)
{
    const int x = 100 + 64 * (attribute & 7);
    const int y = 30 + 44 * ((attribute >> 3) & 7);
    const int mode = attribute >> 6;
    if (mode < 3) {
        display_string(x, y, kColours[mode], 0, text);
        return;
    }
    if (length < 1) return;
    const uint8_t n = static_cast<uint8_t>(text[0]);
    if (n == 0xFF) {
        // To the right edge and at most to the bottom of the screen.
        clear_ext_string(x, y, kScreenWidth - x, std::min(kClearRows, kScreenHeight - y));
    } else {
        // The rectangle primitives keep a long blank on the screen.
        clear_string(x, y, n);
    }
}

}  // namespace

int Rm_Display(const uint8_t* command)
{
    if (command == nullptr || command[0] > RM_DISPLAY_CMD_MAX) return -1;
    const uint8_t* data = command + 1;
    const int length = command[0];
    int at = 0;
    while (at < length) {
        const void* zero = memchr(data + at + 1, 0, static_cast<size_t>(std::max(0, length - at - 1)));
        if (zero == nullptr) break;
        const int end = static_cast<int>(static_cast<const uint8_t*>(zero) - data);
        draw_entry(data[at], reinterpret_cast<const char*>(data + at + 1), end - at - 1);
        at = end + 1;
    }
    return 0;
}
