// The camera list in the test's process (the parameter table loaded for
// parameter 184): every change judged by the file's exact bytes, the values
// a row cannot hold refused with the file untouched, the file's mode, the
// list after a reload, a save cut by a power failure, and the loader's
// answers to rows and files from elsewhere.
#include "pages/monitor/ipc_list.h"
#include "pages/ipc/ipc_pages.h"

#include "../base/io_files.h"
#include "child_exit.h"
#include "stdout_capture.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <tuple>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const std::string kHeader =
    "[TABLE_KEY_NAME]\r\nkey=,IPC_NAME,USER_NAME,USER_PWD,CHANNEL,DEVICE_URL,IPC_ID\r\nmax=,40,40,40,1,100,40\r\n"
    "[TABLE_KEY_VALUE]\r\n";

std::string file_of(const std::vector<std::string>& rows)
{
    std::string t = kHeader;
    for (const std::string& r : rows) t += "value=," + r + "\r\n";
    return t;
}

Ipc_Camera_Record camera(const char* name, const char* password, uint32_t channel, const char* host, const char* id)
{
    Ipc_Camera_Record r{};
    snprintf(r.name, sizeof r.name, "%s", name);
    snprintf(r.user, sizeof r.user, "admin");
    snprintf(r.password, sizeof r.password, "%s", password);
    r.channel = channel;
    snprintf(r.device_url, sizeof r.device_url, "http://%s/onvif/device_service", host);
    snprintf(r.camera_id, sizeof r.camera_id, "%s", id);
    return r;
}

std::string row(const char* name, const char* password, int channel, const char* host, const char* id)
{
    return std::string(name) + ",admin," + password + "," + std::to_string(channel) + ",http://" + host +
           "/onvif/device_service," + id;
}

struct Ipc_List : ::testing::Test {
    ut::Temp_Root root;
    void SetUp() override { set_dhcp(1); }
    // Parameter 184 as the parameter table holds it, then the list loaded
    // again (the start's load).
    void set_dhcp(int value)
    {
        io_test::install_default(root);
        root.write(IO_DATA_TABLE_FILE,
                   io_test::with_value(io_test::default_text(), ID_184_IPC_DHCP_Enable, std::to_string(value)));
        ASSERT_EQ(load_io_data_table(), 0);
        ASSERT_EQ(IPC_MonRes_Table_Init(), 0);
    }
    std::string file() { return root.read(IPC_MONRES_TABLE_FILE); }
    unsigned mode()
    {
        struct stat st;
        return stat(root.host(IPC_MONRES_TABLE_FILE).c_str(), &st) == 0 ? st.st_mode & 0777 : 0;
    }
};

TEST_F(Ipc_List, EachChangeWritesTheWholeListAndValuesTheRowCannotHoldAreRefused)
{
    ut::Stdout_Capture out;
    EXPECT_EQ(file(), kHeader) << "a missing list made empty";
    EXPECT_EQ(mode(), 0600u);
    EXPECT_EQ(Get_IPC_MonRes_Num(), 0);

    const Ipc_Camera_Record porch = camera("Porch", "tivok", 1, "198.18.0.20", "uuid-porch"),
                            garage = camera("Garage", "s3cret!", 0, "198.18.0.21", "uuid-garage"),
                            side = camera("Side gate", "pw", 2, "198.18.0.22", "uuid-side");
    struct Step {
        const char* what;
        std::function<int()> change;
        int result;
        std::vector<std::string> rows;  // the file's rows after it
    };
    const std::string porch_row = row("Porch", "tivok", 1, "198.18.0.20", "uuid-porch"),
                      garage_row = row("Garage", "s3cret!", 0, "198.18.0.21", "uuid-garage"),
                      side_row = row("Side gate", "pw", 2, "198.18.0.22", "uuid-side");
    const std::vector<Step> steps = {
        {"add three", [&] { return Add_IPC_MonRes_Record(&porch) | Add_IPC_MonRes_Record(&garage) |
                                   Add_IPC_MonRes_Record(&side); },
         0, {porch_row, garage_row, side_row}},
        {"modify the second",
         [&] {
             Ipc_Camera_Record r = garage;
             snprintf(r.name, sizeof r.name, "Garage door");
             return Modify_IPC_MonRes_Record(1, &r);
         },
         0, {porch_row, row("Garage door", "s3cret!", 0, "198.18.0.21", "uuid-garage"), side_row}},
        {"delete the first", [&] { return Delete_IPC_MonRes_Record(0); }, 0,
         {row("Garage door", "s3cret!", 0, "198.18.0.21", "uuid-garage"), side_row}},
        {"DHCP matching: the same id at a new address replaces its row",
         [&] {
             const Ipc_Camera_Record moved = camera("Side gate", "pw", 2, "198.18.0.99", "uuid-side");
             return Add_Or_Modify_IPC_MonRes_Record(&moved);
         },
         0, {row("Garage door", "s3cret!", 0, "198.18.0.21", "uuid-garage"), row("Side gate", "pw", 2, "198.18.0.99", "uuid-side")}},
        {"past the end", [&] { return Modify_IPC_MonRes_Record(2, &porch) == -1 && Delete_IPC_MonRes_Record(-1) == -1 ? -1 : 0; },
         -1, {row("Garage door", "s3cret!", 0, "198.18.0.21", "uuid-garage"), row("Side gate", "pw", 2, "198.18.0.99", "uuid-side")}},
    };
    for (const Step& s : steps) {
        EXPECT_EQ(s.change(), s.result) << s.what;
        EXPECT_EQ(file(), file_of(s.rows)) << s.what;
        EXPECT_EQ(Get_IPC_MonRes_Num(), static_cast<int>(s.rows.size())) << s.what;
    }

    // Values the row cannot hold: -1, the file byte-identical.
    const std::string before = file();
    struct Bad {
        const char* what;
        Ipc_Camera_Record record;
    };
    std::vector<Bad> bad = {{"an empty password", camera("Gate", "", 1, "198.18.0.30", "uuid-gate")},
                            {"a comma in a name", camera("Gate, east", "pw", 1, "198.18.0.30", "uuid-gate")},
                            {"an \"=\" in an id", camera("Gate", "pw", 1, "198.18.0.30", "uuid=gate")},
                            {"a control character", camera("Gate\t1", "pw", 1, "198.18.0.30", "uuid-gate")},
                            {"a blank at the end", camera("Gate ", "pw", 1, "198.18.0.30", "uuid-gate")},
                            {"the table's end mark", camera("[TABLE_END]", "pw", 1, "198.18.0.30", "uuid-gate")},
                            {"a channel of two digits", camera("Gate", "pw", 10, "198.18.0.30", "uuid-gate")},
                            {"a name over its column", camera("Gate", "pw", 1, "198.18.0.30", "uuid-gate")}};
    memset(bad.back().record.name, 'n', 40);  // 40 bytes fit; the 41st does not
    bad.back().record.name[40] = 'n';
    for (const Bad& b : bad) {
        EXPECT_EQ(Add_IPC_MonRes_Record(&b.record), -1) << b.what;
        EXPECT_EQ(Add_Or_Modify_IPC_MonRes_Record(&b.record), -1) << b.what;
        EXPECT_EQ(Modify_IPC_MonRes_Record(0, &b.record), -1) << b.what;
    }
    EXPECT_EQ(file(), before);
    EXPECT_NE(out.text().find("camera list: the USER_PWD of camera \"Gate\" is empty: refused"), std::string::npos)
        << out.text();
    EXPECT_NE(out.text().find("camera list: the IPC_NAME \"Gate, east\" holds \",\": refused"), std::string::npos);
    for (const char* secret : {"s3cret!", "tivok"}) EXPECT_EQ(out.text().find(secret), std::string::npos) << secret;

    // Matching by URL (DHCP off), after a reload: the same id at another
    // address is another camera, appended; the same URL replaces.
    ASSERT_NO_FATAL_FAILURE(set_dhcp(0));
    EXPECT_EQ(ipcDhcpEnable.load(), 0);
    EXPECT_EQ(file(), before) << "a reload leaves the file as it was";
    Ipc_Camera_Record r{};
    ASSERT_EQ(Get_IPC_MonRes_Record(0, &r), 0);
    EXPECT_STREQ(r.name, "Garage door");
    EXPECT_STREQ(r.user, "admin");
    EXPECT_STREQ(r.password, "s3cret!");
    EXPECT_EQ(r.channel, 0u);
    EXPECT_STREQ(r.device_url, "http://198.18.0.21/onvif/device_service");
    EXPECT_STREQ(r.camera_id, "uuid-garage");
    EXPECT_EQ(Get_IPC_MonRes_Record(2, &r), -1);
    const Ipc_Camera_Record back = camera("Side gate", "pw", 1, "198.18.0.22", "uuid-side");
    EXPECT_EQ(Add_Or_Modify_IPC_MonRes_Record(&back), 0);
    const Ipc_Camera_Record renamed = camera("Garage", "s3cret!", 0, "198.18.0.21", "uuid-other");
    EXPECT_EQ(Add_Or_Modify_IPC_MonRes_Record(&renamed), 0);
    EXPECT_EQ(file(), file_of({row("Garage", "s3cret!", 0, "198.18.0.21", "uuid-other"),
                               row("Side gate", "pw", 2, "198.18.0.99", "uuid-side"),
                               row("Side gate", "pw", 1, "198.18.0.22", "uuid-side")}));

    // The ONVIF client's move: the URL alone; one it cannot hold refused.
    EXPECT_EQ(IPC_MonRes_Move_Camera(1, "http://198.18.0.23/onvif/device_service"), 0);
    EXPECT_EQ(IPC_MonRes_Move_Camera(1, "http://198.18.0.24/onvif/device_service,x"), -1);
    char name[100], url[250];
    ASSERT_EQ(IPC_MonRes_Get_Camera(1, name, sizeof name, url, sizeof url), 0);
    EXPECT_STREQ(name, "Side gate");
    EXPECT_STREQ(url, "http://198.18.0.23/onvif/device_service");
    EXPECT_EQ(IPC_MonRes_Get_Camera(3, name, sizeof name, url, sizeof url), -1);
    EXPECT_STREQ(name, "");

    EXPECT_EQ(Clear_IPC_MonRes_Record(), 0);
    EXPECT_EQ(file(), kHeader);
    EXPECT_EQ(Get_IPC_MonRes_Num(), 0);
    EXPECT_EQ(mode(), 0600u);

    // A new camera's login: the installed setting, else the factory values.
    for (const auto& [setting, user, password] :
         std::vector<std::tuple<std::string, std::string, std::string>>{
             {"", "admin", "tivok"}, {"user=installer\npassword=Kw-208\n", "installer", "Kw-208"}}) {
        if (!setting.empty()) root.write("/mnt/nand1-2/onvif_default_user.cfg", setting);
        ASSERT_EQ(IPC_Camera_Defaults(&r), 0);
        EXPECT_EQ(r.user, user);
        EXPECT_EQ(r.password, password);
        EXPECT_EQ(r.channel, 1u);
        EXPECT_STREQ(r.name, "");
    }
}

// A save cut by a power failure between its temporary file and the rename:
// the list's file is the old one whole.
TEST_F(Ipc_List, ASaveCutShortLeavesTheOldList)
{
    const Ipc_Camera_Record porch = camera("Porch", "tivok", 1, "198.18.0.20", "uuid-porch");
    ASSERT_EQ(Add_IPC_MonRes_Record(&porch), 0);
    const std::string before = file();
    fflush(stdout);
    const pid_t pid = fork();
    if (pid == 0) {
        setenv("UNIT_FAULT_POINT", (std::string("write_atomic_before_rename@") + IPC_MONRES_TABLE_FILE).c_str(), 1);
        const Ipc_Camera_Record gate = camera("Gate", "pw", 1, "198.18.0.30", "uuid-gate");
        Add_IPC_MonRes_Record(&gate);
        _exit(3);
    }
    ASSERT_EQ(ut::wait_child_exit(pid), 128 + SIGKILL);
    EXPECT_EQ(file(), before);
    ASSERT_EQ(IPC_MonRes_Table_Init(), 0);
    EXPECT_EQ(Get_IPC_MonRes_Num(), 1);
}

// Files from elsewhere: rows that cannot be cameras are left out with a
// line (the file kept until the next change); a file that holds no camera
// list is kept beside as ".bad" and an empty list takes its place; a file
// open to others is put to 0600.
TEST_F(Ipc_List, TheLoaderLeavesOutRowsThatCannotBeCamerasAndKeepsAFileItCannotRead)
{
    struct Case {
        const char* what;
        std::string text;
        int cameras;
        std::string said;
        bool kept_bad;
    };
    const std::string porch_row = row("Porch", "tivok", 1, "198.18.0.20", "uuid-porch");
    const std::vector<Case> cases = {
        {"a row with a field missing", file_of({"Gate,admin,,1,http://198.18.0.30/onvif/device_service,uuid-gate", porch_row}), 1,
         "camera list: row 1 left out: a field is missing", false},
        {"a channel that is not a digit", file_of({porch_row, "Gate,admin,pw,x,http://198.18.0.30/onvif/device_service,g"}), 1,
         "camera list: row 2 left out: its CHANNEL is not a digit", false},
        {"another table", "[TABLE_KEY_NAME]\r\nkey=,NAME,ROOM\r\nmax=,8,4\r\n[TABLE_KEY_VALUE]\r\nvalue=,Hall,12\r\n", 0,
         "does not hold a camera list: kept as /mnt/nand1-2/IPC_MonRes_table.csv.bad, an empty list in its place", true},
        {"no table at all", "garbage\n", 0, "does not hold a camera list: kept as", true},
    };
    for (const Case& c : cases) {
        unlink(root.host(std::string(IPC_MONRES_TABLE_FILE) + ".bad").c_str());
        root.write(IPC_MONRES_TABLE_FILE, c.text);
        chmod(root.host(IPC_MONRES_TABLE_FILE).c_str(), 0644);
        ut::Stdout_Capture out;
        EXPECT_EQ(IPC_MonRes_Table_Init(), 0) << c.what;
        EXPECT_EQ(Get_IPC_MonRes_Num(), c.cameras) << c.what;
        EXPECT_NE(out.text().find(c.said), std::string::npos) << c.what << ": " << out.text();
        EXPECT_EQ(mode(), 0600u) << c.what;
        if (c.kept_bad) {
            EXPECT_EQ(root.read(std::string(IPC_MONRES_TABLE_FILE) + ".bad"), c.text) << c.what;
            EXPECT_EQ(file(), kHeader) << c.what;
        } else {
            EXPECT_EQ(file(), c.text) << c.what << ": the file stays until the next change";
        }
    }
    // A link in the list's place is never followed.
    const std::string elsewhere = root.host("/tmp/elsewhere.csv");
    root.write("/tmp/elsewhere.csv", file_of({porch_row}));
    unlink(root.host(IPC_MONRES_TABLE_FILE).c_str());
    ASSERT_EQ(symlink(elsewhere.c_str(), root.host(IPC_MONRES_TABLE_FILE).c_str()), 0);
    ut::Stdout_Capture out;
    EXPECT_EQ(IPC_MonRes_Table_Init(), 0);
    EXPECT_EQ(Get_IPC_MonRes_Num(), 0);
    EXPECT_NE(out.text().find("is a link: kept as"), std::string::npos) << out.text();
    EXPECT_EQ(root.read("/tmp/elsewhere.csv"), file_of({porch_row})) << "what it pointed to left alone";
    EXPECT_EQ(file(), kHeader);
}

// What a camera announces is cut to what the pages and the list hold: at most
// so many characters and bytes, never inside a UTF-8 sequence, no blanks at
// its ends.
TEST(Ipc_Announced, NamesAreCutAtWholeCharactersWithinTheirRoom)
{
    const struct {
        const char* text;
        int chars;
        size_t size;
        const char* want;
    } cases[] = {
        {"Porch", 20, 41, "Porch"},
        {"A camera name of 27 letters", 20, 41, "A camera name of 27"},  // its end's blank dropped
        {"  Gate ", 20, 41, "Gate"},
        {"\xC3\xBC\xC3\xBC\xC3\xBC", 2, 41, "\xC3\xBC\xC3\xBC"},        // two of three characters
        {"ab\xE2\x82\xAC", 20, 5, "ab"},                              // the euro sign needs 3 of 2 bytes left
        {"ab\xE2\x82\xAC", 20, 6, "ab\xE2\x82\xAC"},
        {"\x80\x80x", 1, 41, "\x80\x80"},                             // stray continuation bytes go with their lead
        {"", 20, 41, ""},
        {"abc", 0, 41, ""},
    };
    for (const auto& c : cases) {
        char out[64];
        memset(out, 'Z', sizeof out);
        IPC_Cut_Text(c.text, c.chars, out, c.size);
        EXPECT_STREQ(out, c.want) << c.text;
        EXPECT_LT(strlen(out), c.size);
    }
}

}  // namespace
