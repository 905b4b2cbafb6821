// Remote device management: answers a management peer's linking checks,
// reboot and factory-reset requests (G9 port 25000, dispatched by the
// control task) and asks other units whether they are linked.
#include "net/registry/device_manage.h"

#include "base/store/io_server.h"
#include "base/supervise/device_identity.h"
#include "base/supervise/health.h"
#include "base/util/util_net.h"
#include "net/udp/g9_ipc.h"
#include "net/resource/rs_registry.h"

#include <arpa/inet.h>
#include <atomic>
#include <cstdio>
#include <cstring>

// Answers a peer's linking, reboot and recovery requests over the G9 channel and sends this unit's
// own linking check and linking report. Each handler passes its message through request_for_me
// first, where null means the request is dropped without an answer, then builds its response and
// sends it with answer. A multiple-linking start leaves its sender's address in
// deviceLinkingReportIp, and the later report goes there, so without a start no report is sent.
// Reboot and recovery end in restart, which prefers the installed hook to SoftRestar.
Device_Manage_Hooks device_manage_hooks;
std::atomic<uint32_t> deviceLinkingReportIp{0};

namespace {

constexpr uint16_t kCmdSingleLinking = 0x2001;
constexpr uint16_t kCmdLinkingReport = 0x2003;
constexpr uint16_t kRspOffset = 0x80;

// The request's payload (without the frame's sum byte) when it is long enough
// and addressed to this unit, else nullptr (with a line when too short).
const uint8_t* request_for_me(const Udp_Cmd_Msg* m)
{
    if (m == nullptr || m->data == nullptr) return nullptr;
    // A framed message counts its sum byte, so 8 framed bytes are 7 of payload and just pass. A
    // framed length of 0 stays 0; subtracting from it would wrap to a huge unsigned value.
    const uint32_t length = m->type == UDP_CMD_MSG_FRAMED ? (m->length > 0 ? m->length - 1 : 0) : m->length;
    if (length < DEVICE_MANAGE_REQ_LEN) {
        printf("device manage: 0x%04X request of %u bytes is too short, dropped\n", m->command, length);
        fflush(stdout);
        return nullptr;
    }
    uint32_t addressed = 0;
    // Copied rather than read through a cast, since the payload need not be aligned. Both sides of
    // the comparison are in network order.
    memcpy(&addressed, m->data, 4);
    if (addressed != GetLocalIp()) return nullptr;
    return m->data;
}

uint16_t sub_address(const uint8_t* p) { return static_cast<uint16_t>(p[4] << 8 | p[5]); }

const char* ip_text(uint32_t ip, char* buffer)
{
    if (ConvertIpInt2IpStr(ip, buffer) != 0) snprintf(buffer, NET_IP_STR_SIZE, "?");
    return buffer;
}

int answer(const Udp_Cmd_Msg* m, const uint8_t* data, int length)
{
    // The response command is the request's plus 0x80, so 0x2001 is answered as 0x2081, and the
    // request's packet id goes back with it.
    return api_udp_g9_ipc_send_rsp(m->ip, static_cast<uint16_t>(m->command + kRspOffset),
                                   static_cast<uint16_t>(m->packet_id), data, length);
}

void restart()
{
    if (device_manage_hooks.restart != nullptr) device_manage_hooks.restart();
    else SoftRestar();
}

}  // namespace

int DeviceManageSingleLinking(const Udp_Cmd_Msg* message)
{
    const uint8_t* p = request_for_me(message);
    if (p == nullptr) return -1;
    uint8_t rsp[DEVICE_LINKING_RSP_LEN];
    // The echoed address and sub-address are what DeviceManageSingleLinkingReq compares on the
    // asking side. The byte after them is 0 only when the unit itself was meant.
    memcpy(rsp, p, 6);
    rsp[6] = sub_address(p) == 0 ? 0 : 1;
    answer(message, rsp, sizeof rsp);
    return 0;
}

int DeviceManageMultipleLinkingStart(const Udp_Cmd_Msg* message)
{
    if (request_for_me(message) == nullptr) return -1;
    // Stored before the answer leaves, so a peer that has its answer can already be reported to. A
    // later start from another peer replaces it.
    deviceLinkingReportIp.store(message->ip);
    const uint8_t rsp[DEVICE_MULTI_LINKING_RSP_LEN] = {1};
    answer(message, rsp, sizeof rsp);
    return 0;
}

int DeviceManageReboot(const Udp_Cmd_Msg* message)
{
    const uint8_t* p = request_for_me(message);
    if (p == nullptr) return -1;
    const bool me = sub_address(p) == 0;
    uint8_t rsp[DEVICE_REBOOT_RSP_LEN];
    memcpy(rsp, p, 6);
    rsp[6] = 0;
    // A request for a sub-address is still answered, with 0xFF in both bytes, but restarts
    // nothing.
    rsp[7] = me ? 0x00 : 0xFF;
    rsp[8] = me ? 0x14 : 0xFF;
    answer(message, rsp, sizeof rsp);
    if (me) {
        char from[NET_IP_STR_SIZE];
        printf("device manage: reboot asked by %s\n", ip_text(message->ip, from));
        fflush(stdout);
        restart();
    }
    return 0;
}

int DeviceManageRecover(const Udp_Cmd_Msg* message)
{
    const uint8_t* p = request_for_me(message);
    if (p == nullptr) return -1;
    const bool me = sub_address(p) == 0;
    uint8_t rsp[DEVICE_RECOVER_RSP_LEN];
    memcpy(rsp, p, 7);
    rsp[7] = me ? 0 : 1;
    if (me) {
        char from[NET_IP_STR_SIZE];
        printf("device manage: factory recovery asked by %s\n", ip_text(message->ip, from));
        fflush(stdout);
        // The recovery is carried out before the answer, and the restart comes after it, since a
        // restart would cut the answer off.
        DeviceRecoverToDefault(2);
    }
    answer(message, rsp, sizeof rsp);
    if (me) restart();
    return 0;
}

int DeviceManageSingleLinkingReq(uint32_t ip, uint16_t sub_address_wanted)
{
    uint8_t req[DEVICE_MANAGE_REQ_LEN];
    // The address is already in network order and is copied as it is; the sub-address goes high
    // byte first, 0x0102 as 01 02.
    memcpy(req, &ip, 4);
    req[4] = static_cast<uint8_t>(sub_address_wanted >> 8);
    req[5] = static_cast<uint8_t>(sub_address_wanted);
    req[6] = 0;
    uint8_t rsp[64] = {};
    uint32_t length = sizeof rsp;
    int result = 2;
    if (api_udp_g9_ipc_send_req(ip, kCmdSingleLinking, req, sizeof req, rsp, &length) == 0) {
        // All six echoed bytes must match, so an answer meant for another unit or sub-address
        // gives 1, not 0.
        if (length >= DEVICE_LINKING_RSP_LEN && memcmp(rsp, req, 6) == 0 && rsp[6] == 0) result = 0;
        else result = 1;
    }
    printf("!*!*!*!&!!!!!!ip = %08x saddr = %04x result = %d\n", ntohl(ip), sub_address_wanted, result);
    fflush(stdout);
    return result;
}

int DeviceManageMultipleLinkingReport(int count, const uint8_t* entries)
{
    // Read once, so the check and the send use the same peer even if another start arrives in
    // between.
    const uint32_t to = deviceLinkingReportIp.load();
    if (count < 0 || count > DEVICE_LINKING_REPORT_MAX || (count > 0 && entries == nullptr)) {
        printf("device manage: a linking report of %d entries does not fit, not sent\n", count);
        fflush(stdout);
        return -1;
    }
    if (to == 0) {
        printf("device manage: no peer started a multiple linking, report not sent\n");
        fflush(stdout);
        return -1;
    }
    uint8_t report[DEVICE_LINKING_REPORT_LEN] = {};
    const uint32_t me = GetLocalIp();
    memcpy(report, &me, 4);
    report[4] = static_cast<uint8_t>(count);
    for (int i = 0; i < count; i++) {
        // Entry i starts at byte 5 + 3 * i, so the 32nd fills bytes 98 to 100, the last of the
        // report. An entry 01 02 03 goes out as 02 01 03.
        uint8_t* e = report + 5 + 3 * i;
        e[0] = entries[3 * i + 1];
        e[1] = entries[3 * i];
        e[2] = entries[3 * i + 2];
    }
    uint8_t rsp[64];
    uint32_t length = sizeof rsp;
    if (api_udp_g9_ipc_send_req(to, kCmdLinkingReport, report, sizeof report, rsp, &length) != 0) {
        char text[NET_IP_STR_SIZE];
        printf("device manage: the linking report to %s got no answer\n", ip_text(to, text));
        fflush(stdout);
        return -1;
    }
    return 0;
}

int DeviceRecoverToDefault(int level)
{
    if (level < 0 || level > 2) return -1;
    API_io_server_UDP_to_invite_factoryDefault(0xFFFFFFFFu, 0xFFFF);
    if (device_manage_hooks.restore_language != nullptr) device_manage_hooks.restore_language();
    else printf("device manage: no language module, language left as it is\n");
    if (device_manage_hooks.delete_call_records != nullptr) device_manage_hooks.delete_call_records();
    else printf("device manage: no call-record module, records left as they are\n");
    if (level >= 1) API_ResourceTb_ClearWithFail();
    if (level >= 2) {
        const uint32_t ip = GetLocalIp();
        if (ip == NET_IP_NONE) {
            printf("device manage: no address, the .201 address not set\n");
        } else {
            uint8_t o[4];
            memcpy(o, &ip, 4);
            Sys_Ver_Info info;
            GetSysVerInfo(&info);
            snprintf(info.ip, sizeof info.ip, "%03d.%03d.%03d.%03d", o[0], o[1], o[2], 201);
            SetSysVerInfo(&info);
        }
    }
    fflush(stdout);
    return 0;
}
