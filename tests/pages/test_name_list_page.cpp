// The name list page (page 14) on the screen task in the test's process,
// over a name list file of seven entries and the parameter server: entries
// drawn as "[NN]name" and paged, a touched entry invited (read from the call
// server's queue, whose thread does not run here), and the rename through
// the text keypad, judged on the list's file.
#include "page_screen.h"

#include "pages/menu_pages.h"
#include "pages/records/name_list.h"
#include "base/hw/beep.h"
#include "base/store/io_param.h"
#include "base/store/io_server.h"
#include "base/store/qel_table.h"
#include "call/call_server.h"
#include "net/registry/device_register.h"
#include "net/udp/global_addr.h"
#include "net/registry/namelist.h"
#include "ui/text_codec.h"
#include "../base/io_files.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>

#include <cstring>
#include <mutex>

namespace {

using namespace page_test;

constexpr int kIntercom = 3, kNameList = 14, kLetters = 17, kKeypad = 19;
constexpr uint16_t kRowText = 0x5ACB;
const std::vector<std::string> kRows = {"Smith,07", "Brown,12", "Green,03", "White,21", "Black,05", "Stone,09",
                                        "Young,30"};

std::string table_text(const std::vector<std::string>& rows)
{
    std::string t = "[TABLE_KEY_NAME]\r\nkey=,NAME,ADDR\r\nmax=,40,40\r\n[TABLE_KEY_VALUE]\r\n";
    for (const std::string& r : rows) t += "value=," + r + "\r\n";
    return t;
}

int row_y(int r) { return 105 + 65 * r; }

struct Name_List_Page : Page_Screen {
    void SetUp() override
    {
        io_test::install_default(root);
        root.write(IO_DATA_TABLE_FILE, io_test::default_text());
        root.write(NAMELIST_FILE, table_text(kRows));
        Page_Screen::SetUp();
        ASSERT_TRUE(io_test::start_io_server());
        init_vdp_common_queue(&vdp_callserver_mesg_queue, 1000, nullptr, nullptr);
        // The parameter server's start loaded the list.
        std::lock_guard<std::mutex> g(nameListLock);
        ASSERT_NE(nameListTable, nullptr);
    }
    void TearDown() override
    {
        std::lock_guard<std::mutex> g(nameListLock);
        free_qel_table_file_buffer(nameListTable);
        nameListTable = nullptr;
    }
    void parameter(int index, uint8_t value)
    {
        on_screen([&] { ASSERT_EQ(API_Event_IoServer_InnerWrite_All(index, &value), 0); });
    }
    // Page 14 opened from the intercom page.
    void open()
    {
        on_screen([] {
            StartInitOneMenu(1, 0, 1);
            StartInitOneMenu(kIntercom, 0, 1);
            StartInitOneMenu(kNameList, 0, 1);
        });
    }
    void key(int code)
    {
        on_screen([code] {
            Menu_Win_Msg m{};
            m.msg_class = MSG_CLASS_KEY;
            m.state = INPUT_RELEASE;
            m.key = code;
            MENU_014_NameList_Process(&m);
        });
    }
    // The invites posted to the call server since the last look.
    std::vector<Call_Server_Msg> posted()
    {
        std::vector<Call_Server_Msg> out;
        uint8_t* p = nullptr;
        while (pop_vdp_common_queue(&vdp_callserver_mesg_queue, &p, 1) >= static_cast<int>(sizeof(Call_Server_Msg))) {
            Call_Server_Msg m;
            memcpy(&m, p, sizeof m);
            out.push_back(m);
            purge_vdp_common_queue(&vdp_callserver_mesg_queue);
        }
        return out;
    }
    // The row shows exactly the text as the unit draws it there.
    ::testing::AssertionResult row_reads(int r, const std::string& text)
    {
        const ut::Screen shown = screen();
        on_screen([&] {
            API_OsdStringClearExt(273, row_y(r), 527, 40);
            API_OsdStringDisplayExt(273, row_y(r), kRowText, text.c_str(), static_cast<int>(text.size()), 1, TEXT_UTF8,
                                    380);
        });
        const ut::Screen expected = screen();
        for (int y = row_y(r); y < row_y(r) + 40; y++)
            for (int x = 273; x < 700; x++)
                if (shown.pixel(x, y) != expected.pixel(x, y))
                    return ::testing::AssertionFailure() << "row " << r << " is not \"" << text << "\" at " << x << "," << y;
        return ::testing::AssertionSuccess();
    }
    void type(const std::vector<int>& codes)
    {
        for (int c : codes) touch(kLetters, c);
    }
};

TEST_F(Name_List_Page, EntriesReadNumberThenNameAndPageInFives)
{
    open();
    ASSERT_EQ(current_page(), kNameList);
    EXPECT_TRUE(screen().has_ink(273, 20, 300, 40, 0xFFFF)) << "the title";
    EXPECT_TRUE(row_reads(0, "[07]Smith"));
    EXPECT_TRUE(row_reads(4, "[05]Black"));
    touch(kNameList, 201);  // the second of two list pages
    EXPECT_TRUE(row_reads(1, "[30]Young"));
    const ut::Screen s = screen();
    for (int r = 2; r < 5; r++) EXPECT_FALSE(s.has_ink(273, row_y(r), 527, 40, kRowText)) << "row " << r << " cleared";
    touch(kNameList, 202);
    EXPECT_TRUE(row_reads(0, "[07]Smith"));
}

TEST_F(Name_List_Page, AnEmptyListShowsTheTitleAndReturns)
{
    {
        std::lock_guard<std::mutex> g(nameListLock);
        free_qel_table_file_buffer(nameListTable);
        nameListTable = nullptr;
    }
    open();
    EXPECT_EQ(current_page(), kIntercom);
}

TEST_F(Name_List_Page, ATouchOrOkInvitesTheRoomAndADisabledIntercomRefuses)
{
    open();
    touch(kNameList, 7);
    std::vector<Call_Server_Msg> m = posted();
    ASSERT_EQ(m.size(), 1u);
    EXPECT_EQ(m[0].type, CS_MSG_INVITE);
    EXPECT_EQ(m[0].call_type, CALL_TYPE_INTERCOM_OUT_BUS);
    EXPECT_EQ(m[0].source.number, 7);
    EXPECT_EQ(m[0].source.dev_class, 0);
    EXPECT_EQ(Global_Addr_Node(m[0].source), 0);

    // In edit mode OK still calls the entry under the cursor.
    touch(kNameList, 256);
    key(KEY_DOWN);
    key(KEY_OK);
    m = posted();
    ASSERT_EQ(m.size(), 1u);
    EXPECT_EQ(m[0].source.number, 12);
    EXPECT_EQ(current_page(), kNameList) << "no keypad";

    parameter(ID_166_IntercomEnable, 0);
    const int before = hw.count_beeps(BEEP_DI3);
    touch(kNameList, 206);
    touch(kNameList, 7);
    EXPECT_TRUE(posted().empty());
    EXPECT_EQ(hw.count_beeps(BEEP_DI3), before + 1);
}

TEST_F(Name_List_Page, AnIpSlaveInvitesThroughItsMasterAndWithoutOneRefuses)
{
    parameter(ID_164_MASTER_SLAVE_SET, 4);
    open();
    int before = hw.count_beeps(BEEP_DI3);
    touch(kNameList, 8);  // Brown, 12: no master registered
    EXPECT_TRUE(posted().empty());
    EXPECT_EQ(hw.count_beeps(BEEP_DI3), before + 1);

    root.write(SLAVE_REGISTER_TABLE_FILE, "[TABLE_KEY_NAME]\r\nkey=,MFG_SN,NODE_ID,TYPE,NAME,IP_ADDR\r\n"
                                          "max=,40,40,40,40,40\r\n[TABLE_KEY_VALUE]\r\n"
                                          "value=,000000000009,9,IndoorUnit,Master,198.18.0.9\r\n");
    on_screen([] { Device_Regsiter_Init(); });
    touch(kNameList, 8);
    const std::vector<Call_Server_Msg> m = posted();
    ASSERT_EQ(m.size(), 1u);
    EXPECT_EQ(m[0].call_type, CALL_TYPE_INTERCOM_OUT_IP);
    EXPECT_EQ(m[0].source.number, 12);
    EXPECT_EQ(Global_Addr_Node(m[0].source), 9);
    EXPECT_EQ(memcmp(m[0].source.ip, "\xC6\x12\x00\x09", 4), 0);
}

TEST_F(Name_List_Page, ARenameReplacesTheWholeFileAndANameThatWouldSplitTheRowIsRefused)
{
    open();
    touch(kNameList, 256);
    touch(kNameList, 7);
    ASSERT_EQ(current_page(), kKeypad);
    type({120, 117, 109, 126, 103, 112, 135});  // caps, "Jones", OK
    ASSERT_EQ(current_page(), kNameList);
    std::vector<std::string> rows = kRows;
    rows[0] = "Jones,07";
    EXPECT_EQ(root.read(NAMELIST_FILE), table_text(rows));
    EXPECT_FALSE(root.exists(std::string(NAMELIST_FILE) + ".bak"));
    EXPECT_TRUE(row_reads(0, "[07]Jones"));

    // "Jo,nes" would make the row "Jo,nes,07".
    int before = hw.count_beeps(BEEP_DI3);
    touch(kNameList, 7);
    type({120, 117, 109, 130, 126, 103, 112, 135});
    EXPECT_EQ(hw.count_beeps(BEEP_DI3), before + 1);
    EXPECT_EQ(root.read(NAMELIST_FILE), table_text(rows));

    // A save that cannot be made: the file and the list keep the old name.
    const std::string blocked = root.host(std::string(NAMELIST_FILE) + ".tmp");
    ASSERT_EQ(mkdir(blocked.c_str(), 0755), 0);
    root.write(std::string(NAMELIST_FILE) + ".tmp/keep", "x");
    before = hw.count_beeps(BEEP_DI3);
    touch(kNameList, 7);
    type({125, 135});  // "b" over the highlighted name
    EXPECT_EQ(hw.count_beeps(BEEP_DI3), before + 1);
    EXPECT_EQ(root.read(NAMELIST_FILE), table_text(rows));
    EXPECT_TRUE(row_reads(0, "[07]Jones"));
}

}  // namespace

namespace {

// A rename cut at the point before the new file's rename: the next start
// finds the old list whole under its own name, and nothing else beside it.
TEST(NameListRename, ASaveCutBeforeItsRenameLeavesTheOldFileForTheNextStart)
{
    ut::Temp_Root root;
    root.write(NAMELIST_FILE, table_text(kRows));
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        nameListTable = load_qel_table_file(NAMELIST_FILE);
        setenv("UNIT_FAULT_POINT", "write_atomic_before_rename", 1);
        ModifyOneNamelist("Jones", 7, 0);
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "cut at the point";
    EXPECT_EQ(root.read(NAMELIST_FILE), table_text(kRows));
    EXPECT_FALSE(root.exists(std::string(NAMELIST_FILE) + ".bak"));
    Qel_Table* next = load_qel_table_file(NAMELIST_FILE);
    ASSERT_NE(next, nullptr);
    EXPECT_EQ(next->record_count, 7);
    free_qel_table_file_buffer(next);
}

}  // namespace
