// What the firmware upgrade pages share: the source and download-code
// settings, the application code file, the package descriptor and its
// acceptance, the download folders, the sizes shown and the install.
#include "pages/service/fw_upgrade_pages.h"

#include "base/store/io_param.h"
#include "base/store/io_server.h"
#include "base/supervise/device_identity.h"
#include "net/registry/account_server.h"
#include "net/upgrade/upgrade.h"
#include "net/wifi/wifi.h"
#include "pages/keypad.h"
#include "platform/cmd_runner.h"
#include "platform/plat_fs.h"
#include "platform/unit_root.h"
#include "ui/page_framework.h"

#include <cctype>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <vector>

// The built-in servers and the default code (README, "Firmware upgrade
// settings"): documentation addresses until a deployment sets its own.
const Fw_Upgrade_Settings fw_upgrade_settings = {
    {{"fw1.upgrade.example", "203.0.113.10"}, {"fw2.upgrade.example", "203.0.113.20"}, {nullptr, "192.168.1.100"}},
    "530962",
};

// Both page states and the source choice live here because the page files reach them through
// extern declarations. They are plain ints with no lock, so they belong to the video-menu thread.
int FwUpgrade_State = FW_STATE_IDLE;
int SwUpgrade_State = SW_STATE_IDLE;
int SwUpgrade_Ser_Select = 0;

// Page data of both pages (fw_upgrade_data.h is this file's own part).
#include "pages/service/fw_upgrade_data.h"

// The one instance both upgrade pages share. What one function leaves here is the next one's
// input: for example, Update_FwUpgradeServer_Select copies other_server into server_ip, so
// FwUpgrade_IoPara_Init or an entry must have filled it before.
Fw_Upgrade_Data fw_upgrade;

namespace {

constexpr size_t kTextFileMax = 64 * 1024;  // a descriptor or SwUpgrade.ini is a few lines
constexpr int kLineMax = 100;               // 99 characters and the NUL

// Compares the characters directly, so a negative char (a byte above 0x7F) is simply not blank;
// isspace would need a cast for that.
bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

// Copies into a FW_TEXT_VALUE_SIZE buffer, cutting at 99 characters and always ending the text. A
// null out is skipped, which is what makes the descriptor's outputs optional.
void copy_out(char* out, std::string_view v)
{
    if (out == nullptr) return;
    const size_t n = v.size() < FW_TEXT_VALUE_SIZE - 1 ? v.size() : FW_TEXT_VALUE_SIZE - 1;
    memcpy(out, v.data(), n);
    out[n] = '\0';
}

// Calls take(line) for each cleaned line of the text: at most 99
// characters (the rest of a longer line is dropped, never read as a line
// of its own).
template <typename Take>
void for_each_clean_line(const char* text, size_t length, bool print, Take take)
{
    // An empty text gives no call at all, and a newline at the very end adds no empty last line,
    // because at then equals length.
    size_t at = 0;
    while (at < length) {
        size_t end = at;
        while (end < length && text[end] != '\n') end++;
        char line[kLineMax];
        // Only the copy is limited; end still marks the real line end, so the next round starts
        // after the newline. A line of 150 characters gives take its first 99.
        const size_t n = end - at < kLineMax - 1 ? end - at : kLineMax - 1;
        memcpy(line, text + at, n);
        line[n] = '\0';
        // A NUL inside the file ends the line there, as a C reader sees it.
        upgrade_text_clean_line(line);
        if (print) printf("%s\n", line);
        take(line);
        at = end + 1;
    }
}

// The text of a choice's address in page 50's use (the address as it stands).
const char* builtin_address(int choice) { return fw_upgrade_settings.servers[choice - 1].fallback; }

// On a failed read out is left untouched, so callers start with an empty text or clear it
// themselves. A longer value is cut to size - 1 characters.
bool read_text_param(int index, char* out, size_t size)
{
    char buffer[72] = {};
    if (API_Event_IoServer_InnerRead_All(index, buffer) != 0) return false;
    snprintf(out, size, "%s", buffer);
    return true;
}

// Falls back to source 1 both when parameter 190 cannot be read and when it is above 4. The result
// is therefore within 0..4, and callers may index servers[choice - 1] once 0 and 4 are handled.
int read_source()
{
    uint8_t v = 1;
    if (API_Event_IoServer_InnerRead_All(ID_FWUPGRADE_SER_SELECT, &v) != 0) return 1;
    return v <= FW_UPGRADE_SOURCE_SD ? v : 1;
}

}  // namespace

// ---- Settings --------------------------------------------------------------

int FwUpgrade_Code_Verify(const char* text)
{
    // Only length and a lower bound are tested, so letters pass: "12AB56" is valid, "12-456" is
    // not ('-' is 45, '0' is 48), and "12345" fails on length.
    int valid = text != nullptr && strlen(text) == FW_CODE_LENGTH ? 0 : -1;
    for (int i = 0; valid == 0 && i < FW_CODE_LENGTH; i++)
        if (static_cast<unsigned char>(text[i]) < '0') valid = -1;
    // Storing depends on menu 19 being current, because SwUpgradeAppCode_FromText calls this
    // function merely to check a code. The text is stored even when invalid; the buffer holds 13
    // characters, so a typed code of 7 keeps its wrong length and still fails a later check.
    if (text != nullptr && GetCurMenuCnt() == 19) {
        snprintf(fw_upgrade.code, sizeof fw_upgrade.code, "%s", text);
        if (API_Event_IoServer_InnerWrite_All(ID_FWUPGRADE_FW_CODE, fw_upgrade.code) != 0)
            printf("FwUpgrade_Code_Verify: parameter 192 not written\n");
    }
    return valid;
}

// Outside menu 19 this only checks the text. On menu 19 server_entered becomes 1 only after
// parameter 191 is written; a failed write returns -1 and leaves the flag as it was.
int Edit_FwUpgradeSer_Confirm(const char* text)
{
    if (text == nullptr || text[0] == '\0' || strlen(text) > FW_OTHER_SERVER_MAX) {
        fw_upgrade.server_entered = 0;
        return -1;
    }
    if (GetCurMenuCnt() == 19) {
        if (Update_FwUpgrade_OtherServer(text) != 0) return -1;
        fw_upgrade.server_entered = 1;
    }
    return 0;
}

// Loads the page data without writing any parameter back. source_disp and server_ip are not set
// here; Update_FwUpgradeServer_Select derives them.
void FwUpgrade_IoPara_Init()
{
    fw_upgrade.source = read_source();
    char text[24] = "";
    // "-" is the stored form of "no address", as Update_FwUpgrade_OtherServer writes it; in the
    // page data that is the empty text.
    if (!read_text_param(ID_FWUPGRADE_OTHER_SER, text, sizeof text) || strcmp(text, "-") == 0) text[0] = '\0';
    snprintf(fw_upgrade.other_server, sizeof fw_upgrade.other_server, "%.15s", text);
    char code[16] = "";
    // An unreadable, "-" or empty parameter gives way to the unit's own application code. That
    // reader fills 7 bytes, which fit in code.
    if (!read_text_param(ID_FWUPGRADE_FW_CODE, code, sizeof code) || strcmp(code, "-") == 0 || code[0] == '\0')
        get_SwUpgradeAppCode(code);
    snprintf(fw_upgrade.code, sizeof fw_upgrade.code, "%s", code);
}

// The range test must come first, since choices 1..3 index the server table. Source 0 takes the
// entered address, 1..3 the table's fallback, and the SD card has no address, so server_ip is
// emptied.
int Update_FwUpgradeServer_Select(int choice)
{
    if (choice < 0 || choice > FW_UPGRADE_SOURCE_SD) return -1;
    fw_upgrade.source = choice;
    Get_FwUpgradeServer_Disp(choice, fw_upgrade.source_disp);
    if (choice == FW_UPGRADE_SOURCE_OTHER) snprintf(fw_upgrade.server_ip, sizeof fw_upgrade.server_ip, "%s", fw_upgrade.other_server);
    else if (choice < FW_UPGRADE_SOURCE_SD) snprintf(fw_upgrade.server_ip, sizeof fw_upgrade.server_ip, "%s", builtin_address(choice));
    else fw_upgrade.server_ip[0] = '\0';
    const uint8_t v = static_cast<uint8_t>(choice);
    // A failed write is only printed: the choice holds in the page data and the result is still 0.
    if (API_Event_IoServer_InnerWrite_All(ID_FWUPGRADE_SER_SELECT, &v) != 0)
        printf("Update_FwUpgradeServer_Select: parameter 190 not written\n");
    return 0;
}

int Get_FwUpgradeServer_Select() { return fw_upgrade.source; }

// Stores an empty address as "-", so parameter 191 is not written as an empty text. The page data
// changes before the write, so it already holds the new address when a failed write gives -1.
int Update_FwUpgrade_OtherServer(const char* text)
{
    if (text == nullptr || strlen(text) > FW_OTHER_SERVER_MAX) return -1;
    snprintf(fw_upgrade.other_server, sizeof fw_upgrade.other_server, "%s", strcmp(text, "-") == 0 ? "" : text);
    const char* stored = fw_upgrade.other_server[0] != '\0' ? fw_upgrade.other_server : "-";
    return API_Event_IoServer_InnerWrite_All(ID_FWUPGRADE_OTHER_SER, stored) == 0 ? 0 : -1;
}

int Get_FwUpgrade_OtherServer(char* buffer)
{
    snprintf(buffer, FW_OTHER_SERVER_MAX + 1, "%s", fw_upgrade.other_server);
    return static_cast<int>(strlen(buffer));
}

// The buffer is emptied first, so source 0 without an address, or a choice outside 0..4, gives ""
// and length 0.
int Get_FwUpgradeServer_Disp(int choice, char* buffer)
{
    buffer[0] = '\0';
    if (choice == FW_UPGRADE_SOURCE_OTHER) {
        if (fw_upgrade.other_server[0] != '\0') snprintf(buffer, 48, "[%s]", fw_upgrade.other_server);
    } else if (choice > 0 && choice < FW_UPGRADE_SOURCE_SD) {
        snprintf(buffer, 48, "Server%d[%s]", choice, builtin_address(choice));
    } else if (choice == FW_UPGRADE_SOURCE_SD) {
        snprintf(buffer, 48, "SD card");
    }
    return static_cast<int>(strlen(buffer));
}

// Reads the parameters, not fw_upgrade, so it does not depend on page 50's data having been
// loaded.
int get_SwUpgradeSer(char* buffer)
{
    buffer[0] = '\0';
    const int choice = read_source();
    if (choice == FW_UPGRADE_SOURCE_SD) return -1;
    if (choice == FW_UPGRADE_SOURCE_OTHER) {
        char text[24] = "";
        if (!read_text_param(ID_FWUPGRADE_OTHER_SER, text, sizeof text) || strcmp(text, "-") == 0) text[0] = '\0';
        snprintf(buffer, 16, "%.15s", text);
        return 0;
    }
    const Fw_Upgrade_Server& s = fw_upgrade_settings.servers[choice - 1];
    // The fallback goes in first and is replaced only when the lookup succeeds. Without Wi-Fi,
    // without a host name or after a failed lookup, the fixed address stands.
    snprintf(buffer, 16, "%s", s.fallback);
    if (choice < 3 && s.host != nullptr && GetWifiConnected()) {
        uint32_t address = 0;
        char text[16] = "";
        if (parse_remote_server(s.host, &address, text) == 0) snprintf(buffer, 16, "%s", text);
    }
    return 0;
}

// The value is the first non-empty line after a header line, not the rest of the header line
// itself. With several such pairs the last value wins, and only that one is checked; if it fails
// the check, the default code is used.
int SwUpgradeAppCode_FromText(const char* text, size_t length, char* code)
{
    std::string value;
    bool after_header = false, found = false;
    for_each_clean_line(text, length, false, [&](const char* line) {
        if (strstr(line, "[App code]") != nullptr) {
            after_header = true;
            return;
        }
        if (after_header && line[0] != '\0') {
            value = line;
            found = true;
            after_header = false;
        }
    });
    // code needs 7 bytes. The default is copied without a check, and the result 1 tells the caller
    // that the code did not come from the text.
    if (found && FwUpgrade_Code_Verify(value.c_str()) == 0) {
        snprintf(code, FW_CODE_LENGTH + 1, "%s", value.c_str());
        return 0;
    }
    snprintf(code, FW_CODE_LENGTH + 1, "%s", fw_upgrade_settings.default_app_code);
    return 1;
}

int get_SwUpgradeAppCode(char* code)
{
    std::string text;
    // A missing or unreadable file goes through the same reader as an empty text, so the default
    // code and result 1 come from one place.
    const bool read = plat_read_file(SW_UPGRADE_INI_FILE, text, kTextFileMax) == 0;
    // (A NUL in the file ends the text as the line reader sees it.)
    const int r = read ? SwUpgradeAppCode_FromText(text.c_str(), strlen(text.c_str()), code)
                       : SwUpgradeAppCode_FromText("", 0, code);
    printf("get_SwUpgradeAppCode:%s %s %s\n", SW_UPGRADE_INI_FILE, read ? "read" : "missing", code);
    return r;
}

// ---- The descriptor -----------------------------------------------------------

void upgrade_text_clean_line(char* line)
{
    // Cutting at "#" comes first, so a comment-only line ends up empty, which the readers skip.
    // Example: "  [Code size] = 12 # x" becomes "[Code size]=12"; the blank inside "Code size"
    // stays.
    if (char* hash = strchr(line, '#')) *hash = '\0';
    std::string out;
    const char* p = line;
    while (*p != '\0' && is_blank(*p)) p++;
    for (; *p != '\0'; p++) {
        const char c = *p;
        // Blanks before the sign are already in out and are popped there; blanks after it are
        // skipped by looking ahead, which leaves p on the last one for the loop to step over.
        if (c == '[' || c == '=' || c == ']') {
            while (!out.empty() && is_blank(out.back())) out.pop_back();
            out += c;
            while (p[1] != '\0' && is_blank(p[1])) p++;
            continue;
        }
        out += c;
    }
    while (!out.empty() && is_blank(out.back())) out.pop_back();
    memcpy(line, out.c_str(), out.size() + 1);  // never longer than it was
}

int upgrade_text_info_from_text(const char* text, size_t length, char* device_type, char* code_info,
                                int64_t* code_size, char* app_code, char* app_version, char* bsp_version,
                                char* res_version)
{
    // The order ties three things together: outs has the same index, and entry 2, the size, is
    // null there because it is parsed as a number. A new header needs its place in both arrays and
    // a new loop bound below.
    static constexpr const char* kHeaders[] = {"[Device type]", "[Code info]", "[Code size]", "[App Code]",
                                               "[App Ver]",     "[Bsp Ver]",   "[Res Ver]"};
    char* outs[] = {device_type, code_info, nullptr, app_code, app_version, bsp_version, res_version};
    // Everything is cleared before reading, so a header that is absent leaves "" or 0. The result
    // is 0 even for a text without any header.
    for (char* o : outs)
        if (o != nullptr) o[0] = '\0';
    if (code_size != nullptr) *code_size = 0;
    int waiting = -1;  // the header whose value comes next
    for_each_clean_line(text, length, true, [&](const char* line) {
        if (waiting < 0) {
            for (int h = 0; h < 7; h++)
                if (strstr(line, kHeaders[h]) != nullptr) {
                    waiting = h;
                    break;
                }
            return;
        }
        // Empty and comment-only lines between a header and its value are skipped, and the header
        // keeps waiting.
        if (line[0] == '\0') return;
        if (waiting == 2) {
            if (code_size != nullptr) {
                char* end = nullptr;
                // strtoll reports overflow only through errno and does not reset it. The whole
                // line must be the number: "2500000" is taken, while "25 MB", "-5" or an
                // overflowing number gives 0.
                errno = 0;
                const long long v = strtoll(line, &end, 10);
                *code_size = end != line && *end == '\0' && errno == 0 && v >= 0 ? v : 0;
            }
        } else {
            copy_out(outs[waiting], line);
        }
        // Reset even when the size was not a number, so the next line is searched for a header
        // again.
        waiting = -1;
    });
    return 0;
}

int get_upgrade_text_info(const char* path, char* device_type, char* code_info, int64_t* code_size, char* app_code,
                          char* app_version, char* bsp_version, char* res_version)
{
    std::string text;
    // On this path the outputs are not touched, which is why FwUpgrade_Descriptor_Check clears its
    // descriptor first.
    if (path == nullptr || plat_read_file(path, text, kTextFileMax) != 0) {
        printf("get_upgrade_text_info: %s cannot be read\n", path != nullptr ? path : "(none)");
        return -1;
    }
    return upgrade_text_info_from_text(text.c_str(), strlen(text.c_str()), device_type, code_info, code_size,
                                       app_code, app_version, bsp_version, res_version);
}

namespace {

// The dotted numbers of a version text ("V1.6.9" and "1.6.9" alike); false
// when it is not one. Not whole: the leading dotted numbers only (the unit's
// own text may carry its build stamp after them).
bool dotted(const char* text, std::vector<long>& out, bool whole)
{
    // Collects numbers until the text ends or something else follows. "V1.6.9" gives 1, 6, 9.
    // "1.6.9 x" gives the same when whole is false and fails when it is true, as does "1.6." with
    // its missing last number. A number too large for long fails in both cases.
    out.clear();
    const char* p = text;
    if (*p == 'V' || *p == 'v') p++;
    for (;;) {
        if (!isdigit(static_cast<unsigned char>(*p))) return !whole && !out.empty();
        char* end = nullptr;
        errno = 0;
        out.push_back(strtol(p, &end, 10));
        if (errno != 0) return false;
        p = end;
        if (*p == '\0') return true;
        if (*p != '.') return !whole;
        p++;
    }
}

}  // namespace

int FwUpgrade_Version_IsNewer(const char* version, const char* unit_version)
{
    if (version == nullptr || version[0] == '\0') return 0;
    std::vector<long> a, b;
    // When either text has no usable numbers, order cannot be told, so a differing text counts as
    // newer.
    if (!dotted(version, a, true) || !dotted(unit_version, b, false)) return strcmp(version, unit_version) != 0 ? 1 : 0;
    for (size_t i = 0; i < a.size() || i < b.size(); i++) {
        // Numbers are compared, not characters, and missing ones count as 0: 1.6.10 is above 1.6.9
        // (10 > 9), while 1.6 and 1.6.0 are equal and give 0.
        const long x = i < a.size() ? a[i] : 0, y = i < b.size() ? b[i] : 0;
        if (x != y) return x > y ? 1 : 0;
    }
    return 0;
}

// The device type is judged first for both pages. Page 50 then needs only the code and never looks
// at the version, so it also accepts an equal or older package; page 69 needs both.
int FwUpgrade_Descriptor_Accept(const Fw_Descriptor* d, int page69)
{
    char unit_code[FW_CODE_LENGTH + 1] = "";
    get_SwUpgradeAppCode(unit_code);
    Upgrade_Ini_Parser parser{};
    snprintf(parser.device_type, sizeof parser.device_type, "%s", d->device_type);
    if (FwDeviceTypeVerify(&parser) != 0) {
        printf("upgrade descriptor: device type \"%s\" is not this unit's\n", d->device_type);
        return -1;
    }
    const bool same = unit_code[0] == '\0' || strcmp(unit_code, d->app_code) == 0;
    if (!page69) {
        // "su" passes on page 50 whatever the unit's own code is; page 69 has no such exception.
        if (same || strcmp(d->app_code, "su") == 0) return 0;
        printf("upgrade descriptor: code \"%s\" is not %s\n", d->app_code, unit_code);
        return -1;
    }
    if (!same) {
        printf("upgrade descriptor: code \"%s\" is not %s\n", d->app_code, unit_code);
        return -1;
    }
    if (!FwUpgrade_Version_IsNewer(d->app_version, STR_FOR_CODE_VERSION)) {
        printf("upgrade descriptor: version \"%s\" is not above %s\n", d->app_version, STR_FOR_CODE_VERSION);
        return -1;
    }
    return 0;
}

int FwUpgrade_Descriptor_Check(const char* path, int page69, Fw_Descriptor* out)
{
    *out = Fw_Descriptor{};
    if (get_upgrade_text_info(path, out->device_type, out->code_info, &out->code_size, out->app_code,
                              out->app_version, out->bsp_version, out->res_version) != 0)
        return -1;
    // Turns the acceptance's -1 into -2, so callers can tell a rejected descriptor from an
    // unreadable one. After a rejection out still holds the values read.
    return FwUpgrade_Descriptor_Accept(out, page69) == 0 ? 0 : -2;
}

// ---- Folders, sizes, the install --------------------------------------------

int fw_upgrade_sd_present()
{
    // Looks at the folder anew on each call, so the answer can change between choosing a folder,
    // installing and cleaning up.
    struct stat st;
    return stat(plat_path(PLAT_SDCARD_DIR).c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? 1 : 0;
}

int fw_upgrade_plain_name(const char* name, int size)
{
    if (name == nullptr || size <= 0) return 0;
    // The search stops at size, so a field without a NUL is never read past its end; n equal to
    // size then means it was not ended.
    const size_t n = strnlen(name, static_cast<size_t>(size));
    if (n == 0 || n == static_cast<size_t>(size)) return 0;  // empty, or not ended within the field
    if (memchr(name, '/', n) != nullptr) return 0;
    // Only the exact names "." and ".." are refused here; a name such as "..a" stays inside its
    // folder and passes.
    if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0) return 0;
    return 1;
}

int get_upgrade_file_dir(int kind, int64_t size, char* folder)
{
    (void)kind;
    // Emptied first, so every refusal leaves folder as "".
    folder[0] = '\0';
    uint64_t total = 0, free_kb = 0;
    // A negative size would become a huge number in the unsigned casts below. As 0 it passes the
    // room test.
    if (size < 0) size = 0;
    if (fw_upgrade_sd_present()) {
        if (getDiscSize(PLAT_SDCARD_DIR, &total, &free_kb) != 0) return -2;
        printf("sdcard totalsize=%" PRIu64 ",freesize=%" PRIu64 "\n", total, free_kb);
        // Asks for about five times the file's size. For 6,000,000 bytes the right side is 6000,
        // so free_kb must be at least 30000. A card that is in but too full gives -2; NAND is not
        // tried instead.
        if (free_kb / 5 < static_cast<uint64_t>(size) / 1000) return -2;
        snprintf(folder, 64, "%s", FW_DOWNLOAD_DIR_SD);
    } else {
        if (size > FW_NAND_SIZE_MAX) return -1;
        if (getDiscSize(FW_NAND_DIR, &total, &free_kb) != 0) return -1;
        printf("nand totalsize=%" PRIu64 ",freesize=%" PRIu64 "\n", total, free_kb);
        // Here the factor is four: 8,000,000 bytes need free_kb of at least 32000.
        if (free_kb / 4 < static_cast<uint64_t>(size) / 1000) return -1;
        snprintf(folder, 64, "%s", FW_DOWNLOAD_DIR_NAND);
    }
    if (plat_mkdirs(folder, 0755) != 0) printf("get_upgrade_file_dir: %s cannot be made\n", folder);
    return 0;
}

void remove_upgrade_tempfile()
{
    // The results are ignored: without a folder rm merely fails. The NAND folder is removed in
    // either case, since a download may have gone there before the card was put in.
    if (fw_upgrade_sd_present()) plat_run({"rm", "-r", FW_DOWNLOAD_DIR_SD});
    plat_run({"rm", "-r", FW_DOWNLOAD_DIR_NAND});
}

int FwUprade_Installing(const char* path)
{
    // The place to unpack follows from the card being in now, not from where path lies.
    const int on_nand = fw_upgrade_sd_present() ? 0 : 1;
    const int r = start_updatefile_and_reboot_forsdcard(on_nand, path);
    printf("FwUprade_Installing:%s on %s: %d\n", path, on_nand ? "nand" : "sdcard", r);
    return r;
}

int get_file_size_disp(int64_t size, char* buffer)
{
    // Units are decimal and cut, not rounded: 999 bytes has no size text, 999,999 gives "999 kB",
    // and 12,345,678 gives "12.3 MB" (345,678 / 100,000 is 3).
    if (size < 1000) snprintf(buffer, 16, "unkown");
    else if (size < 1000000) snprintf(buffer, 16, "%d kB", static_cast<int>(size / 1000));
    else snprintf(buffer, 16, "%d.%d MB", static_cast<int>(size / 1000000), static_cast<int>(size % 1000000 / 100000));
    return static_cast<int>(strlen(buffer));
}
