// The upgrade pages in the test's process: page 50 (source, code, check,
// install), page 68 (the source) and page 69 (the user's update). The
// download-interface task does not run here: what the pages ask of it is
// read from its queue, and its informs 77-80 are posted as it posts them.
// Judged on the screen (each row against the text drawn there as the unit
// draws it), the beeps, the parameters, the files and the unit's lines; SD
// packages are made by make_fw_package and installed for real.
#include "page_screen.h"

#include "base/store/io_param.h"
#include "base/store/io_server.h"
#include "net/upgrade/ota_client_ifc.h"
#include "pages/keypad.h"
#include "pages/service/fw_upgrade_pages.h"
#include "platform/plat_fs.h"
#include "stdout_capture.h"
#include "ui/text_codec.h"
#include "../base/io_files.h"
#include "../base/io_server_harness.h"
#include "../net/fw_test_util.h"

#include <cstring>
#include <filesystem>

namespace {

using namespace page_test;

// Plays both the user and the download task around the upgrade pages. The fixture writes the
// unit's files, starts the screen and the parameter server and sets up the queue; a test then sets
// parameters, opens a page and touches its items. What the page asks for is taken out with
// requests(), and the task's answer goes back through inform() or started(), which moves the page
// on. The outcome is read with row_reads(). Since requests() empties the queue, a test calls it
// before the step whose request it wants to see alone.
constexpr int kFw = 50, kServer = 68, kSw = 69, kKeypad = 19;
// The top of the text rows, 65 apart. Page 50 has its button, Check or Install, in the last one
// and its notices in kY[3]; page 69 has its button in kY[3].
constexpr int kY[5] = {105, 170, 235, 300, 365};
constexpr const char* kUnitCode = "123456";

struct Upgrade_Pages : Page_Screen {
    // The files come before the base class's set-up, so they are in place when that runs. The
    // queue is set up here because the task that reads it does not run, and its messages wait
    // until requests() takes them.
    void SetUp() override
    {
        io_test::install_default(root);
        root.write(IO_DATA_TABLE_FILE, io_test::default_text());
        root.write(SW_UPGRADE_INI_FILE, std::string("[App code]\n") + kUnitCode + "\n");
        fw_test::install_key(root);
        Page_Screen::SetUp();
        ASSERT_TRUE(io_test::start_io_server());
        init_vdp_common_queue(&vdp_OtaClientIfc_mesg_queue, 4000, nullptr, nullptr);
    }
    void open(int page)
    {
        on_screen([page] { StartInitOneMenu(page, 0, 1); });
        ASSERT_EQ(current_page(), page);
    }
    void set_param(int index, const void* value)
    {
        int r = -1;
        on_screen([&] { r = API_Event_IoServer_InnerWrite_All(index, value); });
        ASSERT_EQ(r, 0);
    }
    // 0 is the typed address, 1 and 2 are the two servers, 4 is the SD card.
    void set_source(int s)
    {
        const uint8_t v = static_cast<uint8_t>(s);
        set_param(ID_FWUPGRADE_SER_SELECT, &v);
    }
    int param_190()
    {
        // Not a source, so a read that stores nothing is told from source 0.
        uint8_t v = 0xFF;
        on_screen([&] { API_Event_IoServer_InnerRead_All(ID_FWUPGRADE_SER_SELECT, &v); });
        return v;
    }
    // What the page asked of task 122 since the last look.
    std::vector<Ota_Ifc_Msg> requests()
    {
        std::vector<Ota_Ifc_Msg> out;
        uint8_t* p = nullptr;
        int n;
        while ((n = pop_vdp_common_queue(&vdp_OtaClientIfc_mesg_queue, &p, 1)) > 0) {
            Ota_Ifc_Msg m{};
            // The copy has to come before the purge, which gives up the message p points at. A
            // message shorter than the struct leaves the rest of m zero, a longer one is cut.
            memcpy(&m, p, std::min<size_t>(static_cast<size_t>(n), sizeof m));
            out.push_back(m);
            purge_vdp_common_queue(&vdp_OtaClientIfc_mesg_queue);
        }
        return out;
    }
    void inform(int code, std::vector<uint8_t> data = {})
    {
        if (data.empty()) ASSERT_EQ(API_add_Inform_to_VideoMenu_queue(static_cast<uint8_t>(code)), 0);
        else
            ASSERT_EQ(API_add_Inform_with_data_to_VideoMenu_queue(static_cast<uint8_t>(code), data.data(),
                                                                   static_cast<int>(data.size())),
                      0);
        // Callers look at the screen right after this, and this empty step is what stands between
        // the posting and that look.
        on_screen([] {});
    }
    // Lowest byte first, as the informs carry numbers: 1200000 is 0x124F80 and becomes 80 4F 12
    // 00. The error code -4, cast to unsigned, becomes FC FF FF FF.
    static std::vector<uint8_t> word(uint32_t v)
    {
        return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
                static_cast<uint8_t>(v >> 24)};
    }
    // Inform 77 as the task posts it: the size, the name and its NUL.
    void started(uint32_t size, const std::string& name)
    {
        std::vector<uint8_t> d = word(size);
        d.insert(d.end(), name.begin(), name.end());
        d.push_back(0);
        inform(77, d);
    }
    // The row at y shows exactly the label and the value as the unit draws them there.
    ::testing::AssertionResult row_reads(int y, const std::string& label, const std::string& value = "")
    {
        // This picture has to be taken before the expected text is drawn, as both use the same
        // row. The row is then cleared, drawn afresh with the unit's own text calls and compared
        // pixel by pixel. The expected text stays on the screen, so a later check of the same row
        // says something about the page only once the page has drawn it again.
        const ut::Screen shown = screen();
        on_screen([&] {
            API_OsdStringClearExt(273, y, 527, 40);
            API_OsdStringDisplayExt(273, y, 0x5ACB, label.c_str(), static_cast<int>(label.size()), 1, TEXT_UTF8, 185);
            if (!value.empty())
                API_OsdStringDisplayExt(463, y, 0xFFFF, value.c_str(), static_cast<int>(value.size()), 1, TEXT_UTF8, 300);
        });
        const ut::Screen expected = screen();
        for (int j = y; j < y + 40; j++)
            for (int x = 273; x < 800; x++)
                if (shown.pixel(x, j) != expected.pixel(x, j))
                    return ::testing::AssertionFailure()
                           << "row y " << y << " is not \"" << label << "\" \"" << value << "\" at " << x << "," << j;
        return ::testing::AssertionSuccess();
    }
    // Looks for the label's colour over the row and the value's colour in its own part; other
    // colours, such as the background's, do not count as text.
    bool row_empty(int y) { return !screen().has_ink(273, y, 527, 40, 0x5ACB) && !screen().has_ink(463, y, 300, 40, 0xFFFF); }

    // A descriptor of the code on the SD card (or at a unit path).
    std::string descriptor(const std::string& code, const std::string& version = "V1.7.0",
                           const std::string& type = "KW208-a1.2", int64_t size = 12345678)
    {
        return "[Device type]\n" + type + "\n[Code info]\nNew tunes\n[Code size]\n" + std::to_string(size) +
               "\n[App Code]\n" + code + "\n[App Ver]\n" + version + "\n";
    }
    // A signed package (or unsigned) installing one file.
    void sd_package(const std::string& code, bool signed_package = true)
    {
        const std::string ini = fw_test::ini("KW208-a1.2", "V1.7.0", {{"app.bin", "/mnt/nand1-2/app.bin"}}, true);
        ASSERT_TRUE(fw_test::make(root, fw_test::folder(root, "pkg", ini, {{"app.bin", "new app"}}),
                                  std::string(FW_SD_UPGRADE_DIR) + "/" + code + ".zip",
                                  signed_package ? std::vector<std::string>{} : std::vector<std::string>{"--unsigned"}));
    }
};

TEST_F(Upgrade_Pages, Page68ChoosesTheSourceAndReturnsAtOnceWithItsText)
{
    open(kFw);
    EXPECT_TRUE(row_reads(kY[0], "Server", "Server1[203.0.113.10]")) << "the factory source";
    EXPECT_TRUE(row_reads(kY[1], "Download code", kUnitCode)) << "\"-\": the unit's own code";
    EXPECT_TRUE(row_reads(kY[4], "Check"));
    touch(kFw, 7);
    ASSERT_EQ(current_page(), kServer);
    touch(kServer, 9);  // row 2: server 2
    EXPECT_EQ(current_page(), kFw);
    EXPECT_EQ(param_190(), 2);
    EXPECT_TRUE(row_reads(kY[0], "Server", "Server2[203.0.113.20]"));

    // An address typed on the keypad: source 0, back on page 50 with it.
    touch(kFw, 7);
    // Items on page 68 start at 7 with source 0, so 7 opens the keypad for an address, as 9 above
    // was server 2.
    touch(kServer, 7);
    ASSERT_EQ(current_page(), kKeypad);
    int r = 0;
    on_screen([&] { r = keypad_host_input("198.51.100.7"); });
    ASSERT_EQ(r, 1);
    EXPECT_EQ(current_page(), kFw);
    EXPECT_EQ(param_190(), 0);
    EXPECT_TRUE(row_reads(kY[0], "Server", "[198.51.100.7]"));
    char stored[32] = "";
    on_screen([&] { API_Event_IoServer_InnerRead_All(ID_FWUPGRADE_OTHER_SER, stored); });
    EXPECT_STREQ(stored, "198.51.100.7");

    // Back on page 68 leaves the source as it was.
    touch(kFw, 7);
    touch(kServer, 200);
    EXPECT_EQ(current_page(), kFw);
    EXPECT_EQ(param_190(), 0);
}

// With the SD card as source, a bad code is reported before a missing file, and so is a missing
// card. A blank or a "." among six characters makes the code invalid just as a short one is.
TEST_F(Upgrade_Pages, AnInvalidCodeOrAMissingCardIsANoticeAndNoRequest)
{
    struct Case {
        int source;
        const char* code;
        bool card;
        const char* notice;
    } cases[] = {
        {1, "12345", true, "Invalid code"},   {1, "12 456", true, "Invalid code"}, {1, "12.456", true, "Invalid code"},
        {4, "12345", true, "Invalid code"},   {4, "123456", false, "Please insert SD card"},
        {4, "654321", true, "Have no file"},  // no descriptor of the code on the card
    };
    for (const Case& c : cases) {
        set_source(c.source);
        set_param(ID_FWUPGRADE_FW_CODE, c.code);
        // Renaming the directory takes the card out. The checks up to the renaming back are
        // EXPECTs, so the card is in again for the next case even if one fails.
        if (!c.card) std::filesystem::rename(root.host("/mnt/sdcard"), root.host("/card-out"));
        open(kFw);
        // Item 11 is the button in the last row: Check while idle, Install once a descriptor is
        // accepted.
        touch(kFw, 11);
        EXPECT_TRUE(row_reads(kY[3], c.notice)) << c.source << " " << c.code;
        EXPECT_TRUE(row_reads(kY[4], "Check")) << "still idle";
        EXPECT_TRUE(requests().empty()) << c.code;
        if (!c.card) std::filesystem::rename(root.host("/card-out"), root.host("/mnt/sdcard"));
    }
}

// The code 777777 is not the unit's 123456. It names the two files on the card, while the
// descriptor inside says "su", which page 50 accepts, so the package can be installed all the
// same.
TEST_F(Upgrade_Pages, AnSdPackageIsCheckedThenInstalledAndTheUnitRestarts)
{
    set_source(4);
    set_param(ID_FWUPGRADE_FW_CODE, "777777");
    root.write(std::string(FW_SD_UPGRADE_DIR) + "/777777.txt", descriptor("su"));
    sd_package("777777");
    root.write(std::string(FW_DOWNLOAD_DIR_SD) + "/old.txt", "left over");
    root.write(std::string(FW_DOWNLOAD_DIR_NAND) + "/old.zip", "left over");
    open(kFw);
    EXPECT_TRUE(row_reads(kY[0], "Server", "SD card"));
    touch(kFw, 11);
    EXPECT_TRUE(row_reads(kY[2], "Code info", "New tunes")) << "\"su\" is taken on page 50";
    EXPECT_TRUE(row_reads(kY[3], "Code size", "12.3 MB"));
    EXPECT_TRUE(row_reads(kY[4], "Install"));

    ut::Stdout_Capture out;
    const int beeps6 = hw.count_beeps(6);
    touch(kFw, 11);
    EXPECT_EQ(root.read("/mnt/nand1-2/app.bin"), "new app");
    EXPECT_TRUE(row_reads(kY[3], "Install ok,waiting for reboot"));
    EXPECT_TRUE(row_empty(kY[4]));
    EXPECT_EQ(hw.count_beeps(6), beeps6 + 1);
    EXPECT_FALSE(root.exists(FW_DOWNLOAD_DIR_SD));
    EXPECT_FALSE(root.exists(FW_DOWNLOAD_DIR_NAND));
    const std::string text = out.text();
    EXPECT_NE(text.find("HardwareRestar: the MCU is asked for a global reset"), std::string::npos) << text;
    // If the installing line were missing, find() would give npos, the largest value, and this
    // would fail as well.
    EXPECT_LT(text.find("FwUprade_Installing:"), text.find("HardwareRestar")) << "restarted after the install";
    EXPECT_TRUE(requests().empty()) << "nothing downloaded";
}

TEST_F(Upgrade_Pages, AnUnsignedOrForeignSdPackageIsRefused)
{
    set_source(4);
    set_param(ID_FWUPGRADE_FW_CODE, kUnitCode);
    root.write(std::string(FW_SD_UPGRADE_DIR) + "/" + kUnitCode + ".txt", descriptor(kUnitCode));
    // The descriptor is accepted, so the page offers the install. That the package is unsigned
    // comes out when it is installed, and its file must not reach the unit.
    sd_package(kUnitCode, false);
    open(kFw);
    touch(kFw, 11);
    ASSERT_TRUE(row_reads(kY[4], "Install"));
    ut::Stdout_Capture out;
    const int beeps2 = hw.count_beeps(2);
    touch(kFw, 11);
    EXPECT_TRUE(row_reads(kY[3], "Install fail"));
    EXPECT_EQ(hw.count_beeps(2), beeps2 + 1);
    EXPECT_FALSE(root.exists("/mnt/nand1-2/app.bin"));
    EXPECT_EQ(out.text().find("HardwareRestar"), std::string::npos);
    EXPECT_EQ(current_page(), kFw) << "the page stays";

    // A descriptor of another device type: "Mismatched type".
    root.write(std::string(FW_SD_UPGRADE_DIR) + "/" + kUnitCode + ".txt", descriptor(kUnitCode, "V1.7", "KW999"));
    open(kFw);
    touch(kFw, 11);
    EXPECT_TRUE(row_reads(kY[3], "Mismatched type"));
    EXPECT_TRUE(row_reads(kY[4], "Check"));
}

TEST_F(Upgrade_Pages, TheServerRoadFollowsTheTasksInforms)
{
    set_source(0);
    set_param(ID_FWUPGRADE_OTHER_SER, "198.51.100.7");
    open(kFw);
    touch(kFw, 11);
    EXPECT_TRUE(row_reads(kY[3], "Cennecting"));
    auto r = requests();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].type, OTA_IFC_MSG_DOWNLOAD);
    // Kind 1 is the descriptor, kind 0 further down is the package. The folder asked for is the
    // one on the card, as the card is in.
    EXPECT_EQ(r[0].file_kind, 1u);
    EXPECT_STREQ(r[0].server, "198.51.100.7");
    EXPECT_STREQ(r[0].code, kUnitCode);
    EXPECT_STREQ(r[0].directory, FW_DOWNLOAD_DIR_SD);

    // The descriptor arrives: its size and name, then the end.
    root.write(std::string(FW_DOWNLOAD_DIR_SD) + "/" + kUnitCode + ".txt", descriptor(kUnitCode, "V1", "KW208-a1.2", 2500000));
    // The page looks for the descriptor under the name given here, in the folder it asked for, so
    // the file has to be there before inform 80 ends the download.
    started(200, std::string(kUnitCode) + ".txt");
    inform(80);
    EXPECT_TRUE(row_reads(kY[2], "Code info", "New tunes"));
    EXPECT_TRUE(row_reads(kY[3], "Code size", "2.5 MB"));
    ASSERT_TRUE(row_reads(kY[4], "Install"));

    touch(kFw, 11);
    r = requests();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].file_kind, 0u);
    EXPECT_TRUE(row_empty(kY[4]));
    started(2500000, std::string(kUnitCode) + ".zip");
    inform(79, word(1200000));
    EXPECT_TRUE(row_reads(kY[3], "Downloading", "2.5 MB(1.2 MB)"));

    // A failure: back to ready, with its notice.
    const int beeps2 = hw.count_beeps(2);
    // The failure undoes the download, not the check: the page keeps the accepted descriptor and
    // offers Install again.
    inform(78, word(static_cast<uint32_t>(-4)));
    EXPECT_TRUE(row_reads(kY[3], "Download Error"));
    EXPECT_TRUE(row_reads(kY[4], "Install"));
    EXPECT_EQ(hw.count_beeps(2), beeps2 + 1);

    // The server's name must be a plain one: "../x" ends the download, the task told to stop.
    touch(kFw, 11);
    // Drops the download request of this touch, so that the next look finds the cancel alone.
    requests();
    started(2500000, "../x");
    EXPECT_TRUE(row_reads(kY[3], "Download Error"));
    r = requests();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].type, OTA_IFC_MSG_CANCEL);
    ut::Stdout_Capture out;
    inform(80);  // a late end installs nothing
    EXPECT_EQ(out.text().find("FwUprade_Installing"), std::string::npos);
    EXPECT_TRUE(row_reads(kY[4], "Install"));
}

TEST_F(Upgrade_Pages, TheTasksErrorCodesAndADescriptorThatIsNotReadable)
{
    set_source(0);
    set_param(ID_FWUPGRADE_OTHER_SER, "198.51.100.7");
    struct Case {
        int32_t code;
        const char* notice;
    } cases[] = {{-1, "Connecting Error"}, {-2, "Connecting Error"}, {-3, "Have no file"}, {-4, "Download Error"}};
    // The page stays open through the cases, so a touch starts a new check only because the
    // failure before it brought the page back to idle.
    open(kFw);
    for (const Case& c : cases) {
        touch(kFw, 11);
        inform(78, word(static_cast<uint32_t>(c.code)));
        EXPECT_TRUE(row_reads(kY[3], c.notice)) << c.code;
        EXPECT_TRUE(row_reads(kY[4], "Check")) << "idle again";
    }
    touch(kFw, 11);
    started(10, "gone.txt");
    inform(80);
    EXPECT_TRUE(row_reads(kY[3], "Mismatched type")) << "a descriptor that cannot be read";
}

TEST_F(Upgrade_Pages, BackWhileDownloadingCancelsAndLeavesOnTheConfirmation)
{
    set_source(0);
    set_param(ID_FWUPGRADE_OTHER_SER, "198.51.100.7");
    open(kServer);  // a page below page 50 to go back to
    open(kFw);
    touch(kFw, 11);
    requests();
    touch(kFw, 200);
    EXPECT_TRUE(row_reads(kY[3], "Cancelling"));
    auto r = requests();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].type, OTA_IFC_MSG_CANCEL);
    EXPECT_EQ(current_page(), kFw) << "until the task confirms";
    // Gives the page something to remove: the folder is expected to go as the page leaves.
    root.write(std::string(FW_DOWNLOAD_DIR_SD) + "/part.zip", "x");
    // Inform 77 without a size and name is the task's word that it has stopped; with them it
    // announces a file.
    inform(77);
    EXPECT_EQ(current_page(), kServer);
    EXPECT_FALSE(root.exists(FW_DOWNLOAD_DIR_SD));
}

TEST_F(Upgrade_Pages, WithoutTheCardABigPackageHasNoRoom)
{
    std::filesystem::rename(root.host("/mnt/sdcard"), root.host("/card-out"));
    set_source(0);
    set_param(ID_FWUPGRADE_OTHER_SER, "198.51.100.7");
    // Free room is plentiful here, so what refuses the package is the NAND's limit of 10,000,000
    // bytes, passed by one.
    root.write(PLAT_NAND_FREE_FILE, "100000000\n");
    open(kFw);
    touch(kFw, 11);
    auto r = requests();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_STREQ(r[0].directory, FW_DOWNLOAD_DIR_NAND);
    root.write(std::string(FW_DOWNLOAD_DIR_NAND) + "/d.txt", descriptor(kUnitCode, "V2", "KW208-a1.2", 10000001));
    started(100, "d.txt");
    inform(80);
    ASSERT_TRUE(row_reads(kY[4], "Install"));
    // The room is looked at when the install is touched, not at the check, which is why Install
    // was offered.
    touch(kFw, 11);
    EXPECT_TRUE(row_reads(kY[3], "Please insert SD card"));
    EXPECT_TRUE(requests().empty());

    // Page 69: the same package, "Have no space".
    set_source(1);
    // Page 69 starts its check on opening, without a touch, and with the card out it asks the
    // server for the descriptor at once. Its button is item 10.
    open(kSw);
    r = requests();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_STREQ(r[0].server, "203.0.113.10") << "Wi-Fi is not connected: the fallback address";
    EXPECT_STREQ(r[0].directory, FW_DOWNLOAD_DIR_NAND);
    started(100, "d.txt");
    inform(80);
    ASSERT_TRUE(row_reads(kY[3], "Install"));
    touch(kSw, 10);
    EXPECT_TRUE(row_reads(kY[2], "Have no space"));
    EXPECT_TRUE(requests().empty());
}

// The card's descriptor is looked up under the unit's own code, and the code and version inside it
// decide. V1.6.10 is offered because 10 is above the 9 of the unit's V1.6.9.
TEST_F(Upgrade_Pages, Page69OffersOnlyANewerPackageOfTheUnitsCode)
{
    struct Case {
        std::string code, version;
        bool offered;
    } cases[] = {
        {kUnitCode, "V1.6.9", false},  // the unit's own version
        {kUnitCode, "", false},
        {kUnitCode, "V1.6.10", true},
        {"su", "V9", false},  // no "su" on page 69
        {"654321", "V9", false},
    };
    for (const Case& c : cases) {
        root.write(std::string(FW_SD_UPGRADE_DIR) + "/" + kUnitCode + ".txt", descriptor(c.code, c.version));
        open(kSw);
        if (c.offered) {
            EXPECT_TRUE(row_reads(kY[0], "Code info", "New tunes")) << c.version;
            EXPECT_TRUE(row_reads(kY[1], "S/W verion:", c.version));
            EXPECT_TRUE(row_reads(kY[2], "Code size", "12.3 MB"));
            EXPECT_TRUE(row_reads(kY[3], "Install"));
        } else {
            EXPECT_TRUE(row_reads(kY[0], "No updates available")) << c.code << " " << c.version;
            EXPECT_TRUE(row_empty(kY[3]));
        }
        EXPECT_TRUE(requests().empty()) << "the card's descriptor is enough";
    }
    // No descriptor on the card, the source the card: nothing to look for.
    std::filesystem::remove(root.host(std::string(FW_SD_UPGRADE_DIR) + "/" + kUnitCode + ".txt"));
    // With the card as source there is no server to turn to, so the page ends without a request;
    // with source 0 below it asks the server instead.
    set_source(4);
    open(kSw);
    EXPECT_TRUE(row_reads(kY[0], "No updates available"));
    EXPECT_TRUE(requests().empty());
    // The server has none (-3): "No updates available" too.
    set_source(0);
    set_param(ID_FWUPGRADE_OTHER_SER, "198.51.100.7");
    open(kSw);
    EXPECT_TRUE(row_reads(kY[0], "Cennecting"));
    EXPECT_EQ(requests().size(), 1u);
    inform(78, word(static_cast<uint32_t>(-3)));
    EXPECT_TRUE(row_reads(kY[0], "No updates available"));
}

}  // namespace
