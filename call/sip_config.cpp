// SIP account store: the SIP settings record, its file and the start-up
// registration of the SIP account.
#include "call/sip_config.h"

#include "base/hw/beep.h"
#include "base/store/io_param.h"
#include "base/store/io_server.h"
#include "base/supervise/device_identity.h"
#include "base/supervise/health.h"
#include "call/linphone_if.h"
#include "net/registry/account_server.h"
#include "net/wifi/wifi.h"
#include "platform/plat_time.h"
#include "platform/unit_root.h"
#include "ui/video_menu.h"

#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// These six texts are loaded and saved with the SIP settings through kKeys but stand outside the
// record, so GetSipConfig does not copy them.
char QEL_AUTO_REG_SERVER_IPADD0[SIP_CFG_TEXT];
char QEL_AUTO_REG_SERVER_IPADD1[SIP_CFG_TEXT];
char QEL_AUTO_REG_SERVER_IPADD2[SIP_CFG_TEXT];
char QEL_AUTO_REG_SERVER_IP0[SIP_CFG_TEXT];
char QEL_AUTO_REG_SERVER_IP1[SIP_CFG_TEXT];
char QEL_AUTO_REG_SERVER_IP2[SIP_CFG_TEXT];
// Holds the new password until change_password_of_divert_account takes it, which copies it and
// wipes it here at once. It has no entry in kKeys.
char sipCfgNewDivertPassword[SIP_CFG_TEXT];

namespace {

constexpr size_t kFileMax = 64 * 1024;  // a settings file is a few hundred bytes
// Leaves one byte of each field for the closing NUL.
constexpr int kValueMax = SIP_CFG_TEXT - 1;

// The record is changed by the control task and the pages and copied by the
// call tasks and the agent link's thread: each change and each copy is one
// step under this lock, so a copy never mixes two versions of a field.
std::mutex record_lock;
// resolve_state starts at -1 because 0 means that serverIp is already resolved; a zeroed record
// would make SaveSipServerToServerIp skip its first lookup.
sipCfg record = [] {
    sipCfg r{};
    r.resolve_state = -1;
    return r;
}();

// set_field may write up to SIP_CFG_TEXT bytes through field, so an entry must point to an array
// of that size that lives as long as the program.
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

// Plain comparisons work for every char value, also for bytes above 127 where char is signed, and
// do not depend on the locale.
bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

// The result points into the caller's text and is valid only as long as that is. A text of blanks
// alone gives an empty view.
std::string_view trim(std::string_view s)
{
    while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
    return s;
}

// The key part without the blanks around its brackets: " [ port ] " is "[port]".
std::string squeeze_key(std::string_view s)
{
    // A run of blanks vanishes next to a bracket or at either end and shrinks to one space
    // elsewhere: "[ port ]" becomes "[port]", while "[a  b]" becomes "[a b]".
    std::string out;
    for (size_t i = 0; i < s.size(); i++) {
        if (!is_blank(s[i])) {
            out += s[i];
            continue;
        }
        // The start of the text counts as an opening bracket, and its end below as a closing one,
        // so blanks at the ends are dropped by the same test.
        const char before = out.empty() ? '[' : out.back();
        size_t j = i;
        while (j < s.size() && is_blank(s[j])) j++;
        const char after = j < s.size() ? s[j] : ']';
        if (before != '[' && before != ']' && after != '[' && after != ']') out += ' ';
        // The loop's own i++ then lands on the first character after the run.
        i = j - 1;
    }
    return out;
}

// The value cut to the field (and at a NUL, where a text ends), without
// blanks at its ends, also where a cut left one: what is saved reads back
// the same.
void set_field(char* field, std::string_view value)
{
    // The order matters: cut at the NUL, then to the field's size, then trim, so that a blank laid
    // bare by the cut goes too. The final length is at most kValueMax, which leaves room for the
    // NUL.
    value = trim(value.substr(0, value.find('\0')).substr(0, kValueMax));
    memcpy(field, value.data(), value.size());
    field[value.size()] = '\0';
}

// One line: the first key found in the part before "=" takes the value
// after it. A value never names a key, so a password holding "[port]" stays
// a password.
void load_line(std::string_view line)
{
    // LoadSipConfigFile calls this with record_lock held. The limit applies before "=" is looked
    // for, so a line whose "=" lies beyond it is ignored.
    if (line.size() > static_cast<size_t>(SIP_CFG_LINE_MAX)) line = line.substr(0, SIP_CFG_LINE_MAX);
    const size_t eq = line.find('=');
    if (eq == std::string_view::npos) return;
    const std::string key = squeeze_key(trim(line.substr(0, eq)));
    for (const Key_Field& k : kKeys) {
        // The brackets belong to the match, so "[server]" is not found in "[serverIp]". When a key
        // stands on several lines the last one wins, since each line overwrites the field.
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
    // O_NOFOLLOW makes the open fail with ELOOP when the last part of the path is a link; the
    // messages below tell that case and EINVAL from other errors.
    int fd = plat_open_regular(SIP_CONFIG_FILE, O_RDONLY | O_NOFOLLOW);
    const char* why = nullptr;
    if (fd < 0) {
        if (errno == ENOENT) return -1;
        why = errno == ELOOP ? "is a link" : errno == EINVAL ? "is not a file" : strerror(errno);
    } else {
        struct stat st;
        // 077 masks the rights of group and others: 0644 & 077 is 044, so such a file is set to
        // 0600. fchmod works on the open descriptor and so changes the very file being read.
        if (fstat(fd, &st) == 0 && (st.st_mode & 077) != 0) {
            // It holds the account passwords.
            if (fchmod(fd, 0600) == 0) printf("%s was readable by others: now 0600\n", SIP_CONFIG_FILE);
        }
        char buf[4096];
        for (;;) {
            ssize_t n = read(fd, buf, sizeof buf);
            // A read interrupted by a signal is repeated; an error or the end of the file leaves
            // the loop, with why set only for the error.
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) why = "cannot be read";
            if (n <= 0) break;
            // Tested before the append, so text does not grow past kFileMax.
            if (text.size() + static_cast<size_t>(n) > kFileMax) {
                why = "is larger than a settings file can be";
                break;
            }
            text.append(buf, static_cast<size_t>(n));
        }
        memset(buf, 0, sizeof buf);
        close(fd);
        if (why == nullptr) return 0;
        // What was read before the failure may hold passwords and is not handed to the caller.
        memset(text.data(), 0, text.size());
        text.clear();
    }
    const std::string bad = std::string(SIP_CONFIG_FILE) + ".bad";
    // rename moves a link itself and not the file it points to, so a refused link is set aside
    // without touching its target.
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
    // The same size limit as for the settings file applies. The copy is created with mode 0600
    // because passwords are saved in it later.
    if (plat_read_file(SIP_CONFIG_DEFAULT_FILE, text, kFileMax) != 0) return -1;
    return plat_write_file_atomic(SIP_CONFIG_FILE, text.data(), text.size(), 0600);
}

// The buffer must have room for SIP_CFG_TEXT bytes whatever the text's length, as the whole field
// is copied. The caller must not hold record_lock, which is not recursive.
int copy_text(char* buffer, const char* field)
{
    if (buffer == nullptr) return -1;
    std::lock_guard<std::mutex> g(record_lock);
    memcpy(buffer, field, SIP_CFG_TEXT);
    buffer[SIP_CFG_TEXT - 1] = '\0';
    return 0;
}

}  // namespace

// Lays the file over the record: keys absent from the file keep the value they had, and
// resolve_state is not touched. On -1 the record is unchanged. The parse runs under one hold of
// record_lock, so readers see none or all of the new values.
int LoadSipConfigFile()
{
    std::string text;
    if (read_settings(text) != 0) {
        // A refused file that could not be moved aside is not overwritten.
        struct stat st;
        // The order of the tests matters: the default is copied only when nothing stands at the
        // path. lstat also sees a link whose target is missing, which stat would report as absent.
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
        // Steps over the newline; after a last line without one, at passes the size and the loop
        // ends. A carriage return before the newline is a blank to trim.
        at = end + 1;
    }
    memset(text.data(), 0, text.size());
    return 0;
}

// Takes record_lock itself, so callers must have released it. The text is built under the lock and
// written after it, so that readers do not wait for the disk.
int SaveSipConfigFile()
{
    char buffer[2048];
    std::unique_lock<std::mutex> g(record_lock);
    const sipCfg& r = record;
    // The values follow the order of the keys in the format, and a new key needs a line here as
    // well as in kKeys to survive a save and a load.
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
    // snprintf returns the length the whole text needs. A result of 2048 or more means it was cut,
    // and then nothing is written and the file before stays.
    if (n > 0 && static_cast<size_t>(n) < sizeof buffer)
        rc = plat_write_file_atomic(SIP_CONFIG_FILE, buffer, static_cast<size_t>(n), 0600);
    memset(buffer, 0, sizeof buffer);
    if (rc != 0) printf("%s cannot be written\n", SIP_CONFIG_FILE);
    return rc;
}

// Turns the server text into serverIp once: state 0 returns at once, so whoever changes the server
// must set resolve_state to another value first. The result tells of the lookup, not of the save
// that follows it.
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
        // The lookup works on a copy because it runs without the lock; holding it would block
        // every reader of the record for as long as the lookup takes.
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
    // Only after the block above has released the lock, since the save takes it again.
    if (r == 0) SaveSipConfigFile();
    return r;
}

// On a slave the settings file is not read at all. Otherwise the account is registered with the
// serverIp from the file; no name is looked up here.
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

// The copy includes the passwords, so the callers here wipe theirs after use. They use it to
// register or to reach a server without holding record_lock.
int GetSipConfig(sipCfg* buffer)
{
    if (buffer == nullptr) return -1;
    std::lock_guard<std::mutex> g(record_lock);
    *buffer = record;
    return 0;
}

// Only the field's address is taken here; its text is read inside copy_text under the lock.
int Get_SipConfig_MonCode(char* buffer) { return copy_text(buffer, record.monCode); }
int Get_SipConfig_CallCode(char* buffer) { return copy_text(buffer, record.callCode); }
int Get_SipConfig_DirvertAccount(char* buffer) { return copy_text(buffer, record.divert); }
int Get_SipConfig_Account(char* buffer) { return copy_text(buffer, record.account); }

// ---- The page's edits, the defaults and the account servers ------------------

namespace {

constexpr int kBusySprite = 114, kBusyX = 310, kBusyY = 193;
constexpr int kRestartCount = 4;            // more than this many quick failures restart the unit
constexpr int64_t kQuickSeconds = 300;      // "quick": within this of the attempt before
constexpr int kBeepRefused = 2, kBeepChanged = 6;

// AutoRegistration's count of quick unregistered connections.
int regErrCnt = 0;
// Far enough back that the first failure counts as not quick, yet halved so that now - regErrLast
// cannot overflow.
int64_t regErrLast = INT64_MIN / 2;

// The pointer leads into the record, so the caller holds record_lock for as long as it uses it. An
// unknown field, such as code_field at -1, gives nullptr.
char* field_of(int field)
{
    switch (field) {
    case SIP_FIELD_SERVER: return record.server;
    case SIP_FIELD_PORT: return record.port;
    case SIP_FIELD_DIVERT: return record.divert;
    case SIP_FIELD_ACCOUNT: return record.account;
    case SIP_FIELD_PASSWORD: return record.password;
    case SIP_FIELD_MON_CODE: return record.monCode;
    case SIP_FIELD_CALL_CODE: return record.callCode;
    case SIP_FIELD_DIV_PWD: return record.div_pwd;
    default: return nullptr;
    }
}

// The field the code backup belongs to (-1: none).
int code_field = -1;

// The volatile pointer keeps the writes from being optimised away when the buffer is not read
// again.
void wipe(void* p, size_t n)
{
    volatile unsigned char* b = static_cast<volatile unsigned char*>(p);
    while (n-- > 0) *b++ = 0;
}

// The unit's default accounts into the record.
void set_default_accounts()
{
    // The defaults are fetched into local buffers before the lock is taken. Only the two accounts
    // and their passwords change, and only in memory.
    char user[16] = {}, pwd[8] = {}, divert[16] = {}, div_pwd[8] = {};
    api_get_default_sip_local_username(user);
    api_get_default_sip_local_password(pwd);
    api_get_default_sip_divert_username(divert);
    api_get_default_sip_divert_password(div_pwd);
    std::lock_guard<std::mutex> g(record_lock);
    set_field(record.account, user);
    set_field(record.password, pwd);
    set_field(record.divert, divert);
    set_field(record.div_pwd, div_pwd);
    wipe(pwd, sizeof pwd);
    wipe(div_pwd, sizeof div_pwd);
}

void register_current()
{
    sipCfg c;
    GetSipConfig(&c);
    API_linphonec_Register_SipCurAccount(c.serverIp, c.account, c.password);
    wipe(&c, sizeof c);
}

// The three account-server host names resolved; true when serverIp is one.
bool server_is_account_server(const char* serverIp)
{
    // Makes a lookup for each host that is not empty, also after a match, so it is called without
    // record_lock. The comparison is by address text, which finds a server entered under another
    // name.
    bool found = false;
    for (const char* host : {QEL_AUTO_REG_SERVER_IP0, QEL_AUTO_REG_SERVER_IP1, QEL_AUTO_REG_SERVER_IP2}) {
        if (host[0] == '\0') continue;
        uint32_t address = 0;
        char text[SIP_CFG_TEXT] = {};
        if (parse_remote_server(host, &address, text) == 0 && strcmp(text, serverIp) == 0) found = true;
    }
    return found;
}

}  // namespace

// Changes memory only: the file and resolve_state stay as they are, so a new server text also
// needs SipConfig_SetResolveState or SaveSipServer before it is looked up.
int SipConfig_SetText(int field, const char* text)
{
    std::lock_guard<std::mutex> g(record_lock);
    char* f = field_of(field);
    if (f == nullptr || text == nullptr) return -1;
    set_field(f, text);
    return 0;
}

// Keeps the present code so that SaveCallCodeOrMonCode can put it back. There is one backup: a
// second call replaces it, and a field that is not a code wipes it and ends the edit.
int SipConfig_BeginCodeEdit(int field)
{
    std::lock_guard<std::mutex> g(record_lock);
    if (field != SIP_FIELD_MON_CODE && field != SIP_FIELD_CALL_CODE) {
        wipe(record.code_backup, sizeof record.code_backup);
        code_field = -1;
        return -1;
    }
    memcpy(record.code_backup, field_of(field), SIP_CFG_TEXT);
    code_field = field;
    return 0;
}

void SipConfig_SetResolveState(int state)
{
    std::lock_guard<std::mutex> g(record_lock);
    record.resolve_state = state;
}

int SaveSipServer(const char* text)
{
    API_SpriteDisplay_XY(kBusyX, kBusyY, kBusySprite);
    {
        std::lock_guard<std::mutex> g(record_lock);
        if (text != nullptr) set_field(record.server, text);
        // Without this SaveSipServerToServerIp would take the earlier result as still good and
        // return 0 with the old address. A null text therefore resolves the present server again.
        record.resolve_state = -1;
    }
    const int r = SaveSipServerToServerIp();
    API_SpriteClose(kBusyX, kBusyY, kBusySprite);
    return r;
}

// Ends the edit begun by SipConfig_BeginCodeEdit, whatever the outcome, so a second call without a
// new begin gives -1 and changes no code. The result goes to the record only; the file is not
// written.
int SaveCallCodeOrMonCode(const char* code)
{
    std::lock_guard<std::mutex> g(record_lock);
    char* f = field_of(code_field);
    int r = -1;
    if (f != nullptr) {
        if (code != nullptr && strlen(code) == 4) {
            set_field(f, code);
            r = 0;
        } else {
            // Undoes what SipConfig_SetText may have put into the field during the edit.
            memcpy(f, record.code_backup, SIP_CFG_TEXT);
            printf("sip config: an access code has 4 characters; the code before is kept\n");
        }
    }
    wipe(record.code_backup, sizeof record.code_backup);
    code_field = -1;
    return r;
}

int change_password_of_divert_account()
{
    char fresh[SIP_CFG_TEXT];
    // Copied and wiped first, so the password does not stay in the global on any of the ways out.
    memcpy(fresh, sipCfgNewDivertPassword, sizeof fresh);
    fresh[SIP_CFG_TEXT - 1] = '\0';
    wipe(sipCfgNewDivertPassword, sizeof sipCfgNewDivertPassword);
    for (const char* p = fresh; *p != '\0'; p++) {
        if (*p < '0' || *p > '9') {
            wipe(fresh, sizeof fresh);
            API_Beep(kBeepRefused);
            return -1;
        }
    }
    API_SpriteDisplay_XY(kBusyX, kBusyY, kBusySprite);
    sipCfg c;
    GetSipConfig(&c);
    // The server counts as an account server by either test: its resolved address matches one of
    // three hosts, or its text equals one of the six stored ones. The second test works without a
    // lookup.
    bool on_server = server_is_account_server(c.serverIp);
    for (const char* t : {QEL_AUTO_REG_SERVER_IPADD0, QEL_AUTO_REG_SERVER_IPADD1, QEL_AUTO_REG_SERVER_IPADD2,
                          QEL_AUTO_REG_SERVER_IP0, QEL_AUTO_REG_SERVER_IP1, QEL_AUTO_REG_SERVER_IP2})
        if (t[0] != '\0' && strcmp(t, c.server) == 0) on_server = true;
    int r = 0;
    if (!on_server) {
        SipConfig_SetText(SIP_FIELD_DIV_PWD, fresh);
    } else if (remote_account_manage(ACCOUNT_CMD_CHANGE_PSW, c.serverIp, c.divert, c.div_pwd, fresh) == 0) {
        SipConfig_SetText(SIP_FIELD_DIV_PWD, fresh);
        // The server holds the new password now: so does the flash.
        SaveSipConfigFile();
        printf("change_password_of_divert_account ok!\n");
        API_Beep(kBeepChanged);
    } else {
        printf("change_password_of_divert_account fail!\n");
        API_Beep(kBeepRefused);
        r = -1;
    }
    wipe(fresh, sizeof fresh);
    wipe(&c, sizeof c);
    API_SpriteClose(kBusyX, kBusyY, kBusySprite);
    return r;
}

// Fills the record in memory and saves nothing; serverIp and resolve_state are left alone. The
// access codes change only where the default file gives one that is not empty.
int SipConfig_LoadDefaultValues()
{
    set_default_accounts();
    // The access codes are the installer's: the default file holds them.
    std::string text;
    char mon[SIP_CFG_TEXT] = {}, call[SIP_CFG_TEXT] = {};
    bool have_mon = false, have_call = false;
    if (plat_read_file(SIP_CONFIG_DEFAULT_FILE, text, kFileMax) == 0) {
        size_t at = 0;
        while (at < text.size()) {
            size_t end = text.find('\n', at);
            if (end == std::string::npos) end = text.size();
            std::string_view line = std::string_view(text).substr(at, end - at);
            at = end + 1;
            if (line.size() > static_cast<size_t>(SIP_CFG_LINE_MAX)) line = line.substr(0, SIP_CFG_LINE_MAX);
            const size_t eq = line.find('=');
            if (eq == std::string_view::npos) continue;
            const std::string key = squeeze_key(trim(line.substr(0, eq)));
            const std::string_view value = trim(line.substr(eq + 1));
            // An empty value must not count as a code found, or it would keep a later line from
            // supplying one.
            if (value.empty()) continue;
            // The file's own codes, where it has them, yield to its default lines.
            if (key.find("[default_monCode]") != std::string::npos) {
                // With "[default_monCode] = 1111" and "[monCode] = 2222" the result is 1111 in
                // either order: the default line overwrites an earlier 2222, and have_mon shuts
                // out a later one.
                set_field(mon, value);
                have_mon = true;
            } else if (key.find("[default_callCode]") != std::string::npos) {
                set_field(call, value);
                have_call = true;
            } else if (key.find("[monCode]") != std::string::npos && !have_mon) {
                set_field(mon, value);
            } else if (key.find("[callCode]") != std::string::npos && !have_call) {
                set_field(call, value);
            }
        }
    }
    if (mon[0] == '\0' || call[0] == '\0')
        printf("%s holds no default access code: the codes are left as they are\n", SIP_CONFIG_DEFAULT_FILE);
    std::lock_guard<std::mutex> g(record_lock);
    set_field(record.server, QEL_AUTO_REG_SERVER_IP2);
    set_field(record.port, "5060");
    if (mon[0] != '\0') set_field(record.monCode, mon);
    if (call[0] != '\0') set_field(record.callCode, call);
    return 0;
}

// Returns 1 when the account is registered, else registers it again and returns 0. Failures are
// counted only when the server is resolved and no error code is reported; any other failure sets
// the count back to 0.
int AutoRegistration()
{
    const int state = SaveSipServerToServerIp();
    if (Get_SipAccount_State() == 1) return 1;
    if (state != 0 || Get_SipReg_ErrCode() != 0) {
        regErrCnt = 0;
    } else {
        printf("!!!!!!!!!!!!!!sip RegErrCnt=%d\n", regErrCnt);
        const int64_t now = plat_uptime_s();
        // The gap runs from the attempt before, not from the first one, and exactly 300 s is still
        // quick. Attempts at 1000, 1100, 1200, 1300, 1400 and 1500 s count 0, 1, 2, 3, 4 and 5,
        // and the sixth restarts the unit.
        if (now - regErrLast > kQuickSeconds) {
            regErrCnt = 0;
        } else if (++regErrCnt > kRestartCount) {
            printf("!!!!!!!!!!!!!!sip RegErrCnt=%d,reboot!\n", regErrCnt);
            HardwareRestar();
        }
        regErrLast = now;
    }
    register_current();
    return 0;
}

int ReloadSipConfigFile()
{
    printf("sip config: reloaded with the default accounts\n");
    set_default_accounts();
    sipCfg c;
    GetSipConfig(&c);
    // Both hosts get the check for both accounts before either gets the register command. The
    // results are not used, so an unreachable host does not stop the reload.
    for (int command : {ACCOUNT_CMD_REGISTER_CHECK, ACCOUNT_CMD_REGISTER})
        for (const char* host : {QEL_AUTO_REG_SERVER_IP1, QEL_AUTO_REG_SERVER_IP2}) {
            remote_account_manage(command, host, c.account, c.password, nullptr);
            remote_account_manage(command, host, c.divert, c.div_pwd, nullptr);
        }
    wipe(&c, sizeof c);
    // The load lays the file's account over the defaults set above, which is why account and
    // password are set once more below. The divert account and its password stay as the file gives
    // them.
    LoadSipConfigFile();
    char user[16] = {}, pwd[8] = {};
    api_get_default_sip_local_username(user);
    api_get_default_sip_local_password(pwd);
    {
        std::lock_guard<std::mutex> g(record_lock);
        set_field(record.account, user);
        set_field(record.password, pwd);
    }
    wipe(pwd, sizeof pwd);
    const int r = SaveSipConfigFile();
    register_current();
    return r;
}

int SipConfigRestoreDefault()
{
    printf("rm %s\n", SIP_CONFIG_FILE);
    // With the file gone, the load below finds it missing and copies the default file into its
    // place. If that fails too, the record in memory is kept and saved with the default accounts.
    unlink(plat_path(SIP_CONFIG_FILE).c_str());
    LoadSipConfigFile();
    set_default_accounts();
    return SaveSipConfigFile();
}

int AutoMuteSupportSet(int flag)
{
    // Any flag other than 0 is stored as 1, in the first of the four bytes.
    const uint8_t value[4] = {static_cast<uint8_t>(flag != 0 ? 1 : 0), 0, 0, 0};
    return API_Event_IoServer_InnerWrite_All(ID_188_DIVERT_AUTO_MUTE, value) == 0 ? 0 : -1;
}

std::string create_sipcfg_qrcode()
{
    auto part = [](const char* open, const char* value, const char* close) {
        // The 49 characters include the tags: "<USER>" and "</USER>" take 13, so a value of up to
        // 36 leaves them whole.
        return std::string(std::string(open) + value + close).substr(0, 49);
    };
    std::lock_guard<std::mutex> g(record_lock);
    const sipCfg& r = record;
    std::string text = part("<USER>", r.divert, "</USER>") + part("<PSW>", r.div_pwd, "</PSW>") +
                       part("<DOMAIN>", r.resolve_state == 0 ? r.serverIp : r.server, "</DOMAIN>") +
                       part("<HOME ID>", r.account, "</HOME ID>") + part("<MON CODE>", r.monCode, "</MON CODE>") +
                       part("<CALL CODE>", r.callCode, "</CALL CODE>");
    // The copy in the record is cut to the size of qr_text, while the returned string is whole.
    // Both carry the divert password.
    snprintf(record.qr_text, sizeof record.qr_text, "%s", text.c_str());
    return text;
}
