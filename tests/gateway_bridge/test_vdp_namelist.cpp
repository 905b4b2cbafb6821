// Task 108: call target names resolved through data.dat and ip.dat, asked
// for by another task with an inner request.
#include "gateway_bridge/vdp_namelist_manange.h"
#include "gateway_bridge/vdp_namelist_manange_process.h"

#include "stdout_capture.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

constexpr int kRequester = BRIDGE_TASK_CALL_SURVEY;

// The requester: task 106's record with an inner ring served by the test's thread.
struct Namelist : ::testing::Test {
    ut::Temp_Root root;
    Bridge_Queue reply_ring;

    void SetUp() override
    {
        ASSERT_EQ(init_vdp_common_queue(&reply_ring, nullptr, nullptr, &task_call_survey), 0);
        ASSERT_EQ(vdp_task_setup(&task_call_survey, kRequester, &reply_ring, nullptr, nullptr, "test"), 0);
        ASSERT_EQ(init_vdp_namelist_manage_task(), 0);
    }
    void TearDown() override { exit_vdp_namelist_manage_task(); }
    // The answer to name: the dotted address ("0.0.0.0": not resolved) and the device id.
    std::pair<std::string, int> ask(const std::string& name)
    {
        uint32_t ip = 0xdeadbeef;
        uint8_t device = 0xee;
        EXPECT_EQ(API_inner_Get_ip_devid_from_name_Request(kRequester, name.c_str(), &ip, &device), 1);
        struct in_addr a;
        a.s_addr = ip;
        return {inet_ntoa(a), device};
    }
};

TEST_F(Namelist, NamesResolveThroughTheTwoLists)
{
    const struct {
        const char* data;
        const char* ip;
        const char* name;
        const char* address;
        int device;
    } cases[] = {
        {"[Door1][101][8][2][5]\n", "[8][10.0.0.9]\n", "101", "10.0.0.9", 5},
        // Blanks around the brackets, no final line end, an entry line of 15.
        {" [Door1] [101] [15] [0] [7]", " [15] [10.0.0.10] ", "101", "10.0.0.10", 7},
        // L outside 8..15: not an entry of the label search.
        {"[Door1][101][3][2][5]\n", "[3][10.0.0.9]\n", "101", "0.0.0.0", 0},
        // A label stands for the names that begin with it; the first line wins.
        {"[DoorA][10][9][1][4]\n[Door1][101][8][2][5]\n", "[8][10.0.0.8]\n[9][10.0.0.9]\n", "101", "10.0.0.9", 4},
        {"[Door1][101][8][2][5]\n", "[8][10.0.0.9]\n", "10", "0.0.0.0", 0},
        // An entry without its address line is not resolved.
        {"[Door1][101][8][2][5]\n", "[9][10.0.0.9]\n", "101", "0.0.0.0", 0},
        // Too few fields, and fields beyond their widths (name 8, label 20,
        // address 20): those lines are skipped, the good ones after them taken.
        {"[Door1][101][8]\n[Door12345][101][8][2][6]\n[Door1][101][8][2][5]\n",
         "[8][10.0.0.9.0.0.0.0.0.0.0]\n[8][10.0.0.9]\n", "101", "10.0.0.9", 5},
        {"[Door1][101012345678901234567][8][2][6]\n[Door1][1010][8][2][5]\n", "[8][10.0.0.9]\n",
         "101012345678901234567", "10.0.0.9", 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.data) + " / " + c.ip + " / " + c.name);
        root.write(NAMELIST_DATA_FILE, c.data);
        root.write(NAMELIST_IP_FILE, c.ip);
        auto got = ask(c.name);
        EXPECT_EQ(got.first, c.address);
        EXPECT_EQ(got.second, c.device);
    }
}

TEST_F(Namelist, OverlongFieldsAndMissingFilesAreSaid)
{
    ut::Stdout_Capture out;
    root.write(NAMELIST_DATA_FILE, "[Door123456][101][8][2][5]\n");
    root.write(NAMELIST_IP_FILE, "[8][10.0.0.9]\n");
    EXPECT_EQ(ask("101").first, "0.0.0.0");
    EXPECT_NE(out.text().find("data.dat line 1: a field or the line is too long: skipped"), std::string::npos);

    root.write(NAMELIST_DATA_FILE, "[Door1][101][8][2][5]\n");
    unlink(root.host(NAMELIST_IP_FILE).c_str());
    EXPECT_EQ(ask("101"), std::make_pair(std::string("0.0.0.0"), 0));
    EXPECT_NE(out.text().find("GetNamelistInfo error:No such file or directory"), std::string::npos);
    unlink(root.host(NAMELIST_DATA_FILE).c_str());
    EXPECT_EQ(ask("101"), std::make_pair(std::string("0.0.0.0"), 0));
    EXPECT_NE(out.text().find("NamelistEntryAddOrModify error:No such file or directory"), std::string::npos);
}

TEST_F(Namelist, ARequestIsAnsweredWithinItsWaitAndARequesterMustBeATask)
{
    root.write(NAMELIST_DATA_FILE, "[Door1][101][8][2][5]\n");
    root.write(NAMELIST_IP_FILE, "[8][10.0.0.9]\n");
    uint32_t ip = 0;
    uint8_t device = 0;
    // Answered on the first try: task 108 served one request.
    ut::Stdout_Capture out;
    EXPECT_EQ(API_inner_Get_ip_devid_from_name_Request(kRequester, "101", &ip, &device), 1);
    EXPECT_EQ(device, 5);
    EXPECT_EQ(out.count("API_inner_Get_ip_devid_from_name_Reply starting1"), 1u);
    EXPECT_EQ(API_inner_Get_ip_devid_from_name_Request(104, "101", &ip, &device), 0);
    // The reply goes back on the requester's inner ring, names its source,
    // and an unknown command gets none.
    uint8_t m[BRIDGE_NAMELIST_MSG_SIZE] = {BRIDGE_TASK_NAMELIST, kRequester, 2};
    vdp_task_push(&task_namelist_manange, &vdp_namelist_manange_inner_queue, m, sizeof m);
    uint8_t reply[BRIDGE_MSG_MAX];
    int got = sizeof reply;
    EXPECT_EQ(WaitForBusinessACK(&reply_ring, 2, reply, &got, 1000), -1);
}

// The list's upkeep and its other searches, on the files alone.
struct Namelist_Files : ::testing::Test {
    ut::Temp_Root root;
    // Lines 1..5: classes 6, 4, 2, 1, and a line that is no entry.
    const std::string list = "[Door1][101][8][2][5]\n[Door2][20][9][0][6]\n[Inner][30][3][1][7]\n"
                             "[Other][40][0][0][8]\n# no entry\n";
    static Namelist_Entry entry(const char* name, const char* label, int L, int K, int D, int line = 0)
    {
        Namelist_Entry e;
        snprintf(e.name, sizeof e.name, "%s", name);
        snprintf(e.label, sizeof e.label, "%s", label);
        e.L = static_cast<uint8_t>(L);
        e.K = static_cast<uint8_t>(K);
        e.D = static_cast<uint8_t>(D);
        e.line = line;
        return e;
    }
};

TEST_F(Namelist_Files, EntriesAreFoundByDeviceIdNameAndLabelWithinTheirType)
{
    root.write(NAMELIST_DATA_FILE, list);
    const struct {
        int type, key;
        int D;
        const char* name;
        int line;  // 0: not found
    } cases[] = {
        {0, 3, 8, nullptr, 4},      // type 0: D equal, class 1 only
        {0, 3, 5, nullptr, 0},      // Door1 has class 6
        {1, 3, 7, nullptr, 3},      // D + 32 K = 7 + 32
        {1, 3, 5, nullptr, 0},      // Door1: 5 + 64 is not 5 + 32
        {2, 3, 5, nullptr, 1},      // D + 32 L: 5 + 256 = 5 + 256
        {2, 3, 38, nullptr, 2},     // 6 + 288 = 38 + 256
        {2, 3, 6, nullptr, 0},
        {3, 3, 8, nullptr, 0},      // any class, type 3 compares nothing
        {3, 4, 0, "Door2x", 2},     // the file's name a prefix of the asked one
        {1, 4, 0, "Door2", 0},      // Door2 is class 4, not 2
        {3, 4, 0, "Door", 0},
        {2, 5, 0, "205", 2},        // the label search of the lookup
        {3, 5, 0, "40", 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "type " << c.type << " key " << c.key << " D " << c.D);
        Namelist_Entry e = entry("", "", 0, 0, c.D);
        const int found = NamelistFindEntry(c.type, &e, c.key, c.name);
        EXPECT_EQ(found, c.line != 0 ? 1 : 0);
        if (found == 1) {
            EXPECT_EQ(e.line, c.line);
            EXPECT_EQ(e.type, c.type);
        }
    }
    // Without a text the entry's own name or label is the one asked for.
    Namelist_Entry e = entry("Inner", "", 0, 0, 0);
    ASSERT_EQ(NamelistFindEntry(1, &e, 4), 1);
    EXPECT_EQ(e.D, 7);
}

TEST_F(Namelist_Files, EntriesAreListedAndCountedByType)
{
    root.write(NAMELIST_DATA_FILE, list);
    const struct {
        int type;
        int count;
    } counts[] = {{0, 1}, {1, 2}, {2, 2}, {3, 4}};
    for (const auto& c : counts) {
        int n = -1;
        EXPECT_EQ(GetNamelistInfo(&n, c.type), 0);
        EXPECT_EQ(n, c.count) << "type " << c.type;
    }
    // From line 2 on, at most 2 of any class: lines 2 and 3.
    Namelist_Entry got[4];
    ASSERT_EQ(GetNamelistEntry(3, 2, 4, got), 2);
    EXPECT_STREQ(got[0].name, "Door2");
    EXPECT_EQ(got[0].line, 2);
    EXPECT_EQ(got[1].line, 3);
    // Type 1 from line 1, room for 4: the two of class 2, in line order.
    ASSERT_EQ(GetNamelistEntry(1, 1, 5, got), 2);
    EXPECT_STREQ(got[0].name, "Door1");
    EXPECT_STREQ(got[1].name, "Inner");
    EXPECT_EQ(GetNamelistEntry(3, 5, 9, got), 0);

    unlink(root.host(NAMELIST_DATA_FILE).c_str());
    int n = 7;
    EXPECT_EQ(GetNamelistInfo(&n, 3), -1);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(GetNamelistEntry(3, 1, 4, got), -1);
}

TEST_F(Namelist_Files, EntriesAreAddedChangedDroppedAndRewrittenThroughTheTemporary)
{
    // Adding to a list not there yet makes it.
    Namelist_Entry a = entry("Door1", "101", 8, 2, 5);
    EXPECT_EQ(NamelistEntryAddOrModify(&a, 0), 1);
    EXPECT_EQ(root.read(NAMELIST_DATA_FILE), "[Door1][101][8][2][5]\n");

    root.write(NAMELIST_DATA_FILE, list);
    Namelist_Entry b = entry("Gate_9", "9-1", 12, 0, 44);
    EXPECT_EQ(NamelistEntryAddOrModify(&b, 0), 6);
    // A change in place; a change of a line that is no entry appends.
    Namelist_Entry c = entry("Door2", "21", 10, 1, 6, 2);
    EXPECT_EQ(NamelistEntryAddOrModify(&c, 1), 2);
    Namelist_Entry d = entry("Late", "50", 1, 1, 1, 5);
    EXPECT_EQ(NamelistEntryAddOrModify(&d, 1), 7);
    EXPECT_EQ(root.read(NAMELIST_DATA_FILE),
              "[Door1][101][8][2][5]\n[Door2][21][10][1][6]\n[Inner][30][3][1][7]\n[Other][40][0][0][8]\n"
              "# no entry\n[Gate_9][9-1][12][0][44]\n[Late][50][1][1][1]\n");
    // The new entries are found as the lookup finds them.
    uint32_t ip = 0;
    uint8_t device = 0;
    root.write(NAMELIST_IP_FILE, "[12][10.0.0.12]\n");
    EXPECT_EQ(Get_ip_devid_from_name("9-1", &ip, &device), 1);
    EXPECT_EQ(device, 44);

    // Dropping: only an entry's line; the others stay as they are.
    const int line3 = 3, line4 = 4, line99 = 99;
    EXPECT_EQ(NamelistEntryDel(&line3), 0);
    EXPECT_EQ(NamelistEntryDel(&line4), -1);  // now "# no entry"
    EXPECT_EQ(NamelistEntryDel(&line99), -1);
    EXPECT_EQ(root.read(NAMELIST_DATA_FILE),
              "[Door1][101][8][2][5]\n[Door2][21][10][1][6]\n[Other][40][0][0][8]\n# no entry\n"
              "[Gate_9][9-1][12][0][44]\n[Late][50][1][1][1]\n");

    // The writer's form: blanks gone, the line that is no entry dropped.
    root.write(NAMELIST_DATA_FILE, " [Door1] [101] [8] [2] [5] \r\nrubbish\n[A][1][9][0][3]");
    EXPECT_EQ(GenerateNamelistInfo(), 2);
    EXPECT_EQ(root.read(NAMELIST_DATA_FILE), "[Door1][101][8][2][5]\n[A][1][9][0][3]\n");
    EXPECT_FALSE(root.exists(NAMELIST_TEMP_FILE));

    EXPECT_EQ(NamelistEntryClear(), 0);
    EXPECT_EQ(root.read(NAMELIST_DATA_FILE), "");
}

TEST_F(Namelist_Files, ARewriteThatFailsOrAMalformedEntryLeavesTheListAsItWas)
{
    root.write(NAMELIST_DATA_FILE, list);
    ut::Stdout_Capture out;
    // Entries a reader would not take back are refused.
    Namelist_Entry unended = entry("Door1", "1", 8, 0, 1);
    memset(unended.name, 'A', sizeof unended.name);  // nine characters, no end: beyond the width
    for (const Namelist_Entry& bad : {entry("", "1", 8, 0, 1), unended, entry("Door1", "a b", 8, 0, 1),
                                      entry("Door1", "x]", 8, 0, 1)}) {
        EXPECT_EQ(NamelistEntryAddOrModify(&bad, 0), -1) << bad.name << " / " << bad.label;
    }
    // The temporary cannot be made (a folder stands there): every rewrite
    // fails, says so, and the list stays.
    ASSERT_EQ(mkdir(root.host(NAMELIST_TEMP_FILE).c_str(), 0755), 0);
    const int line1 = 1;
    Namelist_Entry a = entry("Door9", "9", 8, 0, 1);
    EXPECT_EQ(NamelistEntryAddOrModify(&a, 0), -1);
    EXPECT_EQ(NamelistEntryDel(&line1), -1);
    EXPECT_EQ(GenerateNamelistInfo(), -1);
    EXPECT_EQ(NamelistEntryClear(), -1);
    EXPECT_EQ(root.read(NAMELIST_DATA_FILE), list);
    for (const char* what : {"NamelistEntryAddOrModify error:", "NamelistEntryDel error:", "GenerateNamelistInfo error:",
                             "NamelistEntryClear error:"})
        EXPECT_NE(out.text().find(what), std::string::npos) << what;
    // Without the list: nothing to drop or rewrite.
    rmdir(root.host(NAMELIST_TEMP_FILE).c_str());
    unlink(root.host(NAMELIST_DATA_FILE).c_str());
    EXPECT_EQ(NamelistEntryDel(&line1), -1);
    EXPECT_EQ(GenerateNamelistInfo(), -1);
    EXPECT_FALSE(root.exists(NAMELIST_DATA_FILE));
}

}  // namespace
