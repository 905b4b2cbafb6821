// The unicast call commands' bytes as they leave, and the master's fork
// lists rebuilt from its registration table (in one process; packets of the
// registration caught at its send seam).
#include "base/store/io_server.h"
#include "base/supervise/device_identity.h"
#include "call/call_server.h"
#include "call/unicast_call.h"
#include "net/registry/device_register.h"
#include "platform/hook.h"
#include "tests/base/io_files.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <vector>

namespace {

// Answers 0 for whatever it is given, so registration code runs to completion without putting a
// packet on the network.
int no_send(uint32_t, uint16_t, const uint8_t*, int) { return 0; }

Global_Addr party(uint8_t dev_class, uint8_t number, const char* ip = "198.18.0.9")
{
    Global_Addr a{};
    Global_Addr_SetIp(a, inet_addr(ip));
    a.dev_class = dev_class;
    a.number = number;
    return a;
}

// The serial must have at least 12 characters: exactly 12 are copied, without a terminator. Only
// the low byte of the node is kept, and fields not set here stay zero.
Dev_Reg_Record rec(const char* serial, unsigned node, const char* type, const char* address)
{
    Dev_Reg_Record r{};
    memcpy(r.MFG_SN, serial, 12);
    r.NODE_ID[0] = static_cast<uint8_t>(node);
    strncpy(r.TYPE, type, sizeof r.TYPE);
    strncpy(r.NAME, "Kw-Slave", sizeof r.NAME);
    Dev_Reg_Set_Ip(r, inet_addr(address));
    return r;
}

TEST(UnicastCall, CommandBytesCarryTheCallsPartiesAndTheAddressee)
{
    // Target and slave are of the same class, so only their numbers, 5 and 1, show which of them a
    // command puts in its last byte: invite ends in 1, talk and bye end in 5.
    CallServer_Run.source = party(DEV_CLASS_DOOR_STATION, 2);
    CallServer_Run.target = party(DEV_CLASS_IP_IM, 5);
    const Global_Addr slave = party(DEV_CLASS_IP_IM, 1);
    struct Case {
        const char* what;
        uint8_t call_type;
        uint16_t command;
        uint8_t arg;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"invite", CALL_TYPE_DS_BUS, UNICAST_CMD_INVITE, 0, {0, 10, 2, 0, 30, 1}},
        {"talk", CALL_TYPE_DS_BUS, UNICAST_CMD_TALK_BYE, 0, {0, 10, 2, 0, 30, 5}},
        {"bye", CALL_TYPE_DS_BUS, UNICAST_CMD_TALK_BYE, 1, {0, 10, 2, 1, 30, 5}},
        {"ring", CALL_TYPE_DS_BUS, UNICAST_CMD_RING, 0, {0, 1, 0, 0, 0, 0}},
        {"ack", CALL_TYPE_DS_BUS, UNICAST_CMD_ACK, 0, {0, 1, 0, 0, 0, 0}},
        {"unlock lock 2", CALL_TYPE_DS_BUS, UNICAST_CMD_UNLOCK, 1, {0x30, 0, 0, 1, 30, 1}},
        {"redial", CALL_TYPE_DS_BUS, UNICAST_CMD_SOURCE_REDIAL, 0, {0, 10, 2, 0, 30, 1}},
        // An intercom from the bus: the redial names no source class.
        {"redial of a bus intercom", CALL_TYPE_INTERCOM_IN_BUS, UNICAST_CMD_SOURCE_REDIAL, 0, {0, 0, 2, 0, 30, 1}},
    };
    for (const auto& c : cases) {
        // The builder's arguments do not include the call type; it comes from this shared state.
        // The two redial rows differ in nothing else, yet expect 10 and 0 in the second byte.
        CallServer_Run.call_type = c.call_type;
        const Unicast_Call_Cmd got = Unicast_Call_Cmd_Build(c.command, &slave, c.arg);
        EXPECT_EQ(std::vector<uint8_t>(got.byte, got.byte + UNICAST_CALL_CMD_SIZE), c.bytes) << c.what;
    }
}

TEST(UnicastCall, ForkListsSkipGoneUnitsAndTheLinkAnswerLeavesThemAlone)
{
    ut::Temp_Root root;
    hook_set_quiet(true);
    // Set before the registration starts, so that its packets already go to the stub.
    devreg_set_send(no_send);
    io_test::install_default(root);
    // Written after the default table is installed and before the load, otherwise the changed
    // value would be overwritten or not read.
    root.write(IO_DATA_TABLE_FILE, io_test::with_value(io_test::default_text(), ID_164_MASTER_SLAVE_SET, "0x00"));
    ASSERT_EQ(load_io_data_table(), 0);
    strcpy(sysVerInfo.sn, "020000000011");
    // This zero-padded form cannot be handed to inet_addr, which reads a leading 0 as octal and
    // rejects 018.
    strcpy(sysVerInfo.ip, "198.018.000.001");
    strcpy(sysVerInfo.type, "KW208");
    sysVerInfo.node_id = 1;
    ASSERT_EQ(Device_Regsiter_Init(), 0);
    for (const Dev_Reg_Record& r : {rec("020000000012", 2, "KW208", "198.18.0.2"),
                                    rec("020000000013", 3, "KW208", "198.18.0.3"),
                                    rec("000000000000", 0, "Phone", "198.18.0.101")})
        ASSERT_EQ(Api_Reg_OneKwSlave(&r), 0);
    // Unit 3 asks to be removed: marked gone first.
    uint8_t update[51];
    const Dev_Reg_Record gone = rec("020000000013", 3, "KW208", "198.18.0.3");
    // The message is the record's first 50 bytes followed by one flag byte at index 50, 51 in all.
    memcpy(update, &gone, 50);
    update[50] = 1;
    DeviceRegister_Cmd_Process(inet_addr("198.18.0.3"), DEVREG_CMD_SLAVE_UPDATE, update, sizeof update);

    // Runs after the removal, so the lists copied below reflect it: three records went in, one
    // slave and one phone must come out.
    DevRegInfo_Trs2_GlobalAddr(0);
    Global_Addr slaves[FORK_LIST_MAX], phones[FORK_LIST_MAX];
    ASSERT_EQ(Register_KwIm_List_Copy(slaves, FORK_LIST_MAX), 1) << "the unit marked gone is no fork";
    EXPECT_EQ(Global_Addr_Ip(slaves[0]), inet_addr("198.18.0.2"));
    // The node stays 2 as registered while the number is 1, so neither can stand for the other.
    EXPECT_EQ(Global_Addr_Node(slaves[0]), 2);
    EXPECT_EQ(slaves[0].dev_class, DEV_CLASS_IP_IM);
    EXPECT_EQ(slaves[0].number, 1);
    ASSERT_EQ(Register_LocalPhone_List_Copy(phones, FORK_LIST_MAX), 1);
    EXPECT_EQ(Global_Addr_Ip(phones[0]), inet_addr("198.18.0.101"));
    EXPECT_EQ(phones[0].dev_class, DEV_CLASS_SIP_PHONE);

    // A call-link query while a bus door call rings: the answer carries the
    // requester's address in its copy of the first slave, the list keeps its own.
    CallServer_Run.state = CS_STATE_RING;
    CallServer_Run.call_type = CALL_TYPE_DS_BUS;
    Udp_Cmd_Msg query;
    query.ip = inet_addr("198.18.0.77");
    query.command = 0x1001;
    Get_Call_Link_Respones(&query);
    // Copying again overwrites the earlier result, so the check sees the list as it is after the
    // query; a leaked requester address would show as 198.18.0.77.
    ASSERT_EQ(Register_KwIm_List_Copy(slaves, FORK_LIST_MAX), 1);
    EXPECT_EQ(Global_Addr_Ip(slaves[0]), inet_addr("198.18.0.2"));
    // The call state and the send hook are global and would otherwise carry over into later tests
    // of this process.
    CallServer_Run.state = CS_STATE_WAIT;
    devreg_set_send(nullptr);
}

}  // namespace
