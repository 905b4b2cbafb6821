// Languages: the language file, the packs in their three encodings, the text
// lookups and the right-to-left order, judged on the files the unit writes,
// the texts the drawing code gets and the screen.
#include "ui/font_draw.h"
#include "ui/language.h"
#include "ui/mesg_text.h"
#include "ui/osd_layers.h"

#include "platform/fb_shm.h"
#include "stdout_capture.h"
#include "test_support.h"
#include "ui_res.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

// A path as the unit sees it. The test root maps it to a host directory, so no real file of that
// name is touched.
constexpr const char* kIni = "/mnt/nand1-2/res/language.ini";

// Low byte first, as in a pack that starts with FF FE: 'A' becomes 41 00 and U+05D0 becomes D0 05.
// The mark is not added here, the callers put it in front.
std::string le(const std::u16string& s)
{
    std::string o;
    for (char16_t c : s) o += {static_cast<char>(c & 0xFF), static_cast<char>(c >> 8)};
    return o;
}

// The same with the high byte first, for packs starting with FE FF: 'A' becomes 00 41.
std::string be(const std::u16string& s)
{
    std::string o;
    for (char16_t c : s) o += {static_cast<char>(c >> 8), static_cast<char>(c & 0xFF)};
    return o;
}

// A language file with one language "tst" whose pack is test.txt.
std::string one_language_ini(int invert)
{
    // The lines of the first section stand in the order in which the reader accepts them, def
    // before enable. Tests also compare the file with this string to show that it was left alone.
    return "[language flag]\r\ndef = tst\r\ntotal = 1\r\ncur = tst\r\nenable = tst\r\n\r\n[language name]\r\n"
           "tst=Test\r\n\r\n[language file]\r\ntst=test.txt\r\n\r\n[invert flag]\r\ntst=" +
           std::to_string(invert) + "\r\n";
}

// An id without a text gives a negative length, turned here into a visible marker so that it
// cannot be confused with an empty text.
std::u16string message(uint32_t id)
{
    uint16_t out[LANGUAGE_TEXT_MAX_UNITS];
    const int n = get_mesg_text_with_id(id, out, LANGUAGE_TEXT_MAX_UNITS);
    return n < 0 ? u"<none>" : std::u16string(out, out + n);
}

// There is no marker here: the tests expect a code without a text to come back as an empty string,
// that is, with length 0.
std::u16string item(int code)
{
    uint16_t out[LANGUAGE_TEXT_MAX_UNITS];
    const int n = get_icon_text_with_code(code, out);
    return std::u16string(out, out + n);
}

// The order is changed in place, so the parameter is a copy and the caller's string stays as it
// was. The length is in bytes.
std::u16string inverted(std::u16string s)
{
    Unicode_Invert(reinterpret_cast<uint16_t*>(s.data()), static_cast<int>(2 * s.size()));
    return s;
}

TEST(Language, PackEdgeCases)
{
    struct Case {
        const char* what;
        int invert;
        std::string pack;
        int load_result;
        const char* said;  // in the output, or nullptr
        // Runs after the pack was loaded and while its test root still exists.
        std::function<void()> check;
    };
    const Case cases[] = {
        {"a Settings line changes message 1, message 2 keeps its default", 0,
         "\xFF\xFE" + le(u"MESG_TEXT_Settings,Einstellungen\r\n"), 0, "unicode little endian file format",
         [] {
             EXPECT_EQ(message(1), u"Einstellungen");
             // A message the pack does not name falls back to its built-in English text.
             EXPECT_EQ(message(2), u"Wireless setting");
         }},
        {"an item text loses its trailing blanks, not its leading ones", 0,
         "\xFE\xFF" + be(u"ICON_TEXT_024,Call tune  , Klingelton  \r\nLABE_TEXT_024,x,y\r\n"), 0,
         "unicode big endian file format",
         [] {
             // The item's own text is what follows the second comma. The blank right after that
             // comma belongs to it, the two before the line end do not.
             EXPECT_EQ(item(24), u" Klingelton");
             uint16_t org[LANGUAGE_TEXT_MAX_UNITS], tra[LANGUAGE_TEXT_MAX_UNITS];
             int org_len = 0, tra_len = 0;
             ASSERT_EQ(api_get_one_unicode_both_str(UNICODE_STR_ITEM, 24, org, &org_len, tra, &tra_len), 1);
             // The lengths come back in bytes, hence the half. The English source text has lost
             // its trailing blanks as well.
             EXPECT_EQ(std::u16string(org, org + org_len / 2), u"Call tune");
         }},
        {"EF BB BF is read as UTF-8", 0,
         "\xEF\xBB\xBFMESG_TEXT_Monitor,\xE7\x9B\x91\xE8\xA7\x86\r\nICON_TEXT_001,Monitor,\xE7\x9B\x91\r\n", 0,
         "unicode utf8 file format",
         [] {
             EXPECT_EQ(message(12), u"监视");
             EXPECT_EQ(item(1), u"监");
         }},
        {"a pack starting with a letter is refused and the defaults show", 0,
         "MESG_TEXT_Settings,Einstellungen\r\n", -1, "unknow file format",
         [] {
             // The load itself returns -1, yet the lookups keep working on the built-in messages.
             EXPECT_EQ(message(1), u"Settings");
             EXPECT_EQ(item(24), u"") << "an item text has no default";
         }},
        {"id 301 and ids past the table give no text; broken lines are skipped", 0,
         "\xFF\xFE" + le(u"MESG_TEXT_Monitor\r\nICON_TEXT_0x1,a,b\r\nICON_TEXT_002,a\r\nMESG_TEXT_Date,Datum:\r\n"),
         0, nullptr,
         [] {
             EXPECT_EQ(message(301), u"<none>");
             EXPECT_EQ(message(324), u"<none>");
             EXPECT_EQ(message(0), u"<none>");
             // The Monitor line has no comma and is skipped. Two cases earlier this message had a
             // Chinese text, so its default here also shows that texts do not carry over from one
             // load to the next.
             EXPECT_EQ(message(12), u"Monitor");
             // The line for code 002 has one comma where an item needs two, so the code stays
             // without a text.
             EXPECT_EQ(item(2), u"");
             EXPECT_EQ(message(37), u"Datum:");
         }},
        {"with invert 1 a Latin term keeps its order at the left end", 1,
         "\xFF\xFE" + le(u"MESG_TEXT_Settings,\u05D0\u05D1 Door Station\r\n"), 0, nullptr,
         [] {
             EXPECT_EQ(get_cur_unicode_invert_flag(), 1);
             // The lookup returns the stored order with the Hebrew first. Unicode_Invert() then
             // moves the Latin words to the left end, keeps their order, and mirrors the two
             // letters.
             EXPECT_EQ(inverted(message(1)), u"Door Station \u05D1\u05D0");
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ut::Temp_Root root;
        root.write(kIni, one_language_ini(c.invert));
        root.write("/mnt/nand1-2/res/test.txt", c.pack);
        // The language file names the pack and holds the invert flag, so it has to be loaded
        // before the texts.
        ASSERT_EQ(load_language_ini(), 0);
        // Started after the language file was read, so the output searched below comes from
        // loading the pack.
        ut::Stdout_Capture out;
        EXPECT_EQ(load_menu_unicode_resource(), c.load_result);
        if (c.said != nullptr) EXPECT_NE(out.text().find(c.said), std::string::npos) << out.text();
        c.check();
    }

    // An id that is not enabled: -1, the file left byte for byte.
    ut::Temp_Root root;
    root.write(kIni, one_language_ini(0));
    ASSERT_EQ(load_language_ini(), 0);
    EXPECT_EQ(set_cur_language_id("xyz"), -1);
    // One language is enabled, so 0 is the one valid index.
    EXPECT_EQ(set_cur_language_id_by_index(1), -1);
    EXPECT_EQ(root.read(kIni), one_language_ini(0));
}

TEST(Language, RightToLeftOrder)
{
    // Three different letters, so that a wrong order shows in the result.
    const char16_t a = u'\u05D0', b = u'\u05D1', c = u'\u05D2';
    struct Case {
        const char* what;
        std::u16string in, out;
    };
    const Case cases[] = {
        {"two letters, a blank and a time", {a, b, u' ', u'1', u'2', u':', u'3', u'0'}, {u'1', u'2', u':', u'3', u'0', u' ', b, a}},
        {"a term between letters", {a, u' ', u'S', u'I', u'P', u' ', u'o', u'k', u' ', b},
         {b, u' ', u'S', u'I', u'P', u' ', u'o', u'k', u' ', a}},
        {"blanks after the last Latin run go to the left end", {a, u' ', u'O', u'K', u' ', u' '},
         {u' ', u' ', u'O', u'K', u' ', a}},
        {"colons and blanks among letters alone", {a, u':', u' ', b, c}, {c, b, u' ', u':', a}},
        {"a Latin-only text stays", {u'1', u'2', u':', u'3', u'0', u' ', u'A'}, {u'1', u'2', u':', u'3', u'0', u' ', u'A'}},
    };
    for (const Case& t : cases) {
        SCOPED_TRACE(t.what);
        // Letters and the marks between them are mirrored, while a Latin run moves as one piece.
        // In the first case the colon sits between digits and stays inside 12:30; among letters
        // alone it is mirrored with them. The blank inside "SIP ok" belongs to the run too.
        EXPECT_EQ(inverted(t.in), t.out);
    }
}

// The language file as the unit reads it: tidying, the order of its states,
// lookups by the id at the start of a line, cut lines and full lists.
TEST(Language, LanguageFileReading)
{
    ut::Temp_Root root;
    EXPECT_EQ(load_language_ini(), -1) << "no file";
    char id[4] = "?", text[64] = "";
    // A list loaded by an earlier test in the same process must not show through after a load that
    // failed.
    EXPECT_EQ(get_total_language_num(), 0);
    EXPECT_EQ(get_one_language_pack_file("eng", text), -1);

    // Blanks, stray lines, an LF-only line end, an id's letters in an earlier
    // file name, and a name line longer than its slot.
    root.write(kIni,
               "  junk before\n[ language flag ]\r\nenable = zzz\r\n  def   =  eng\r\ntotal= 2 \r\ncur =heb\r\n"
               "enable = eng\r\nenable=heb\r\n[language name]\r\nheb=Hebrew\r\n"
               "eng=English with a name far too long for it\r\n[language file]\r\nheb = heb_eng.txt\r\n"
               "eng=english.txt\r\n[invert flag]\r\nheb=1\r\neng=0\r\n");
    ut::Stdout_Capture out;
    ASSERT_EQ(load_language_ini(), 0);
    EXPECT_NE(out.text().find("longer than 30"), std::string::npos) << out.text();
    EXPECT_EQ(get_total_language_num(), 2);
    get_cur_language_id(id);
    EXPECT_STREQ(id, "heb");
    // The index counts the accepted enable lines from 0: eng is 0 and heb is 1. The zzz line
    // stands before def and takes no place.
    EXPECT_EQ(get_cur_language_index(), 1);
    ASSERT_EQ(get_one_language_id_with_offset(0, id), 0);
    EXPECT_STREQ(id, "eng") << "an enable line before def is in the wrong place";
    // Two languages are enabled, so 2 is the first offset past the end.
    EXPECT_EQ(get_one_language_id_with_offset(2, id), -1);
    ASSERT_EQ(get_one_language_pack_file("eng", text), 0);
    // The heb line comes first and has "eng" within heb_eng.txt. A search of the whole line would
    // return the wrong pack.
    EXPECT_STREQ(text, "english.txt") << "not the line whose file name holds the letters";
    ASSERT_EQ(get_one_language_pack_file("heb", text), 0);
    EXPECT_STREQ(text, "heb_eng.txt");
    ASSERT_EQ(get_one_language_pack_name_by_index(0, text), 0);
    // The limit covers the whole line: "eng=" takes 4 of the 30 characters and leaves 26 for the
    // name.
    EXPECT_STREQ(text, "English with a name far to") << "cut to the 30 characters of its line";
    int flag = -1;
    EXPECT_EQ(get_one_language_invert_flag("heb", &flag), 0);
    EXPECT_EQ(flag, 1);
    EXPECT_EQ(get_one_language_invert_flag("fra", &flag), -1);
    // The failed lookup also writes the flag. It held 1 from the call before, so 0 is a new value
    // and not a leftover.
    EXPECT_EQ(flag, 0);
    EXPECT_EQ(GetLanguageId("no equals", id), -1);
    EXPECT_EQ(GetCurLanguage(), 0);

    // A 65th enable line stops the reading; a def line without "=" too.
    std::string many = "[language flag]\r\ndef = a00\r\ntotal = 64\r\ncur = a00\r\n";
    // Ids a00 to a64, one more than the list takes. The leading zero keeps them at three
    // characters.
    for (int i = 0; i < 65; i++) many += "enable = a" + std::string(i < 10 ? "0" : "") + std::to_string(i) + "\r\n";
    many += "[language name]\r\na00=First\r\n";
    root.write(kIni, many);
    ut::Stdout_Capture out2;
    ASSERT_EQ(load_language_ini(), 0);
    EXPECT_NE(out2.text().find("more than 64 enable lines"), std::string::npos);
    // Index 63 is the last place. The load still succeeds and keeps the 64 ids read before it
    // stopped.
    EXPECT_EQ(get_one_language_id_with_offset(63, id), 0);
    EXPECT_STREQ(id, "a63");
    EXPECT_EQ(get_one_language_pack_name("a00", text), -1) << "nothing after the stop is read";
    root.write(kIni, "[language flag]\r\ndef eng\r\ntotal = 1\r\ncur = eng\r\nenable = eng\r\n");
    ASSERT_EQ(load_language_ini(), 0);
    // The def line without "=" ends the reading before total is reached, so the count stays 0
    // although the load returns 0.
    EXPECT_EQ(get_total_language_num(), 0);
}

TEST(Language, GeneratedFileRewritesByteForByte)
{
    ut::Temp_Root root;
    ui_test::install_ui_res(root);
    const std::string shipped = root.read(kIni);
    ASSERT_EQ(load_language_ini(), 0);
    ASSERT_EQ(get_total_language_num(), 3);
    char id[4];
    ASSERT_EQ(get_one_language_id_with_offset(1, id), 0);
    EXPECT_EQ(set_cur_language_id(id), 0);
    std::string want = shipped;
    // The id has three letters like the one it replaces, so this text differs from the shipped
    // file in the cur line alone. Comparing whole files then shows that blanks, line ends and the
    // other lines were kept.
    want.replace(want.find("cur = enu"), 9, std::string("cur = ") + id);
    EXPECT_EQ(root.read(kIni), want);
    // Reads the file again, so the index below comes from the disk and not from what the set call
    // left in memory.
    ASSERT_EQ(load_language_ini(), 0);
    EXPECT_EQ(get_cur_language_index(), 1) << "the rewritten file reads back";
    EXPECT_EQ(RestoreLanguageDefault(), 0);
    EXPECT_EQ(root.read(kIni), shipped) << "the default made current again: the shipped file";
    // No temporary file may be left beside the language file after the two rewrites.
    EXPECT_FALSE(root.exists("/mnt/nand1-2/res/language.ini.tmp"));
}

// Every shipped pack decodes with iconv from the encoding of its mark and
// every line has one of the two forms; English has every message whose
// default survives a pack line, the Chinese packs every message, and every
// pack every item text code.
TEST(Language, ShippedPacksDecodeAndHoldTheirLines)
{
    ut::Temp_Root root;
    // Filled when english.txt is read and compared with the later packs, so shipped_packs() has to
    // name English first.
    std::vector<std::string> english_items;
    for (const std::string& name : ui_test::shipped_packs()) {
        SCOPED_TRACE(name);
        const std::string pack = ui_test::read_host_file(ui_test::res_build_path(name));
        std::string encoding;
        size_t mark = 0;
        if (pack.compare(0, 2, "\xFF\xFE") == 0) encoding = "UTF-16LE", mark = 2;
        else if (pack.compare(0, 2, "\xFE\xFF") == 0) encoding = "UTF-16BE", mark = 2;
        else if (pack.compare(0, 3, "\xEF\xBB\xBF") == 0) encoding = "UTF-8", mark = 3;
        ASSERT_NE(mark, 0u) << "no mark";
        // The mark is taken off because iconv, told the byte order by name, would pass it on as a
        // character at the start of the first line.
        root.write("/body", pack.substr(mark));
        ut::Child iconv({"/usr/bin/iconv", "-f", encoding, "-t", "UTF-8", root.host("/body")});
        // iconv ends with a non-zero status on a sequence it cannot decode, so this line is the
        // check of the encoding itself.
        ASSERT_EQ(iconv.wait_exit(std::chrono::seconds(30)), 0) << iconv.output();
        const std::string text = iconv.output();
        ASSERT_FALSE(text.empty());
        std::vector<std::string> items;
        std::set<std::string> messages;
        size_t start = 0;
        while (start < text.size()) {
            const size_t crlf = text.find("\r\n", start);
            // The last line is held to this too: text after the final CR LF would find no further
            // one and fail.
            ASSERT_NE(crlf, std::string::npos) << "every line ends in CR LF";
            const std::string line = text.substr(start, crlf - start);
            start = crlf + 2;
            if (line.compare(0, 10, "MESG_TEXT_") == 0) {
                const size_t comma = line.find(',');
                ASSERT_NE(comma, std::string::npos) << line;
                // The name between the 10-character prefix and the comma has to be one the message
                // table knows.
                EXPECT_NE(get_global_mesg_id_with_org(line.substr(10, comma - 10).c_str()), -1) << line;
                EXPECT_TRUE(messages.insert(line.substr(10, comma - 10)).second) << "given twice: " << line;
            } else {
                ASSERT_EQ(line.compare(0, 10, "ICON_TEXT_"), 0) << line;
                // Makes the characters 10 to 13 and the search from 14 below valid.
                ASSERT_GT(line.size(), 14u);
                EXPECT_TRUE(isdigit(line[10]) && isdigit(line[11]) && isdigit(line[12]) && line[13] == ',') << line;
                const size_t second = line.find(',', 14);
                ASSERT_NE(second, std::string::npos) << line;
                // Keeps the code and the English source and drops the translation, for example
                // "ICON_TEXT_001,Monitor". That part has to be the same in all packs, in the same
                // order.
                items.push_back(line.substr(0, second));
            }
        }
        if (name == "english.txt") {
            size_t kept = 0;
            // A default that ends in a blank is not counted, because a pack line loses its
            // trailing blanks and could not give the text back. Looking at the last character
            // needs a text that is not empty.
            for (const Mesg_Text_Row* r = global_mesg_text_tab; r->id != MESG_TEXT_END_ID; r++)
                kept += r->text[strlen(r->text) - 1] != ' ';
            EXPECT_EQ(messages.size(), kept);
            english_items = items;
        } else {
            EXPECT_EQ(messages.size(), static_cast<size_t>(MESG_TEXT_ROW_COUNT)) << "every message translated";
            EXPECT_EQ(items, english_items) << "every item text code, with the English source";
        }
    }
}

// After switching to Simplified Chinese and reloading, message 12 and item
// text 1 come from its pack and draw in Chinese glyphs.
TEST(Language, SwitchToChineseDrawsItsTexts)
{
    ut::Temp_Root root;
    ui_test::install_ui_res(root);
    ASSERT_EQ(osd_Initial(), 0);
    ASSERT_EQ(init_ext_font(), 0);
    ASSERT_EQ(load_language_ini(), 0);
    ASSERT_EQ(load_menu_unicode_resource(), 0);
    EXPECT_EQ(message(12), u"Monitor");
    // The id is looked up by the language's name, so the test does not depend on which three
    // letters the generated file uses.
    ASSERT_EQ(set_cur_language_id(ui_test::language_id("Simplified Chinese").c_str()), 0);
    // Both loads are needed again: the first takes up the new current language, the second reads
    // its pack.
    ASSERT_EQ(load_language_ini(), 0);
    ASSERT_EQ(load_menu_unicode_resource(), 0);
    EXPECT_EQ(message(12), u"监视");
    EXPECT_EQ(item(1), u"监视");
    EXPECT_EQ(message(2), u"无线设置");
    EXPECT_EQ(message(141), u"输入号码");

    constexpr int x = 40, y = 60;
    // Clearing is not sent separately, the drawing call does the sending. The checks read just the
    // cells of the glyphs drawn, all starting at x, y.
    auto draw = [&](const std::u16string& s) {
        for (int l = 0; l < OSD_LAYER_COUNT; l++) ClearOneOsdLayer(l);
        display_unicode_str(x, y, 0xFFFF, 0x8410, reinterpret_cast<const uint16_t*>(s.data()),
                            static_cast<int>(2 * s.size()), 1, 0);
        ut::Screen shot = ut::Screen::shared_file(root);
        EXPECT_TRUE(shot.ok()) << shot.error();
        return shot;
    };
    ui_test::Ref_Face f1(22, 24);
    // A font without these characters could show the same missing-glyph mark in both pictures, and
    // the comparison would pass for the wrong reason.
    ASSERT_TRUE(f1.ok() && f1.has(u'监') && f1.has(u'视'));
    ut::Screen shown = draw(message(12));
    ut::Screen first = draw(u"监"), second = draw(u"视");
    const int w1 = f1.advance(u'监'), w2 = f1.advance(u'视'), h = f1.line_height();
    std::vector<uint16_t> glyph1, glyph2;
    // Collects each glyph row by row from a picture where it stands alone at x, y.
    for (int j = 0; j < h; j++) {
        for (int i = 0; i < w1; i++) glyph1.push_back(first.pixel(x + i, y + j));
        for (int i = 0; i < w2; i++) glyph2.push_back(second.pixel(x + i, y + j));
    }
    EXPECT_TRUE(first.has_ink(x, y, w1, h, 0xFFFF));
    std::string why;
    EXPECT_TRUE(shown.equals(x, y, w1, h, glyph1, &why)) << why;
    // The second glyph was drawn alone at x but belongs one advance further right in the text.
    EXPECT_TRUE(shown.equals(x + w1, y, w2, h, glyph2, &why)) << why;
}

// A Hebrew pack (invert 1) in a test root with DejaVu Sans as the font: a
// Hebrew text followed by a time reads right to left on screen with the time
// in its own order.
TEST(Language, HebrewReadsRightToLeftOnScreen)
{
    const std::string dejavu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
    ut::Temp_Root root;
    ui_test::install_ui_res(root);
    // Replaces the shipped font under its own name, which has to happen before init_ext_font()
    // opens it.
    root.write("/mnt/nand1-2/res/unicode_font1.ttf", ui_test::read_host_file(dejavu));
    root.write(kIni, one_language_ini(1));
    const std::u16string hebrew = u"\u05E9\u05E2\u05D4";  // "hour"
    root.write("/mnt/nand1-2/res/test.txt", "\xFF\xFE" + le(u"MESG_TEXT_Time,") + le(hebrew) + le(u" 12:30\r\n"));
    ASSERT_EQ(osd_Initial(), 0);
    ASSERT_EQ(init_ext_font(), 0);
    ASSERT_EQ(load_language_ini(), 0);
    ASSERT_EQ(load_menu_unicode_resource(), 0);
    ASSERT_EQ(get_cur_unicode_invert_flag(), 1);
    std::u16string text = message(38);
    ASSERT_EQ(text, hebrew + u" 12:30");
    // The lookup gave the stored order and the drawing call paints from left to right as it is
    // told, so the text is reordered in between.
    text = inverted(text);

    constexpr int x = 100, y = 200;
    constexpr uint16_t ink = 0xFFFF, paper = 0x8410;
    for (int l = 0; l < OSD_LAYER_COUNT; l++) ClearOneOsdLayer(l);
    display_unicode_str(x, y, ink, paper, reinterpret_cast<const uint16_t*>(text.data()),
                        static_cast<int>(2 * text.size()), 1, 0);
    ut::Screen shown = ut::Screen::shared_file(root);
    ASSERT_TRUE(shown.ok()) << shown.error();

    // The expected picture: left to right the time, the blank, then the
    // Hebrew letters last to first, each glyph drawn alone at its place.
    const std::u16string visual = u"12:30 " + std::u16string(hebrew.rbegin(), hebrew.rend());
    ui_test::Ref_Face face(22, 24, dejavu);
    ASSERT_TRUE(face.ok() && face.has(hebrew[0]));
    for (int l = 0; l < OSD_LAYER_COUNT; l++) ClearOneOsdLayer(l);
    // Paints the paper of the whole text first, since the glyphs below are placed one at a time.
    SetOneOsdLayerRectColor(2, x, y, face.width(visual), face.line_height(), paper);
    int pen = x;
    for (char16_t c : visual) {
        const uint16_t one = static_cast<uint16_t>(c);
        display_unicode_string_align_left(2, pen, y, ink, paper, &one, 2, 1, 0);
        // The pen moves by the advance measured through FreeType, so a different spacing in the
        // drawn text would show as a pixel difference.
        pen += face.advance(one);
    }
    UpdateOsdLayerBuf();
    ut::Screen expected = ut::Screen::shared_file(root);
    // After the loop the pen is at the right end of the text. The cell before it holds the letter
    // drawn last, which is the first one of the Hebrew word.
    ASSERT_TRUE(expected.has_ink(pen - face.advance(hebrew[0]), y, face.advance(hebrew[0]), face.line_height(), ink))
        << "the first letter at the right end";
    for (int j = 0; j < 480; j++)
        for (int i = 0; i < 800; i++)
            ASSERT_EQ(shown.pixel(i, j), expected.pixel(i, j)) << "pixel " << i << "," << j;
}

// The control task's restore against the video-menu thread's reads.
TEST(Language, RestoreWhileTheMenuReads)
{
    ut::Temp_Root root;
    ui_test::install_ui_res(root);
    ASSERT_EQ(load_language_ini(), 0);
    std::atomic<bool> stop{false};
    // The results are not checked because they depend on timing. The buffers are the thread's own,
    // so what the two threads share is the unit's state and the stop flag.
    std::thread reader([&] {
        char text[64], id[4];
        while (!stop) {
            get_one_language_pack_file("enu", text);
            get_cur_language_id(id);
            get_cur_language_index();
        }
    });
    // The shipped file has three languages, so the 30 rounds choose each of them ten times, and
    // each round ends with the default current again.
    for (int i = 0; i < 30; i++) {
        EXPECT_EQ(set_cur_language_id_by_index(i % 3), 0);
        EXPECT_EQ(RestoreLanguageDefault(), 0);
    }
    stop = true;
    // The reader has to end before the file is compared and before the test root goes away.
    reader.join();
    // The last call was a restore, so after 60 calls that set the language the file must equal the
    // shipped one byte for byte.
    EXPECT_EQ(root.read(kIni), ui_test::read_host_file(ui_test::res_build_path("language.ini")));
}

TEST(Language, ExportedTemplateHoldsEveryRow)
{
    ut::Temp_Root root;
    // The shipped resources are not installed in this test, so the directory the export writes to
    // has to be made by hand.
    std::filesystem::create_directories(root.host("/mnt/nand1-2/res"));
    ut::Stdout_Capture out;
    ASSERT_EQ(export_global_mesg_text_file(), 0);
    EXPECT_NE(out.text().find("==========export_global_mesg_text:total=322======="), std::string::npos);
    const std::string file = root.read(MESG_TEXT_EXPORT_FILE);
    ASSERT_EQ(file.compare(0, 2, "\xFF\xFE"), 0);
    std::string ascii;
    // Starts behind the two bytes of the mark. A zero high byte in each unit shows that the rows
    // are plain ASCII, and the low bytes then form a text that is easy to search.
    for (size_t i = 2; i + 1 < file.size(); i += 2) {
        ASSERT_EQ(file[i + 1], '\0');
        ascii += file[i];
    }
    EXPECT_EQ(ascii.compare(0, 28, "MESG_TEXT_Settings,Settings\r"), 0) << ascii.substr(0, 40);
    // The blank at the end of this default is exported, although reading the line back as a pack
    // would drop it.
    EXPECT_NE(ascii.find("\r\nMESG_TEXT_12h,HOUR_12 \r\n"), std::string::npos);
    EXPECT_NE(ascii.find("\r\nMESG_TEXT_ICON_DivertWithPTTJPG,PTT&JPG on in divert\r\n"), std::string::npos);
    size_t lines = 0;
    // Steps over the two characters just found. Without that the search would find the same line
    // end for ever.
    for (size_t p = 0; (p = ascii.find("\r\n", p)) != std::string::npos; p += 2) lines++;
    EXPECT_EQ(lines, 322u);
    // The std::string makes this a comparison of the characters and not of two pointers.
    EXPECT_EQ(get_global_mesg_org_with_id(300), std::string("ICON_DivertWithMonitor"));
    // There is no row with id 301, and the lookup says so with a null pointer. PackEdgeCases
    // expects no text for the same id.
    EXPECT_EQ(get_global_mesg_tra_with_id(301), nullptr);
    EXPECT_EQ(get_global_mesg_id_with_org("Settings"), 1);
    EXPECT_STREQ(get_global_mesg_tra_with_org("SW_Ver"), "S/W verion:");
}

}  // namespace
