// The IP device directory in this process, on fixture maps: conversions,
// working lists, video resources and the parameter server's table query.
#include "base/store/qel_table.h"
#include "dir_fixtures.h"
#include "net/udp/global_addr.h"
#include "net/registry/ip_directory.h"
#include "net/resource/rs_registry.h"
#include "net_test_util.h"
#include "test_support.h"
#include "child_exit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;
using dir_test::device_map;
using dir_test::ip_map;

const std::vector<std::string> kIpRows = {
    "5,Gateway_IPG,1,10.1.2.3,WQ_32,Hall Gateway,1",
    "7,GuardUnit,0,198.18.0.1,NOEXTEND,Own Guard,G1",  // this unit's own address
    "8,GuardUnit,0,10.1.2.8,NOEXTEND,Guard Two,G2",
    "9,PCStation,0,10.1.2.9,AT_SYS,Office,P",
    "11,EntryUnit_IPG,0,10.1.2.11,WQ_128,Door Module,D",
    "12,Gateway_IPG,1,10.1.2.12,WQ_32,Block B,1",
};
const std::vector<std::string> kDeviceRows = {
    "5,288,101,Flat 101,0",   // class 9: indoor
    "5,320,900,Front Door,0", // class 10: door
    "5,64,102,Flat 102,1",    // virtual: not indoor
    "8,32,201,Guard Desk,0",  // behind a guard unit: not indoor
    "12,33,101,Flat B101,0",  // another gateway's 101
};

// Section of the printed lists that starts with title, up to the next title.
std::string list_of(const std::string& out, const std::string& title)
{
    size_t a = out.find("ip directory: " + title);
    if (a == std::string::npos) return "<none>";
    size_t b = out.find("ip directory: ", a + 1);
    return out.substr(a, b == std::string::npos ? std::string::npos : b - a);
}

void install(const std::vector<std::string>& ip, const std::vector<std::string>& dev)
{
    IpTable_Install(load_qel_table_text(ip_map(ip)), load_qel_table_text(device_map(dev)));
}

TEST(IpDirectory, ConversionsAndListsAgainstTheUnitsOwnNetwork)
{
    UT_REQUIRE_NETNS();
    ut::Temp_Root root;
    ut::Netns_Group net(1);
    ASSERT_TRUE(net.ok()) << net.error();
    ASSERT_TRUE(net.enter(1));

    // No IP map: the own /24 with the node id as the last octet, and back.
    free_ip_device_table();
    EXPECT_EQ(GatewayId_Trs2_IpAddr(23), nt::ip("198.18.0.23"));
    EXPECT_EQ(IpAddr_Trs2_GatewayId(nt::ip("198.18.0.23")), 23);
    EXPECT_EQ(GetIpFromTableByNodeId(23), 0u);

    ut::Stdout_Capture out;
    install(kIpRows, kDeviceRows);
    const std::string text = out.text();
    // The map's rows win; others still fall back.
    EXPECT_EQ(GatewayId_Trs2_IpAddr(5), nt::ip("10.1.2.3"));
    EXPECT_EQ(IpAddr_Trs2_GatewayId(nt::ip("10.1.2.3")), 5);
    EXPECT_EQ(GetIpFromTableByNodeId(9), nt::ip("10.1.2.9"));
    EXPECT_EQ(GatewayId_Trs2_IpAddr(23), nt::ip("198.18.0.23"));
    EXPECT_EQ(IpAddr_Trs2_GatewayId(nt::ip("10.9.9.77")), 77);
    EXPECT_EQ(Judge_DevIsGs(8), 1);
    EXPECT_EQ(Judge_DevIsGs(9), 0);
    EXPECT_EQ(Judge_DevIsGs(99), 0);

    // Guards then PC stations, the guard at this unit's own address left out.
    const std::string guards = list_of(text, "guard and PC list");
    EXPECT_NE(guards.find("guard and PC list, 2 rows"), std::string::npos) << guards;
    EXPECT_EQ(guards.find("Own Guard"), std::string::npos) << guards;
    EXPECT_LT(guards.find("Guard Two"), guards.find("Office")) << guards;
    EXPECT_NE(list_of(text, "door-station module list").find("1 rows\n  node 11 EntryUnit_IPG 10.1.2.11"),
              std::string::npos);
    // ADDR 288 (class 9) is an indoor unit, 320 (class 10) a door station;
    // virtual rows and rows behind a guard unit are no indoor units.
    const std::string indoor = list_of(text, "indoor list");
    EXPECT_NE(indoor.find("indoor list, 2 rows"), std::string::npos) << indoor;
    EXPECT_NE(indoor.find("addr 288 input \"101\" \"Flat 101\""), std::string::npos) << indoor;
    EXPECT_NE(indoor.find("node 12 addr 33"), std::string::npos) << indoor;
    const std::string door = list_of(text, "door list");
    EXPECT_NE(door.find("door list, 1 rows\n  node 5 addr 320 input \"900\" \"Front Door\""), std::string::npos)
        << door;
    free_ip_device_table();
    EXPECT_EQ(GetIpFromTableByNodeId(5), 0u);
}

TEST(IpDirectory, RowsReadIntoRecordsWithTheirWidths)
{
    Qel_Table* t = load_qel_table_text(ip_map({"300,EntryUnit,17,10.0.0.1,Odd,A name of thirty characters!!,ABCDEFGH"}));
    ASSERT_NE(t, nullptr);
    Ip_Map_Record r;
    ASSERT_EQ(get_ip_table_record_items(t, 0, &r), 0);
    EXPECT_EQ(r.node_id, 300);
    EXPECT_EQ(r.type, IP_DEV_ENTRY_UNIT);
    EXPECT_EQ(r.property, 17);
    EXPECT_EQ(r.ip, nt::ip("10.0.0.1"));
    EXPECT_EQ(r.extend_mode, IP_EXT_OTHER);
    EXPECT_STREQ(r.name, "A name of thirty cha");
    EXPECT_STREQ(r.input_prefix, "ABCDEFGH");
    EXPECT_EQ(get_ip_table_record_items(t, 1, &r), -1);
    Ip_Map_Record only{};
    ASSERT_EQ(get_ip_table_record_items_byfield(t, 0, &only, DIR_F_NODE_ID | DIR_F_IP), 0);
    EXPECT_EQ(only.node_id, 300);
    EXPECT_EQ(only.type, 0);
    EXPECT_STREQ(only.name, "");
    free_qel_table_file_buffer(t);
}

// The input search: what each kind and mode finds, the addresses of its
// results, and a search of more results than it keeps at once.
TEST(IpDirectory, InputSearchFindsRowsByInputOrNameAndGivesTheirAddresses)
{
    ut::Temp_Root root;
    std::vector<std::string> device = kDeviceRows;
    device.push_back("12,34,777,Twentycharactername1,0");
    install({"8,GuardUnit,0,10.1.2.8,NOEXTEND,Guard Two,G2", "9,PCStation,0,10.1.2.9,AT_SYS,Office,P",
             "5,Gateway_IPG,1,10.1.2.3,WQ_32,Hall Gateway,1", "12,Gateway_IPG,1,10.1.2.12,WQ_32,Block B,1"},
            device);
    auto names = [](int count) {
        std::vector<Input_Search_Record> r(static_cast<size_t>(count) + 1);
        const int n = InputSearch_ReadRecord(0, count + 1, r.data());
        std::vector<std::string> out;
        for (int i = 0; i < n; i++) out.push_back(r[static_cast<size_t>(i)].name);
        return out;
    };
    using V = std::vector<std::string>;
    const struct {
        int kind, mode;
        const char* text;
        int count;
        V names;
    } cases[] = {
        {0, 0, "101", 2, {"Flat 101", "Flat B101"}},        // input or name, every list in order
        {1, 0, "flat b", 1, {"Flat B101"}},                 // upper-cased
        {0, 0, "g", 1, {"Guard Two"}},                      // the guard's input "G2" and name
        {1, 0, "OFF", 1, {"Office"}},
        {0, 1, "101", 1, {"Flat 101"}},                     // whole input: the first only
        {0, 1, "10", 0, {}},
        {0, 1, "flat 101", 0, {}},                          // mode 1 compares the input alone
        {0, 0, "twentycharactername1 and more", 1, {"Twentycharactername1"}},  // cut to 20
        {2, 0, "101", 0, {}},                               // the resource map has no entries
        {3, 0, "", 0, {}},
        {4, 0, "101", -1, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "kind " << c.kind << " mode " << c.mode << " \"" << c.text << "\"");
        const int n = InputSearch_Act(c.kind, c.mode, c.text);
        EXPECT_EQ(n, c.count);
        if (n >= 0) EXPECT_EQ(names(n), c.names);
    }

    // Addresses: a guard is class 16 at its node; an indoor unit its ADDR
    // behind its gateway.
    ASSERT_EQ(InputSearch_Act(1, 0, "o"), 2);  // "Guard Two", "Office" ("Front Door" is no indoor unit)
    Input_Search_Record found[2];
    ASSERT_EQ(InputSearch_ReadRecord(0, 2, found), 2);
    const struct {
        const char* name;
        int node, dev_class, number;
        const char* ip;
    } addresses[] = {
        {"Guard Two", 8, 16, 0, "10.1.2.8"},
        {"Office", 9, 16, 0, "10.1.2.9"},
        {"Front Door", -1, 0, 0, ""},  // a door is no indoor unit: never found
    };
    for (const auto& want : addresses) {
        SCOPED_TRACE(want.name);
        const Input_Search_Record* r = nullptr;
        for (const auto& f : found)
            if (std::string(f.name) == want.name) r = &f;
        if (want.node < 0) {
            EXPECT_EQ(r, nullptr);
            continue;
        }
        ASSERT_NE(r, nullptr);
        Global_Addr a{};
        Input_Search_Record detail{};
        ASSERT_EQ(InputSearch_GetAddr(&r->result, &a, &detail), 0);
        EXPECT_EQ(Global_Addr_Node(a), want.node);
        EXPECT_EQ(a.dev_class, want.dev_class);
        EXPECT_EQ(a.number, want.number);
        uint32_t ip;
        memcpy(&ip, a.ip, 4);
        EXPECT_EQ(ip, nt::ip(want.ip));
        EXPECT_STREQ(detail.name, want.name);
    }
    ASSERT_EQ(InputSearch_Act(0, 1, "101"), 1);
    Input_Search_Record flat;
    ASSERT_EQ(InputSearch_ReadRecord(0, 1, &flat), 1);
    Global_Addr a{};
    ASSERT_EQ(InputSearch_GetAddr(&flat.result, &a, nullptr), 0);
    EXPECT_EQ(Global_Addr_Node(a), 5);
    EXPECT_EQ(a.dev_class, 9);  // ADDR 288
    EXPECT_EQ(a.number, 0);
    uint32_t ip;
    memcpy(&ip, a.ip, 4);
    EXPECT_EQ(ip, nt::ip("10.1.2.3"));
    EXPECT_STREQ(flat.input, "101");

    // A reload since the search: the result's row is gone.
    free_ip_device_table();
    EXPECT_EQ(InputSearch_GetAddr(&flat.result, &a, nullptr), -1);
    EXPECT_EQ(InputSearch_ReadRecord(0, 1, &flat), 0);
}

TEST(IpDirectory, InputSearchReadsEveryResultPastTheOnesItKeeps)
{
    ut::Temp_Root root;
    std::vector<std::string> rows;
    for (int i = 0; i < 300; i++) rows.push_back("5," + std::to_string(32 + i % 200) + ",R" + std::to_string(i) + ",Flat " + std::to_string(i) + ",0");
    install({"5,Gateway_IPG,1,10.1.2.3,WQ_32,Hall Gateway,1"}, rows);
    ASSERT_EQ(InputSearch_Act(0, 0, "flat"), 300);
    // Reads forwards, backwards and across the kept results' end, in
    // chunks that straddle the late window's edges.
    for (int start : {0, 250, 290, 260, 255, 280, 299, 256, 100}) {
        SCOPED_TRACE(start);
        Input_Search_Record r[40];
        const int n = InputSearch_ReadRecord(start, 40, r);
        EXPECT_EQ(n, std::min(40, 300 - start));
        for (int i = 0; i < n; i++) EXPECT_EQ(std::string(r[i].name), "Flat " + std::to_string(start + i));
    }
    Input_Search_Record r;
    EXPECT_EQ(InputSearch_ReadRecord(300, 1, &r), 0);
    EXPECT_EQ(InputSearch_TailFlush(300), -1);
    EXPECT_EQ(InputSearch_TailFlush(100), -1);
    free_ip_device_table();
}

TEST(IpDirectory, VideoResourcesByPositionAndAddress)
{
    ut::Stdout_Capture out;
    MonRes_Table_Install(load_qel_table_text(dir_test::video_resources(
        {"1,Front,1", "2,Back,0", "3,Garden,1", "300,Camera,1", "4,Side,"})));
    EXPECT_NE(out.text().find("video resources: 3 enabled"), std::string::npos);
    EXPECT_EQ(Get_MonRes_Num(), 3);
    uint16_t address = 0;
    char name[21] = {};
    ASSERT_EQ(Get_MonRes_Record(1, &address, name), 0);
    EXPECT_EQ(address, 54) << "resource 3 is the door station of bus address 54";
    EXPECT_STREQ(name, "Garden");
    ASSERT_EQ(Get_MonRes_Record(2, &address, name), 0);
    EXPECT_EQ(address, 300);
    EXPECT_EQ(Get_MonRes_Record(3, &address, name), -1);
    EXPECT_EQ(Get_MonResIndex_ByAddr(54), 1);
    EXPECT_EQ(Get_MonResIndex_ByAddr(53), -1) << "resource 2 is disabled";
    EXPECT_EQ(Get_MonResIndex_ByAddr(55), -1) << "a row without ENABLE counts as disabled";
    char buf[32] = {};
    for (int i = 0; i < 2; i++) {  // the second time from the cache
        ASSERT_EQ(Get_MonResName_ByAddr(52, buf, sizeof buf), 0);
        EXPECT_STREQ(buf, "Front");
    }
    EXPECT_EQ(Get_MonResName_ByAddr(53, buf, sizeof buf), -1);

    struct Case {
        uint16_t logical;
        int rc;
        uint16_t id;
    };
    for (const Case& c : {Case{320, 0, 257}, Case{323, 0, 260}, Case{384, 0, 257}, Case{387, 0, 260},
                          Case{319, -1, 0}, Case{324, -1, 0}, Case{383, -1, 0}, Case{388, -1, 0}}) {
        uint16_t id = 0;
        EXPECT_EQ(DevLogicAddrTrs2VresId(c.logical, &id), c.rc) << c.logical;
        if (c.rc == 0) EXPECT_EQ(id, c.id) << c.logical;
    }
    // A resource whose id is a door station's bus address (53) is listed at
    // 53 and found there; ids 1 to 4 never stand for 52 to 55 twice over.
    MonRes_Table_Install(load_qel_table_text(dir_test::video_resources({"53,Front,1", "300,Camera,1", "4,Side,1"})));
    for (int n = 0; n < Get_MonRes_Num(); n++) {
        ASSERT_EQ(Get_MonRes_Record(n, &address, name), 0);
        EXPECT_EQ(Get_MonResIndex_ByAddr(address), n) << address;
        ASSERT_EQ(Get_MonResName_ByAddr(address, buf, sizeof buf), 0) << address;
        EXPECT_STREQ(buf, name);
    }
    EXPECT_EQ(Get_MonResIndex_ByAddr(53), 0);
    EXPECT_EQ(Get_MonResIndex_ByAddr(2), -1) << "53 is listed at 53 only";
    EXPECT_EQ(Get_MonResIndex_ByAddr(4), -1) << "4 is listed at 55 only";
    EXPECT_EQ(Get_MonResIndex_ByAddr(55), 2);
    MonRes_Table_Install(nullptr);
    EXPECT_EQ(Get_MonRes_Num(), 0);
}

std::vector<uint8_t> query(const char* prefix, const char* input, uint8_t b0 = 0, uint8_t b1 = 3)
{
    std::vector<uint8_t> q(DIR_QUERY_LEN, 0);
    q[0] = b0;
    q[1] = b1;
    strncpy(reinterpret_cast<char*>(q.data() + 2), prefix, 9);
    strncpy(reinterpret_cast<char*>(q.data() + 11), input, 9);
    return q;
}

// A rename is one whole-file replace: cut by a power failure before the new
// file takes the old one's place, the old file is there whole; done, only the
// one row's name changed; a name that would shift the row's values is refused.
TEST(IpDirectory, VideoResourceRenameReplacesTheFileInOneStep)
{
    ut::Temp_Root root;
    const std::string text = dir_test::video_resources({"1,Front,1", "2,Back,0", "3,Garden,1"});
    root.write(MONRES_TABLE_FILE, text);
    ut::Stdout_Capture out;
    ASSERT_EQ(MonRes_Table_Init(), 0);
    fflush(stdout);
    const pid_t pid = fork();
    if (pid == 0) {
        setenv("UNIT_FAULT_POINT", "write_atomic_before_rename", 1);
        MonRes_Table_Rename(1, "Porch");
        _exit(3);
    }
    ASSERT_EQ(ut::wait_child_exit(pid), 128 + SIGKILL);
    EXPECT_EQ(root.read(MONRES_TABLE_FILE), text);

    for (const char* bad : {"a,b", "a=b", "twenty-one characters"})
        EXPECT_EQ(MonRes_Table_Rename(1, bad), -2) << bad;
    EXPECT_EQ(MonRes_Table_Rename(2, "Porch"), -1) << "two enabled resources only";
    EXPECT_EQ(root.read(MONRES_TABLE_FILE), text);
    ASSERT_EQ(MonRes_Table_Rename(1, "Porch"), 0);
    std::string want = text;
    want.replace(want.find("3,Garden,1"), 10, "3,Porch,1");
    EXPECT_EQ(root.read(MONRES_TABLE_FILE), want);
    char name[21] = {};
    ASSERT_EQ(Get_MonResName_ByAddr(54, name, sizeof name), 0);
    EXPECT_STREQ(name, "Porch");
    MonRes_Table_Install(nullptr);
}

// The monitor list's own page switches a resource on and off: that row's
// ENABLE value alone changes (a missing one counts as off), the enabled
// list follows, every other line of the file stays byte for byte.
TEST(IpDirectory, VideoResourceToggleChangesOnlyThatRowsEnableValue)
{
    ut::Temp_Root root;
    const std::string text = dir_test::video_resources({"1,Front,1", "2,Back,0", "3,Garden,", "4,Side,2"});
    root.write(MONRES_TABLE_FILE, text);
    ut::Stdout_Capture out;
    ASSERT_EQ(MonRes_Table_Init(), 0);
    ASSERT_EQ(MonRes_Table_Row_Num(), 4);
    MonRes_Record r;
    ASSERT_EQ(MonRes_Table_Get_Row(2, &r), 0);
    EXPECT_EQ(r.id, 3);
    EXPECT_STREQ(r.name, "Garden");
    EXPECT_EQ(r.enable, 0);
    EXPECT_EQ(MonRes_Table_Get_Row(4, &r), -1);
    struct Step {
        int row;
        const char* before;
        const char* after;
        int enabled;
    };
    std::string want = text;
    for (const Step& s : {Step{0, "1,Front,1", "1,Front,0", 0}, Step{1, "2,Back,0", "2,Back,1", 1},
                          Step{2, "3,Garden,", "3,Garden,1", 2}, Step{3, "4,Side,2", "4,Side,1", 3},
                          Step{0, "1,Front,0", "1,Front,1", 4}}) {
        ASSERT_EQ(MonRes_Table_Toggle_Enable(s.row), 0) << s.row;
        want.replace(want.find(std::string("=,") + s.before + "\r\n") + 2, strlen(s.before), s.after);
        EXPECT_EQ(root.read(MONRES_TABLE_FILE), want) << s.row;
        EXPECT_EQ(Get_MonRes_Num(), s.enabled) << s.row;
    }
    EXPECT_EQ(MonRes_Table_Toggle_Enable(4), -1);
    EXPECT_EQ(root.read(MONRES_TABLE_FILE), want);
    uint16_t address = 0;
    char name[21] = {};
    ASSERT_EQ(Get_MonRes_Record(2, &address, name), 0);
    EXPECT_EQ(address, 54);
    EXPECT_STREQ(name, "Garden");
    MonRes_Table_Install(nullptr);
}

TEST(IpDirectory, TableQueryCodes)
{
    ut::Stdout_Capture out;
    free_ip_device_table();
    std::vector<uint8_t> a(DIR_ANSWER_LEN);
    // No tables: a look-up that cannot be made.
    IpDirectory_TableQuery(query("1", "101").data(), a.data());
    EXPECT_EQ(a[2], 254);
    EXPECT_EQ(a[3], 254);

    install(kIpRows, kDeviceRows);
    struct Case {
        const char* prefix;
        const char* input;
        int ip_code;
        int device_code;
    };
    const Case cases[] = {
        {"", "", 255, 255},        // nothing typed
        {"D", "", 1, 255},         // one module, no number
        {"X", "555", 0, 0},        // no such prefix, no such number
        {"1", "101", 2, 1},        // two gateways of prefix 1; the first one's 101 only
        {"", "101", 255, 2},       // no prefix: 101 anywhere
        {"d", "900", 1, 0},        // prefixes compare in any case; 900 is not behind the module
    };
    for (const Case& c : cases) {
        ASSERT_EQ(IpDirectory_TableQuery(query(c.prefix, c.input).data(), a.data()), 0);
        EXPECT_EQ(a[0], 0);
        EXPECT_EQ(a[1], 3);
        EXPECT_EQ(a[2], c.ip_code) << c.prefix << "/" << c.input;
        EXPECT_EQ(a[3], c.device_code) << c.prefix << "/" << c.input;
    }
    // The first matching rows are given.
    IpDirectory_TableQuery(query("1", "101").data(), a.data());
    EXPECT_EQ(a[4] | a[5] << 8, 5);
    EXPECT_EQ(memcmp(&a[8], "\x0a\x01\x02\x03", 4), 0);
    EXPECT_STREQ(reinterpret_cast<const char*>(&a[4 + 18]), "Hall Gateway");
    const uint8_t* dev = &a[4 + DIR_IP_ROW_LEN];
    EXPECT_EQ(dev[0] | dev[1] << 8, 5);
    EXPECT_STREQ(reinterpret_cast<const char*>(dev + 2), "101");
    EXPECT_STREQ(reinterpret_cast<const char*>(dev + 11), "Flat 101");
    EXPECT_EQ(dev[32] | dev[33] << 8, 288);
    // A query of another kind gets codes 0.
    IpDirectory_TableQuery(query("1", "101", 1, 3).data(), a.data());
    EXPECT_EQ(a[0], 1);
    EXPECT_EQ(a[2], 0);
    EXPECT_EQ(a[3], 0);
    free_ip_device_table();
}

}  // namespace
