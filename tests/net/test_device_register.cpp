// Master and slave registration in one process: the table functions, the
// commands a slave and a master take (their packets caught at the send
// seam, their informs at the hooks), and what a restart or a power cut
// inside a rewrite leaves in the table files.
#include "base/runtime/os_timer.h"
#include "base/store/io_server.h"
#include "base/supervise/device_identity.h"
#include "net/registry/device_register.h"
#include "platform/hook.h"
#include "platform/post_trace.h"
#include "tests/base/io_files.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <mutex>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// One packet as the code under test handed it to the send function. The payload is a copy, because
// the pointer belongs to the caller and may not outlive the call.
struct Sent {
    uint32_t ip;
    uint16_t command;
    std::vector<uint8_t> payload;
};

// Guards both lists below; the catchers and the take functions hold it while they touch them.
std::mutex seen_lock;
std::vector<Sent> sent;
std::vector<std::string> informs;

int catch_send(uint32_t ip, uint16_t command, const uint8_t* payload, int length)
{
    std::lock_guard<std::mutex> g(seen_lock);
    sent.push_back({ip, command, std::vector<uint8_t>(payload, payload + length)});
    return 0;
}

// Installed for hooks and for post traces alike. It keeps only the arguments of names that contain
// "Inform", so tests compare texts such as "19" and do not see the name.
void catch_hook(const char* name, const char* args)
{
    std::lock_guard<std::mutex> g(seen_lock);
    if (strstr(name, "Inform") != nullptr) informs.push_back(args);
}

// inet_addr() gives network byte order, the form in which the tests compare addresses from records
// and packets.
uint32_t ip(const char* text) { return inet_addr(text); }

// The record is zeroed first, so short texts are padded with NULs and whole records can be
// compared with memcmp. strncpy adds no NUL when a text fills its field. The node number goes in
// low byte first: 200 becomes c8 00.
Dev_Reg_Record rec(const std::string& serial, unsigned node, const char* type, const char* name, const char* address)
{
    Dev_Reg_Record r{};
    memcpy(r.MFG_SN, serial.data(), std::min<size_t>(serial.size(), 12));
    r.NODE_ID[0] = static_cast<uint8_t>(node);
    r.NODE_ID[1] = static_cast<uint8_t>(node >> 8);
    strncpy(r.TYPE, type, sizeof r.TYPE);
    strncpy(r.NAME, name, sizeof r.NAME);
    Dev_Reg_Set_Ip(r, ip(address));
    return r;
}

// unit(2) has the serial 020000000012 and the address 198.18.0.2. unit(1) has the serial that
// start() gives this process, so a list with unit(1) in it is a list that names this unit.
Dev_Reg_Record unit(int n) { return rec("0200000000" + std::to_string(10 + n), static_cast<unsigned>(n), "KW208", "Kw-Slave", ("198.18.0." + std::to_string(n)).c_str()); }
// Phones share the all-zero serial and node 0, and differ only by address: phone(1) is
// 198.18.0.101.
Dev_Reg_Record phone(int n) { return rec("000000000000", 0, "Phone", "MyPhone", ("198.18.0." + std::to_string(100 + n)).c_str()); }

// What a table file without rows contains. Tests compare whole files, so the line ends count as
// well.
const char* kHeader = "[TABLE_KEY_NAME]\r\nkey=,MFG_SN,NODE_ID,TYPE,NAME,IP_ADDR\r\nmax=,40,40,40,40,40\r\n[TABLE_KEY_VALUE]\r\n";

std::string row(const Dev_Reg_Record& r, const char* address)
{
    return "value=," + std::string(r.MFG_SN, strnlen(r.MFG_SN, 12)) + "," + std::to_string(Dev_Reg_Node(r)) + "," +
           r.TYPE + "," + std::string(r.NAME, strnlen(r.NAME, 14)) + "," + address + "\r\n";
}

// This process as unit 1 of 198.18.0.x with the role given; 1 s periods.
class Registration : public ::testing::Test {
protected:
    ut::Temp_Root root;
    // May be called again in one test to play a restart, and reads whatever table files the root
    // then holds. The catchers are set before the init call, so what init sends or posts is caught
    // too.
    void start(const char* role)
    {
        hook_set_quiet(true);
        post_trace_set_quiet(true);
        hook_set_observer(catch_hook);
        post_trace_set_observer(catch_hook);
        devreg_set_send(catch_send);
        io_test::install_default(root);
        // The role reaches the code as a parameter value, so it must be in the table before the
        // table is loaded. With "0x00" the unit acts as master, with "0x04" as slave, and with
        // "0x02" as neither.
        std::string table = io_test::with_value(io_test::default_text(), ID_164_MASTER_SLAVE_SET, role);
        root.write(IO_DATA_TABLE_FILE, io_test::with_value(table, ID_177_MasterBroadcastTime, "0x01"));
        ASSERT_EQ(load_io_data_table(), 0);
        // The identity of unit(1): same serial, type and node. The address is set here with three
        // digits to each part.
        strcpy(sysVerInfo.sn, "020000000011");
        strcpy(sysVerInfo.ip, "198.018.000.001");
        strcpy(sysVerInfo.type, "KW208");
        sysVerInfo.node_id = 1;
        ASSERT_EQ(Device_Regsiter_Init(), 0);
        // Drops what the start itself produced, so that each test begins with empty lists.
        take();
    }
    // The observers and the send function are set for the whole process, so they would stay in
    // place after this fixture is gone.
    void TearDown() override
    {
        hook_set_observer(nullptr);
        post_trace_set_observer(nullptr);
        devreg_set_send(nullptr);
    }
    // Hands over the packets and leaves the list empty. It clears the informs as well, so a test
    // that wants those calls take_informs() first. The lock is held until the returned vector has
    // been built.
    static std::vector<Sent> take()
    {
        std::lock_guard<std::mutex> g(seen_lock);
        informs.clear();
        return std::move(sent);
    }
    static std::vector<std::string> take_informs()
    {
        std::lock_guard<std::mutex> g(seen_lock);
        return std::move(informs);
    }
    std::string master_file() { return root.read(DEVICE_REGISTER_TABLE_FILE); }
    std::string slave_file() { return root.read(SLAVE_REGISTER_TABLE_FILE); }
};

// A 0x9106 from address with the records given (count as given, or their number).
void list_from(const char* address, const Dev_Reg_Record& master, const std::vector<Dev_Reg_Record>& records,
               int count = -1)
{
    // The head is the master's record in bytes 0 to 49, byte 50 left at 0 and the count in byte
    // 51. Records of 50 bytes follow, so two of them make 152 bytes.
    std::vector<uint8_t> p(DEV_REG_LIST_HEAD);
    memcpy(p.data(), &master, DEV_REG_RECORD_SIZE);
    // The count may disagree with the records on purpose: tests claim 200 with two records
    // present, or 1 with two.
    p[51] = static_cast<uint8_t>(count < 0 ? records.size() : static_cast<size_t>(count));
    for (const auto& r : records) {
        const auto* b = reinterpret_cast<const uint8_t*>(&r);
        p.insert(p.end(), b, b + DEV_REG_RECORD_SIZE);
    }
    // Calls the receiving function directly; the address given plays the packet's sender.
    DeviceRegister_Cmd_Process(ip(address), DEVREG_CMD_LIST, p.data(), static_cast<int>(p.size()));
}

void update_from(const char* address, const Dev_Reg_Record& r, uint8_t flag)
{
    // The record's 50 bytes and one flag: 0 reports a new address, 1 asks the master to remove the
    // unit.
    uint8_t p[51];
    memcpy(p, &r, 50);
    p[50] = flag;
    DeviceRegister_Cmd_Process(ip(address), DEVREG_CMD_SLAVE_UPDATE, p, sizeof p);
}

Dev_Reg_Record master_rec() { return rec("0200000000aa", 200, "KW208", "Kw-Master", "198.18.0.200"); }

TEST_F(Registration, TableFunctionsKeepFifteenRefuseRepeatsAndCountByKind)
{
    start("0x00");
    struct Case {
        const char* what;
        Dev_Reg_Record record;
        int result;
    } cases[] = {
        {"unit 2", unit(2), 0},
        {"phone 1", phone(1), 0},
        {"the same serial again", rec("020000000012", 9, "KW208", "Kw-Slave", "198.18.0.9"), -1},
        {"the same phone address again", rec("000000000000", 0, "My Phone", "x", "198.18.0.101"), -1},
        {"a second phone", phone(2), 0},
        {"a comma in the name", rec("020000000099", 9, "KW208", "a,b", "198.18.0.9"), -1},
        {"a text after a NUL", [] { auto r = unit(9); r.TYPE[7] = 'x'; return r; }(), -1},
        {"an empty type", rec("020000000099", 9, "", "n", "198.18.0.9"), -1},
        {"a line break in the serial", rec("0200\n0000099", 9, "KW208", "n", "198.18.0.9"), -1},
        {"a type the reader would cut", rec("020000000099", 9, "KW208-KW208-KW208-", "n", "198.18.0.9"), -1},
    };
    // The cases build on each other: a repeat is refused because the earlier row is already in.
    // Two phones pass with the same zero serial since their addresses differ. After a refusal the
    // file must be the same as before, byte for byte.
    for (const auto& c : cases) {
        const std::string before = master_file();
        EXPECT_EQ(Api_Reg_OneKwSlave(&c.record), c.result) << c.what;
        if (c.result != 0) EXPECT_EQ(master_file(), before) << c.what;
    }
    // Rows stand in the order of registration, and none of the refused records has left a trace.
    EXPECT_EQ(master_file(), std::string(kHeader) + row(unit(2), "198.18.0.2") + row(phone(1), "198.18.0.101") +
                                 row(phone(2), "198.18.0.102"));
    // One slave and two phones make the three devices.
    EXPECT_EQ(Api_Get_RegKwDevNum(), 3);
    EXPECT_EQ(Api_Get_RegKwSlaveNum(), 1);
    EXPECT_EQ(Api_Get_RegLocalPhoneNum(), 2);
    Dev_Reg_Record out{};
    // The index runs over phones alone: 1 is the second phone although it is the third row, and 2
    // is past the end.
    ASSERT_EQ(Api_Get_OneRegLocalPhoneItem(1, &out), 0);
    EXPECT_EQ(Dev_Reg_Ip(out), ip("198.18.0.102"));
    EXPECT_EQ(Api_Get_OneRegLocalPhoneItem(2, &out), -1);
    ASSERT_EQ(Api_Get_OneRegKwSlaveItem(0, &out), 0);
    EXPECT_EQ(memcmp(&out, &cases[0].record, 50), 0);
    EXPECT_EQ(Api_JudgeIsRegSlave_ByIp(ip("198.18.0.2")), 1);
    EXPECT_EQ(Api_JudgeIsRegSlave_ByIp(ip("198.18.0.3")), 0);

    // Up to fifteen; the sixteenth is refused.
    for (int n = 3; n <= 14; n++) {
        const Dev_Reg_Record r = unit(n);
        ASSERT_EQ(Api_Reg_OneKwSlave(&r), 0) << n;
    }
    const Dev_Reg_Record extra = unit(15);
    EXPECT_EQ(Api_Reg_OneKwSlave(&extra), -1);
    EXPECT_EQ(Api_Get_RegKwDevNum(), 15);

    // A restart reads the same list back.
    ASSERT_EQ(api_load_device_register(), 0);
    EXPECT_EQ(Api_Get_RegKwDevNum(), 15);
    // Index 14 is the last place, so unit 14 there shows that both the number and the order
    // survived the reload.
    ASSERT_EQ(Api_Get_OneRegKwDevItem(14, &out), 0);
    const Dev_Reg_Record fourteen = unit(14);
    EXPECT_EQ(memcmp(&out, &fourteen, 50), 0);

    // Deleting by serial, by phone address, and all.
    const Dev_Reg_Record two = unit(2);
    EXPECT_EQ(Api_Del_OneKwSlave(&two), 0);
    // Deleting a serial that is not in the table counts as success.
    EXPECT_EQ(Api_Del_OneKwSlave(&two), 0) << "gone already";
    EXPECT_EQ(Api_Del_OneLocalPhone(ip("198.18.0.101")), 0);
    // Fifteen less unit 2 and phone 1.
    EXPECT_EQ(Api_Get_RegKwDevNum(), 13);
    EXPECT_EQ(Api_JudgeIsRegSlave_ByIp(ip("198.18.0.2")), 0);
    EXPECT_EQ(master_file().find("198.18.0.101"), std::string::npos);
    EXPECT_EQ(Api_Clear_AllKwSlave(), 0);
    // Clearing leaves a valid table with no rows, not an empty or missing file.
    EXPECT_EQ(master_file(), kHeader);
    EXPECT_EQ(Api_Get_RegKwDevNum(), 0);
}

TEST_F(Registration, OtherRolesCountNothingAndRefuseTheMastersFunctions)
{
    // In this role the counts are 0 and the other calls fail with -1. The online query gives -2,
    // which means no master, as opposed to -1 for a master that is offline.
    start("0x02");
    const Dev_Reg_Record r = unit(2);
    EXPECT_EQ(Api_Reg_OneKwSlave(&r), -1);
    EXPECT_EQ(Api_Get_RegKwDevNum(), 0);
    EXPECT_EQ(Api_Get_RegKwSlaveNum(), 0);
    Dev_Reg_Record out{};
    EXPECT_EQ(Api_Get_OneRegKwDevItem(0, &out), -1);
    EXPECT_EQ(Api_Get_OneRegKwSlaveItem(0, &out), -1);
    EXPECT_EQ(Api_KwSlave_Get_MasterInfo(&out), -1);
    EXPECT_EQ(Api_KwSlave_GetMasterOnline(), -2);
    EXPECT_EQ(Api_KwSlave_Set_MasterInfo(&r), -1);
}

TEST_F(Registration, SlaveAdoptsGoesOfflineAndForgetsItsMaster)
{
    start("0x04");
    const Dev_Reg_Record m = master_rec();
    // unit(1) is this process, and its place in the list is what makes the unit adopt the sender
    // as its master.
    std::vector<Dev_Reg_Record> list = {unit(5), unit(1)};
    EXPECT_EQ(Api_KwSlave_GetMasterOnline(), -2);

    // Adopted: file with the master's row, inform 19, online.
    list_from("198.18.0.200", m, list);
    EXPECT_EQ(slave_file(), std::string(kHeader) + row(m, "198.18.0.200"));
    EXPECT_EQ(take_informs(), std::vector<std::string>{"19"});
    EXPECT_EQ(Api_KwSlave_GetMasterOnline(), 0);
    EXPECT_TRUE(take().empty()) << "its own address is the listed one";
    // On a slave the device count comes from the list received; its own file holds only the
    // master's row.
    EXPECT_EQ(Api_Get_RegKwDevNum(), 2);
    Dev_Reg_Record out{};
    ASSERT_EQ(Api_Get_OneRegKwDevItem(0, &out), 0);
    EXPECT_EQ(memcmp(&out, &list[0], 50), 0);

    // Four silent periods: offline, inform 19 again.
    for (int i = 0; i < 3; i++) DevReg_Timer_Callback();
    EXPECT_EQ(Api_KwSlave_GetMasterOnline(), 0);
    DevReg_Timer_Callback();
    EXPECT_EQ(Api_KwSlave_GetMasterOnline(), -1);
    EXPECT_EQ(take_informs(), std::vector<std::string>{"19"});
    // Back with the next list.
    list_from("198.18.0.200", m, list);
    EXPECT_EQ(Api_KwSlave_GetMasterOnline(), 0);
    EXPECT_EQ(take_informs(), std::vector<std::string>{"19"});

    // The list has an old address of this unit: 0x9107 flag 0 with the new one.
    list[1] = rec("020000000011", 1, "KW208", "Kw-Slave", "198.18.0.77");
    list_from("198.18.0.200", m, list);
    std::vector<Sent> s = take();
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0].ip, ip("198.18.0.200"));
    EXPECT_EQ(s[0].command, DEVREG_CMD_SLAVE_UPDATE);
    ASSERT_EQ(s[0].payload.size(), 51u);
    EXPECT_EQ(s[0].payload[50], 0);
    Dev_Reg_Record own{};
    // The correction carries the unit's present address, not the one from the list.
    memcpy(&own, s[0].payload.data(), 50);
    EXPECT_EQ(Dev_Reg_Ip(own), ip("198.18.0.1"));
    EXPECT_EQ(std::string(own.NAME), "Kw-Slave");

    // Another master lists this unit: it asks that one to remove it.
    list_from("198.18.0.201", rec("0200000000bb", 201, "KW208", "Kw-Master", "198.18.0.201"), list);
    s = take();
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0].ip, ip("198.18.0.201"));
    EXPECT_EQ(s[0].payload[50], 1);

    // Left out of two lists: marked gone, then forgotten, nothing posted.
    take_informs();
    list_from("198.18.0.200", m, {unit(5)});
    // After the first list without this unit the master's record can still be read, but its
    // address is the gone mark. Only the second one empties the file.
    ASSERT_EQ(Api_KwSlave_Get_MasterInfo(&out), 0);
    EXPECT_EQ(Dev_Reg_Ip(out), DEV_REG_IP_GONE);
    list_from("198.18.0.200", m, {unit(5)});
    EXPECT_EQ(Api_KwSlave_Get_MasterInfo(&out), -1);
    EXPECT_EQ(Api_KwSlave_GetMasterOnline(), -2);
    EXPECT_EQ(slave_file(), kHeader);
    EXPECT_TRUE(take_informs().empty());
    EXPECT_TRUE(take().empty());
}

TEST_F(Registration, SlaveListsAreCutToFifteenAndToTheBytesThatArrived)
{
    start("0x04");
    // Seventeen records with this unit first, so that it is inside the part that is kept. Index
    // 14, the last one kept, is unit 15.
    std::vector<Dev_Reg_Record> list = {unit(1)};
    for (int n = 2; n <= 17; n++) list.push_back(unit(n));
    list_from("198.18.0.200", master_rec(), list);
    EXPECT_EQ(Api_Get_RegKwDevNum(), 15);
    Dev_Reg_Record out{};
    ASSERT_EQ(Api_Get_OneRegKwDevItem(14, &out), 0);
    EXPECT_EQ(memcmp(&out, &list[14], 50), 0);

    // A count beyond the records: only those that came are read.
    list_from("198.18.0.200", master_rec(), {unit(1), unit(2)}, 200);
    EXPECT_EQ(Api_Get_RegKwDevNum(), 2);
    // A count that leaves this unit out of the bytes: absent, marked.
    list_from("198.18.0.200", master_rec(), {unit(2), unit(1)}, 1);
    ASSERT_EQ(Api_KwSlave_Get_MasterInfo(&out), 0);
    EXPECT_EQ(Dev_Reg_Ip(out), DEV_REG_IP_GONE);
}

TEST_F(Registration, MasterMarksRemovesAndTakesAnAddressOnlyFromItsOwner)
{
    start("0x00");
    for (int n : {2, 3}) {
        const Dev_Reg_Record r = unit(n);
        ASSERT_EQ(Api_Reg_OneKwSlave(&r), 0);
    }
    // Kept to compare with later: changes meant for memory only must leave the file equal to this.
    const std::string file = master_file();
    Dev_Reg_Record out{};

    // Its list goes out every period: own record, 0, count, records.
    DevReg_Timer_Callback();
    std::vector<Sent> s = take();
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0].command, DEVREG_CMD_LIST);
    EXPECT_EQ(s[0].ip, ip("236.6.6.1"));
    // 52 bytes of head and two records of 50.
    ASSERT_EQ(s[0].payload.size(), 152u);
    // The name starts at byte 32 of a record, and the master's own record opens the packet.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(s[0].payload.data()) + 32), "Kw-Master");
    EXPECT_EQ(s[0].payload[50], 0);
    EXPECT_EQ(s[0].payload[51], 2);

    // An address change from a third host is refused; from the slave it is taken, in memory only.
    Dev_Reg_Record moved = rec("020000000012", 2, "KW208", "Kw-Slave", "198.18.0.66");
    update_from("198.18.0.9", moved, 0);
    ASSERT_EQ(Api_Get_OneRegKwDevItem(0, &out), 0);
    EXPECT_EQ(Dev_Reg_Ip(out), ip("198.18.0.2"));
    update_from("198.18.0.66", moved, 0);
    ASSERT_EQ(Api_Get_OneRegKwDevItem(0, &out), 0);
    EXPECT_EQ(Dev_Reg_Ip(out), ip("198.18.0.66"));
    EXPECT_EQ(Api_JudgeIsRegSlave_ByIp(ip("198.18.0.66")), 1);
    EXPECT_EQ(master_file(), file);

    // Remove requests: marked first (memory), removed on the second (file).
    update_from("198.18.0.3", unit(3), 1);
    // The marked slave keeps its place at index 1 with the gone mark as its address; the file
    // still has its row.
    ASSERT_EQ(Api_Get_OneRegKwDevItem(1, &out), 0);
    EXPECT_EQ(Dev_Reg_Ip(out), DEV_REG_IP_GONE);
    EXPECT_EQ(master_file(), file);
    update_from("198.18.0.3", unit(3), 1);
    EXPECT_EQ(Api_Get_RegKwDevNum(), 1);
    // The second request rewrites the file, and unit 2 is written with .2 even though memory has
    // .66 for it by now.
    EXPECT_EQ(master_file(), std::string(kHeader) + row(unit(2), "198.18.0.2")) << "the registered address stays";
    update_from("198.18.0.9", unit(9), 1);
    EXPECT_EQ(Api_Get_RegKwDevNum(), 1) << "an unknown serial is ignored";
}

TEST_F(Registration, UnitThatIsNoSlaveAsksToBeRemovedAndCommandsFromItselfAreIgnored)
{
    start("0x00");
    // This unit is a master itself, so it answers a list that names it with a removal request,
    // flag 1.
    list_from("198.18.0.200", master_rec(), {unit(1)});
    std::vector<Sent> s = take();
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0].command, DEVREG_CMD_SLAVE_UPDATE);
    EXPECT_EQ(s[0].payload[50], 1);
    // Its own multicast coming back, and short commands, do nothing.
    list_from("198.18.0.1", master_rec(), {unit(1)});
    uint8_t shortp[20] = {};
    DeviceRegister_Cmd_Process(ip("198.18.0.5"), DEVREG_CMD_SLAVE_APPLY, shortp, sizeof shortp);
    EXPECT_TRUE(take().empty());
    EXPECT_TRUE(take_informs().empty());
    // An applicant is shown to the page with its record.
    const Dev_Reg_Record a = unit(5);
    DeviceRegister_Cmd_Process(ip("198.18.0.5"), DEVREG_CMD_SLAVE_APPLY, reinterpret_cast<const uint8_t*>(&a), 51);
    std::vector<std::string> i = take_informs();
    ASSERT_EQ(i.size(), 1u);
    // 30 32 30 30 is the text "0200", the start of the applicant's serial, so the record is passed
    // on from its first byte.
    EXPECT_EQ(i[0].rfind("13 len=50 data=30 32 30 30", 0), 0u) << i[0];
    // A record reaches the page only from the address it names: the page
    // answers and registers that address.
    const Dev_Reg_Record p = phone(1);
    const struct {
        const char* from;
        uint16_t command;
        const Dev_Reg_Record& record;
        const char* inform;  // nullptr: none
    } cases[] = {
        {"198.18.0.101", DEVREG_CMD_SLAVE_NOTIFY, p, "15 len=50 "},
        {"198.18.0.102", DEVREG_CMD_SLAVE_NOTIFY, p, nullptr},
        {"198.18.0.6", DEVREG_CMD_SLAVE_APPLY, a, nullptr},
        {"198.18.0.6", DEVREG_CMD_SLAVE_CONFIRM, a, nullptr},
        {"198.18.0.5", DEVREG_CMD_SLAVE_CONFIRM, a, "11 len=50 "},
    };
    for (const auto& c : cases) {
        DeviceRegister_Cmd_Process(ip(c.from), c.command, reinterpret_cast<const uint8_t*>(&c.record), 51);
        i = take_informs();
        if (c.inform == nullptr) {
            EXPECT_TRUE(i.empty()) << c.from << " " << c.command;
        } else {
            ASSERT_EQ(i.size(), 1u) << c.from << " " << c.command;
            EXPECT_EQ(i[0].rfind(c.inform, 0), 0u) << i[0];
        }
    }
}

TEST_F(Registration, AFileThatIsNoTableIsKeptAsideAndARowThatGivesNoRecordIsSkipped)
{
    // Both files are written before start(), so the load during init is what meets them.
    root.write(DEVICE_REGISTER_TABLE_FILE, "garbage\r\n");
    root.write(SLAVE_REGISTER_TABLE_FILE, kHeader);  // empty, as written
    start("0x00");
    EXPECT_EQ(root.read(std::string(DEVICE_REGISTER_TABLE_FILE) + ".bad"), "garbage\r\n");
    EXPECT_EQ(master_file(), kHeader);
    EXPECT_EQ(slave_file(), kHeader);
    EXPECT_FALSE(root.exists(std::string(SLAVE_REGISTER_TABLE_FILE) + ".bad"));

    // 300 is no valid address part, so the first row gives no record. The row after it must still
    // load, which makes the count 1 and not 0.
    root.write(DEVICE_REGISTER_TABLE_FILE, std::string(kHeader) + "value=,020000000012,2,KW208,Kw-Slave,198.18.0.300\r\n" +
                                               row(unit(3), "198.18.0.3"));
    ASSERT_EQ(api_load_device_register(), 0);
    EXPECT_EQ(Api_Get_RegKwDevNum(), 1);
    EXPECT_EQ(Api_JudgeIsRegSlave_ByIp(ip("198.18.0.3")), 1);
}

TEST_F(Registration, KillInsideEachRewriteLeavesTheOldOrTheNewListWhole)
{
    // A kill before the rename leaves the old file in place, and a kill after the replacement
    // leaves the new one. On the master the change adds a second row, on the slave it deletes the
    // master's row.
    struct Case {
        const char* point;
        bool slave;
        bool new_list;  // what a restart finds
    } cases[] = {
        {"write_atomic_before_rename", false, false},
        {"device_register_replaced", false, true},
        {"write_atomic_before_rename", true, false},
        {"slave_register_replaced", true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.point) + (c.slave ? " on the slave" : " on the master"));
        // Each case begins without tables, so the first list the child writes is the whole old
        // state.
        unlink(root.host(DEVICE_REGISTER_TABLE_FILE).c_str());
        unlink(root.host(SLAVE_REGISTER_TABLE_FILE).c_str());
        // The kill must hit a process other than the test. The child shares the root on disk but
        // not its memory, so the parent can learn the result only from the files.
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // A list of one, then a change cut at the point.
            start(c.slave ? "0x04" : "0x00");
            const Dev_Reg_Record two = unit(2), three = unit(3);
            if (c.slave) list_from("198.18.0.200", master_rec(), {unit(1)});
            else Api_Reg_OneKwSlave(&two);
            // Set after the first list has been written, so that only the change that follows is
            // cut.
            setenv("UNIT_FAULT_POINT", c.point, 1);
            if (c.slave) Api_KwSlave_Del_MasterInfo();
            else Api_Reg_OneKwSlave(&three);
            // Reached only if the fault point did not fire; the normal exit then fails the signal
            // check below. _exit() also skips the child's destructors, which would act on the root
            // the parent still uses.
            _exit(0);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
        // Plays the restart: the parent loads what the killed child left behind.
        start(c.slave ? "0x04" : "0x00");
        if (c.slave) {
            // A stored master is offline (-1) until its first list arrives; with none stored the
            // result is -2.
            EXPECT_EQ(Api_KwSlave_GetMasterOnline(), c.new_list ? -2 : -1);
            EXPECT_EQ(slave_file(), c.new_list ? std::string(kHeader) : std::string(kHeader) + row(master_rec(), "198.18.0.200"));
        } else {
            EXPECT_EQ(Api_Get_RegKwDevNum(), c.new_list ? 2 : 1);
            EXPECT_EQ(master_file(), std::string(kHeader) + row(unit(2), "198.18.0.2") +
                                         (c.new_list ? row(unit(3), "198.18.0.3") : std::string()));
        }
    }
}

}  // namespace
