// SIP account store: the SIP settings record, its file and the start-up
// registration of the SIP account.
#include "call/sip_config.h"

#include "base/store/io_param.h"
#include "base/store/io_server.h"
#include "call/linphone_if.h"
#include "net/registry/account_server.h"
#include "net/wifi/wifi.h"
#include "platform/unit_root.h"

#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

char QEL_AUTO_REG_SERVER_IPADD0[SIP_CFG_TEXT];
char QEL_AUTO_REG_SERVER_IPADD1[SIP_CFG_TEXT];
char QEL_AUTO_REG_SERVER_IPADD2[SIP_CFG_TEXT];
char QEL_AUTO_REG_SERVER_IP0[SIP_CFG_TEXT];
char QEL_AUTO_REG_SERVER_IP1[SIP_CFG_TEXT];
char QEL_AUTO_REG_SERVER_IP2[SIP_CFG_TEXT];

namespace {

constexpr size_t kFileMax = 64 * 1024;  // a settings file is a few hundred bytes
constexpr int kValueMax = SIP_CFG_TEXT - 1;

// The record is changed by the control task and the pages and copied by the
// call tasks and the agent link's thread: each change and each copy is one
// step under this lock, so a copy never mixes two versions of a field.
std::mutex record_lock;
sipCfg record = [] {
    sipCfg r{};
    r.resolve_state = -1;
    return r;
}();

struct Key_Field {
    const char* key;   // as it stands in the file, brackets included
    char* field;
};

// The order keys are looked for in a line, and the order they are saved in.
const Key_Field kKeys[] = {
    {"[server]", record.server},
    {"[port]", record.port},
    {"[divert]", record.divert},
    {"[account]", record.account},
    {"[password]", record.password},
    {"[monCode]", record.monCode},
    {"[callCode]", record.callCode},
    {"[div_pwd]", record.div_pwd},
    {"[serverIp]", record.serverIp},
    {"[QEL_AUTO_REG_SERVER_IPADD0]", QEL_AUTO_REG_SERVER_IPADD0},
    {"[QEL_AUTO_REG_SERVER_IPADD1]", QEL_AUTO_REG_SERVER_IPADD1},
    {"[QEL_AUTO_REG_SERVER_IPADD2]", QEL_AUTO_REG_SERVER_IPADD2},
    {"[QEL_AUTO_REG_SERVER_IP0]", QEL_AUTO_REG_SERVER_IP0},
    {"[QEL_AUTO_REG_SERVER_IP1]", QEL_AUTO_REG_SERVER_IP1},
    {"[QEL_AUTO_REG_SERVER_IP2]", QEL_AUTO_REG_SERVER_IP2},
};

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

std::string_view trim(std::string_view s)
{
    while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
    return s;
}

// The key part without the blanks around its brackets: " [ port ] " is "[port]".
std::string squeeze_key(std::string_view s)
{
    std::string out;
    for (size_t i = 0; i < s.size(); i++) {
        if (!is_blank(s[i])) {
            out += s[i];
            continue;
        }
        const char before = out.empty() ? '[' : out.back();
        size_t j = i;
        while (j < s.size() && is_blank(s[j])) j++;
        const char after = j < s.size() ? s[j] : ']';
        if (before != '[' && before != ']' && after != '[' && after != ']') out += ' ';
        i = j - 1;
    }
    return out;
}

// The value cut to the field (and at a NUL, where a text ends), without
// blanks at its ends, also where a cut left one: what is saved reads back
// the same.
void set_field(char* field, std::string_view value)
{
    value = trim(value.substr(0, value.find('\0')).substr(0, kValueMax));
    memcpy(field, value.data(), value.size());
    field[value.size()] = '\0';
}

// One line: the first key found in the part before "=" takes the value
// after it. A value never names a key, so a password holding "[port]" stays
// a password.
void load_line(std::string_view line)
{
    if (line.size() > static_cast<size_t>(SIP_CFG_LINE_MAX)) line = line.substr(0, SIP_CFG_LINE_MAX);
    const size_t eq = line.find('=');
    if (eq == std::string_view::npos) return;
    const std::string key = squeeze_key(trim(line.substr(0, eq)));
    for (const Key_Field& k : kKeys) {
        if (key.find(k.key) == std::string::npos) continue;
        set_field(k.field, trim(line.substr(eq + 1)));
        return;
    }
}

// The settings file, read only when it is a file of its own: not through a
// link (the passwords would come from, and the mode go to, another file),
// not a pipe, not larger than a settings file can be. 0; -1 when it is
// missing; -2 when it was refused: it is kept as "<file>.bad", said, and the
// default file takes its place.
int read_settings(std::string& text)
{
    text.clear();
    int fd = plat_open_regular(SIP_CONFIG_FILE, O_RDONLY | O_NOFOLLOW);
    const char* why = nullptr;
    if (fd < 0) {
        if (errno == ENOENT) return -1;
        why = errno == ELOOP ? "is a link" : errno == EINVAL ? "is not a file" : strerror(errno);
    } else {
        struct stat st;
        if (fstat(fd, &st) == 0 && (st.st_mode & 077) != 0) {
            // It holds the account passwords.
            if (fchmod(fd, 0600) == 0) printf("%s was readable by others: now 0600\n", SIP_CONFIG_FILE);
        }
        char buf[4096];
        for (;;) {
            ssize_t n = read(fd, buf, sizeof buf);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) why = "cannot be read";
            if (n <= 0) break;
            if (text.size() + static_cast<size_t>(n) > kFileMax) {
                why = "is larger than a settings file can be";
                break;
            }
            text.append(buf, static_cast<size_t>(n));
        }
        memset(buf, 0, sizeof buf);
        close(fd);
        if (why == nullptr) return 0;
        memset(text.data(), 0, text.size());
        text.clear();
    }
    const std::string bad = std::string(SIP_CONFIG_FILE) + ".bad";
    if (rename(plat_path(SIP_CONFIG_FILE).c_str(), plat_path(bad.c_str()).c_str()) == 0)
        printf("%s %s: refused, kept as %s; the default settings are used\n", SIP_CONFIG_FILE, why, bad.c_str());
    else
        printf("%s %s: refused (%s not kept: %s)\n", SIP_CONFIG_FILE, why, bad.c_str(), strerror(errno));
    return -2;
}

// The default file in place of a missing one. 0 or -1.
int copy_default()
{
    printf("cp %s %s\n", SIP_CONFIG_DEFAULT_FILE, SIP_CONFIG_FILE);
    std::string text;
    if (plat_read_file(SIP_CONFIG_DEFAULT_FILE, text, kFileMax) != 0) return -1;
    return plat_write_file_atomic(SIP_CONFIG_FILE, text.data(), text.size(), 0600);
}

int copy_text(char* buffer, const char* field)
{
    if (buffer == nullptr) return -1;
    std::lock_guard<std::mutex> g(record_lock);
    memcpy(buffer, field, SIP_CFG_TEXT);
    buffer[SIP_CFG_TEXT - 1] = '\0';
    return 0;
}

}  // namespace

int LoadSipConfigFile()
{
    std::string text;
    if (read_settings(text) != 0) {
        // A refused file that could not be moved aside is not overwritten.
        struct stat st;
        if (lstat(plat_path(SIP_CONFIG_FILE).c_str(), &st) == 0 || copy_default() != 0 ||
            read_settings(text) != 0) {
            printf("2 open %s error!\n", SIP_CONFIG_FILE);
            return -1;
        }
    }
    std::lock_guard<std::mutex> g(record_lock);
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        load_line(std::string_view(text).substr(at, end - at));
        at = end + 1;
    }
    memset(text.data(), 0, text.size());
    return 0;
}

int SaveSipConfigFile()
{
    char buffer[2048];
    std::unique_lock<std::mutex> g(record_lock);
    const sipCfg& r = record;
    int n = snprintf(buffer, sizeof buffer,
                     "# sipcfg.cfg\r\n\r\n"
                     "[server]\t\t= %s\r\n"
                     "[port]\t\t    = %s\r\n"
                     "[divert]\t\t= %s\r\n"
                     "[account]\t\t= %s\r\n"
                     "[password]\t    = %s\r\n"
                     "[monCode]\t\t= %s\r\n"
                     "[callCode]\t    = %s\r\n"
                     "[div_pwd]\t\t= %s\r\n"
                     "[serverIp]\t    = %s\r\n"
                     "[QEL_AUTO_REG_SERVER_IPADD0]\t\t= %s\r\n"
                     "[QEL_AUTO_REG_SERVER_IPADD1]\t\t= %s\r\n"
                     "[QEL_AUTO_REG_SERVER_IPADD2]\t\t= %s\r\n"
                     "[QEL_AUTO_REG_SERVER_IP0]\t\t    = %s\r\n"
                     "[QEL_AUTO_REG_SERVER_IP1]\t\t    = %s\r\n"
                     "[QEL_AUTO_REG_SERVER_IP2]\t\t    = %s\r\n",
                     r.server, r.port, r.divert, r.account, r.password, r.monCode, r.callCode, r.div_pwd, r.serverIp,
                     QEL_AUTO_REG_SERVER_IPADD0, QEL_AUTO_REG_SERVER_IPADD1, QEL_AUTO_REG_SERVER_IPADD2,
                     QEL_AUTO_REG_SERVER_IP0, QEL_AUTO_REG_SERVER_IP1, QEL_AUTO_REG_SERVER_IP2);
    g.unlock();
    int rc = -1;
    if (n > 0 && static_cast<size_t>(n) < sizeof buffer)
        rc = plat_write_file_atomic(SIP_CONFIG_FILE, buffer, static_cast<size_t>(n), 0600);
    memset(buffer, 0, sizeof buffer);
    if (rc != 0) printf("%s cannot be written\n", SIP_CONFIG_FILE);
    return rc;
}

int SaveSipServerToServerIp()
{
    char server[SIP_CFG_TEXT];
    {
        std::lock_guard<std::mutex> g(record_lock);
        if (record.resolve_state == 0) return 0;
        if (GetWifiConnected() == 0) {
            record.resolve_state = -1;
            return -1;
        }
        memcpy(server, record.server, sizeof server);
    }
    uint32_t address = 0;
    char text[SIP_CFG_TEXT] = {};
    int r = parse_remote_server(server, &address, text);
    {
        std::lock_guard<std::mutex> g(record_lock);
        record.resolve_state = r;
        if (r == 0) set_field(record.serverIp, text);
    }
    if (r == 0) SaveSipConfigFile();
    return r;
}

int SipConfig_Init()
{
    uint8_t role[4] = {};
    API_Event_IoServer_InnerRead_All(ID_164_MASTER_SLAVE_SET, role);
    if (role[0] != 0) {
        // A slave registers through its master: a placeholder keeps the agent quiet.
        API_linphonec_Register_SipCurAccount("000.000.000.000", "4716", "4716");
        return 0;
    }
    if (LoadSipConfigFile() != 0) return -1;
    sipCfg c;
    GetSipConfig(&c);
    API_linphonec_Register_SipCurAccount(c.serverIp, c.account, c.password);
    memset(&c, 0, sizeof c);
    return 0;
}

int GetSipConfig(sipCfg* buffer)
{
    if (buffer == nullptr) return -1;
    std::lock_guard<std::mutex> g(record_lock);
    *buffer = record;
    return 0;
}

int Get_SipConfig_MonCode(char* buffer) { return copy_text(buffer, record.monCode); }
int Get_SipConfig_CallCode(char* buffer) { return copy_text(buffer, record.callCode); }
int Get_SipConfig_DirvertAccount(char* buffer) { return copy_text(buffer, record.divert); }
int Get_SipConfig_Account(char* buffer) { return copy_text(buffer, record.account); }
