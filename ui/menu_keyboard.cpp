// Keyboard engine: key tables, the text being typed and its rows on screen.
#include "ui/menu_keyboard.h"

#include "ui/text_codec.h"
#include "ui/video_menu.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

// Turns touched items into edits of one text buffer and redraws its area after each edit.
// API_KeyboardInit must come first, since it sets the area and the maximum length that the other
// calls rely on; API_KeyboardInputStart then loads a text, and API_KeyboardInputOneKey looks up a
// key and passes it to KeyboardInputProcess. Everything lives in this shared record.
// DisplayAllScreen does more than draw: it also works out fill_state, which decides whether the
// next key is accepted.
Kbd_Property kbd_property;

// The text keypad (sub-layout 17): q..p, a..l, caps, z..m, backspace,
// numeric keypad, ",", ".", blank, new line, cancel, confirm.
const uint8_t ASC_Char_Tab[35] = {'q', 'w', 'e', 'r', 't', 'y', 'u', 'i', 'o', 'p', 'a', 's',
                                  'd', 'f', 'g', 'h', 'j', 'k', 'l', KBD_CAPS_LOCK, 'z', 'x', 'c', 'v',
                                  'b', 'n', 'm', KBD_BACKSPACE, KBD_NUMERIC_KEYPAD, ',', '.', ' ', KBD_NEW_LINE,
                                  KBD_CANCEL, KBD_CONFIRM};
// The numeric keypad (sub-layout 18): 1..9, 0, twenty signs, text keypad,
// "+" "-" "=" "*", blank, backspace, cancel, confirm.
const uint8_t ASC_NUM_Tab[39] = {'1', '2', '3', '4', '5', '6', '7', '8', '9', '0', '_', '\\', '|',
                                 '~', '<', '>', '$', '.', '/', '@', '%', ':', '"', '\'', '?', '!',
                                 '[', ']', '&', '#', KBD_TEXT_KEYPAD, '+', '-', '=', '*', ' ', KBD_BACKSPACE,
                                 KBD_CANCEL, KBD_CONFIRM};

namespace {

// What the area showed last: a change of highlight clears it first.
int drawn_highlight = -1;

// The column shift added to x is taken off the width in row_w, so the right edge stays put: first
// column 2 gives x 80 and width 720, ending at 800 like column 0.
int row_x(const Kbd_Property& k) { return KBD_TEXT_X + KBD_COLUMN_STEP * k.first_column; }
int row_y(const Kbd_Property& k, int r) { return KBD_TEXT_Y + KBD_ROW_STEP * (k.first_row + r); }
int row_w(const Kbd_Property& k) { return KBD_AREA_W - KBD_COLUMN_STEP * k.first_column; }

// Lays the text out in rows: each row takes up to row_chars characters, a
// new line ends it early. The row where the text ends (rows when it
// reaches past the last); the rows' texts out.
int lay_out(const Kbd_Property& k, const char* text, int length, std::string* out)
{
    int r = 0, used = 0;
    for (int i = 0; i < length; i++) {
        if (text[i] == KBD_NEW_LINE) {
            r++;
            used = 0;
            continue;
        }
        // The row breaks only when another character arrives, so with 10 characters a row a text
        // of 10 still ends on row 0 and one of 11 on row 1. A new line after a full row therefore
        // moves down one row, not two.
        if (used == k.row_chars) {
            r++;
            used = 0;
        }
        if (out != nullptr && r < KBD_ROWS) out[r] += text[i];
        used++;
    }
    return r;
}

bool is_command(int key)
{
    // KBD_NEW_LINE is left out on purpose of this test: it is stored in the text like a character.
    return key == KBD_BACKSPACE || key == KBD_CAPS_LOCK || key == KBD_HIGHLIGHT || key >= KBD_CONFIRM;
}

}  // namespace

int OneKeyValue(int type, int item)
{
    // The table index is the item code less the first code of its keypad: item 101 gives 'q', item
    // 136 gives '1'.
    if (type == KBD_TYPE_TEXT && item >= 101 && item <= 135) return ASC_Char_Tab[item - 101];
    if (type == KBD_TYPE_NUMERIC && item >= 136 && item <= 174) return ASC_NUM_Tab[item - 136];
    return KBD_NO_KEY;
}

int API_KeyboardInit(int first_row, int first_column, int rows, int row_chars, uint32_t colour)
{
    if (first_column < 0 || first_column > 45 || first_row < 0 || first_row > 5 || rows < 1 ||
        first_row + rows > KBD_ROWS || row_chars < 1 || first_column + row_chars > KBD_COLUMNS) {
        printf("keyboard: area of %d rows of %d from row %d column %d does not fit the screen\n", rows, row_chars,
               first_row, first_column);
        return 0;
    }
    Kbd_Property& k = kbd_property;
    // The whole record is reset, so masking, highlight and caps lock of an earlier use do not
    // carry over.
    k = Kbd_Property{};
    k.first_row = static_cast<uint8_t>(first_row);
    k.first_column = static_cast<uint8_t>(first_column);
    k.rows = static_cast<uint8_t>(rows);
    k.row_chars = static_cast<uint8_t>(row_chars);
    k.colour = colour;
    // Six rows of 46 would be 276 characters; the cap of 100 keeps the length within both the text
    // buffer and its one-byte field.
    k.max_length = static_cast<uint8_t>(std::min(rows * row_chars, KBD_TEXT_MAX));
    k.show_cursor = 1;
    drawn_highlight = -1;
    return 1;
}

int API_KeyboardInputStart(const char* text, int highlight)
{
    Kbd_Property& k = kbd_property;
    const size_t n = text == nullptr ? 0 : strnlen(text, k.max_length);
    memcpy(k.text, text == nullptr ? "" : text, n);
    k.text[n] = '\0';
    k.length = static_cast<uint8_t>(n);
    // An empty text cannot start highlighted, as there would be nothing to replace.
    k.highlight = highlight != 0 && n > 0;
    return DisplayAllScreen(k.colour, k.highlight, k.show_cursor, &k);
}

int API_KeyboardInputOneKey(int type, int item)
{
    const int key = OneKeyValue(type, item);
    // These keys are for the caller to act on: the text stays as it is and nothing is redrawn.
    if (key == KBD_NO_KEY || key == KBD_CONFIRM || key == KBD_CANCEL || key == KBD_TEXT_KEYPAD ||
        key == KBD_NUMERIC_KEYPAD)
        return key;
    KeyboardInputProcess(key);
    return key;
}

int KeyboardInputProcess(int key)
{
    Kbd_Property& k = kbd_property;
    if (key == KBD_BACKSPACE) {
        // With the whole text selected, one backspace empties it; otherwise it takes off the last
        // character.
        if (k.highlight) {
            k.length = 0;
            k.highlight = 0;
        } else if (k.length > 0) {
            k.length--;
        }
        k.text[k.length] = '\0';
    } else if (key == KBD_HIGHLIGHT) {
        k.highlight = !k.highlight;
    } else if (key == KBD_CAPS_LOCK) {
        k.caps_lock = static_cast<uint8_t>((k.caps_lock + 1) % 3);
    } else if (key > 0 && key < 256 && !is_command(key)) {
        int c = key;
        const bool letter = c >= 'a' && c <= 'z';
        if (letter && k.caps_lock != 0) c = c - 'a' + 'A';
        bool taken = false;
        if (k.highlight) {
            // In a one-row area a new line is refused, and the selected text stays instead of
            // being replaced.
            if (!(c == KBD_NEW_LINE && k.rows == 1)) {
                k.text[0] = static_cast<char>(c);
                k.length = 1;
                k.text[1] = '\0';
                k.highlight = 0;
                taken = true;
            }
        } else if (k.length < k.max_length && k.fill_state != 2 && !(c == KBD_NEW_LINE && k.fill_state == 1)) {
            // fill_state dates from the last DisplayAllScreen: 2 refuses any character, 1 only a
            // new line, which would leave the area.
            k.text[k.length++] = static_cast<char>(c);
            k.text[k.length] = '\0';
            taken = true;
        }
        // The single capital is used up only by a letter that was stored; digits, signs and
        // refused letters leave it waiting.
        if (taken && letter && k.caps_lock == 1) k.caps_lock = 0;
    }
    DisplayAllScreen(k.colour, k.highlight, k.show_cursor, &k);
    return key;
}

int API_KeyboardSetHighLight(int on)
{
    Kbd_Property& k = kbd_property;
    k.highlight = on != 0;
    return DisplayAllScreen(k.colour, k.highlight, k.show_cursor, &k);
}

int API_KeyboardSetMask(int on)
{
    Kbd_Property& k = kbd_property;
    k.masked = on != 0;
    return DisplayAllScreen(k.colour, k.highlight, k.show_cursor, &k);
}

const char* API_KeyboardInputEnd()
{
    Kbd_Property& k = kbd_property;
    // The cursor stays off until the next API_KeyboardInit. The pointer returned is the live
    // buffer, so later keys change what it shows.
    k.show_cursor = 0;
    DisplayAllScreen(k.colour, k.highlight, 0, &k);
    return k.text;
}

int GetKeyboardcapsLock() { return kbd_property.caps_lock; }

int ClearScrean()
{
    const Kbd_Property& k = kbd_property;
    return API_OsdStringClearExt(row_x(k), row_y(k, 0), row_w(k), KBD_ROW_STEP * k.rows);
}

int DisplayAllScreen(uint32_t colour, int highlight, int cursor, Kbd_Property* record)
{
    if (record == nullptr) return -1;
    Kbd_Property& k = *record;
    highlight = highlight != 0;
    // Highlighted rows are drawn without trailing blanks, so the area is wiped when the highlight
    // changes; otherwise coloured background could remain beside the text.
    if (highlight != drawn_highlight) ClearScrean();
    drawn_highlight = highlight;

    // The text as shown: asterisks for a masked one, the new lines kept.
    char shown[KBD_TEXT_MAX + 2];
    int n = 0;
    for (int i = 0; i < k.length; i++)
        shown[n++] = k.masked && k.text[i] != KBD_NEW_LINE ? '*' : k.text[i];
    const int end_row = lay_out(k, shown, n, nullptr);
    // Worked out before the cursor is appended, so the underscore never counts as text. With 2
    // rows, a text ending on row 0 gives 0, on row 1 gives 1, and beyond that 2.
    k.fill_state = static_cast<uint8_t>(end_row >= k.rows ? 2 : end_row == k.rows - 1 ? 1 : 0);
    if (cursor && !highlight && k.length < k.max_length) shown[n++] = '_';

    std::string rows[KBD_ROWS];
    const int last = std::min(lay_out(k, shown, n, rows), k.rows - 1);
    const int background = highlight ? KBD_HIGHLIGHT_COLOUR : 0;
    for (int r = 0; r <= last; r++) {
        std::string t = rows[r];
        // Blanks up to the full row overwrite what stood there before: "ab" in a row of 10 gets 8
        // of them.
        if (!highlight) t.append(static_cast<size_t>(std::max(0, k.row_chars - static_cast<int>(t.size()))), ' ');
        if (t.empty()) {
            API_OsdStringClearExt(row_x(k), row_y(k, r), row_w(k), KBD_ROW_STEP);
            continue;
        }
        API_OsdStringDisplayExtWithBackColor(row_x(k), row_y(k, r), static_cast<int>(colour), background, t.data(),
                                             static_cast<int>(t.size()), 1, TEXT_UTF8);
    }
    // A backspace can bring the end of the text up by one row, so the row under the last one drawn
    // is blanked.
    if (last + 1 < k.rows) API_OsdStringClearExt(row_x(k), row_y(k, last + 1), row_w(k), KBD_ROW_STEP);
    return 0;
}
