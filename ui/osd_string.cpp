// On-screen texts: the caller's own, those of a message id or an item text
// code, and bitmap-font strings, all on the text layer.
#include "ui/osd_string.h"

#include "ui/font_draw.h"
#include "ui/language.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace {

// Room for the longest prefix and suffix a request carries with a message text between.
constexpr int kJoinedUnits = 2 * 256 + LANGUAGE_TEXT_MAX_UNITS;

// prefix + message text + suffix into out (units); -1 for an unknown id.
int join_with_id(int message_id, const char* prefix, int prefix_length, const char* suffix, int suffix_length,
                 bool reverse, uint16_t* out, int room)
{
    // A negative id is refused before the cast, which would turn it into a huge unsigned id.
    if (message_id < 0) return -1;
    uint16_t mesg[LANGUAGE_TEXT_MAX_UNITS];
    const int units = get_mesg_text_with_id(static_cast<uint32_t>(message_id), mesg, LANGUAGE_TEXT_MAX_UNITS);
    if (units < 0) return -1;
    // Only the message text is turned round; the ASCII prefix and suffix keep their order.
    // Unicode_Invert takes bytes, so the count is doubled. API_GetOSD_StringWithID passes reverse
    // as false and gets the text in the pack's order.
    if (reverse && get_cur_unicode_invert_flag()) Unicode_Invert(mesg, 2 * units);
    int n = 0;
    auto add_ascii = [&](const char* text, int length) {
        if (text == nullptr || length <= 0) return;
        // strnlen lets a text end before length or come without a terminator. The second bound
        // keeps the sum inside out: with room 10, a 4-character prefix and an 8-unit message, the
        // message is cut to 6 units and the suffix gets 0.
        const int take = std::min<int>(static_cast<int>(strnlen(text, static_cast<size_t>(length))), room - n);
        n += api_ascii_to_unicode(text, take, out + n);
    };
    add_ascii(prefix, prefix_length);
    const int take = std::min(units, room - n);
    std::copy(mesg, mesg + take, out + n);
    n += take;
    add_ascii(suffix, suffix_length);
    return n;
}

}  // namespace

int OSD_StringDisplayExt(int x, int y, int colour, int background, const char* text, int length, int font,
                         int encoding, int width_limit)
{
    return display_ext_string(x, y, static_cast<uint16_t>(colour), static_cast<uint16_t>(background), text, length,
                              font, encoding, width_limit);
}

int OSD_StringClearExt(int x, int y, int width, int height) { return clear_ext_string(x, y, width, height); }

int OSD_StringDisplayWithID_Str(int x, int y, int colour, int background, int message_id, int font,
                                const char* prefix, int prefix_length, const char* suffix, int suffix_length,
                                int width_limit)
{
    // Left uninitialised on purpose of speed or not, only the first n units written by
    // join_with_id are read below.
    std::array<uint16_t, kJoinedUnits> text;
    const int n = join_with_id(message_id, prefix, prefix_length, suffix, suffix_length, true, text.data(),
                               kJoinedUnits);
    // A known id with an empty text gives n = 0 or just the affixes and is still passed on; only
    // -1 stops here.
    if (n < 0) return -1;
    return display_unicode_str(x, y, static_cast<uint16_t>(colour), static_cast<uint16_t>(background), text.data(),
                               2 * n, font, width_limit);
}

int OSD_StringDisplayWithID(int x, int y, int colour, int background, int message_id, int font, int width_limit)
{
    return OSD_StringDisplayWithID_Str(x, y, colour, background, message_id, font, nullptr, 0, nullptr, 0,
                                       width_limit);
}

int OSD_StringDisplayWithIcon(int x, int y, int colour, int background, int code, int font, int width_limit)
{
    uint16_t text[LANGUAGE_TEXT_MAX_UNITS];
    const int units = get_icon_text_with_code(code, text);
    // Unlike a message id, an empty item text counts as a failure here, so the caller can tell
    // that nothing was drawn.
    if (units <= 0) return -1;
    if (get_cur_unicode_invert_flag()) Unicode_Invert(text, 2 * units);
    // The text is already in 16-bit units, so it goes on as raw bytes with encoding 0 and a length
    // of two bytes per unit.
    return display_ext_string(x, y, static_cast<uint16_t>(colour), static_cast<uint16_t>(background),
                              reinterpret_cast<const char*>(text), 2 * units, font, 0, width_limit);
}

int API_GetOSD_StringWithID(int message_id, const char* prefix, int prefix_length, const char* suffix,
                            int suffix_length, uint16_t* out, int out_length)
{
    if (out == nullptr || out_length < 0) return -1;
    // The byte size is halved to whole units, so an odd byte is never written: 7 bytes give room
    // for 3 units and the result is at most 6. No terminator is added, so the caller must use the
    // returned length.
    const int n = join_with_id(message_id, prefix, prefix_length, suffix, suffix_length, false, out, out_length / 2);
    return n < 0 ? -1 : 2 * n;
}

int OSD_StringDisplay(int x, int y, int colour, int background, const char* text)
{
    return display_string(x, y, static_cast<uint16_t>(colour), static_cast<uint16_t>(background), text);
}

int OSD_StringClear(int x, int y, const char* text)
{
    // strlen needs a real string, so null is refused first. The count is in characters, one font
    // cell each.
    if (text == nullptr) return -1;
    return clear_string(x, y, static_cast<int>(strlen(text)));
}
