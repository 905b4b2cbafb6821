// Parameter catalogue: names, widths, limits, defaults, table layouts, and
// the factory file built from it.
#include "base/store/io_param.h"
#include "base/store/qel_table.h"
#include "io_files.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <set>
#include <string>

namespace {

// One expected catalogue row. A null text marks a number, checked by min, max and def; otherwise
// the row is a text and those three fields, written as 0, are not looked at.
struct Row_Case {
    int index;
    const char* name;
    int width;
    // Unsigned 32-bit, because a four-byte parameter may use the whole range up to 4294967295,
    // which an int cannot hold.
    uint32_t min, max, def;  // numbers
    const char* text;        // texts: the default
};

// The grouped rows expanded one entry per index, the misspelt names and the
// limits the rest of the unit relies on.
TEST(IoParam, CatalogueRowsAsSpecified)
{
    // Grouped parameters are sampled near their ends, where a wrong expansion shows. The language
    // rows run from default 1 at index 78 to 16 at index 93. The NAMELIST texts lag by one and
    // wrap round: the first holds "[32]", the second "[01]", the last "[31]".
    const Row_Case cases[] = {
        {0, "ID_0_DeviceAdd", 2, 0, 65535, 128, nullptr},
        {1, "ID_1_DeviceName", 15, 0, 0, 0, "WQ IM"},
        {7, "ID_7_SerialNumber", 4, 0, 4294967295u, 0, nullptr},
        {8, "ID_8_MFgDate", 3, 0, 16777215, 983824, nullptr},
        {16, "ID_16_AccessPassword", 4, 0, 4294967295u, 60417392u, nullptr},
        {21, "ID_21_SCENE1_TUNE", 1, 0, 255, 11, nullptr},
        {25, "ID_25_SCENE0_COUNT_LIMIT", 1, 1, 255, 1, nullptr},
        {29, "ID_29_SCENE1_TIME_LIMIT", 1, 3, 255, 35, nullptr},
        {33, "ID_33_SCENE2_CONTROL_PRIORITY", 1, 0, 1, 0, nullptr},
        {34, "ID_34_DAY_NIGHIT_DELIMIT", 2, 0, 65535, 1554, nullptr},
        {40, "ID_40_SCENE6_VOLUME", 1, 0, 9, 8, nullptr},
        {47, "ID_47_UNLOCK2_TIP_DISPLAY_TIME", 1, 1, 99, 1, nullptr},
        {48, "ID_48_UNLOCK2_HOLD_TIME", 1, 0, 5, 1, nullptr},
        {52, "ID_52_MONITOR_TIME_LIMIT", 2, 6, 600, 30, nullptr},
        {54, "ID_54_NONITOR_TALK_ENABLE", 1, 0, 1, 1, nullptr},
        {75, "ID_75_DS4_TUNE", 1, 0, 11, 1, nullptr},
        {78, "ID_78_LANGUAGE_INDEX0", 1, 1, 16, 1, nullptr},
        {93, "ID_93_LANGUAGE_INDEX15", 1, 1, 16, 16, nullptr},
        {97, "ID_97_DS_1_4", 1, 1, 255, 15, nullptr},
        {99, "ID_99_DS1_NAME", 15, 0, 0, 0, "DS-1"},
        {106, "ID_106_CM4_NAME", 15, 0, 0, 0, "CM-4"},
        {114, "NAMELIST_1", 25, 0, 0, 0, "[32]"},
        {115, "NAMELIST_2", 25, 0, 0, 0, "[01]"},
        {145, "NAMELIST_32", 25, 0, 0, 0, "[31]"},
        {146, "ID_146_SSID1", 32, 0, 0, 0, " "},
        {151, "ID_151_PWD3", 32, 0, 0, 0, " "},
        {159, "ID_159_DS4_TUNE_SELECT", 1, 0, 255, 1, nullptr},
        {163, "ID_163_GUARTCALL_TUNE_SELECT", 1, 0, 255, 1, nullptr},
        {167, "ID_167_MissedCall", 2, 0, 1000, 0, nullptr},
        {171, "ID_171_MainShortcut4Select", 2, 0, 65535, 0, nullptr},
        {180, "ID_180_VedioResolutionSet", 1, 0, 2, 0, nullptr},
        {186, "ID_186_TIME_SERVER", 32, 0, 0, 0, " "},
        {190, "ID_FWUPGRADE_SER_SELECT", 1, 0, 4, 1, nullptr},
        {191, "ID_FWUPGRADE_OTHER_SER", 20, 0, 0, 0, "-"},
        {192, "ID_FWUPGRADE_FW_CODE", 8, 0, 0, 0, "-"},
        {193, "ID_193_DIVERT_WITH_PTT_AND_JPG", 1, 0, 1, 0, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.index);
        EXPECT_STREQ(io_param_name(c.index), c.name);
        EXPECT_EQ(io_param_width(c.index), c.width);
        if (c.text == nullptr) {
            EXPECT_TRUE(io_param_is_number(c.index));
            EXPECT_EQ(io_param_min(c.index), c.min);
            EXPECT_EQ(io_param_max(c.index), c.max);
            EXPECT_EQ(io_param_default(c.index), c.def);
        } else {
            EXPECT_TRUE(io_param_is_text(c.index));
            EXPECT_EQ(io_param_default_text(c.index), c.text);
        }
    }
    // Checked by the compiler, so inserting or dropping an enumerator ahead of one of these breaks
    // the build instead of shifting every later parameter to another index.
    static_assert(ID_52_MONITOR_TIME_LIMIT == 52 && ID_164_MASTER_SLAVE_SET == 164 && NAMELIST_32 == 145);
    // A set drops duplicates, so its size reaches the parameter count only if no two indices share
    // a name.
    std::set<std::string> names;
    for (int i = 0; i < IO_PARAM_COUNT; i++) names.insert(io_param_name(i));
    EXPECT_EQ(names.size(), static_cast<size_t>(IO_PARAM_COUNT));
    // Index 194 is one past the last parameter. Outside the catalogue the lookups give an empty
    // name and width 0, which callers can test for.
    EXPECT_STREQ(io_param_name(194), "");
    EXPECT_EQ(io_param_width(194), 0);
    EXPECT_EQ(io_param_width(-1), 0);
}

// Compared as signed numbers, the upper limit 4294967295 would become -1 and the serial number
// would accept nothing.
TEST(IoParam, LimitsCompareUnsigned)
{
    EXPECT_TRUE(io_param_in_range(ID_7_SerialNumber, 4294967295u));
    EXPECT_FALSE(io_param_in_range(ID_52_MONITOR_TIME_LIMIT, 5));
    EXPECT_TRUE(io_param_in_range(ID_52_MONITOR_TIME_LIMIT, 6));
    EXPECT_TRUE(io_param_in_range(ID_52_MONITOR_TIME_LIMIT, 600));
    EXPECT_FALSE(io_param_in_range(ID_52_MONITOR_TIME_LIMIT, 601));
    EXPECT_FALSE(io_param_in_range(ID_52_MONITOR_TIME_LIMIT, 0xFFFFFFFFu));  // -1 as a signed number
}

TEST(IoParam, TableLayouts)
{
    for (int i = 0; i < IO_PARAM_COUNT; i++) {
        // The rows are checked as raw bytes because their layout matters, not only their values.
        // Bytes 0 to 3 hold the id, which is 0x1001 plus the index, and memcpy reads it without
        // needing an aligned address. Byte 5 is left out of the check.
        const uint8_t* row = reinterpret_cast<const uint8_t*>(&EEPROM_ADDR[i]);
        uint32_t id = 0;
        memcpy(&id, row, 4);
        EXPECT_EQ(id, 0x1001u + i);
        EXPECT_EQ(row[4], 0);
        EXPECT_EQ(row[6], 2);
        EXPECT_EQ(row[7], 0);
    }
    const uint8_t limits52[] = {0x06, 0x00, 0x58, 0x02, 0x1E, 0x00};  // 6, 600, 30 least significant first
    EXPECT_EQ(memcmp(ptrRomTab[ID_52_MONITOR_TIME_LIMIT], limits52, sizeof limits52), 0);
    // Three values of width 3, least significant byte first: minimum 0, maximum 0xFFFFFF
    // (16777215) and default 0x0F0310 (983824).
    const uint8_t limits8[] = {0, 0, 0, 0xFF, 0xFF, 0xFF, 0x10, 0x03, 0x0F};
    EXPECT_EQ(memcmp(ptrRomTab[ID_8_MFgDate], limits8, sizeof limits8), 0);
    // A text has no limits in its entry: a length byte comes first, then the characters. Here 5 is
    // followed by the five characters of "WQ IM".
    const uint8_t name1[] = {5, 'W', 'Q', ' ', 'I', 'M'};
    EXPECT_EQ(memcmp(ptrRomTab[ID_1_DeviceName], name1, sizeof name1), 0);
    // The key is the id in eight hex digits: 0x1001 + 193 = 0x10c2.
    EXPECT_EQ(io_param_key(ID_193_DIVERT_WITH_PTT_AND_JPG), "0x000010c2");
    // A number is written with two hex digits for each byte of its width, so 30 becomes 0x001e at
    // width 2, while 5 becomes 0x05 at width 1.
    EXPECT_EQ(io_param_number_text(ID_52_MONITOR_TIME_LIMIT, 30), "0x001e");
    EXPECT_EQ(io_param_number_text(ID_17_EventUpload, 5), "0x05");
    EXPECT_EQ(io_param_number_text(ID_7_SerialNumber, 0xABCDEF), "0x00abcdef");
}

TEST(IoParam, FactoryFileHoldsEveryParameterInIndexOrder)
{
    std::string text = io_test::default_text();
    ASSERT_FALSE(text.empty());
    // Searching backwards from position 0 can match only at the very start, so this tests that the
    // text begins with the header.
    EXPECT_EQ(text.rfind("[TABLE_KEY_NAME]\r\nkey=,ADDR,VALUE\r\nmax=,10,100\r\n[TABLE_KEY_VALUE]\r\n", 0), 0u);
    // Index 52 has the key 0x1001 + 52 = 0x1035. The line ends on both sides make sure a whole row
    // is matched, not part of one.
    EXPECT_NE(text.find("\r\nvalue=,0x00001035,0x001e\r\n"), std::string::npos);
    EXPECT_NE(text.find("\r\nvalue=,0x00001009,0x0f0310\r\n"), std::string::npos);
    // The table is released through its own free function, also when an ASSERT below leaves the
    // test early.
    std::unique_ptr<Qel_Table, int (*)(Qel_Table*)> t(load_qel_table_text(text), free_qel_table_file_buffer);
    ASSERT_NE(t, nullptr);
    // This has to stop the test, since the loop below indexes the records up to the parameter
    // count.
    ASSERT_EQ(t->record_count, IO_PARAM_COUNT);
    for (int i = 0; i < IO_PARAM_COUNT; i++) {
        // Built from the stored length, so the comparison does not depend on a NUL after the row.
        std::string row(t->records[i].text, static_cast<size_t>(t->records[i].len));
        // The expected row is the key, a comma and the default. For a one-blank default only the
        // key is expected, without a comma.
        std::string want = io_param_key(i);
        if (io_param_is_number(i)) want += "," + io_param_number_text(i, io_param_default(i));
        else if (io_param_default_text(i) != " ") want += "," + io_param_default_text(i);
        EXPECT_EQ(row, want) << i;  // a one-blank default loads as an empty value
    }
}

}  // namespace
