// The resource generator: the files it writes and its check of the language
// packs against the font, run as the build runs it.
#include "test_support.h"
#include "ui_res.h"
#include "ui/mesg_text.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <set>

namespace {

// What one run of the generator left behind. A failing case needs both: the status shows that the
// build would stop, the output shows that it stopped for the expected reason.
struct Gen_Result {
    int status;
    std::string output;
};

// Runs the built tool with its output going to "/out" under the root. Packs are names relative to
// the root, while each entry of langs is a complete --lang value that already holds the full path
// of its table.
Gen_Result run_make_ui_res(const ut::Temp_Root& root, const std::vector<std::string>& packs,
                           const std::vector<std::string>& langs = {})
{
    // The proportional font's path is repeated in the copy check and in the expected message of
    // the first test, so it has to change in all three places together.
    std::vector<std::string> argv = {ut::build_path("tools/make_ui_res/make_ui_res"), "--font",
                                     "/usr/share/fonts/truetype/wqy/wqy-zenhei.ttc", "--mono",
                                     "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf", "--out", root.dir() + "/out"};
    for (const std::string& l : langs) {
        argv.push_back("--lang");
        argv.push_back(l);
    }
    for (const std::string& p : packs) argv.push_back(root.dir() + "/" + p);
    ut::Child child(argv);
    Gen_Result r;
    // The run has 60 seconds to end, and its output is collected after that wait.
    r.status = child.wait_exit(std::chrono::seconds(60));
    r.output = child.output();
    return r;
}

// A translating table's line for every message of the built-in table but
// those left out, each translated as "t" and its id.
std::string every_message(const std::set<std::string>& left_out = {})
{
    std::string table;
    for (const Mesg_Text_Row* r = global_mesg_text_tab; r->id != MESG_TEXT_END_ID; r++) {
        // Tables name a message without the prefix that the built-in table and the packs carry, so
        // the pointer is moved past it: MESG_TEXT_Monitor is written as Monitor.
        const std::string name = r->name + strlen(MESG_TEXT_PREFIX);
        if (left_out.count(name) == 0) table += name + "\tt" + std::to_string(r->id) + "\n";
    }
    return table;
}

// Puts the mark FF FE in front and writes each 16-bit unit low byte first, so U+0378 becomes 78
// 03. Callers searching for a line inside a file must drop the two bytes of the mark.
std::string utf16le_pack(const std::u16string& text)
{
    std::string s = "\xFF\xFE";
    for (char16_t c : text) s += {static_cast<char>(c & 0xFF), static_cast<char>(c >> 8)};
    return s;
}

TEST(MakeUiRes, PacksTheFontCoversShipAndOthersFailTheBuildNamingTheCharacters)
{
    ut::Temp_Root root;
    // One pack is UTF-16LE and the other UTF-8, each with its mark, so a good run covers both
    // encodings.
    root.write("/zh.txt", utf16le_pack(u"MESG_TEXT_Language,语言\r\nICON_TEXT_001,Door,门口机\r\n"));
    root.write("/en.txt", "\xEF\xBB\xBFMESG_TEXT_Language,Language\r\n");
    Gen_Result ok = run_make_ui_res(root, {"zh.txt", "en.txt"});
    ASSERT_EQ(ok.status, 0) << ok.output;
    // The font is shipped as it is, byte for byte.
    EXPECT_EQ(root.read("/out/unicode_font1.ttf"),
              ui_test::read_host_file("/usr/share/fonts/truetype/wqy/wqy-zenhei.ttc"));
    EXPECT_EQ(root.read("/out/wryh1624.bin").size(), 256u * 48u);

    struct Case {
        const char* what;
        std::string pack;
        const char* said;
    };
    // U+0378 and U+0379 are unassigned in Unicode, so the font has no glyph for them. The second
    // pack is plain ASCII and fails only because it lacks a mark.
    const Case cases[] = {
        {"characters the font lacks", utf16le_pack(u"MESG_TEXT_Language,\u0378x\u0379\u0378\r\n"),
         "holds characters the font /usr/share/fonts/truetype/wqy/wqy-zenhei.ttc lacks: U+0378"},
        {"no mark of its encoding", "MESG_TEXT_Language,Language\r\n", "unknown file format"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new root for each case, so that the file found missing below cannot have been left by
        // another run.
        ut::Temp_Root fresh;
        fresh.write("/bad.txt", c.pack);
        Gen_Result bad = run_make_ui_res(fresh, {"bad.txt"});
        EXPECT_NE(bad.status, 0);
        EXPECT_NE(bad.output.find(c.said), std::string::npos) << bad.output;
        EXPECT_FALSE(fresh.exists("/out/unicode_font1.ttf")) << "nothing written";
    }
    ut::Temp_Root again;
    again.write("/bad.txt", utf16le_pack(u"A,\u0378\u0379\r\n"));
    // The case above checks the message up to its first character; this run checks how several are
    // listed, each as its code and the character itself, with a comma between.
    Gen_Result both = run_make_ui_res(again, {"bad.txt"});
    EXPECT_NE(both.output.find("U+0378 '\u0378', U+0379 '\u0379'"), std::string::npos) << both.output;
}

// Language outputs from text tables: what a good pair of tables gives, and
// each fault of a table failing the build with nothing written.
TEST(MakeUiRes, LanguagesFromTextTables)
{
    ut::Temp_Root root;
    // Only Monitor is given here. A first language may leave messages out, and their built-in
    // texts take their place.
    root.write("/en.txt", "# comment\n001\tDoor\nMonitor\tWatch\n");
    // The second language has to be complete. Settings is put last, with other line ends than the
    // generated lines, yet must come out first: the output follows the built-in table, not the
    // order of the input.
    root.write("/zh.txt", "001\t\xE9\x97\xA8\r\n" + every_message({"Settings"}) + "Settings\t\xE8\xAE\xBE\xE7\xBD\xAE\r\n");
    // The fields are id, shown name, output file, encoding, invert flag and the path of the table;
    // the ini file expected below shows where each one goes.
    const std::string en = "abc,Alpha,alpha.txt,utf16le,0," + root.dir() + "/en.txt";
    const std::string zh = "xyz,Zed,zed.txt,utf8,1," + root.dir() + "/zh.txt";
    Gen_Result ok = run_make_ui_res(root, {}, {en, zh});
    ASSERT_EQ(ok.status, 0) << ok.output;
    EXPECT_EQ(root.read("/out/language.ini"),
              "[language flag]\r\ndef = abc\r\ntotal = 2\r\ncur = abc\r\nenable = abc\r\nenable = xyz\r\n"
              "\r\n[language name]\r\nabc=Alpha\r\nxyz=Zed\r\n\r\n[language file]\r\nabc=alpha.txt\r\n"
              "xyz=zed.txt\r\n\r\n[invert flag]\r\nabc=0\r\nxyz=1\r\n");
    std::string zed = "\xEF\xBB\xBFMESG_TEXT_Settings,\xE8\xAE\xBE\xE7\xBD\xAE\r\n";
    // The line for Settings, the built-in table's first row, is written out above, so the loop
    // starts at the second row.
    for (const Mesg_Text_Row* r = global_mesg_text_tab + 1; r->id != MESG_TEXT_END_ID; r++)
        zed += std::string(r->name) + ",t" + std::to_string(r->id) + "\r\n";
    EXPECT_EQ(root.read("/out/zed.txt"), zed + "ICON_TEXT_001,Door,\xE9\x97\xA8\r\n")
        << "every message in the table's order, then every item text";
    const std::string alpha = root.read("/out/alpha.txt");
    EXPECT_EQ(alpha.compare(0, 2, "\xFF\xFE"), 0);
    // substr(2) takes off the mark that utf16le_pack puts in front, since the line sits in the
    // middle of the file.
    EXPECT_NE(alpha.find(utf16le_pack(u"MESG_TEXT_Monitor,Watch\r\n").substr(2)), std::string::npos);
    EXPECT_NE(alpha.find(utf16le_pack(u"MESG_TEXT_Settings,Settings\r\n").substr(2)), std::string::npos)
        << "the first language holds every message";
    EXPECT_EQ(alpha.find(utf16le_pack(u"MESG_TEXT_12h,").substr(2)), std::string::npos)
        << "a default ending in a blank is left to the built-in table";

    // One fault in a pair of tables. zh_lang, when not empty, replaces the second --lang value up
    // to the table's path, which is added for each root.
    struct Case {
        const char* what;
        std::string en_table, zh_table, zh_lang;
        const char* said;
    };
    // The first language is written as UTF-16, two bytes a character: "MESG_TEXT_Monitor," has 18
    // characters, and with 150 more the line takes 336 bytes, over the limit of 300.
    const std::string long_text(150, 'x');
    const std::string all = every_message();
    // Each row departs from an acceptable pair in one respect, so the expected message can come
    // from that fault alone. In the last row the tables are good and the output file's name
    // contains the first language's id.
    const Case cases[] = {
        {"an unknown message name", "001\tDoor\nMonitr\tWatch\n", all + "001\tx\n", "", "no message is named Monitr"},
        {"messages the second language lacks", "001\tDoor\n", every_message({"Monitor", "SipToos"}) + "001\tx\n", "",
         "zh.txt: no text for 2 messages: Monitor, SipToos"},
        {"item codes the second language lacks", "001\tDoor\n002\tHall\n003\tRoom\n", all + "001\tx\n", "",
         "zh.txt: no text for 2 item text codes: 002, 003"},
        {"an item code the first language lacks", "001\tDoor\n", all + "001\tx\n002\ty\n", "",
         "item text code 2 unknown to"},
        {"an item source with a comma", "001\tDoor, front\n", all + "001\tx\n", "", "holds a comma"},
        {"a text ending in a blank", "001\tDoor\n", all + "001\tx \n", "", "ends in a blank"},
        {"a line over 300 bytes", "001\tDoor\nMonitor\t" + long_text + "\n", all + "001\tx\n", "", "more than 300"},
        {"an id inside another language's line", "001\tDoor\n", all + "001\tx\n",
         "xyz,Zed,abc_zed.txt,utf8,0,", "language id abc occurs in the line xyz=abc_zed.txt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ut::Temp_Root fresh;
        fresh.write("/en.txt", c.en_table);
        fresh.write("/zh.txt", c.zh_table);
        const std::string l1 = "abc,Alpha,alpha.txt,utf16le,0," + fresh.dir() + "/en.txt";
        const std::string l2 = (c.zh_lang.empty() ? "xyz,Zed,zed.txt,utf8,0," : c.zh_lang) + fresh.dir() + "/zh.txt";
        Gen_Result bad = run_make_ui_res(fresh, {}, {l1, l2});
        EXPECT_NE(bad.status, 0);
        EXPECT_NE(bad.output.find(c.said), std::string::npos) << bad.output;
        // The tables are checked before anything is written, so even the ini file must be missing.
        EXPECT_FALSE(fresh.exists("/out/language.ini"));
    }
}

}  // namespace
