// The log window (one_logview_page): records split into lines of a ring,
// drawn one under another on layer 4 until the window is full.
#include "ui/log_view.h"

#include "ui/font_draw.h"
#include "ui/osd_layers.h"

#include <cstring>

namespace {

Log_View_Page one_logview_page;

int next(int index) { return index + 1 < LOG_VIEW_LINES ? index + 1 : 0; }
int previous(int index) { return index > 0 ? index - 1 : LOG_VIEW_LINES - 1; }

// Bytes of text[0, length) that fit in room without splitting a GB2312
// character (a byte of 0x80 or more leads a two-byte one).
int fit(const char* text, int length, int room)
{
    int n = 0;
    while (n < length) {
        const int step = static_cast<unsigned char>(text[n]) >= 0x80 && n + 1 < length ? 2 : 1;
        if (n + step > room) break;
        n += step;
    }
    return n;
}

void fill_line(Log_View_Line& line, bool first, const char* piece, int length)
{
    line.used = first ? 1 : 0;
    memset(line.text, ' ', LOG_VIEW_LINE_CHARS);
    line.text[0] = first ? '#' : ' ';
    memcpy(line.text + 1, piece, static_cast<size_t>(length));
    line.text[LOG_VIEW_LINE_CHARS] = 0;
}

void clear_window()
{
    clear_logview_screen();
    UpdateOsdLayerBuf();
    one_logview_page.shown = 0;
}

}  // namespace

int init_log_win()
{
    // Filled while it is still enabled: a disabled layer takes no drawing.
    clear_logview_screen();
    SetOneOsdLayerDisable(OSD_LAYER_LOG_WIN);
    one_logview_page = {};
    return 0;
}

int turn_on_log_win()
{
    for (int l = 0; l < OSD_LAYER_LOG_WIN; l++) SetOneOsdLayerDisable(l);
    SetOneOsdLayerEnable(OSD_LAYER_LOG_WIN);
    return UpdateOsdLayerBuf();
}

int turn_off_log_win()
{
    for (int l = 0; l < OSD_LAYER_LOG_WIN; l++) SetOneOsdLayerEnable(l);
    SetOneOsdLayerDisable(OSD_LAYER_LOG_WIN);
    return UpdateOsdLayerBuf();
}

int clear_log_win()
{
    clear_window();
    return 0;
}

int add_rec_to_log_view(const char* text)
{
    if (text == nullptr) return -1;
    Log_View_Page& p = one_logview_page;
    const int length = fit(text, static_cast<int>(strnlen(text, LOG_VIEW_RECORD_MAX + 1)), LOG_VIEW_RECORD_MAX);
    int at = 0;
    do {
        const int n = fit(text + at, length - at, LOG_VIEW_PIECE);
        fill_line(p.lines[p.write_index], at == 0, text + at, n);
        p.write_index = next(p.write_index);
        at += n;
    } while (at < length);

    while (p.display_index != p.write_index) {
        if (p.shown >= LOG_VIEW_LINES) {
            clear_window();
            // Back to the first line of the record being drawn.
            for (int i = 0; i < LOG_VIEW_LINES - 1 && p.lines[p.display_index].used == 0; i++)
                p.display_index = previous(p.display_index);
        }
        display_logview_string(0, LOG_VIEW_LINE_HEIGHT * p.shown, 0xFFFF, p.lines[p.display_index].text);
        p.shown++;
        p.display_index = next(p.display_index);
    }
    return 0;
}
