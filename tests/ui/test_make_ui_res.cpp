// The resource generator: the files it writes and its check of the language
// packs against the font, run as the build runs it.
#include "test_support.h"
#include "ui_res.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

struct Gen_Result {
    int status;
    std::string output;
};

Gen_Result run_make_ui_res(const ut::Temp_Root& root, const std::vector<std::string>& packs)
{
    std::vector<std::string> argv = {ut::build_path("tools/make_ui_res/make_ui_res"), "--font",
                                     "/usr/share/fonts/truetype/wqy/wqy-zenhei.ttc", "--mono",
                                     "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf", "--out", root.dir() + "/out"};
    for (const std::string& p : packs) argv.push_back(root.dir() + "/" + p);
    ut::Child child(argv);
    Gen_Result r;
    r.status = child.wait_exit(std::chrono::seconds(60));
    r.output = child.output();
    return r;
}

std::string utf16le_pack(const std::u16string& text)
{
    std::string s = "\xFF\xFE";
    for (char16_t c : text) s += {static_cast<char>(c & 0xFF), static_cast<char>(c >> 8)};
    return s;
}

TEST(MakeUiRes, PacksTheFontCoversShipAndOthersFailTheBuildNamingTheCharacters)
{
    ut::Temp_Root root;
    root.write("/zh.txt", utf16le_pack(u"MESG_TEXT_Language,语言\r\nICON_TEXT_001,Door,门口机\r\n"));
    root.write("/en.txt", "\xEF\xBB\xBFMESG_TEXT_Language,Language\r\n");
    Gen_Result ok = run_make_ui_res(root, {"zh.txt", "en.txt"});
    ASSERT_EQ(ok.status, 0) << ok.output;
    EXPECT_EQ(root.read("/out/unicode_font1.ttf"),
              ui_test::read_host_file("/usr/share/fonts/truetype/wqy/wqy-zenhei.ttc"));
    EXPECT_EQ(root.read("/out/wryh1624.bin").size(), 256u * 48u);

    struct Case {
        const char* what;
        std::string pack;
        const char* said;
    };
    const Case cases[] = {
        {"characters the font lacks", utf16le_pack(u"MESG_TEXT_Language,\u0378x\u0379\u0378\r\n"),
         "holds characters the font /usr/share/fonts/truetype/wqy/wqy-zenhei.ttc lacks: U+0378"},
        {"no mark of its encoding", "MESG_TEXT_Language,Language\r\n", "unknown file format"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ut::Temp_Root fresh;
        fresh.write("/bad.txt", c.pack);
        Gen_Result bad = run_make_ui_res(fresh, {"bad.txt"});
        EXPECT_NE(bad.status, 0);
        EXPECT_NE(bad.output.find(c.said), std::string::npos) << bad.output;
        EXPECT_FALSE(fresh.exists("/out/unicode_font1.ttf")) << "nothing written";
    }
    ut::Temp_Root again;
    again.write("/bad.txt", utf16le_pack(u"A,\u0378\u0379\r\n"));
    Gen_Result both = run_make_ui_res(again, {"bad.txt"});
    EXPECT_NE(both.output.find("U+0378 '\u0378', U+0379 '\u0379'"), std::string::npos) << both.output;
}

}  // namespace
