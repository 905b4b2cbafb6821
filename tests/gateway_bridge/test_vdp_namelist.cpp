// Task 108: call target names resolved through data.dat and ip.dat, asked
// for by another task with an inner request.
#include "gateway_bridge/vdp_namelist_manange.h"
#include "gateway_bridge/vdp_namelist_manange_process.h"

#include "stdout_capture.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <string>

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

}  // namespace
