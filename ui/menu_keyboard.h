// The keyboard engine of the on-screen keypads: turns the item code of a
// touched key into a character or a command, keeps the text typed so far
// in an area of text rows (row r at x 40 + 20 c, y 46 + 30 (first row + r)
// for first column c) and draws it. Runs on the video-menu thread.
#pragma once

#include <cstdint>

constexpr int KBD_TEXT_MAX = 100;
constexpr int KBD_COLUMNS = 46;  // first column + characters per row at most
constexpr int KBD_ROWS = 6;      // first row + rows at most
constexpr int KBD_TEXT_X = 40, KBD_TEXT_Y = 46, KBD_COLUMN_STEP = 20, KBD_ROW_STEP = 30, KBD_AREA_W = 760;
constexpr uint16_t KBD_HIGHLIGHT_COLOUR = 0x0F00;

// Commands among the key values.
enum Kbd_Command : int {
    KBD_NO_KEY = 0,
    KBD_BACKSPACE = 8,
    KBD_NEW_LINE = 13,
    KBD_CONFIRM = 250,
    KBD_CANCEL = 251,
    KBD_TEXT_KEYPAD = 252,
    KBD_NUMERIC_KEYPAD = 253,
    KBD_CAPS_LOCK = 254,
    KBD_HIGHLIGHT = 255,
};
// Keypad types of API_KeyboardInputOneKey.
constexpr int KBD_TYPE_TEXT = 1;
constexpr int KBD_TYPE_NUMERIC = 2;

struct Kbd_Property {
    uint8_t first_row = 0;       // 0..5
    uint8_t first_column = 0;    // 0..45
    uint8_t rows = 1;
    uint8_t row_chars = 0;       // characters per row
    uint32_t colour = 0xFFFF;
    uint8_t max_length = 0;      // rows x characters per row, at most 100
    uint8_t highlight = 0;       // the whole text is selected
    uint8_t fill_state = 0;      // 0 rows left, 1 ends on the last row, 2 full
    uint8_t caps_lock = 0;       // 0 lower case, 1 one capital, 2 capitals
    uint8_t show_cursor = 1;
    uint8_t length = 0;
    char text[KBD_TEXT_MAX + 1] = {};
    uint8_t masked = 0;          // drawn as one asterisk a character
};
extern Kbd_Property kbd_property;

// The key tables: characters, or commands, by item code (0 none).
extern const uint8_t ASC_Char_Tab[35];  // items 101..135
extern const uint8_t ASC_NUM_Tab[39];   // items 136..174
int OneKeyValue(int type, int item);

// 0 when the area does not fit the grid (first column above 45, first row
// above 5, more than 6 rows or 46 columns from the first, no row or no
// character; the previous settings stay), else 1: the area set, the text
// cleared, caps lock 0, the cursor shown.
int API_KeyboardInit(int first_row, int first_column, int rows, int row_chars, uint32_t colour);
// The initial text (up to the maximum length) taken and drawn.
int API_KeyboardInputStart(const char* text, int highlight);
// The key of an item: 0 (none), 250 to 253 returned untouched; anything else
// is typed (KeyboardInputProcess) and returned too.
int API_KeyboardInputOneKey(int type, int item);
int KeyboardInputProcess(int key);
int API_KeyboardSetHighLight(int on);
// Drawn as asterisks from now on (password texts); the text stays as typed.
int API_KeyboardSetMask(int on);
// The text drawn without the cursor; the text.
const char* API_KeyboardInputEnd();
int GetKeyboardcapsLock();
int DisplayAllScreen(uint32_t colour, int highlight, int cursor, Kbd_Property* record);
int ClearScrean();
