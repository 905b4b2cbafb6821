// The keyboard engine's rules (keys in, the text it would confirm out) and
// the list helpers' key cursor and paging, without a screen: their drawing
// requests find no screen task and are dropped.
#include "ui/list_helpers.h"
#include "ui/menu_keyboard.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

namespace {

// One case of the table: an area of rows by row_chars is set up, started with initial and its
// highlight flag, fed keys one at a time, and must then hold exactly text.
struct Typing {
    const char* what;
    int rows, row_chars;
    const char* initial;
    int highlight;
    // Characters and KBD_ command codes share one list, because KeyboardInputProcess takes both as
    // an int.
    std::vector<int> keys;
    std::string text;
};

TEST(Keyboard, KeySequencesGiveTheirTexts)
{
    // A new line that is taken is stored as '\r'. On two rows of 5, a, NL, b, NL, c gives "a\rbc":
    // the first NL opens the second row, the next has no row left to open and is dropped, and c
    // follows b.
    const int NL = KBD_NEW_LINE, BS = KBD_BACKSPACE, CAPS = KBD_CAPS_LOCK, HL = KBD_HIGHLIGHT;
    const Typing cases[] = {
        {"backspace removes the last character", 1, 10, "abc", 0, {BS}, "ab"},
        {"backspace on an empty text", 1, 10, "", 0, {BS, 'a'}, "a"},
        {"backspace with highlight clears all", 1, 10, "abc", 1, {BS, 'x'}, "x"},
        {"a key over a highlight replaces it", 1, 10, "abc", 1, {'x', 'y'}, "xy"},
        {"highlight toggled on, then typed over", 1, 10, "abc", 0, {HL, 'z'}, "z"},
        {"a new line refused on one row", 1, 10, "", 0, {'a', NL, 'b'}, "ab"},
        {"a new line over a highlight on one row", 1, 10, "abc", 1, {NL}, "abc"},
        {"a new line refused on the last row", 2, 5, "", 0, {'a', NL, 'b', NL, 'c'}, "a\rbc"},
        {"appending stops at the maximum", 1, 3, "", 0, {'a', 'b', 'c', 'd'}, "abc"},
        {"a full area takes nothing more", 2, 2, "", 0, {'a', 'b', 'c', 'd', 'e'}, "abcd"},
        {"the initial text cut at the maximum", 1, 4, "abcdef", 0, {}, "abcd"},
        {"caps state 1: one capital", 1, 10, "", 0, {CAPS, 'a', 'b'}, "Ab"},
        {"caps state 2: capitals, digits unchanged", 1, 10, "", 0, {CAPS, CAPS, 'a', 'b', '1'}, "AB1"},
        {"caps state 0 after 2", 1, 10, "", 0, {CAPS, CAPS, CAPS, 'a'}, "a"},
    };
    // The engine keeps its state in the one kbd_property and caps state, so each case sets it up
    // anew. The caps state has to start at 0 every time: the "caps state 2" case ends in 2, and
    // three more presses from there would come round to 2 again and give "A" where the next case
    // expects "a".
    for (const Typing& c : cases) {
        // A refused area leaves the previous one in force, so the test stops here rather than type
        // this case's keys into the area of the case before.
        ASSERT_EQ(API_KeyboardInit(0, 0, c.rows, c.row_chars, 0xFFFF), 1) << c.what;
        API_KeyboardInputStart(c.initial, c.highlight);
        for (int k : c.keys) KeyboardInputProcess(k);
        // The string is built from the length, so bytes left behind the current text do not count.
        EXPECT_EQ(std::string(kbd_property.text, kbd_property.length), c.text) << c.what;
    }
    // Caps state 1 drops back to 0 with its capital; 2 stays.
    API_KeyboardInit(0, 0, 1, 10, 0xFFFF);
    KeyboardInputProcess(CAPS);
    KeyboardInputProcess('q');
    EXPECT_EQ(GetKeyboardcapsLock(), 0);
    // Two presses reach state 2 only if the capital before them brought the state back to 0; from
    // 1 they would end at 0.
    KeyboardInputProcess(CAPS);
    KeyboardInputProcess(CAPS);
    KeyboardInputProcess('q');
    EXPECT_EQ(GetKeyboardcapsLock(), 2);
    // Six rows of 46 hold 100.
    ASSERT_EQ(API_KeyboardInit(0, 0, 6, 46, 0xFFFF), 1);
    // The area has 6 x 46 = 276 cells, so it is the limit of 100 on the text, not the area, that
    // stops these 120 keys.
    for (int i = 0; i < 120; i++) KeyboardInputProcess('k');
    EXPECT_EQ(kbd_property.length, 100);
}

TEST(Keyboard, AnAreaOffTheGridIsRefusedAndKeepsThePreviousOne)
{
    ASSERT_EQ(API_KeyboardInit(1, 2, 2, 10, 0x1234), 1);
    API_KeyboardInputStart("kept", 0);
    // The grid is 6 rows of 46 columns. Two areas start off it, {5, 0, 2, 1} needs row 6, {0, 40,
    // 1, 7} ends at 40 + 7 = 47, and the last two have no cells at all.
    for (auto [row, column, rows, chars] : {std::array<int, 4>{0, 46, 1, 1}, {6, 0, 1, 1}, {5, 0, 2, 1},
                                            {0, 40, 1, 7}, {0, 0, 1, 0}, {0, 0, 0, 5}})
        EXPECT_EQ(API_KeyboardInit(row, column, rows, chars, 0xFFFF), 0) << row << " " << column << " " << rows;
    // 20 is the 2 x 10 of the accepted area; the colour and the text below must also be those set
    // before the refusals.
    EXPECT_EQ(kbd_property.max_length, 20);
    EXPECT_EQ(kbd_property.colour, 0x1234u);
    EXPECT_STREQ(kbd_property.text, "kept");
    EXPECT_EQ(API_KeyboardInit(5, 45, 1, 1, 0xFFFF), 1) << "the last cell fits";
}

TEST(Keyboard, ItemsGiveCharactersAndCommandsByKeypad)
{
    API_KeyboardInit(0, 0, 1, 20, 0xFFFF);
    // Each row is keypad, item number and the expected return. An item counts only on its own
    // keypad: 101 is 'q' on the text keypad and 0 on the numeric one.
    const std::array<int, 3> keys[] = {
        {KBD_TYPE_TEXT, 101, 'q'},          {KBD_TYPE_TEXT, 119, 'l'},          {KBD_TYPE_TEXT, 127, 'm'},
        {KBD_TYPE_TEXT, 132, ' '},          {KBD_TYPE_TEXT, 135, KBD_CONFIRM},  {KBD_TYPE_TEXT, 134, KBD_CANCEL},
        {KBD_TYPE_TEXT, 129, KBD_NUMERIC_KEYPAD}, {KBD_TYPE_NUMERIC, 166, KBD_TEXT_KEYPAD},
        {KBD_TYPE_NUMERIC, 145, '0'},       {KBD_TYPE_NUMERIC, 155, '@'},       {KBD_TYPE_NUMERIC, 158, '"'},
        {KBD_TYPE_NUMERIC, 174, KBD_CONFIRM}, {KBD_TYPE_TEXT, 180, 0},          {KBD_TYPE_NUMERIC, 101, 0},
        {KBD_TYPE_TEXT, 136, 0},
    };
    // The call also types the character it returns, so the order of the rows gives the text
    // checked below.
    for (const auto& [type, item, value] : keys) EXPECT_EQ(API_KeyboardInputOneKey(type, item), value) << item;
    EXPECT_STREQ(kbd_property.text, "qlm 0@\"") << "the commands typed nothing";
}

// ---- list helpers -------------------------------------------------------------

std::vector<int> drawn;
// Stands in for a list's drawing callback: it notes which screen was asked for, so a test can tell
// a redraw from none. The record is shared, hence the clear before each use.
void draw(int screen, int) { drawn.push_back(screen); }

// One step from (cursor, screen) in a list of total rows, and where it must end. The step
// functions share one signature, so a single table drives them.
struct Move {
    const char* what;
    int (*step)(int*, int*, int, int, Public_List_Draw);
    int cursor, screen, total;
    int to_cursor, to_screen, redrawn;  // redrawn: the screen drawn, -1 none
};

TEST(ListHelpers, TheKeyCursorMovesAcrossScreensAndAroundTheEnds)
{
    // At 5 rows a screen, 12 rows fill screens 0 and 1 and leave rows 0 and 1 on screen 2, which
    // is why going up from the very top lands on cursor 1 of screen 2. Refresh at cursor 3 of
    // screen 3 means row 18, past the end, and falls back to row 11, the same place.
    const Move moves[] = {
        {"down within a screen", PublicListDownProcess, 1, 0, 12, 2, 0, -1},
        {"down from the bottom row", PublicListDownProcess, 4, 0, 12, 0, 1, 1},
        {"down from the list's last row", PublicListDownProcess, 1, 2, 12, 0, 0, 0},
        {"down from the bottom row of the last screen", PublicListDownProcess, 4, 1, 10, 0, 0, 0},
        {"up within a screen", PublicListUpProcess, 3, 1, 12, 2, 1, -1},
        {"up from the top of a later screen", PublicListUpProcess, 0, 2, 12, 4, 1, 1},
        {"up from the top of screen 0", PublicListUpProcess, 0, 0, 12, 1, 2, 2},
        {"refresh past the end", PublicListRefreshProcess, 3, 3, 12, 1, 2, 2},
        {"refresh on the last screen", PublicListRefreshProcess, 4, 2, 11, 0, 2, 2},
        {"refresh of an empty list", PublicListRefreshProcess, 2, 1, 0, 0, 0, 0},
        {"refresh inside the list", PublicListRefreshProcess, 3, 0, 12, 3, 0, 0},
    };
    for (const Move& m : moves) {
        drawn.clear();
        int cursor = m.cursor, screen = m.screen;
        m.step(&cursor, &screen, 5, m.total, draw);
        EXPECT_EQ(cursor, m.to_cursor) << m.what;
        EXPECT_EQ(screen, m.to_screen) << m.what;
        // A move within a screen must ask for no drawing, while a refresh draws its screen even
        // when the cursor stays put.
        EXPECT_EQ(drawn, m.redrawn < 0 ? std::vector<int>{} : std::vector<int>{m.redrawn}) << m.what;
    }
    // The one cursor runs through all four calls: 0 goes up to 3, down round to 0, then to 1, and
    // a count of 0 brings it back to 0.
    int c = 0;
    EXPECT_EQ(PublicUpProcess(&c, 4), 3);
    EXPECT_EQ(PublicDownProcess(&c, 4), 0);
    EXPECT_EQ(PublicDownProcess(&c, 4), 1);
    EXPECT_EQ(PublicDownProcess(&c, 0), 0) << "an empty list";
}

TEST(ListHelpers, ScreensPageWithWrapAroundAndTheThumbFollows)
{
    // The screen is carried from call to call: 12 rows make 3 screens, so up from 0 gives 2, down
    // gives 0, then 1. The fourth call says 10 rows, which makes screen 1 the last and wraps to 0;
    // the empty list still draws screen 0.
    int screen = 0;
    drawn.clear();
    PublicPageUpProcess(&screen, 5, 12, draw);
    PublicPageDownProcess(&screen, 5, 12, draw);
    PublicPageDownProcess(&screen, 5, 12, draw);
    PublicPageDownProcess(&screen, 5, 10, draw);  // 10 rows: screen 1 is the last
    PublicPageUpProcess(&screen, 5, 0, draw);
    EXPECT_EQ(drawn, (std::vector<int>{2, 0, 1, 0, 0}));

    // 11 screens: 231 / 10 = 23 with 1 over, so the first step is 24 pixels.
    std::vector<int> tops;
    // The thumb runs from 105 to 336. After the first step to 129, nine steps of 23 add 207 and
    // end exactly on 336.
    for (int s = 0; s < 11; s++) tops.push_back(DisplayScheduleThumbY(s, 11));
    EXPECT_EQ(tops, (std::vector<int>{105, 129, 152, 175, 198, 221, 244, 267, 290, 313, 336}));
    // Past 232 screens: a pixel a screen at both ends, 220 between.
    EXPECT_EQ(DisplayScheduleThumbY(114, 400), 219);
    // With 400 screens, the start gives 105 + 115 = 220, and counting back from the end gives 336
    // - (399 - 283) = 220. Screens 115 to 283 therefore share one position.
    EXPECT_EQ(DisplayScheduleThumbY(115, 400), 220);
    EXPECT_EQ(DisplayScheduleThumbY(282, 400), 220);
    EXPECT_EQ(DisplayScheduleThumbY(283, 400), 220);
    EXPECT_EQ(DisplayScheduleThumbY(399, 400), 336);
    EXPECT_EQ(DisplayScheduleThumbY(20, 11), 336) << "past the last screen: the last";
}

}  // namespace
