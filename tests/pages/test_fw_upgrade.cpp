// What the upgrade pages read and decide without a screen: the application
// code file, the package descriptor, its acceptance by pages 50 and 69, the
// download folder for a size, the sizes shown and the file names taken from
// the server.
#include "pages/service/fw_upgrade_pages.h"

#include "platform/plat_fs.h"
#include "platform/unit_root.h"
#include "stdout_capture.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace {

// Calls the upgrade helpers directly: a test puts files into a throwaway root, calls a helper and
// compares the result with the values it expects. app_code() and read_info() write the text to be
// parsed and return the parsed fields as strings, while descriptor() fills the struct in memory
// for the acceptance rules. The helpers take unit paths and no root, so a Temp_Root has to exist,
// with its files written, before they are called.
std::string app_code(const ut::Temp_Root& root, const char* content)
{
    if (content != nullptr) root.write(SW_UPGRADE_INI_FILE, content);
    // One byte more than the code, for its NUL. The "?" is a code no case expects, so a call that
    // leaves the buffer alone fails the comparison.
    char code[FW_CODE_LENGTH + 1] = "?";
    get_SwUpgradeAppCode(code);
    return code;
}

TEST(SwUpgradeIni, TheLastAppCodeSectionsValueOrTheDefault)
{
    struct Case {
        const char* content;  // null: no file
        const char* code;
    } cases[] = {
        {"[App code]\n\n123456\n", "123456"},
        {"  [ App code ]  # the unit's code\r\n\r\n   \r\n 654321  \r\n", "654321"},
        {"[App code]\n1234567\n", "530962"},                  // 7 characters
        {"[App code]\n12345\n", "530962"},                    // 5
        {"[App code]\n12/456\n", "530962"},                   // a character below "0"
        {"[App code]\n111111\n[App code]\n222222\n", "222222"},  // the last section wins
        {"[App code]\n111111\n[App code]\n22\n", "530962"},      // ... even when it holds no valid code
        {"[App code]\n", "530962"},
        {"nothing here\n", "530962"},
        {"", "530962"},
        {nullptr, "530962"},
    };
    for (const Case& c : cases) {
        // A new root for every case, or the case without a file would read the one the case before
        // it wrote.
        ut::Temp_Root root;
        ut::Stdout_Capture out;
        EXPECT_EQ(app_code(root, c.content), c.code) << (c.content ? c.content : "(no file)");
        EXPECT_NE(out.text().find("get_SwUpgradeAppCode:"), std::string::npos);
    }
}

struct Info {
    int result;
    std::string type, info, code, ver, bsp, res;
    int64_t size;
};
Info read_info(const ut::Temp_Root& root, const std::string& text)
{
    root.write("/mnt/sdcard/SdUpgrade/d.txt", text);
    // These start uninitialised and are read up to their NUL below, so the parser has to write an
    // empty string for a section that is missing.
    char t[FW_TEXT_VALUE_SIZE], i[FW_TEXT_VALUE_SIZE], c[FW_TEXT_VALUE_SIZE], v[FW_TEXT_VALUE_SIZE],
        b[FW_TEXT_VALUE_SIZE], r[FW_TEXT_VALUE_SIZE];
    int64_t size = -7;
    Info out;
    out.result = get_upgrade_text_info("/mnt/sdcard/SdUpgrade/d.txt", t, i, &size, c, v, b, r);
    out.type = t, out.info = i, out.code = c, out.ver = v, out.bsp = b, out.res = r, out.size = size;
    return out;
}

TEST(UpgradeDescriptor, HeadersAnywhereValuesOnTheNextNonEmptyLineCleaned)
{
    ut::Temp_Root root;
    // With its NUL this takes 100 bytes, the longest value line that is read whole.
    const std::string long_value(99, 'x');
    ut::Stdout_Capture out;
    Info d = read_info(root,
                       "# a package of the test\r\n"
                       "   [ Device type ]   \r\n"
                       "\r\n"
                       "  KW208-a1.2   # the model\r\n"
                       "release notes [Code info] follow\r\n"  // a header inside a line
                       "Door  phone = new  tunes\r\n"
                       "[Code size]\n12345678\n"
                       "[App Code]\n\n\n530962\n"
                       "[App Ver]\n V1.7.0 \n"
                       "[Bsp Ver]\n" + long_value + "\n"
                       "[Res Ver]\nR2\n");
    EXPECT_EQ(d.result, 0);
    EXPECT_EQ(d.type, "KW208-a1.2");
    EXPECT_EQ(d.info, "Door  phone=new  tunes");
    EXPECT_EQ(d.size, 12345678);
    EXPECT_EQ(d.code, "530962");
    EXPECT_EQ(d.ver, "V1.7.0");
    EXPECT_EQ(d.bsp, long_value) << "a 99-character line is read whole";
    EXPECT_EQ(d.res, "R2");
    EXPECT_NE(out.text().find("[Device type]\n"), std::string::npos) << "each cleaned line is printed";

    // Missing values stay empty, a size that is not a number is 0, a longer
    // line's rest is never a line of its own.
    d = read_info(root, "[Code size]\n12kB\n[App Ver]\n" + std::string(120, 'y') + "[App Code]\nsu\n");
    // Not 12: digits followed by letters make the whole value 0.
    EXPECT_EQ(d.size, 0);
    EXPECT_EQ(d.ver, std::string(99, 'y'));
    // The version line is 120 y and the 10 characters of the header, 130 in all. The first 99 are
    // the version and the other 31 are dropped, so "su" follows no header and is not taken as a
    // code.
    EXPECT_EQ(d.code, "") << "the header beyond the 99th character is not read";
    EXPECT_EQ(d.type, "");

    char t[FW_TEXT_VALUE_SIZE];
    EXPECT_EQ(get_upgrade_text_info("/mnt/sdcard/SdUpgrade/none.txt", t, nullptr, nullptr, nullptr, nullptr, nullptr,
                                    nullptr),
              -1);
}

Fw_Descriptor descriptor(const char* type, const char* code, const char* version = "V1.7")
{
    Fw_Descriptor d{};
    snprintf(d.device_type, sizeof d.device_type, "%s", type);
    snprintf(d.app_code, sizeof d.app_code, "%s", code);
    snprintf(d.app_version, sizeof d.app_version, "%s", version);
    return d;
}

TEST(UpgradeDescriptor, AcceptanceOnPages50And69)
{
    ut::Temp_Root root;
    // Sets the unit's own code. Without the file it would be the default 530962, and the rows with
    // 123456 would be refused on both pages.
    root.write(SW_UPGRADE_INI_FILE, "[App code]\n123456\n");
    struct Case {
        const char* type;
        const char* code;
        const char* version;
        int page50, page69;
    } cases[] = {
        {"KW208-a1.2", "123456", "V1.7", 0, 0},     // codes equal, a newer version
        {" KW208-a1.2 ", "123456", "V1.7", 0, 0},   // the type's blanks do not count
        {"KW208-a1.2", "654321", "V1.7", -1, -1},   // another unit's code
        {"KW208-a1.2", "", "V1.7", -1, -1},         // no code
        {"KW208-a1.2", "su", "V1.7", 0, -1},        // "su" on page 50 only
        {"KW999", "123456", "V1.7", -1, -1},        // a foreign device type
        {"", "su", "V1.7", -1, -1},
        {"KW208-a1.2", "123456", "V1.6.9", 0, -1},  // the unit's version: nothing to update
        {"KW208-a1.2", "123456", "", 0, -1},        // no version
        {"KW208-a1.2", "123456", "V1.6.8", 0, -1},  // below the unit's
        {"KW208-a1.2", "123456", "V1.6.10", 0, 0},  // 10 is above 9
    };
    for (const Case& c : cases) {
        const Fw_Descriptor d = descriptor(c.type, c.code, c.version);
        // The second argument picks the rules: 0 is page 50, which takes "su" and does not look at
        // the version, 1 is page 69, which wants the unit's own code and a newer version. The
        // device type counts under both.
        EXPECT_EQ(FwUpgrade_Descriptor_Accept(&d, 0), c.page50) << c.type << " " << c.code << " " << c.version;
        EXPECT_EQ(FwUpgrade_Descriptor_Accept(&d, 1), c.page69) << c.type << " " << c.code << " " << c.version;
    }
}

TEST(UpgradeDescriptor, VersionsAreComparedWhole)
{
    struct Case {
        const char* version;
        const char* unit;
        int newer;
    } cases[] = {
        {"1.1", "1.10", 0}, {"1.10", "1.1", 1}, {"1.1", "1.1", 0},  {"V1.6.9", "V1.6.9", 0},
        {"V1.6.9.1", "V1.6.9", 1}, {"V1.6", "V1.6.9", 0}, {"V2", "V1.6.9", 1}, {"", "V1.6.9", 0},
        {"beta", "V1.6.9", 1},  // not dotted numbers: a different text is an update
        {"V1.6.9", "V1.6.9.2512171100-12", 0},
    };
    for (const Case& c : cases) EXPECT_EQ(FwUpgrade_Version_IsNewer(c.version, c.unit), c.newer) << c.version << " " << c.unit;
}

// The divisions are whole-number ones and decide the edge cases. On the card the size in kB may be
// at most a fifth of the free kB, on the NAND a quarter, and there the size limit applies as well.
// The card reports -2 for no room, the NAND -1 for either reason.
TEST(UpgradeFolders, TheCardsRoomOrTheNandsLimitAndRoom)
{
    struct Case {
        bool card;
        long long free_kb;
        int64_t size;
        int result;
    } cases[] = {
        {true, 5000, 1000000, 0},       // 5000 / 5 = 1000 >= 1000
        {true, 4999, 1000000, -2},      // 999 < 1000
        {true, 0, 999, 0},              // 999 / 1000 = 0
        {false, 40000, 10000000, 0},    // 10,000,000 bytes at most, 40000 / 4 >= 10000
        {false, 40000000, 10000001, -1},
        {false, 39999, 10000000, -1},
        {false, 0, 0, 0},
    };
    for (const Case& c : cases) {
        ut::Temp_Root root;
        // The card counts as in while its directory exists, so removing it makes the helper turn
        // to the NAND.
        if (!c.card) std::filesystem::remove_all(root.host("/mnt/sdcard"));
        root.write(c.card ? PLAT_SDCARD_FREE_FILE : PLAT_NAND_FREE_FILE, std::to_string(c.free_kb) + "\n");
        char folder[64] = "?";
        ut::Stdout_Capture out;
        EXPECT_EQ(get_upgrade_file_dir(0, c.size, folder), c.result) << c.card << " " << c.free_kb << " " << c.size;
        if (c.result == 0) {
            EXPECT_STREQ(folder, c.card ? FW_DOWNLOAD_DIR_SD : FW_DOWNLOAD_DIR_NAND);
            EXPECT_TRUE(root.exists(folder)) << "the folder is made";
        }
        if (!c.card && c.size <= FW_NAND_SIZE_MAX)
            EXPECT_NE(out.text().find("nand totalsize="), std::string::npos);
    }
    // The folders go, the card's only while it is in.
    ut::Temp_Root root;
    root.write(std::string(FW_DOWNLOAD_DIR_SD) + "/a.txt", "x");
    root.write(std::string(FW_DOWNLOAD_DIR_NAND) + "/b.zip", "y");
    remove_upgrade_tempfile();
    EXPECT_FALSE(root.exists(FW_DOWNLOAD_DIR_SD));
    EXPECT_FALSE(root.exists(FW_DOWNLOAD_DIR_NAND));
}

// Digits are cut off, not rounded: 999999 bytes stay "999 kB" and 10999999 are "10.9 MB". Below
// 1000 no number is shown.
TEST(UpgradeSizes, ShownAsTheUnitShowsThem)
{
    struct Case {
        int64_t size;
        const char* text;
    } cases[] = {{0, "unkown"}, {999, "unkown"}, {1000, "1 kB"}, {999999, "999 kB"}, {1000000, "1.0 MB"},
                 {12345678, "12.3 MB"}, {10999999, "10.9 MB"}};
    for (const Case& c : cases) {
        char b[16];
        get_file_size_disp(c.size, b);
        EXPECT_STREQ(b, c.text) << c.size;
    }
}

// The lengths are given because the NUL belongs to the field. 39 characters and a NUL fill the 40
// bytes exactly; with 40 characters the NUL is the 41st byte and the name counts as not ended.
TEST(UpgradeNames, OnlyAPlainNameEndedWithinItsFieldNamesAFile)
{
    struct Case {
        std::string bytes;
        int plain;
    } cases[] = {
        {std::string("530962.zip\0", 11), 1}, {std::string("a\0", 2), 1},
        {std::string("../x\0", 5), 0},        {std::string("a/b\0", 4), 0},
        {std::string(".\0", 2), 0},           {std::string("..\0", 3), 0},
        {std::string("\0", 1), 0},            {std::string(39, 'n') + '\0', 1},
        {std::string(40, 'n') + '\0', 0},  // not ended within the 40 bytes
    };
    for (const Case& c : cases)
        EXPECT_EQ(fw_upgrade_plain_name(c.bytes.c_str(), FW_TRANS_NAME_SIZE), c.plain) << c.bytes;
}

// Exactly six characters, each at "0" or above in ASCII. The blank and "." lie below it and are
// refused, letters lie above it and pass.
TEST(UpgradeCode, SixCharactersNoneBelowZero)
{
    for (const char* ok : {"530962", "ABCdef", "su0000"}) EXPECT_EQ(FwUpgrade_Code_Verify(ok), 0) << ok;
    for (const char* bad : {"53096", "5309621", "53 962", "5309.2", "", "-"}) EXPECT_EQ(FwUpgrade_Code_Verify(bad), -1) << bad;
}

}  // namespace
