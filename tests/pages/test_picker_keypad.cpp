// The option picker (page 12) and the keypad (page 19) on the screen task in
// the test's process, over the generated set: touches at the manifest's
// rectangles, judged on the picture, on what the caller's buffer and
// callbacks get, and on the beeps and ring requests.
#include "page_screen.h"

#include "call/sip_config.h"
#include "pages/keypad.h"
#include "pages/settings/public_setting.h"
#include "pages/service/remote_menu.h"
#include "ui/list_helpers.h"
#include "ui/text_codec.h"
#include "stdout_capture.h"
#include "base/store/io_param.h"
#include "base/store/io_server.h"
#include "../base/io_files.h"

#include <atomic>
#include <set>
#include <cstring>

namespace {

using namespace page_test;

constexpr uint16_t kRowText = 0x5ACB, kMark = 0x2E86, kThumb = 0xC618, kHighlight = 0x0F00;
// The keypad is page 19 with a sub-menu over it, 17 for letters or 18 for digits. Its keys are
// touched under the sub-menu's number, while current_page() goes on answering 19.
constexpr int kPicker = 12, kKeypad = 19, kLetters = 17, kDigits = 18, kCaller = 23;

// The picker calls apply() while a touch is handled and the test reads the result from its own
// side, so both go through this lock. Calls pile up in order and the tests compare the whole list,
// so each of them counts on starting with it empty.
std::mutex applied_mu;
std::vector<int> applied;
void apply(int option)
{
    std::lock_guard<std::mutex> l(applied_mu);
    applied.push_back(option);
}
std::vector<int> applied_options()
{
    // The copy is made under the lock, so the caller compares a snapshot that a later callback
    // can't change.
    std::lock_guard<std::mutex> l(applied_mu);
    return applied;
}

// Page 23 (a stand-in) opens the picker with `count` options; option i reads
// as i + 1 letters W, so a row's width tells its option.
void open_picker(int header, int title, int count, int current)
{
    // Page 23 is started first so that it is the page the picker goes back to. The option count
    // and the row texts are then in place before page 12 is started and shows them.
    on_screen([=] {
        StartInitOneMenu(kCaller, 0, 1);
        EnterPublicSettingMenu(header, title, count, current, apply);
        for (int i = 0; i < count; i++) PublicSettingSetRowText(i, std::string(static_cast<size_t>(i) + 1, 'W').c_str());
        StartInitOneMenu(kPicker, 0, 1);
    });
}

int row_y(int r) { return 105 + 65 * r; }
// The rightmost column of a row's text, -1 for an empty row.
int row_width(const ut::Screen& s, int r) { return ink_right(s, 273, row_y(r), 520, 40, kRowText); }
bool marked(const ut::Screen& s, int r) { return s.pixel(245 + 12, row_y(r) + 12) == kMark; }
// The thumb's top in the scroll bar at (770, 84), -1 when there is none.
int thumb_top(const ut::Screen& s)
{
    // The scan stays inside the bar, 12 wide and 330 high from (770, 84), and takes the first
    // thumb pixel from above in column 776.
    for (int y = 85; y < 414; y++)
        if (s.pixel(776, y) == kThumb) return y;
    return -1;
}

// Twelve options make screens that start at options 0, 5 and 10. The test goes round them in both
// directions and tells the options apart only by how wide their rows are.
TEST_F(Page_Screen, TwelveOptionsPageInScreensOfFiveFiveAndTwoBothWays)
{
    open_picker(170, 171, 12, 0);
    ut::Screen s = screen();
    std::vector<int> first;
    for (int r = 0; r < 5; r++) first.push_back(row_width(s, r));
    for (int r = 1; r < 5; r++) EXPECT_GT(first[r], first[r - 1]) << "row " << r << " shows option " << r;
    EXPECT_TRUE(marked(s, 0));
    for (int r = 1; r < 5; r++) EXPECT_FALSE(marked(s, r)) << r;
    EXPECT_EQ(thumb_top(s), 105);
    EXPECT_TRUE(s.has_ink(273, 20, 300, 30, 0xFFFF)) << "the title";
    EXPECT_TRUE(s.has_ink(64, 102, 149, 30, kRowText)) << "the header's text on its item";

    touch(kPicker, 202);  // previous from screen 0: the last screen
    s = screen();
    // Rows 0 and 1 now hold 11 and 12 letters, where the widest row of screen 0 held five.
    EXPECT_GT(row_width(s, 0), first[4]) << "options 10 and 11";
    EXPECT_GT(row_width(s, 1), row_width(s, 0));
    for (int r = 2; r < 5; r++) EXPECT_EQ(row_width(s, r), -1) << "row " << r << " is empty";
    // The mark belongs to option 0, not to a row, so it must not show on a screen without that
    // option.
    for (int r = 0; r < 5; r++) EXPECT_FALSE(marked(s, r)) << r;
    // The thumb moves 115 lines a screen, plus one line off screen 0: 105, then 221, then 336
    // here.
    EXPECT_EQ(thumb_top(s), 105 + 2 * 115 + 1);

    touch(kPicker, 201);  // next from the last screen: screen 0
    s = screen();
    // Equal right edges also show that the 11 and 12 letters drawn before were cleared from rows 0
    // and 1.
    for (int r = 0; r < 5; r++) EXPECT_EQ(row_width(s, r), first[r]) << r;
    EXPECT_TRUE(marked(s, 0));
    touch(kPicker, 201);
    s = screen();
    EXPECT_GT(row_width(s, 0), first[4]);
    EXPECT_GT(row_width(s, 4), row_width(s, 3));
    EXPECT_EQ(thumb_top(s), 105 + 115 + 1);

    // A row past the options does nothing.
    touch(kPicker, 202);
    // The touch before this one went from screen 1 to screen 0, and this one wraps to the last
    // screen. Code 11 is row 4 there, which would be option 10 + 4 = 14 of only twelve.
    touch(kPicker, 202);
    touch(kPicker, 11);
    EXPECT_EQ(current_page(), kPicker);
    EXPECT_TRUE(applied_options().empty());
}

TEST_F(Page_Screen, TheOptionAtEntryGoesBackAndAnotherIsAppliedFirst)
{
    open_picker(170, 171, 7, 2);
    EXPECT_TRUE(marked(screen(), 2));
    // Item codes 7 to 11 are rows 0 to 4, so code 9 on screen 0 is row 2, option 2.
    touch(kPicker, 9);  // option 2, current at entry
    EXPECT_EQ(current_page(), kCaller);
    EXPECT_TRUE(applied_options().empty()) << "no callback";

    open_picker(170, 171, 7, 2);
    touch(kPicker, 201);
    // The second screen starts at option 5 and code 8 is row 1, hence 5 + 1 = 6.
    touch(kPicker, 8);  // option 6
    EXPECT_EQ(current_page(), kCaller);
    EXPECT_EQ(applied_options(), std::vector<int>{6});
    hw.take();
    EXPECT_NE(std::count(hw.ring.begin(), hw.ring.end(), 0), 0) << "a tune's preview stops with the picker";
}

TEST_F(Page_Screen, UnderTheRingTuneHeaderEveryTouchAppliesAndThePageStays)
{
    // Header 162 is what changes the behaviour here: the same touches that close the picker under
    // header 170 call back and leave it open.
    open_picker(162, 171, 4, 0);
    ut::Screen s = screen();
    EXPECT_EQ(thumb_top(s), -1) << "one screen: no scroll bar";
    EXPECT_FALSE(s.has_ink(770, 84, 12, 330, 0x6B4D));
    EXPECT_TRUE(s.all(600, 0, 160, 40, 0x2128)) << "sprite 126 at (600, 0)";
    touch(kPicker, 9);
    // Option 0 was current at entry, yet it is applied as well, so the shortcut that skips the
    // callback must not be taken under this header.
    touch(kPicker, 7);
    touch(kPicker, 10);
    EXPECT_EQ(current_page(), kPicker);
    EXPECT_EQ(applied_options(), (std::vector<int>{2, 0, 3}));
    s = screen();
    EXPECT_TRUE(marked(s, 3));
    EXPECT_FALSE(marked(s, 0));
    EXPECT_FALSE(marked(s, 2));
    hw.take();
    // The touches above may have left ring requests of their own. Emptying the list here lets the
    // last check demand exactly one 0, made by the way out.
    hw.ring.clear();
    touch(kPicker, 200);
    EXPECT_EQ(current_page(), kCaller);
    hw.take();
    EXPECT_EQ(hw.ring, std::vector<int>{0}) << "the preview stops on the way out";
}

// The text row of the keypad reads as `expected` when drawing that text
// (padded as the row is) in the unused row 4 gives the same ink.
void expect_row_reads(const ut::Temp_Root& root, const std::string& expected, uint16_t colour, int pad)
{
    std::string padded = expected;
    // The size is subtracted as int and held at 0 or more, since a negative count cast to size_t
    // would ask for a huge string. "x_" with a pad of 20 gets 18 spaces.
    padded.append(static_cast<size_t>(std::max(0, pad - static_cast<int>(padded.size()))), ' ');
    on_screen([&] {
        API_OsdStringDisplayExtWithBackColor(40, 46 + 30 * 4, colour, 0, padded.data(), static_cast<int>(padded.size()),
                                             1, TEXT_UTF8);
    });
    const ut::Screen s = ut::Screen::shared_file(root);
    // Only pixels of the text's colour enter the masks, so the two rows are compared by their
    // letters and not by what lies behind them. Row 4 starts at 46 + 120 = 166.
    EXPECT_TRUE(ink_mask(s, 40, 46, 760, 30, colour) == ink_mask(s, 40, 46 + 120, 760, 30, colour))
        << "the row does not read \"" << expected << "\"";
    // Two blank rows would also compare equal, so the typed row must have ink of its own.
    EXPECT_TRUE(s.has_ink(40, 46, 760, 30, colour)) << "nothing typed shows";
    // The title check draws its reference on the same lines, so nothing may stay behind here.
    on_screen([] { API_OsdStringClearExt(40, 46 + 30 * 4, 760, 30); });
}

// The keypad's title reads as message `id` when drawing that message in the
// unused row 4 gives the same ink.
void expect_title_reads(const ut::Temp_Root& root, int id)
{
    on_screen([&] { API_OsdUnicodeStringDisplayWithIdAndAsc(5, 166, 0xFFFF, id, 1, nullptr, nullptr, 795); });
    const ut::Screen s = ut::Screen::shared_file(root);
    EXPECT_TRUE(s.has_ink(5, 5, 700, 30, 0xFFFF)) << "no title";
    // Both texts start at column 5, so the masks line up. The width of 700 stops short of the caps
    // indicator, which starts at column 720.
    EXPECT_TRUE(ink_mask(s, 5, 5, 700, 30, 0xFFFF) == ink_mask(s, 5, 166, 700, 30, 0xFFFF))
        << "the title is not message " << id;
    on_screen([] { API_OsdStringClearExt(5, 166, 795, 30); });
}

TEST_F(Page_Screen, TimeServerFreeEntryOpensTheKeypadInThePickersPlace)
{
    // The parameter files have to be in place before the server starts, and the server has to run
    // before the keypad's confirm can store parameter 186.
    io_test::install_default(root);
    ASSERT_TRUE(io_test::start_io_server());
    strcpy(timeServer, "ntp.example");
    open_picker(170, 285, 3, 0);
    ut::Screen s = screen();
    EXPECT_FALSE(marked(s, 0)) << "the free entry is never marked";
    touch(kPicker, 7);
    EXPECT_EQ(current_page(), kKeypad);
    // The sub-menu is asked for on the screen task, which is the one that changes it.
    on_screen([] { EXPECT_EQ(GetCurSubMenuCnt(), kLetters); });
    expect_row_reads(root, "ntp.example_", 0xFFFF, 32);
    expect_title_reads(root, 285);
    // This text was not highlighted at entry, so the key adds to it instead of replacing it.
    touch(kLetters, 122);  // x
    touch(kLetters, 135);  // confirm
    char stored[IO_VALUE_MAX + 1] = {};
    on_screen([&] { API_Event_IoServer_InnerRead_All(ID_186_TIME_SERVER, stored); });
    EXPECT_STREQ(stored, "ntp.examplex") << "the typed server stored (parameter 186)";
    // The keypad took the picker's place, so confirming leads to page 23 and not back to page 12.
    EXPECT_EQ(current_page(), kCaller) << "back to the page that opened the picker";
    EXPECT_TRUE(applied_options().empty());
}

TEST_F(Page_Screen, TypingOverAHighlightReplacesItAndCapsStateOneGivesOneCapital)
{
    static char buffer[21];
    // The keypad shows its initial text "hello", not what the buffer holds; the buffer is judged
    // only after the confirm. It has 21 bytes for 20 characters and the terminator.
    strcpy(buffer, "old");
    on_screen([] {
        StartInitOneMenu(kCaller, 0, 1);
        EnterKeypadMenu(KBD_TYPE_TEXT, KEYPAD_SSID, buffer, 20, 0x07E0, "hello", 1);
    });
    ut::Screen s = screen();
    EXPECT_TRUE(s.has_ink(40, 46, 760, 30, kHighlight)) << "the initial text is highlighted";
    EXPECT_TRUE(s.all(0, 300, 4, 4, 0x18E3)) << "the text keypad's background 6";
    // This picture of the indicator at entry is the reference for telling that caps changed it and
    // that one letter put it back.
    const std::vector<bool> caps0 = ink_mask(s, 720, 5, 80, 30, kHighlight);
    EXPECT_NE(std::count(caps0.begin(), caps0.end(), true), 0) << "the indicator shows";

    touch(kLetters, 122);  // x
    s = screen();
    EXPECT_FALSE(s.has_ink(40, 46, 760, 30, kHighlight));
    expect_row_reads(root, "x_", 0x07E0, 20);

    touch(kLetters, 120);  // caps lock: state 1
    EXPECT_TRUE(ink_mask(screen(), 720, 5, 80, 30, kHighlight) != caps0) << "the indicator reads \"Abc\"";
    // State one is used up by a single letter: a comes out as "A" and the b after it is small
    // again.
    touch(kLetters, 111);  // a
    touch(kLetters, 125);  // b
    s = screen();
    EXPECT_TRUE(ink_mask(s, 720, 5, 80, 30, kHighlight) == caps0) << "back to \"abc\"";
    expect_row_reads(root, "xAb_", 0x07E0, 20);
    touch(kLetters, 128);  // backspace
    // Changing keypads swaps only the sub-menu, so the page number and the text typed so far both
    // stay.
    touch(kLetters, 129);  // the numeric keypad
    EXPECT_EQ(current_page(), kKeypad);
    s = screen();
    EXPECT_TRUE(s.all(0, 300, 4, 4, 0x1010)) << "background 7";
    expect_row_reads(root, "xA_", 0x07E0, 20);
    touch(kDigits, 137);  // 2
    touch(kDigits, 174);  // confirm
    EXPECT_STREQ(buffer, "xA2");
    EXPECT_EQ(current_page(), kCaller);
}

TEST_F(Page_Screen, PasswordsShowAsAsterisksAndConfirmAsTyped)
{
    // The divert password starts with the stored one, in the store's own
    // buffer, which its purpose takes (off any account server: stored).
    strcpy(sipCfgNewDivertPassword, "1234");
    on_screen([] {
        StartInitOneMenu(kCaller, 0, 1);
        EnterKeypadMenu(KBD_TYPE_NUMERIC, KEYPAD_DIVERT_PASSWORD, sipCfgNewDivertPassword, 15, 0xFFFF,
                        sipCfgNewDivertPassword, 0);
    });
    expect_row_reads(root, "****_", 0xFFFF, 32);
    expect_title_reads(root, 193);
    touch(kDigits, 145);  // 0
    expect_row_reads(root, "*****_", 0xFFFF, 32);
    // Capturing starts before the confirm, because that is the step that handles the whole
    // password and could print it.
    ut::Stdout_Capture out;
    touch(kDigits, 174);
    sipCfg c;
    GetSipConfig(&c);
    EXPECT_STREQ(c.div_pwd, "12340");
    EXPECT_STREQ(sipCfgNewDivertPassword, "") << "the buffer is wiped";
    EXPECT_EQ(out.text().find("12340"), std::string::npos) << out.text();
    for (const auto& call : calls_with(""))
        EXPECT_EQ(call.find("12340"), std::string::npos) << "the password in a diagnostic: " << call;
}

TEST_F(Page_Screen, AnEmptyNameBeepsAndStaysAndTheBufferNeverTakesMoreThanAsked)
{
    static char name[11];
    on_screen([] {
        StartInitOneMenu(kCaller, 0, 1);
        EnterKeypadMenu(KBD_TYPE_TEXT, KEYPAD_NAME_LIST_NAME, name, 10, 0xFFFF, "", 0);
    });
    // With nothing typed the confirm is refused: one beep, no rename call, and the page stays
    // until cancel.
    touch(kLetters, 135);
    EXPECT_EQ(current_page(), kKeypad);
    EXPECT_EQ(hw.count_beeps(2), 1);
    EXPECT_TRUE(calls_with("ConfirmModifyOneNamelist").empty());
    touch(kLetters, 134);  // cancel
    EXPECT_EQ(current_page(), kCaller);

    // More than one row holds: one row of 46, said so; a buffer of three
    // characters gets three, the bytes behind it untouched.
    ut::Stdout_Capture out;
    static char small[8];
    // The filler shows how far the keypad writes: "qwe" and its terminator take bytes 0 to 3, so
    // bytes 4 to 7 must still read "####".
    memset(small, '#', sizeof small);
    on_screen([] { EnterKeypadMenu(KBD_TYPE_TEXT, KEYPAD_NUMBERS, small, 60, 0xFFFF, "", 0); });
    EXPECT_NE(out.text().find("keypad: 60 characters asked for purpose 12; the row holds 46"), std::string::npos)
        << out.text();
    // Cancelling before any key is typed matters, as this entry was opened for up to 46 characters
    // over a buffer of eight bytes.
    touch(kLetters, 134);
    on_screen([] { EnterKeypadMenu(KBD_TYPE_TEXT, KEYPAD_NUMBERS, small, 3, 0xFFFF, "", 0); });
    for (int code : {101, 102, 103, 104, 105}) touch(kLetters, code);
    touch(kLetters, 135);
    EXPECT_STREQ(small, "qwe");
    EXPECT_EQ(std::string(small + 4, 4), "####");
}

}  // namespace

#include "../ui/menu_res_files.h"

namespace {

// This test needs no screen task. It reads the built menu.dat, icon.idx and bkgd.idx and checks
// the layout that the touches above rely on.
TEST(PickerKeypadResources, KeysReadAsAKeyboardClearOfTheTextRowsEachWithItsLooks)
{
    using namespace menu_test;
    const std::string menu = ui_test::read_host_file(ui_test::res_build_path("menu.dat"));
    const auto icons = idx_records(ui_test::read_host_file(ui_test::res_build_path("icon.idx")));
    const auto bkgds = idx_records(ui_test::read_host_file(ui_test::res_build_path("bkgd.idx")));
    auto def = [&](int page) { return def_of(menu, def_offset(menu, page)); };
    auto codes = [](const Def& d) {
        std::set<uint32_t> c;
        // A set drops repeated codes, so these comparisons prove which codes exist, not how many
        // items carry them.
        for (const Item& it : d.items) c.insert(it.code);
        return c;
    };
    EXPECT_EQ(codes(def(12)), (std::set<uint32_t>{7, 8, 9, 10, 11, 200, 201, 202, 218}));
    EXPECT_EQ(def(12).bkgd, 12u);
    EXPECT_EQ(codes(def(19)), std::set<uint32_t>{180});
    std::set<uint32_t> letters, digits;
    for (uint32_t c = 101; c <= 135; c++) letters.insert(c);
    for (uint32_t c = 136; c <= 174; c++) digits.insert(c);
    EXPECT_EQ(codes(def(17)), letters);
    EXPECT_EQ(codes(def(18)), digits);
    for (int n : {6, 7}) EXPECT_EQ(bkgds.at(n).w * bkgds.at(n).h, 800u * 480u) << "background " << n;

    for (int sub : {17, 18}) {
        std::vector<Item> keys = def(sub).items;
        // Page 19's own item is on the screen together with either sub-menu, so it joins the
        // overlap check and the count. The digits reach the limit exactly: 39 keys, 136 to 174,
        // and this one make 40.
        keys.push_back(def(19).items.at(0));
        EXPECT_LE(keys.size(), 40u);
        for (size_t i = 0; i < keys.size(); i++) {
            const Item& k = keys[i];
            EXPECT_GT(k.y1, 46u + 30 * 6) << "key " << k.code << " below the six text rows";
            EXPECT_LT(k.x2, 800u);
            EXPECT_LT(k.y2, 480u);
            const Idx& img = icons.at(k.code);
            EXPECT_NE(img.offset, 0xFFFFFFFFu) << k.code;
            EXPECT_NE(img.select, 0xFFFFFFFFu) << k.code << " has a selected look";
            // Rectangles include their last column, hence the + 1; a picture of another width
            // would not fill its key exactly.
            EXPECT_EQ(img.w, k.x2 - k.x1 + 1) << k.code;
            for (size_t j = i + 1; j < keys.size(); j++) {
                const Item& o = keys[j];
                // Two keys are apart when, on either axis, one ends before the other begins. Since
                // the ends are inclusive, sharing a single column or line already counts as
                // overlap.
                EXPECT_TRUE(k.x2 < o.x1 || o.x2 < k.x1 || k.y2 < o.y1 || o.y2 < k.y1)
                    << "keys " << k.code << " and " << o.code << " overlap";
            }
        }
    }
    // Read as a keyboard: q left of w, a below q, z below a, the digits in order.
    auto at = [&](int sub, uint32_t code) {
        // The loop runs over a member of the temporary that def() returns, which keeps the whole
        // temporary alive until the loop ends. The item is returned as a copy and so outlives it.
        for (const Item& it : def(sub).items)
            if (it.code == code) return it;
        return Item{};
    };
    EXPECT_LT(at(17, 101).x1, at(17, 102).x1);
    EXPECT_LT(at(17, 101).y1, at(17, 111).y1);
    EXPECT_LT(at(17, 111).y1, at(17, 121).y1);
    // Nine comparisons put the ten digit keys, 136 to 145, in strict order from left to right,
    // with 0 last at code 145.
    for (uint32_t c = 136; c < 145; c++) EXPECT_LT(at(18, c).x1, at(18, c + 1).x1);
}

}  // namespace
