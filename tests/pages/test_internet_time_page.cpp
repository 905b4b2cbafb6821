// The internet time page (page 65, from row 4 of the date and time page) on
// the screen task in the test's process, over the generated set and a
// parameter server of its own: the rows read as parameters 186, 173 and 174
// say, the pickers store the server (built in or typed), the zone and the
// automatic update, and "Time update" without the internet only beeps.
// Texts are judged against the same text drawn again in their place.
#include "page_screen.h"

#include "pages/keypad.h"
#include "pages/menu_pages.h"
#include "pages/service/remote_menu.h"
#include "base/store/io_param.h"
#include "base/store/io_server.h"
#include "ui/osd_string.h"
#include "ui/text_codec.h"
#include "../base/io_files.h"

#include <cstring>

namespace {

using namespace page_test;

constexpr int kDateTime = 29, kPage = 65, kPicker = 12, kKeypad = 19;
constexpr uint16_t kValue = 0xF000, kRowText = 0x5ACB, kMark = 0x2E86;
constexpr int kValueX = 523, kValueW = 247, kPickerX = 273, kPickerW = 497;

int row_y(int r) { return 105 + 65 * r; }

struct Internet_Time_Page : Page_Screen {
    void SetUp() override
    {
        io_test::install_default(root);
        std::string table = io_test::default_text();
        table = io_test::with_value(table, ID_186_TIME_SERVER, "198.18.0.2");
        table = io_test::with_value(table, ID_173_TIME_ZONE, "0");
        table = io_test::with_value(table, ID_174_TIME_AUTO_UPDATE, "0");
        root.write(IO_DATA_TABLE_FILE, table);
        Page_Screen::SetUp();
        ASSERT_TRUE(io_test::start_io_server());
    }
    uint32_t param(int index)
    {
        uint8_t v[IO_VALUE_MAX + 1] = {};
        on_screen([&] { API_Event_IoServer_InnerRead_All(index, v); });
        return v[0] | v[1] << 8 | v[2] << 16 | static_cast<uint32_t>(v[3]) << 24;
    }
    std::string text_param(int index)
    {
        char v[IO_VALUE_MAX + 1] = {};
        on_screen([&] { API_Event_IoServer_InnerRead_All(index, v); });
        return v;
    }
    // The ink of colour c in (x, y, w, 40) is what draw puts there once the
    // region is cleared.
    ::testing::AssertionResult reads(int x, int y, int w, uint16_t c, const std::function<void()>& draw,
                                     const std::string& what)
    {
        const std::vector<bool> shown = ink_mask(screen(), x, y, w, 40, c);
        on_screen([&] {
            API_OsdStringClearExt(x, y, w, 40);
            draw();
        });
        const std::vector<bool> expected = ink_mask(screen(), x, y, w, 40, c);
        if (std::count(expected.begin(), expected.end(), true) == 0)
            return ::testing::AssertionFailure() << "\"" << what << "\" draws nothing";
        if (shown != expected) return ::testing::AssertionFailure() << "(" << x << "," << y << ") is not " << what;
        return ::testing::AssertionSuccess();
    }
    ::testing::AssertionResult text_at(int x, int y, int w, uint16_t c, const std::string& text)
    {
        const auto draw = [&] {
            API_OsdStringDisplayExt(x, y, c, text.data(), static_cast<int>(text.size()), 1, TEXT_UTF8, w);
        };
        return reads(x, y, w, c, draw, "\"" + text + "\"");
    }
    ::testing::AssertionResult message_at(int x, int y, int w, uint16_t c, int id)
    {
        return reads(x, y, w, c, [&] { API_OsdUnicodeStringDisplayWithIdAndAsc(x, y, c, id, 1, nullptr, nullptr, w); },
                     "message " + std::to_string(id));
    }
    ::testing::AssertionResult value_reads(int r, const std::string& text)
    {
        return text_at(kValueX, row_y(r), kValueW, kValue, text);
    }
    ::testing::AssertionResult option_reads(int r, const std::string& text)
    {
        return text_at(kPickerX, row_y(r), kPickerW, kRowText, text);
    }
    bool marked(int r) { return screen().pixel(245 + 12, row_y(r) + 12) == kMark; }
    void open()
    {
        on_screen([] {
            StartInitOneMenu(1, 0, 1);
            StartInitOneMenu(kDateTime, 0, 1);
        });
        touch(kDateTime, 11);  // row 4: "Internet time"
        ASSERT_EQ(current_page(), kPage);
    }
};

TEST_F(Internet_Time_Page, RowsReadTheParametersAndTheZoneAndUpdatePickersStoreTheChoice)
{
    ASSERT_NO_FATAL_FAILURE(open());
    EXPECT_TRUE(message_at(kPickerX, row_y(0), 250, kRowText, 285)) << "\"Time server\"";
    EXPECT_TRUE(message_at(kPickerX, row_y(3), 250, kRowText, 286)) << "\"Time update\"";
    EXPECT_TRUE(value_reads(0, "198.18.0.2"));
    EXPECT_TRUE(value_reads(1, "UTC-12:00"));
    EXPECT_TRUE(message_at(kValueX, row_y(2), kValueW, kValue, 124)) << "disabled";

    // The zones, 25 from UTC-12:00, each picked from the screen of five the
    // picker opens on (the current zone's) and shown back on the page.
    const struct {
        int zone;
        const char* text;
    } zones[] = {{12, "UTC"}, {24, "UTC+12:00"}, {3, "UTC-09:00"}, {13, "UTC+01:00"}};
    int current = 0;
    for (const auto& z : zones) {
        SCOPED_TRACE(z.text);
        touch(kPage, 8);
        ASSERT_EQ(current_page(), kPicker);
        EXPECT_TRUE(marked(current % 5)) << "the current zone marked";
        for (int s = current / 5; s < z.zone / 5; s++) touch(kPicker, 201);
        for (int s = current / 5; s > z.zone / 5; s--) touch(kPicker, 202);
        EXPECT_TRUE(option_reads(z.zone % 5, z.text));
        touch(kPicker, 7 + z.zone % 5);
        EXPECT_EQ(current_page(), kPage);
        EXPECT_EQ(param(ID_173_TIME_ZONE), static_cast<uint32_t>(z.zone));
        EXPECT_TRUE(value_reads(1, z.text));
        current = z.zone;
    }

    // The automatic update: "Disable" or "Enable" (parameter 174).
    for (int flag : {1, 0}) {
        touch(kPage, 9);
        ASSERT_EQ(current_page(), kPicker);
        EXPECT_TRUE(message_at(kPickerX, row_y(0), kPickerW, kRowText, 124));
        EXPECT_TRUE(message_at(kPickerX, row_y(1), kPickerW, kRowText, 123));
        EXPECT_TRUE(marked(1 - flag));
        touch(kPicker, 7 + flag);
        EXPECT_EQ(current_page(), kPage);
        EXPECT_EQ(param(ID_174_TIME_AUTO_UPDATE), static_cast<uint32_t>(flag));
        EXPECT_TRUE(message_at(kValueX, row_y(2), kValueW, kValue, flag != 0 ? 123 : 124));
    }

    // "Time update" with Wi-Fi not on the internet: the refusal's beep, and
    // the page stays.
    const int refusals = hw.count_beeps(2);
    touch(kPage, 10);
    EXPECT_EQ(hw.count_beeps(2), refusals + 1);
    EXPECT_EQ(hw.count_beeps(6), 0);
    EXPECT_EQ(current_page(), kPage);
}

TEST_F(Internet_Time_Page, TheServerIsTheBuiltInOneOrTypedAndTheBuiltInOneIsMarked)
{
    ASSERT_NO_FATAL_FAILURE(open());
    touch(kPage, 7);
    ASSERT_EQ(current_page(), kPicker);
    EXPECT_TRUE(option_reads(0, TimeServer[0]));
    EXPECT_TRUE(option_reads(1, TimeServer[1]));
    EXPECT_FALSE(marked(0)) << "a typed server marks nothing";
    EXPECT_FALSE(marked(1));
    touch(kPicker, 8);
    EXPECT_EQ(current_page(), kPage);
    EXPECT_EQ(text_param(ID_186_TIME_SERVER), TimeServer[1]);
    EXPECT_TRUE(value_reads(0, TimeServer[1]));

    touch(kPage, 7);
    EXPECT_TRUE(marked(1)) << "the built-in server";
    touch(kPicker, 7);  // the free entry: the keypad with the server's text
    ASSERT_EQ(current_page(), kKeypad);
    on_screen([] {
        EXPECT_EQ(keypad_host_input(std::string(strlen(TimeServer[1]), '\b').append("ntp.example.org").c_str()), 1);
    });
    EXPECT_EQ(current_page(), kPage) << "the keypad went back past the picker";
    EXPECT_EQ(text_param(ID_186_TIME_SERVER), "ntp.example.org");
    EXPECT_TRUE(value_reads(0, "ntp.example.org"));
}

}  // namespace
