// Device identity: the record sysVerInfo, the manufacturing file with the
// serial number and node ids, the serial-number chip, the start of the
// identity and the default SIP accounts.
#include "base/supervise/device_identity.h"

#include "base/mcu/hal_input.h"
#include "base/store/io_param.h"
#include "base/store/io_server.h"
#include "base/util/md5.h"
#include "base/mcu/mcu_uart.h"
#include "base/util/mutex_guard.h"
#include "base/supervise/net_setting.h"
#include "base/util/util_net.h"
#include "platform/board_dev.h"
#include "platform/unit_root.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

// Keeps one in-memory record of what the unit is (type, version, serial number, node id, network
// settings) and carries changes of it to the manufacturing file and the network setup. At start
// GetPhMFGSnInit settles the serial number between chip and file, fills the record with
// SysVerInfoInit, then hands a corrected copy to SetSysVerInfo, which applies just the fields that
// differ. Callers follow the same pattern: take a copy, change it, set it. The default SIP
// accounts are derived from the record's serial number, so they can be built only once that is
// filled in.
Sys_Ver_Info sysVerInfo;
// ip_of_node may stay null: GetPhMFGSnInit tests it before the call and then goes on as if the
// node had no address row.
Identity_Hooks identity_hooks;

namespace {

// Held while sysVerInfo is read or changed by the functions below. A default pthread mutex is not
// recursive, so code running under it must not call GetSysVerInfo or another function that takes
// it.
pthread_mutex_t record_lock = PTHREAD_MUTEX_INITIALIZER;

// Has its own lock, apart from the record's. api_create_default_sip_info takes its copy of the
// record before locking this one, so the two are not nested there.
struct Sip_Default_State {
    std::mutex lock;
    Sip_Acc_Default acc{};
};
Sip_Default_State sip;

// The array size is deduced from the field, so a text that is too long is cut to fit and still
// ends with a NUL.
template <size_t N>
void set_text(char (&field)[N], const char* text)
{
    snprintf(field, N, "%s", text);
}

// "Nov 29 2019" and "16:53:59" of the build, as yymmdd and hhmm.
void build_stamp(char* date, size_t date_size, char* time, size_t time_size)
{
    // Each name takes three letters, so offset / 3 + 1 is the month: "Nov" is found at 30 and
    // gives 11. The example date and time become "191129" and "1653".
    static const char months[] = "JanFebMarAprMayJunJulAugSepOctNovDec";
    const char* d = __DATE__;
    char month[4] = {d[0], d[1], d[2], '\0'};
    const char* found = strstr(months, month);
    int m = found != nullptr ? static_cast<int>(found - months) / 3 + 1 : 0;
    // __DATE__ pads a day below 10 with a blank, which atoi skips; the year therefore starts at
    // offset 7 either way.
    int day = atoi(d + 4);
    int year = atoi(d + 7);
    snprintf(date, date_size, "%02d%02d%02d", (year - 2000) % 100, m, day);
    const char* t = __TIME__;
    snprintf(time, time_size, "%.2s%.2s", t, t + 3);
}

// The text is the code version, a dot, build date and time run together, then the STM8 version in
// at least two digits, for example ".1911291653-07" after the code version. align_parameters
// parses its front part again.
void fill_version(Sys_Ver_Info* r)
{
    char date[16], time[16];
    build_stamp(date, sizeof date, time, sizeof time);
    snprintf(r->sw_ver, sizeof r->sw_ver, "%s.%s%s-%02d", STR_FOR_CODE_VERSION, date, time,
             static_cast<int>(STM8_CODE_VERSION.load()));
}

// text needs 13 bytes: 12 lower-case hex digits and the NUL.
void serial_to_text(const uint8_t s[6], char* text)
{
    snprintf(text, 13, "%02x%02x%02x%02x%02x%02x", s[0], s[1], s[2], s[3], s[4], s[5]);
}

// Returns false at the first pair that is not two hex digits; s may then be partly filled, so
// callers use it only on success.
bool text_to_serial(const char* text, uint8_t s[6])
{
    for (int i = 0; i < 6; i++) {
        unsigned v;
        char pair[3] = {text[2 * i], text[2 * i + 1], '\0'};
        // The digits are tested first because sscanf with %2x would also take a leading blank or a
        // sign.
        if (!isxdigit(static_cast<unsigned char>(pair[0])) || !isxdigit(static_cast<unsigned char>(pair[1])) ||
            sscanf(pair, "%2x", &v) != 1)
            return false;
        s[i] = static_cast<uint8_t>(v);
    }
    return true;
}

// When the MAC cannot be read, the record keeps the one it had.
void fill_mac(Sys_Ver_Info* r)
{
    char mac[NET_MAC_STR_SIZE];
    if (GetLocalMacStr(mac) == 0) set_text(r->mac, mac);
}

void fill_ip(Sys_Ver_Info* r) { sys_ver_ip_to_text(GetLocalIp(), r->ip); }
void fill_mask(Sys_Ver_Info* r) { sys_ver_ip_to_text(GetLocalMaskAddr(), r->mask); }
void fill_gateway(Sys_Ver_Info* r) { sys_ver_ip_to_text(GetLocalGatewayAddr(), r->gateway); }

void copy_record(Sys_Ver_Info* to, const Sys_Ver_Info& from) { memcpy(to, &from, sizeof *to); }

// The manufacturing file's line for tag, or "" (line end removed).
bool mfg_value(const char* tag, std::string* value)
{
    std::string text;
    if (plat_read_file(MFG_SN_FILE, text, 64 * 1024) != 0) return false;
    const size_t tag_length = strlen(tag);
    size_t pos = 0;
    // The first line that carries the tag wins. The tag must be followed by a blank or the line's
    // end, so a longer tag that merely starts with the same letters does not match.
    while (pos < text.size()) {
        size_t nl = text.find('\n', pos);
        std::string line = text.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
        pos = nl == std::string::npos ? text.size() : nl + 1;
        if (line.compare(0, tag_length, tag) != 0 ||
            (line.size() > tag_length && !isspace(static_cast<unsigned char>(line[tag_length]))))
            continue;
        // Every blank is dropped, also inside the value, which removes the CR of a CR LF line end
        // too. A tag without a value gives true and an empty string; without the line the result
        // is false and value is untouched.
        value->clear();
        for (char c : line.substr(tag_length))
            if (!isspace(static_cast<unsigned char>(c))) *value += c;
        return true;
    }
    return false;
}

// Rewrites the file's line for tag with new_line (appended when the file has
// none), keeping every other line. The old file is kept as the backup; both
// are replaced as a whole. 0, or 1.
int mfg_rewrite(const char* tag, const std::string& new_line)
{
    std::string old;
    // A missing file is not created here: without the old content there are no other lines to
    // keep.
    if (plat_read_file(MFG_SN_FILE, old, 64 * 1024) != 0) {
        printf("%s: cannot open %s\n", tag, MFG_SN_FILE);
        return 1;
    }
    const size_t tag_length = strlen(tag);
    std::string text;
    bool placed = false;
    size_t pos = 0;
    while (pos < old.size()) {
        size_t nl = old.find('\n', pos);
        std::string line = old.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos + 1);
        pos = nl == std::string::npos ? old.size() : nl + 1;
        bool match = line.compare(0, tag_length, tag) == 0 &&
                     (line.size() == tag_length || isspace(static_cast<unsigned char>(line[tag_length])));
        // Only the first matching line is replaced, the same one mfg_value reads; later duplicates
        // are copied as they stand. new_line must bring its own line end.
        if (match && !placed) {
            text += new_line;
            placed = true;
        } else {
            text += line;
            // A last line without a line end gets one, or an appended tag line would join it.
            if (line.back() != '\n') text += '\n';
        }
    }
    if (!placed) text += new_line;
    // The backup is written first. If that fails, the second write is not tried and the main file
    // keeps its old content.
    if (plat_write_file_atomic(MFG_SN_BAK_FILE, old.data(), old.size()) != 0 ||
        plat_write_file_atomic(MFG_SN_FILE, text.data(), text.size()) != 0) {
        printf("%s: cannot replace %s\n", tag, MFG_SN_FILE);
        return 1;
    }
    return 0;
}

// Gives 0 for a missing file, line or number, so a caller cannot tell these from a stored 0.
int mfg_number(const char* tag)
{
    std::string v;
    if (!mfg_value(tag, &v) || v.empty()) return 0;
    return static_cast<int>(strtol(v.c_str(), nullptr, 10));
}

// Brings the model and version parameters in line with the record.
void align_parameters(const Sys_Ver_Info& r)
{
    char model[IO_VALUE_MAX + 1] = "";
    // Both parameters are written only when they differ from the record, and not at all when the
    // read fails.
    if (API_Event_IoServer_InnerRead_All(ID_2_DeviceModel, model) == 0 && strcmp(model, r.type) != 0)
        API_Event_IoServer_InnerWrite_All(ID_2_DeviceModel, r.type);
    int major = 0, minor = 0, patch = 0;
    if (sscanf(r.sw_ver, "V%d.%d.%d", &major, &minor, &patch) != 3) return;
    // Packs the version into 16 bits: V1.2.3 gives 2048 + 128 + 3 = 2179 (0x0883). The parts stay
    // apart only while minor is below 32 and patch below 64.
    const uint16_t wanted = static_cast<uint16_t>(major * 2048 + minor * 64 + patch);
    uint8_t value[IO_VALUE_MAX + 1] = {};
    if (API_Event_IoServer_InnerRead_All(ID_5_SWRevision, value) != 0) return;
    const uint16_t held = static_cast<uint16_t>(value[0] | value[1] << 8);
    if (held == wanted) return;
    // Low byte first, the order in which held was put together: 0x0883 goes out as 0x83, 0x08.
    uint8_t out[2] = {static_cast<uint8_t>(wanted & 0xFF), static_cast<uint8_t>(wanted >> 8)};
    API_Event_IoServer_InnerWrite_All(ID_5_SWRevision, out);
}

}  // namespace

int sys_ver_text_to_ip(const char* text, uint32_t* ip)
{
    if (text == nullptr) return -1;
    uint8_t b[4];
    const char* p = text;
    for (int i = 0; i < 4; i++) {
        int value = 0, digits = 0;
        while (*p >= '0' && *p <= '9') {
            value = value * 10 + (*p - '0');  // decimal, zero padding or not
            // At most three digits a part, which also keeps value from overflowing.
            if (++digits > 3) return -1;
            p++;
        }
        if (digits == 0 || value > 255) return -1;
        b[i] = static_cast<uint8_t>(value);
        if (i < 3 && *p++ != '.') return -1;
    }
    if (*p != '\0') return -1;
    // The bytes are copied in text order, first part at the lowest address, whatever the byte
    // order of the processor.
    memcpy(ip, b, 4);
    return 0;
}

// Pads each part to three digits, so the text is 15 characters long and needs 16 bytes.
// SetSysVerInfo compares these texts, so an address written without the zeros counts as different.
void sys_ver_ip_to_text(uint32_t ip, char* text)
{
    uint8_t b[4];
    memcpy(b, &ip, 4);
    snprintf(text, 16, "%03d.%03d.%03d.%03d", b[0], b[1], b[2], b[3]);
}

// Refills the record from its sources; a serial number that cannot be read leaves the old text.
// With full set, the parameters are aligned too, from the copy and after the lock is released, so
// the parameter calls do not run with the record held.
void SysVerInfoInit(int full)
{
    Sys_Ver_Info copy;
    {
        Mutex_Guard g(&record_lock);
        Sys_Ver_Info& r = sysVerInfo;
        set_text(r.type, STR_FOR_DEVICE_TYPE);
        fill_version(&r);
        r.node_id = static_cast<uint16_t>(API_GetLocalIpNodeId());
        uint8_t serial[6];
        if (API_GetLocalSn(serial) == 0) serial_to_text(serial, r.sn);
        fill_ip(&r);
        fill_mac(&r);
        fill_gateway(&r);
        fill_mask(&r);
        copy_record(&copy, r);
    }
    if (full) align_parameters(copy);
}

// The whole record is copied under the lock, so its fields belong together even while another
// thread sets it.
void GetSysVerInfo(Sys_Ver_Info* copy)
{
    Mutex_Guard g(&record_lock);
    copy_record(copy, sysVerInfo);
}

uint16_t GetSysVerInfo_IP_NODE_ID()
{
    Mutex_Guard g(&record_lock);
    return sysVerInfo.node_id;
}

// Compares field by field and acts only on differences, so an unchanged copy writes no file and
// leaves the network alone. The lock is held throughout, network reset included; other readers of
// the record wait that long.
void SetSysVerInfo(const Sys_Ver_Info* wanted)
{
    Mutex_Guard g(&record_lock);
    Sys_Ver_Info& r = sysVerInfo;
    if (wanted->node_id != r.node_id) {
        API_SetLocalIpNodeId(wanted->node_id);
        r.node_id = static_cast<uint16_t>(API_GetLocalIpNodeId());
    }
    if (strncmp(wanted->sn, r.sn, 12) != 0) {
        // The serial number makes a round trip: parsed, stored in the file, read back. Only when
        // all three succeed does the record take the new text; otherwise it keeps the old one.
        uint8_t serial[6];
        if (text_to_serial(wanted->sn, serial) && API_SetLocalSn(serial) == 0 && API_GetLocalSn(serial) == 0)
            serial_to_text(serial, r.sn);
        else printf("SetSysVerInfo: serial number \"%.12s\" not taken\n", wanted->sn);
    }
    // Gathers with |= whether any SetNetWork call returned 1, so that several changed fields lead
    // to a single ResetNetWork.
    bool changed = false;
    if (strncmp(wanted->ip, r.ip, 15) != 0) {
        set_text(r.ip, wanted->ip);
        changed |= SetNetWork(nullptr, r.ip, nullptr, nullptr) == 1;
    }
    if (strncmp(wanted->mac, r.mac, 17) != 0) {
        set_text(r.mac, wanted->mac);
        changed |= SetNetWork(r.mac, nullptr, nullptr, nullptr) == 1;
    }
    // SetNetWork takes MAC, address, mask, gateway in that order, with null for a field to leave
    // alone; the gateway is the fourth argument and the mask the third.
    if (strncmp(wanted->gateway, r.gateway, 15) != 0) {
        set_text(r.gateway, wanted->gateway);
        changed |= SetNetWork(nullptr, nullptr, nullptr, r.gateway) == 1;
    }
    if (strncmp(wanted->mask, r.mask, 15) != 0) {
        set_text(r.mask, wanted->mask);
        changed |= SetNetWork(nullptr, nullptr, r.mask, nullptr) == 1;
    }
    if (!changed) return;
    ResetNetWork();
    // After the reset the network fields are read back, so the record shows the settings now
    // reported rather than the texts asked for.
    fill_ip(&r);
    fill_mac(&r);
    fill_gateway(&r);
    fill_mask(&r);
}

void UpdateSwVer()
{
    Mutex_Guard g(&record_lock);
    fill_version(&sysVerInfo);
    printf("software version %s\n", sysVerInfo.sw_ver);
}

int OutputSysVerInfo()
{
    // Works on a copy, so the file is written without holding the record's lock.
    Sys_Ver_Info r;
    GetSysVerInfo(&r);
    char text[512];
    int n = snprintf(text, sizeof text,
                     "[Device Type]\r\ntype = %s\r\n\r\n[Software Version]\r\nversion = %s\r\n\r\n"
                     "[Serial Number]\r\nsn = %s\r\n\r\n[Node Id]\r\nid = %d\r\n\r\n"
                     "[Network Parameters]\r\nip      = %s\r\nmac     = %s\r\nmask    = %s\r\ngateway = %s\r\n\r\n",
                     r.type, r.sw_ver, r.sn, r.node_id, r.ip, r.mac, r.mask, r.gateway);
    if (plat_write_file_atomic(SYS_VER_INFO_FILE, text, static_cast<size_t>(n)) != 0) {
        printf("open %s error.\n", SYS_VER_INFO_FILE);
        return -1;
    }
    return 0;
}

int updateIoDataFile(const char* path, int index, const char* text)
{
    // The largest index, 0x7FFE, gives 0xFFFF and so keeps the key at four hex digits. A comma or
    // line break in text would add a column or a row to the table, so it is refused.
    if (path == nullptr || text == nullptr || index < 0 || index > 0xFFFF - 0x8001 || strpbrk(text, ",\r\n") != nullptr)
        return -1;
    std::string content;
    if (plat_read_file(path, content) != 0) {
        printf("updateIoDataFile: %s cannot be read\n", path);
        return -1;
    }
    char key[32];
    // Index 0 looks for "value=,0x00808001," and index 10 for "value=,0x0080800b,". The search
    // respects case, so the file's hex digits must be lower case.
    snprintf(key, sizeof key, "value=,0x0080%04x,", index + 0x8001);
    // The row: its key at the start of a line.
    size_t at = 0;
    for (;;) {
        at = content.find(key, at);
        if (at == std::string::npos) {
            printf("updateIoDataFile: %s has no row %s\n", path, key);
            return -1;
        }
        if (at == 0 || content[at - 1] == '\n') break;
        // The key stood in the middle of a line: go on one character further, or find would return
        // the same place for ever.
        at++;
    }
    const size_t value = at + strlen(key);
    // Only the field after the key is replaced; further columns and the line end stay. Without a
    // comma or line end the value runs to the end of the file.
    const size_t end = content.find_first_of(",\r\n", value);
    content.replace(value, (end == std::string::npos ? content.size() : end) - value, text);
    const std::string temp = std::string(path) + ".temp";
    if (plat_write_file_atomic_through(path, temp.c_str(), content.data(), content.size()) != 0) {
        printf("updateIoDataFile: %s cannot be replaced: %s\n", path, strerror(errno));
        return -1;
    }
    return 0;
}

void Ds2411ToSerial(const uint8_t chip[8], uint8_t serial[6])
{
    // Chip bytes 6 to 1 are taken in reverse; bytes 0 and 7 are left out. The first serial byte
    // keeps only the low half of chip[6], moved up, with 4 below it: 0xA3 gives 0x34. As this byte
    // also starts the MAC, the 4 keeps its lowest bit clear, as a unicast address needs.
    serial[0] = static_cast<uint8_t>(chip[6] * 16 + 4);
    serial[1] = chip[5];
    serial[2] = chip[4];
    serial[3] = chip[3];
    serial[4] = chip[2];
    serial[5] = chip[1];
}

// Needs hal_fd to be open already. On failure serial is not written.
int ReadDs2411Sn(uint8_t serial[6])
{
    uint8_t chip[8] = {};
    if (hal_fd < 0 || plat_dev_ioctl(hal_fd, DS2411_READ_IOCTL, chip) != 0) {
        printf("read /dev/ds2411 error!\n");
        return -1;
    }
    Ds2411ToSerial(chip, serial);
    return 0;
}

int GetPhMFGSnInit()
{
    uint8_t chip_serial[6], file_serial[6];
    // The chip has precedence: its number is stored when the file has none or a different one. An
    // unreadable chip leaves the file's number in use. This must precede SysVerInfoInit, which
    // reads the serial number from the file.
    if (ReadDs2411Sn(chip_serial) == 0 &&
        (API_GetLocalSn(file_serial) != 0 || memcmp(chip_serial, file_serial, 6) != 0))
        API_SetLocalSn(chip_serial);
    SysVerInfoInit(1);
    Sys_Ver_Info copy;
    GetSysVerInfo(&copy);
    uint32_t ip;
    // The row's address serves only as a yes or no here. With no hook or no row, the last part of
    // the address is set from the node id; otherwise the address in the copy stays.
    const uint32_t row = identity_hooks.ip_of_node != nullptr ? identity_hooks.ip_of_node(copy.node_id) : 0;
    if (row == 0 && sys_ver_text_to_ip(copy.ip, &ip) == 0) {
        uint8_t b[4];
        memcpy(b, &ip, 4);
        b[3] = static_cast<uint8_t>(copy.node_id);
        memcpy(&ip, b, 4);
        sys_ver_ip_to_text(ip, copy.ip);
    }
    // The MAC follows the serial number.
    if (strlen(copy.sn) == 12)
        snprintf(copy.mac, sizeof copy.mac, "%.2s:%.2s:%.2s:%.2s:%.2s:%.2s", copy.sn, copy.sn + 2, copy.sn + 4,
                 copy.sn + 6, copy.sn + 8, copy.sn + 10);
    SetSysVerInfo(&copy);
    Sys_Ver_Info now;
    GetSysVerInfo(&now);
    printf("identity: sn %s node %d ip %s mac %s mask %s gateway %s version %s\n", now.sn, now.node_id, now.ip,
           now.mac, now.mask, now.gateway, now.sw_ver);
    return 0;
}

// 0 when the file holds exactly 12 hex digits for the tag, blanks not counted; 1 otherwise.
int API_GetLocalSn(uint8_t serial[6])
{
    std::string v;
    if (!mfg_value("#mfg_sn", &v) || v.size() != 12) return 1;
    return text_to_serial(v.c_str(), serial) ? 0 : 1;
}

// Replaces or appends the tag's line: 0, or 1 when the file cannot be read or replaced. The CR
// does no harm on reading, as mfg_value drops it.
int API_SetLocalSn(const uint8_t serial[6])
{
    char line[40];
    snprintf(line, sizeof line, "#mfg_sn %02x%02x%02x%02x%02x%02x\r\n", serial[0], serial[1], serial[2], serial[3],
             serial[4], serial[5]);
    return mfg_rewrite("#mfg_sn", line);
}

int API_SetLocalIpNodeId(int node_id)
{
    char line[40];
    snprintf(line, sizeof line, "#ip_node_id %d\n", node_id);
    return mfg_rewrite("#ip_node_id", line);
}

int API_SetDipSetIpNodeId(int node_id)
{
    char line[40];
    snprintf(line, sizeof line, "#dip_set_node_id %d\n", node_id);
    return mfg_rewrite("#dip_set_node_id", line);
}

int API_GetDipSetIpNodeId() { return mfg_number("#dip_set_node_id"); }

int API_GetLocalIpNodeId()
{
    uint32_t ip = GetLocalIp();
    if (ip == NET_IP_NONE) return 0;
    return reinterpret_cast<const uint8_t*>(&ip)[3];
}

uint32_t NodeIdToIp(int node_id)
{
    uint32_t ip = GetLocalIp();
    uint8_t b[4];
    memcpy(b, &ip, 4);
    b[3] = static_cast<uint8_t>(node_id);
    memcpy(&ip, b, 4);
    return ip;
}

void sip_default_password(const char* username, char* buffer)
{
    uint8_t digest[MD5_DIGEST_SIZE];
    StringMd5_Calculate(username, digest);
    // The last two digest bytes as one number, high byte first, in decimal without padding: 0x01,
    // 0x2C gives "300". The largest, 65535, fills the 6 bytes with its NUL.
    snprintf(buffer, 6, "%u", static_cast<unsigned>(digest[14] << 8 | digest[15]));
}

int api_create_default_sip_info()
{
    Sys_Ver_Info r;
    GetSysVerInfo(&r);
    std::lock_guard<std::mutex> g(sip.lock);
    // Without a full serial number nothing is changed and the result is still 0; the getters' -1
    // tells whether accounts exist.
    if (strlen(r.sn) != 12) {
        printf("default SIP accounts not built: no serial number\n");
        return 0;
    }
    Sip_Acc_Default& a = sip.acc;
    set_text(a.local_username, r.sn);
    sip_default_password(a.local_username, a.local_password);
    set_text(a.divert_username, r.sn);
    // The second character becomes "e", which sets the two names apart: "3412ab45cd67" gives
    // "3e12ab45cd67". This must come before the password, which is computed from the finished
    // name.
    a.divert_username[1] = 'e';
    sip_default_password(a.divert_username, a.divert_password);
    a.created = 1;
    return 0;
}

namespace {

// Copies the whole field, N bytes, whatever the text's length, so buffer must be as large as the
// field. Before the accounts are built it gives an empty text and -1.
template <size_t N>
int sip_get(const char (&field)[N], char* buffer)
{
    std::lock_guard<std::mutex> g(sip.lock);
    if (sip.acc.created == 0) {
        buffer[0] = '\0';
        return -1;
    }
    memcpy(buffer, field, N);
    return 0;
}

}  // namespace

int api_get_default_sip_local_username(char* buffer) { return sip_get(sip.acc.local_username, buffer); }
int api_get_default_sip_local_password(char* buffer) { return sip_get(sip.acc.local_password, buffer); }
int api_get_default_sip_divert_username(char* buffer) { return sip_get(sip.acc.divert_username, buffer); }
int api_get_default_sip_divert_password(char* buffer) { return sip_get(sip.acc.divert_password, buffer); }
