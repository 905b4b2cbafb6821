// Remote upgrade: the upgrade tool on the unit's subnet starts an upgrade
// (0x9001), has the unit fetch files by TFTP (0x9002), checks the last one
// by length and byte sum (0x9004) and applies them (0x9005): the files
// become resources and a fetched firmware package (resource 0) is checked,
// installed and rebooted into. Answers go out as new commands of fixed
// lengths, never as responses.
#include "net/upgrade/fw_remote.h"

#include "base/supervise/device_identity.h"
#include "net/udp/g9_ipc.h"
#include "net/resource/rs_registry.h"
#include "net/resource/rs_update.h"
#include "net/upgrade/upgrade.h"
#include "platform/cmd_runner.h"
#include "platform/plat_time.h"
#include "platform/unit_root.h"

#include <arpa/inet.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

// Carries a remote upgrade over several commands, keeping its progress here and in last_fetched.
// Start resets both and recreates the fetch folder, each successful fetch adds an entry, verify
// looks only at the file fetched last, and apply records and moves the listed files before acting
// on them. Start, verify and an apply that does not reboot send an answer; a fetch shows its
// result only in the return value and a printed line. The state is plain global data without a
// lock, so commands have to be handled one after another.
Udp_Updater_List Updater_Run = {};

namespace {

constexpr uint32_t kRidFirmware = 0;
// Fetching this resource or the next one makes UpdateFwAndResource reload the gateway table, once
// per apply.
constexpr uint32_t kRidDeviceMap = 1001;
constexpr uint32_t kRidIpMap = 1002;
constexpr const char* kNandFolder = "/mnt/nand1-2/";

// The last file start_tftp_download fetched (or tried to): a unit path.
std::string last_fetched;

uint32_t le32(const uint8_t* p)
{
    // Each byte is widened before its shift, so the top one cannot run into the sign bit of an
    // int. Bytes 10 27 00 00 (hex) give 10000.
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

void put_le16(uint8_t* p, int16_t v)
{
    // Going through the unsigned type keeps the shift well defined; -1 becomes the bytes FF FF.
    const auto u = static_cast<uint16_t>(v);
    p[0] = static_cast<uint8_t>(u & 0xFF);
    p[1] = static_cast<uint8_t>(u >> 8);
}

std::string ip_text(uint32_t ip)
{
    char b[INET_ADDRSTRLEN] = {};
    in_addr a{};
    // ip is already in network order, so it goes in without a swap.
    a.s_addr = ip;
    inet_ntop(AF_INET, &a, b, sizeof b);
    return b;
}

bool exists(const std::string& unit_path)
{
    // lstat does not follow links, so even a link that leads nowhere counts as an entry.
    struct stat st {};
    return lstat(plat_path(unit_path).c_str(), &st) == 0;
}

bool is_file(const std::string& unit_path)
{
    struct stat st {};
    return stat(plat_path(unit_path).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The payload a command must carry (the message's length also counts the
// frame's sum byte, so only "at least" is asked).
bool payload_holds(const Udp_Cmd_Msg& m, uint32_t need)
{
    return m.data != nullptr && m.length >= need;
}

void answer_start(uint32_t ip)
{
    // The size must match the length get_upgrade_data_package_len gives for FW_ANS_START, because
    // the sender takes that many bytes from here. The zeros pad the type at offset 2 and the
    // version at offset 22.
    uint8_t a[42] = {};
    a[0] = 1;
    a[1] = 1;
    Sys_Ver_Info info{};
    GetSysVerInfo(&info);
    memcpy(a + 2, info.type, strnlen(info.type, 7));
    memcpy(a + 22, STR_FOR_CODE_VERSION, strnlen(STR_FOR_CODE_VERSION, 8));
    api_fireware_upgrade_cmd_send(ip, FW_ANS_START, a);
}

void start_upgrade(uint32_t ip)
{
    answer_start(ip);
    Updater_Run.requester = ip;
    Updater_Run.count = 0;
    last_fetched.clear();
    // In a first upgrade there may be no folder to remove; rm's failure is ignored and mkdir
    // follows either way.
    plat_run({"rm", "-r", FW_TFTP_DIR});
    plat_sleep_ms(50);
    plat_run({"mkdir", FW_TFTP_DIR});
}

// A fetch names a file that must neither climb out of the work folder nor
// take over a file of the unit's folder that is no resource of that RID.
int fetch(uint32_t ip, const uint8_t* p)
{
    uint32_t server_n = 0;
    memcpy(&server_n, p, 4);  // first octet first: network order as it stands
    // The payload is 4 bytes of server, 4 of resource number and 40 of name, the 48 that the
    // length check asked for. Unlike the address, the number is little-endian.
    const uint32_t rid = le32(p + 4);
    char name[FW_UPDATER_NAME] = {};
    if (!fw_remote_plain_name(p + 8, name)) {
        printf("firmware upgrade: fetch refused: the name is no plain file name\n");
        return -1;
    }
    // Tested before the download, which also keeps the index into entries below its size of 60.
    if (Updater_Run.count >= FW_UPDATER_MAX) {
        printf("firmware upgrade: fetch of %s refused: %d files fetched already\n", name, FW_UPDATER_MAX);
        return -1;
    }
    const std::string target = std::string(kNandFolder) + name;
    // Any entry there (a folder too: the move would go into it) must be this RID's file.
    if (exists(target)) {
        Resource_Record r{};
        // A file already in place may be fetched again only under the resource number whose
        // registry row names exactly this path.
        if (API_ResourceTb_GetOneRecord(rid, &r) != 0 || target != r.file_name) {
            printf("firmware upgrade: fetch of %s refused: %s is no file of resource %u\n", name, target.c_str(), rid);
            return -1;
        }
    }
    Updater_Run.requester = ip;
    // The entry is added only after a successful download, so a failed fetch leaves the list as it
    // was.
    if (start_tftp_download(server_n, name) != 0) return -1;
    Udp_Updater_Entry& e = Updater_Run.entries[Updater_Run.count++];
    e.rid = rid;
    memcpy(e.name, name, sizeof e.name);
    printf("firmware upgrade: fetched %s as resource %u (%u files)\n", name, rid, Updater_Run.count);
    return 0;
}

void verify(uint32_t ip, const uint8_t* p)
{
    uint32_t length = 0, sum = 0;
    // The answer starts as 1, different, and turns to 0 only when the file could be read and both
    // values match. An unreadable file is therefore answered like a wrong one.
    uint8_t a[4] = {1, 0, 0, 0};
    if (get_tftp_file_checksum(&length, &sum) == 0 && length == le32(p) && sum == le32(p + 4)) a[0] = 0;
    printf("firmware upgrade: verify %s: %s\n", last_fetched.c_str(), a[0] == 0 ? "equal" : "different");
    api_fireware_upgrade_cmd_send(ip, FW_ANS_VERIFY, a);
}

void apply(uint32_t ip)
{
    // The table comes first because UpdateFwAndResource looks up each file's path in the registry
    // rows written here.
    int rc = UpdateResourceTable();
    if (rc == 0) rc = UpdateFwAndResource();
    // The list is spent: its files were moved or refused.
    Updater_Run.count = 0;
    if (rc == 0) return;  // the unit reboots: no answer
    uint8_t a[84] = {};
    // A result of 1, done without a reboot, is sent as 0 and a failure as -1, in both leading
    // fields.
    const int16_t v = rc < 0 ? -1 : 0;
    put_le16(a, v);
    put_le16(a + 2, v);
    printf("firmware upgrade: apply result %d\n", rc);
    api_fireware_upgrade_cmd_send(ip, FW_ANS_APPLY, a);
}

}  // namespace

bool fw_remote_plain_name(const uint8_t* field, char* out)
{
    // The search is limited to the 40-byte field, so a name without an end is not read beyond it.
    const void* nul = memchr(field, 0, FW_UPDATER_NAME);
    if (nul == nullptr) return false;  // 40 bytes without an end
    const size_t n = static_cast<size_t>(static_cast<const uint8_t*>(nul) - field);
    // A leading '-' would be taken for an option by the programs that get the name as an argument.
    // Barring a leading '.' also rules out "." and "..".
    if (n == 0 || field[0] == '.' || field[0] == '-') return false;
    for (size_t i = 0; i < n; i++) {
        const uint8_t c = field[i];
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                        c == '_' || c == '-';
        if (!ok) return false;
    }
    memcpy(out, field, n);
    // n is at most 39 here, so the NUL fits into the 40 bytes of out.
    out[n] = '\0';
    return true;
}

int get_upgrade_data_package_len(uint16_t command)
{
    switch (command) {
    case FW_CMD_START: return 2;
    case FW_CMD_FETCH: return 48;
    case FW_CMD_VERIFY: return 8;
    case FW_CMD_APPLY:
    case FW_ANS_APPLY: return 84;
    case FW_ANS_START: return 42;
    case FW_ANS_FETCH:
    case FW_ANS_VERIFY: return 4;
    // Zero marks a command that does not belong here: the sender refuses it, and the command
    // handler asks no minimum length for it.
    default: return 0;
    }
}

int api_fireware_upgrade_cmd_send(uint32_t ip, uint16_t command, const void* data)
{
    const int length = get_upgrade_data_package_len(command);
    if (length == 0) return -1;
    return api_udp_g9_ipc_send_data(ip, command, data, length);
}

int api_fireware_upgrade_apply(uint32_t ip, const uint8_t data[2])
{
    return api_fireware_upgrade_cmd_send(ip, FW_CMD_START, data);
}

int start_tftp_download(uint32_t server, const char* name)
{
    const std::string local = std::string(FW_TFTP_DIR) + "/" + name;
    // Set before the download is tried, so after a failed fetch a verify finds no file and answers
    // different, rather than judging the file fetched before.
    last_fetched = local;
    unlink(plat_path(local).c_str());  // only this fetch's file counts
    printf("start_tftp_download -- %s\n", name);
    std::string output;
    const int rc = plat_run({"tftp", "-g", "-r", name, "-l", local, "-b", "512", ip_text(server)}, &output,
                            FW_TFTP_TIMEOUT_S, 4096);
    printf("start_tftp_download -- over\n");
    // Exit status 0 alone is not enough; a regular file must also be there.
    if (rc != 0 || !is_file(local)) {
        printf("start_tftp_download error:%s (status %d%s%s)\n", name, rc, output.empty() ? "" : ": ",
               output.substr(0, output.find('\n')).c_str());
        unlink(plat_path(local).c_str());
        return -1;
    }
    return 0;
}

int get_tftp_file_checksum(uint32_t* length, uint32_t* sum)
{
    if (last_fetched.empty()) return -1;
    FILE* f = plat_fopen(last_fetched.c_str(), "rb");
    if (f == nullptr) return -1;
    // Both counters are 32 bits wide like the fields they are compared with, and wrap the same
    // way. Bytes 01 FF 02 give length 3 and sum 258.
    uint32_t len = 0, s = 0;
    uint8_t buf[512];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) {
        len += static_cast<uint32_t>(n);
        for (size_t i = 0; i < n; i++) s += buf[i];
    }
    // fread returns 0 at the end of the file and on an error alike, so the error flag is read
    // before the file is closed.
    const bool bad = ferror(f) != 0;
    fclose(f);
    if (bad) return -1;
    *length = len;
    *sum = s;
    return 0;
}

int UpdateResourceTable()
{
    for (uint32_t i = 0; i < Updater_Run.count; i++) {
        const Udp_Updater_Entry& e = Updater_Run.entries[i];
        const std::string target = std::string(kNandFolder) + e.name;
        char old[RS_FILENAME_MAX + 1] = {};
        if (API_ResourceTb_AddOneRecord(e.rid, 0, target.c_str(), old) != 0) {
            printf("UpdateResourceTable: resource %u cannot be recorded\n", e.rid);
            return -1;
        }
        // When the resource already had this same path, the old file is left for mv to replace.
        // Otherwise the file under its former name is removed.
        if (old[0] != '\0' && target != old) plat_run({"rm", "-f", old});
        if (plat_run({"mv", std::string(FW_TFTP_DIR) + "/" + e.name, target}) != 0) {
            printf("UpdateResourceTable: %s cannot be moved into place\n", e.name);
            return -1;
        }
    }
    return API_ResourceTb_Flush_Process(1) == 0 ? 0 : -1;
}

int UpdateFwAndResource()
{
    if (Updater_Run.count == 0) {
        API_ResourceTb_Flush_Process(1);
        return 1;
    }
    bool reloaded = false;
    const char* package = nullptr;
    // Declared outside the loop because package points into its file_name; r is gone after each
    // round.
    Resource_Record fw{};
    for (uint32_t i = 0; i < Updater_Run.count; i++) {
        const uint32_t rid = Updater_Run.entries[i].rid;
        Resource_Record r{};
        const bool have = API_ResourceTb_GetOneRecord(rid, &r) == 0;
        // The package is only remembered here and installed after the loop, since its reboot would
        // leave the remaining resources unhandled.
        if (rid == kRidFirmware) {
            if (!have) return -1;
            fw = r;
            package = fw.file_name;
            continue;
        }
        if (!have) {
            printf("UpdateFwAndResource: resource %u has no registry row\n", rid);
            return -1;
        }
        if (!reloaded && (rid == kRidDeviceMap || rid == kRidIpMap)) {
            Rid1002GatewayTb_Update(r.file_name);
            reloaded = true;
        }
    }
    API_ResourceTb_Flush_Process(1);
    if (package != nullptr) return start_updatefile_and_reboot(Updater_Run.requester, package);
    return 1;
}

int api_fireware_upgrade_cmd_process(const Udp_Cmd_Msg* message)
{
    if (message == nullptr) return -1;
    const Udp_Cmd_Msg& m = *message;
    const auto command = static_cast<uint16_t>(m.command);
    // This one check lets the handlers read their payload without testing lengths again. Apply is
    // exempt because it reads none.
    if (command != FW_CMD_APPLY && !payload_holds(m, static_cast<uint32_t>(get_upgrade_data_package_len(command)))) {
        printf("firmware upgrade: command 0x%04x from %s is too short (%u bytes)\n", command, ip_text(m.ip).c_str(),
               m.length);
        return -1;
    }
    // Only a fetch passes its own result on. Verify and apply return 0 even for a mismatch or a
    // failure, which they report in their answers.
    switch (command) {
    case FW_CMD_START: start_upgrade(m.ip); return 0;
    case FW_CMD_FETCH: return fetch(m.ip, m.data);
    case FW_CMD_VERIFY: verify(m.ip, m.data); return 0;
    case FW_CMD_APPLY: apply(m.ip); return 0;
    default: printf("firmware upgrade: command 0x%04x is none of ours\n", command); return -1;
    }
}
