// The Wi-Fi task (id 21): owns the link on "wlan0". It switches the radio,
// joins networks through the network-service daemon's wpa_supplicant, gets
// an address with udhcpc, polls the link, tries the remembered networks in
// turn, switches a radio that finds nothing off and retries it, scans, and
// tells the screens of every change (informs 1 to 7).
#include "net/wifi/wifi.h"

#include "base/runtime/vdp_task.h"
#include "base/store/io_param.h"
#include "base/store/io_server.h"
#include "base/supervise/device_identity.h"
#include "base/supervise/net_setting.h"
#include "base/util/util_net.h"
#include "net/time/sntp_client.h"
#include "net/upgrade/upgrade.h"
#include "net/wifi/wifi_shell.h"
#include "net/wifi/wpa_supplicant.h"
#include "platform/plat_time.h"
#include "platform/unit_root.h"

#include <arpa/inet.h>
#include <atomic>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <unistd.h>

#define WIFI_LOG(fmt, ...) printf("[UDP]-[wifi.cpp]-[%04d] " fmt "\n", __LINE__, ##__VA_ARGS__)

Wifi_Hooks wifi_hooks;
// Written by the Wi-Fi task next to the atomic idle: 0 while a command is handled, 1 once it is
// done. The timers go by idle, not by this plain int.
int wifiTaskIsEanble = 0;
// Counts the sntp_update passes of the present connection. It goes back to 0 at WIFI_CONNECTING,
// so polls that find the link still up do not renew the allowance.
int timeAutoUpdateCnt = 0;

namespace {

constexpr int kPollTicksDisconnected = 5 * OS_TICKS_PER_SECOND;   // 200
constexpr int kPollTicksConnected = 60 * OS_TICKS_PER_SECOND;     // 2400
constexpr int kAutoProbeTicks = 15 * 60 * OS_TICKS_PER_SECOND;    // 36000
// Compared with polled, the seconds counted since the radio was opened or the link was last up.
// 1500 s is 25 minutes for an ordinary opening; a radio reopened by the retry gets 90 s, and
// retries are kAutoProbeTicks (15 minutes) apart.
constexpr uint32_t kAutoCloseSeconds = 1500;
constexpr uint32_t kRetryCloseSeconds = 90;
// Upper bound of WiFiConnect's loop. Passes are a second apart, so even a status that keeps
// changing, and so keeps resetting the patience count, ends after about 120 s.
constexpr int kConnectPasses = 120;
constexpr int kSntpPerConnection = 2;
// The internet check's two public hosts, tried in turn.
constexpr const char* kPingHosts[2] = {"8.8.8.8", "1.1.1.1"};

Vdp_Common_Queue wifi_msg_queue;
Vdp_Common_Queue wifi_sync_queue;

// The task's own record; readers get the published copy.
WiFi_Run_State wifiRun;
// Guards shown alone. publish() writes the copy and GetWiFiState reads it under this lock, so a
// reader gets no half-written record. wifiRun itself has no lock, which is why values needed by
// timers and other threads are mirrored in the atomics below.
std::mutex shown_lock;
WiFi_Run_State shown;

// What the timers and the posting threads share with the task.
std::atomic<int> idle{0};
// Mirror of wifiRun.on. Change it through set_on, as with interval_s through set_interval and
// probe through set_probe; writing just one side makes the task and the timers disagree.
std::atomic<int> radio_on{0};
std::atomic<int> interval_s{5};
std::atomic<int> probe{0};
// Seconds added up by the polling timer. Opening the radio and a confirmed connection reset it,
// but a disconnect does not, so failed attempts add up towards the limit in WiFiPolling.
std::atomic<uint32_t> polled{0};
// 1 asks a running WiFiConnect to give up. API_WifiConnect sets it with each posted command, and
// WiFiConnect clears it just before its loop.
std::atomic<int> stop_flag{0};
std::atomic<int> dhcp_flag{0};
std::atomic<int> internet{0};
std::atomic<bool> timers_made{false};
// Tells the next WIFI_CMD_CONNECT to take its texts from saved network 0 instead of from the
// message.
std::atomic<int> reconnect_pending{0};

// Copies the task's record into the published one (the timers left out).
void publish()
{
    // These three live in atomics because other threads change them, so they are pulled into the
    // record just before the copy.
    wifiRun.seconds_polled = polled.load();
    wifiRun.stop_connecting = stop_flag.load();
    wifiRun.dhcp_running = dhcp_flag.load();
    std::lock_guard<std::mutex> g(shown_lock);
    // The copy is one byte range, from on up to but not including auto_probe_timer. A field that
    // readers need must lie inside that range in the struct, or it stays zero in what GetWiFiState
    // returns.
    const size_t from = offsetof(WiFi_Run_State, on);
    const size_t to = offsetof(WiFi_Run_State, auto_probe_timer);
    memcpy(reinterpret_cast<char*>(&shown) + from, reinterpret_cast<const char*>(&wifiRun) + from, to - from);
}

void set_on(int on)
{
    wifiRun.on = on;
    radio_on.store(on);
}
void set_interval(int s)
{
    wifiRun.polling_interval = s;
    interval_s.store(s);
}
void set_probe(int p)
{
    wifiRun.auto_probe = p;
    probe.store(p);
}

// Publishes first, so that a screen reacting to the code reads the new state. The codes sent here
// are 1 radio on, 2 radio off, 3 disconnected, 4 connecting, 5 connected, 6 scan begun and 7 scan
// ended.
void inform(uint8_t code)
{
    publish();
    if (wifi_hooks.inform != nullptr) wifi_hooks.inform(code);
}

bool aging() { return wifi_hooks.aging_state != nullptr && wifi_hooks.aging_state() != 0; }
bool call_busy() { return wifi_hooks.call_busy != nullptr && wifi_hooks.call_busy() != 0; }

void copy_text(char* out, size_t size, const char* in)
{
    // The zero fill and the size - 1 limit leave a terminated text with no old bytes behind it; a
    // null source gives an empty text. The source must not be out itself, since the fill comes
    // first.
    memset(out, 0, size);
    if (in != nullptr) strncpy(out, in, size - 1);
}

std::string shown_ssid(const char* ssid)
{
    // One SSID byte becomes at most four characters, as in \x0a, so 4 * WIFI_TEXT plus the
    // terminator holds the longest result.
    char t[4 * WIFI_TEXT + 1];
    wifi_ssid_shown(ssid, t, sizeof t);
    return t;
}

bool same(const char* a, const char* b, size_t n) { return strncmp(a, b, n) == 0; }

// The timers' post of a 4-byte command.
void post_short(uint8_t command)
{
    const uint8_t m[4] = {TASK_ID_WIFI, SOURCE_ID_NONE, command, 0};
    push_vdp_common_queue(&wifi_msg_queue, m, sizeof m);
}

void polling_timer_callback()
{
    // A radio switched off ends the polling here: the timer is not retriggered, and WiFiOpen
    // starts it again.
    if (radio_on.load() == 0) {
        OS_StopTimer(&wifiRun.polling_timer);
        return;
    }
    // No poll is posted while the task is busy, so polls do not pile up behind a WiFiConnect that
    // may block for many seconds. The timer still rearms and polled still grows, so that blocked
    // time counts towards switching the radio off.
    if (idle.load() == 1 && !aging()) post_short(WIFI_CMD_POLL);
    const int s = interval_s.load();
    // The period is read anew at each firing, so a set_interval takes effect here at the latest;
    // restart_polling applies a new one at once.
    OS_SetTimerPeriod(&wifiRun.polling_timer, s * OS_TICKS_PER_SECOND);
    OS_RetriggerTimer(&wifiRun.polling_timer);
    polled.fetch_add(static_cast<uint32_t>(s));
}

void auto_probe_timer_callback()
{
    if (probe.load() == 0) {
        OS_StopTimer(&wifiRun.auto_probe_timer);
        return;
    }
    // The command only asks for a retry. Its handler checks auto_probe and the switch parameter
    // again, because either may have changed while the message was queued.
    if (idle.load() == 1 && !aging()) post_short(WIFI_CMD_OPEN_WHEN_ENABLED);
    OS_SetTimerPeriod(&wifiRun.auto_probe_timer, kAutoProbeTicks);
    OS_RetriggerTimer(&wifiRun.auto_probe_timer);
}

void restart_polling(int ticks)
{
    OS_SetTimerPeriod(&wifiRun.polling_timer, ticks);
    OS_RetriggerTimer(&wifiRun.polling_timer);
}

void restart_auto_probe()
{
    OS_SetTimerPeriod(&wifiRun.auto_probe_timer, kAutoProbeTicks);
    OS_RetriggerTimer(&wifiRun.auto_probe_timer);
}

uint32_t param_number(int index)
{
    uint32_t v = 0;
    // A failed read looks like the value 0, so the callers take an unreadable switch or time
    // setting as off.
    if (io_server_read_number(index, &v) != 0) return 0;
    return v;
}

void param_write(int index, uint8_t value)
{
    const int r = API_Event_IoServer_InnerWrite_All(index, &value);
    WIFI_LOG("parameter %d := %u: %d", index, value, r);
}

// A call leaves no room for the radio: the command is dropped and the
// supervisor stopped unless the link is up.
bool dropped_for_call(const char* what)
{
    if (!call_busy()) return false;
    WIFI_LOG("%s dropped: a call runs", what);
    if (wifiRun.state != WIFI_CONNECTED) stop_wpa_supplicant_server();
    return true;
}

void internet_check()
{
    int ok = 0;
    // The first host that answers ends the check; the second is pinged only when the first fails.
    for (const char* host : kPingHosts)
        if (PingNetwork(host) == 0) {
            ok = 1;
            break;
        }
    wifiRun.internet_ok = ok;
    internet.store(ok);
    // The hook runs at each successful check, and each poll that finds the link up leads to one,
    // so it is called repeatedly during one connection.
    if (ok != 0 && wifi_hooks.auto_registration != nullptr) {
        printf("wifi: internet reached: SIP auto-registration\n");
        wifi_hooks.auto_registration();
    }
}

void sntp_update()
{
    // Without internet no attempt is used up. With it the counter rises before the setting is
    // looked at, so a pass with the automatic update switched off also counts as one of the two.
    if (wifiRun.internet_ok == 0 || timeAutoUpdateCnt >= kSntpPerConnection) return;
    timeAutoUpdateCnt++;
    if (param_number(ID_174_TIME_AUTO_UPDATE) != 1) return;
    // The parameter holds the zone shifted by 12 to stay unsigned: a stored 20 is passed on as 8,
    // a stored 4 as -8.
    const int zone = static_cast<int>(param_number(ID_173_TIME_ZONE));
    char server[IO_VALUE_MAX + 1] = {};
    if (API_Event_IoServer_InnerRead_All(ID_186_TIME_SERVER, server) != 0) return;
    server[IO_VALUE_MAX] = '\0';
    in_addr address{};
    char* text = server;
    while (*text == ' ') text++;
    if (inet_pton(AF_INET, text, &address) != 1) {
        WIFI_LOG("time server \"%s\" is no IPv4 address: no time update", text);
        return;
    }
    const int r = sync_time_from_sntp_server(address.s_addr, zone - 12);
    WIFI_LOG("time update from %s zone %d: %d", text, zone - 12, r);
}

}  // namespace

// ---- the saved networks ----

int wifi_text_storable(const char* text)
{
    // Null counts as storable because it is saved as an empty text.
    if (text == nullptr) return 1;
    if (strchr(text, '\n') != nullptr || strchr(text, '\r') != nullptr) return 0;
    // LoadWIFISsid cuts a line at the first mark it finds, so a text holding one would come back
    // split in the wrong place: the SSID a[PWD]=b would load as a.
    for (const char* mark : {"[SSID]=", "[PWD]=", "[END]"})
        if (strstr(text, mark) != nullptr) return 0;
    return 1;
}

void wifi_ssid_shown(const char* ssid, char* out, int size)
{
    if (out == nullptr || size <= 0) return;
    int at = 0;
    out[0] = '\0';
    if (ssid == nullptr) return;
    for (int i = 0; i < WIFI_TEXT && ssid[i] != '\0'; i++) {
        const auto c = static_cast<unsigned char>(ssid[i]);
        char piece[8];
        // The backslash and the quote are escaped too, so an escape cannot be confused with
        // literal text and the quoted SSID in a log line ends where it should. The SSID a"b is
        // shown as a\x22b.
        if (c >= 0x20 && c < 0x7F && c != '\\' && c != '"') {
            piece[0] = static_cast<char>(c);
            piece[1] = '\0';
        } else {
            snprintf(piece, sizeof piece, "\\x%02x", c);
        }
        const int n = static_cast<int>(strlen(piece));
        // Stops before a piece that would not fit whole with its terminator, so the output is cut
        // between characters and not inside an escape.
        if (at + n >= size) break;
        memcpy(out + at, piece, static_cast<size_t>(n) + 1);
        at += n;
    }
}

int SaveWIFISsidToFile()
{
    std::string text = "[WIFI CONFIG]\n";
    // Empty slots are written as well, as [SSID]=[PWD]=[END]. They load back as empty slots, so
    // the others keep their positions.
    for (int i = 0; i < WIFI_SAVED; i++) {
        text += "[SSID]=";
        text.append(wifiRun.saved_ssid[i], strnlen(wifiRun.saved_ssid[i], WIFI_TEXT));
        text += "[PWD]=";
        text.append(wifiRun.saved_password[i], strnlen(wifiRun.saved_password[i], WIFI_TEXT));
        text += "[END]\n";
    }
    if (plat_write_file_atomic(WIFI_SSID_FILE, text.data(), text.size(), 0600) != 0) {
        WIFI_LOG("%s cannot be written: %s", WIFI_SSID_FILE, strerror(errno));
        return -1;
    }
    for (int i = 0; i < WIFI_SAVED; i++)
        WIFI_LOG("saved %d: ssid \"%s\"", i, shown_ssid(wifiRun.saved_ssid[i]).c_str());
    // The replace synced the file and its folder: that is the flush.
    publish();
    return 0;
}

// Puts the network in slot 0 and saves the list, most recent first. With A, B, C saved, B gives B,
// A, C; C gives C, A, B; a new D gives D, A, B and C is dropped. SSID and password must both
// match, so a known SSID with a new password is a new entry.
int SaveWifiSsid(const char* ssid, const char* password)
{
    if (ssid == nullptr || ssid[0] == '\0') return 0;
    if (password == nullptr) password = "";
    if (!wifi_text_storable(ssid) || !wifi_text_storable(password)) {
        WIFI_LOG("ssid \"%s\" not saved: a line break, [SSID]=, [PWD]= or [END] in it or in its password",
                 shown_ssid(ssid).c_str());
        return -1;
    }
    char s[WIFI_TEXT], p[WIFI_TEXT];
    // The stored form is cut to WIFI_TEXT - 1 characters, so the comparison below must use these
    // cut copies; otherwise an overlong text would not match its own saved entry.
    copy_text(s, sizeof s, ssid);
    copy_text(p, sizeof p, password);
    int found = -1;
    for (int i = 0; i < WIFI_SAVED && found < 0; i++)
        if (same(wifiRun.saved_ssid[i], s, WIFI_TEXT) && same(wifiRun.saved_password[i], p, WIFI_TEXT)) found = i;
    // Already in front: the order does not change and the file is not rewritten.
    if (found == 0) return 0;
    // The old lists serve twice, as the source of the moves below and to put everything back when
    // the file cannot be written, so that memory and file stay the same.
    char old_s[WIFI_SAVED][WIFI_TEXT], old_p[WIFI_SAVED][WIFI_TEXT];
    memcpy(old_s, wifiRun.saved_ssid, sizeof old_s);
    memcpy(old_p, wifiRun.saved_password, sizeof old_p);
    if (found == 1) {
        memcpy(wifiRun.saved_ssid[1], old_s[0], WIFI_TEXT);
        memcpy(wifiRun.saved_password[1], old_p[0], WIFI_TEXT);
    } else {
        // Reached for a match in slot 2 and for a new network alike: both overwrite slot 2 and
        // move the first two down. The slot numbers are written out for three entries, so
        // WIFI_SAVED cannot be changed without this code.
        memcpy(wifiRun.saved_ssid[2], old_s[1], WIFI_TEXT);
        memcpy(wifiRun.saved_password[2], old_p[1], WIFI_TEXT);
        memcpy(wifiRun.saved_ssid[1], old_s[0], WIFI_TEXT);
        memcpy(wifiRun.saved_password[1], old_p[0], WIFI_TEXT);
    }
    memcpy(wifiRun.saved_ssid[0], s, WIFI_TEXT);
    memcpy(wifiRun.saved_password[0], p, WIFI_TEXT);
    if (SaveWIFISsidToFile() != 0) {
        memcpy(wifiRun.saved_ssid, old_s, sizeof old_s);
        memcpy(wifiRun.saved_password, old_p, sizeof old_p);
        publish();
        return -1;
    }
    return 0;
}

int ForgetWifiSsid(const char* ssid, const char* password)
{
    char s[WIFI_TEXT], p[WIFI_TEXT];
    copy_text(s, sizeof s, ssid);
    copy_text(p, sizeof p, password);
    int removed = 0;
    for (int i = 0; i < WIFI_SAVED;) {
        // The check for an empty slot also ends the loop: a request with empty texts would
        // otherwise match the cleared last slot again and again without i moving on.
        if (wifiRun.saved_ssid[i][0] != '\0' && same(wifiRun.saved_ssid[i], s, WIFI_TEXT) &&
            same(wifiRun.saved_password[i], p, WIFI_TEXT)) {
            // Closes the gap by moving later entries up. i stays put afterwards, because the slot
            // now holds an entry not yet compared; this way duplicates go too.
            for (int j = i; j + 1 < WIFI_SAVED; j++) {
                memcpy(wifiRun.saved_ssid[j], wifiRun.saved_ssid[j + 1], WIFI_TEXT);
                memcpy(wifiRun.saved_password[j], wifiRun.saved_password[j + 1], WIFI_TEXT);
            }
            memset(wifiRun.saved_ssid[WIFI_SAVED - 1], 0, WIFI_TEXT);
            memset(wifiRun.saved_password[WIFI_SAVED - 1], 0, WIFI_TEXT);
            removed = 1;
        } else {
            i++;
        }
    }
    SaveWIFISsidToFile();
    return removed;
}

// Fills the slots from the file, in file order. Without a file the slots stay empty. The caller
// must be prepared to lose list changes that were not saved, since memory is cleared first.
void LoadWIFISsid()
{
    memset(wifiRun.saved_ssid, 0, sizeof wifiRun.saved_ssid);
    memset(wifiRun.saved_password, 0, sizeof wifiRun.saved_password);
    FILE* f = plat_fopen(WIFI_SSID_FILE, "r");
    if (f == nullptr) {
        publish();
        return;
    }
    char line[201];
    int n = 0;
    while (n < WIFI_SAVED && fgets(line, sizeof line, f) != nullptr) {
        const char* a = strstr(line, "[SSID]=");
        // 7 and 6 are the lengths of [SSID]= and [PWD]=. For [SSID]=home[PWD]=pw[END] the SSID
        // length comes out as 4 and the password length as 2.
        const char* b = a != nullptr ? strstr(a + 7, "[PWD]=") : nullptr;
        const char* c = b != nullptr ? strstr(b + 6, "[END]") : nullptr;
        // Skips the [WIFI CONFIG] heading and lines without all three marks in order. n does not
        // advance, so the next good line takes the slot.
        if (c == nullptr) continue;
        const size_t ls = static_cast<size_t>(b - (a + 7));
        const size_t lp = static_cast<size_t>(c - (b + 6));
        const std::string ssid(a + 7, ls), password(b + 6, lp);
        if (!wifi_text_storable(ssid.c_str()) || !wifi_text_storable(password.c_str())) {
            WIFI_LOG("%s: a line whose texts hold the line's marks skipped", WIFI_SSID_FILE);
            continue;
        }
        memset(wifiRun.saved_ssid[n], 0, WIFI_TEXT);
        memset(wifiRun.saved_password[n], 0, WIFI_TEXT);
        memcpy(wifiRun.saved_ssid[n], a + 7, ls < WIFI_TEXT - 1 ? ls : WIFI_TEXT - 1);
        memcpy(wifiRun.saved_password[n], b + 6, lp < WIFI_TEXT - 1 ? lp : WIFI_TEXT - 1);
        WIFI_LOG("read %d: ssid \"%s\"", n, shown_ssid(wifiRun.saved_ssid[n]).c_str());
        n++;
    }
    fclose(f);
    publish();
}

// ---- the connection ----

void wifi_connect_state_process(int state)
{
    if (state == WIFI_CONNECTING) {
        wifiRun.state = WIFI_CONNECTING;
        // A new join gets its full number of time updates again.
        timeAutoUpdateCnt = 0;
        inform(4);
    } else if (state == WIFI_CONNECTED) {
        // A link that is up ends the retry cycle, so a later loss gets the long limit of 1500 s
        // and not the 90 s of a retry.
        set_probe(0);
        restart_auto_probe();
        set_interval(60);
        polled.store(0);
        wifiRun.state = WIFI_CONNECTED;
        restart_polling(kPollTicksConnected);
        WIFI_LOG("link up: \"%s\" level %u", shown_ssid(wifiRun.current.ssid).c_str(), wifiRun.current.level);
        // Published before the internet check, because the pings and the steps after them take
        // time and readers should already see the link as up. inform(5) comes last, when
        // internet_ok is known.
        publish();
        internet_check();
        // The resource check runs once after WiFiStateInit, not at each connection.
        if (wifiRun.first_connection_done == 0) {
            wifiRun.first_connection_done = 1;
            const int r = IsHaveUpdateNewRs();
            WIFI_LOG("resource update check: %d", r);
        }
        sntp_update();
        SysVerInfoInit(0);
        inform(5);
    } else {
        UdhcpcClose();
        SupplicantDisconnect();
        set_interval(5);
        wifiRun.state = WIFI_DISCONNECTED;
        // This starts the polling timer in each case, so code that wants it stopped, such as
        // WiFiClose, must stop it after this call.
        restart_polling(kPollTicksDisconnected);
        inform(3);
    }
}

// Ends in one of two states: connected when an address is there, disconnected when udhcpc fails.
int GetIpByDhcp()
{
    int r = 0;
    if (dhcp_flag.load() != 0) {
        // With a client already running, address and gateway must both be present for it to be
        // left alone. A routine poll then keeps its lease, while a half-configured link gets a
        // fresh client.
        const bool have = GetLocalIp() != NET_IP_NONE && GetLocalGatewayAddr() != 0xFFFFFFFFu;
        if (!have) {
            UdhcpcClose();
            r = Udhcpc(WIFI_INTERFACE);
        }
    } else {
        r = Udhcpc(WIFI_INTERFACE);
    }
    if (r != 0) {
        printf("GetIpByDhcp Error!\n");
        wifi_connect_state_process(WIFI_DISCONNECTED);
        return -1;
    }
    wifi_connect_state_process(WIFI_CONNECTED);
    return 0;
}

int IfWifiIsConnected(const char* ssid)
{
    // In the disconnected state the daemon is not asked at all, so a link it might still hold does
    // not count. The query below also refreshes wifiRun.current, which polling relies on for the
    // signal level.
    if (wifiRun.state == WIFI_DISCONNECTED) return 0;
    const int status = WifiStatusQuery(WIFI_INTERFACE, &wifiRun.current);
    publish();
    if (status != 0) return 0;
    // Joined only to the network asked for; a daemon that names none is
    // taken as joined to it.
    if (wifiRun.current.ssid[0] == '\0' || same(wifiRun.current.ssid, ssid, sizeof wifiRun.current.ssid)) {
        copy_text(wifiRun.current.ssid, sizeof wifiRun.current.ssid, ssid);
        return 1;
    }
    return 0;
}

void WiFiOpen()
{
    polled.store(0);
    // Already on: the screens are told again and no new join starts, but the seconds counter has
    // been reset.
    if (wifiRun.on == 1) {
        inform(1);
        return;
    }
    if (IfconfigWlanUp(WIFI_INTERFACE) != 0) {
        inform(2);
        return;
    }
    set_interval(5);
    set_on(1);
    // Written only when it differs, so a retry or a start with the switch already on causes no
    // parameter write.
    if (param_number(ID_152_WIFI_SWITCH) == 0) param_write(ID_152_WIFI_SWITCH, 1);
    // Polling starts before the first join, so that a failed join is followed up by WiFiPolling.
    OS_SetTimerPeriod(&wifiRun.polling_timer, kPollTicksDisconnected);
    OS_RetriggerTimer(&wifiRun.polling_timer);
    inform(1);
    // The attempt below uses slot 0, and the first poll after it starts from slot 0 as well.
    wifiRun.saved_index = 0;
    if (wifiRun.saved_ssid[0][0] != '\0') {
        SetSupplicantConfig(wifiRun.saved_ssid[0], wifiRun.saved_password[0]);
        copy_text(wifiRun.target_ssid, sizeof wifiRun.target_ssid, wifiRun.saved_ssid[0]);
        copy_text(wifiRun.target_password, sizeof wifiRun.target_password, wifiRun.saved_password[0]);
        copy_text(wifiRun.joining_ssid, sizeof wifiRun.joining_ssid, wifiRun.saved_ssid[0]);
        stop_flag.store(0);
        if (start_wpa_supplicant_server(WIFI_INTERFACE) == 0) {
            WifiStatusQuery(WIFI_INTERFACE, &wifiRun.current);
            copy_text(wifiRun.current.ssid, sizeof wifiRun.current.ssid, wifiRun.joining_ssid);
            wifi_connect_state_process(WIFI_CONNECTING);
            GetIpByDhcp();
            return;
        }
    }
    // Reached with no saved network or when wpa_supplicant does not start. The radio stays on and
    // is polled every 5 s until a network is joined or the time limit switches it off.
    wifi_connect_state_process(WIFI_DISCONNECTED);
}

void WiFiClose()
{
    if (wifiRun.on == 1) {
        // Leaving the network comes before stopping wpa_supplicant, because the disconnect goes
        // through it.
        wifi_connect_state_process(WIFI_DISCONNECTED);
        stop_wpa_supplicant_server();
        if (IfconfigWlanDown(WIFI_INTERFACE) != 0) {
            // The interface did not go down, so the radio still counts as on: the timer keeps
            // running and the switch parameter keeps its value.
            inform(1);
            return;
        }
        OS_StopTimer(&wifiRun.polling_timer);
        set_on(0);
        // With auto_probe set the radio is only resting, so the switch stays 1; the retry command
        // opens the radio only when it reads 1 there.
        if (param_number(ID_152_WIFI_SWITCH) == 1 && wifiRun.auto_probe == 0) param_write(ID_152_WIFI_SWITCH, 0);
    }
    inform(2);
}

namespace {

// How many passes in a row, about a second each, WiFiConnect accepts the same status before it
// gives up.
int patience(int status)
{
    switch (status) {
    case 1: return 10;
    case 2: return 5;
    case 3: return 20;
    default: return 3;  // 4, and -1 (no answer)
    }
}

}  // namespace

void WiFiConnect(const char* ssid, const char* password)
{
    if (ssid == nullptr || ssid[0] == '\0') return;
    if (password == nullptr) password = "";
    // The copies are taken before the record is written, so arguments that point into wifiRun
    // survive the clearing inside copy_text.
    char s[WIFI_TEXT], p[WIFI_TEXT];
    copy_text(s, sizeof s, ssid);
    copy_text(p, sizeof p, password);
    copy_text(wifiRun.target_ssid, sizeof wifiRun.target_ssid, s);
    copy_text(wifiRun.target_password, sizeof wifiRun.target_password, p);
    copy_text(wifiRun.joining_ssid, sizeof wifiRun.joining_ssid, s);
    const std::string shown_s = shown_ssid(s);
    // Already on this network: no new join, but the connected steps run again and refresh the
    // internet check.
    if (IfWifiIsConnected(s) == 1) {
        wifi_connect_state_process(WIFI_CONNECTED);
        WIFI_LOG("ssid \"%s\" had connected", shown_s.c_str());
        return;
    }
    // Disconnected first drops the old link and its DHCP client; connecting then resets the time
    // updates. The screens get inform 3 and then 4.
    wifi_connect_state_process(WIFI_DISCONNECTED);
    wifi_connect_state_process(WIFI_CONNECTING);
    WIFI_LOG("WiFiConnect ssid \"%s\": trying", shown_s.c_str());
    SetSupplicantConfig(s, p);
    change_wpa_supplicant_configure();
    // Cleared only now, since the command being handled set it when it was posted. A command
    // posted during the loop sets it again and ends the attempt within about a second.
    stop_flag.store(0);
    publish();
    // -1 is a real status, so -2 makes the first pass count as a change.
    int previous = -2;
    int count = 0;
    for (int pass = 0; pass < kConnectPasses; pass++) {
        int status = WifiStatusQuery(WIFI_INTERFACE, &wifiRun.current);
        printf("WiFiConnect wapState = %d, connect_times = %d\n", status, count);
        if (status == 0) {
            // The reported network must be the one asked for (or none named).
            if (wifiRun.current.ssid[0] == '\0' || same(wifiRun.current.ssid, s, sizeof wifiRun.current.ssid)) {
                copy_text(wifiRun.current.ssid, sizeof wifiRun.current.ssid, s);
                GetIpByDhcp();
                WIFI_LOG("WiFiConnect ssid \"%s\": connected", shown_s.c_str());
                return;
            }
            WIFI_LOG("WiFiConnect: joined \"%s\", not the network asked for",
                     shown_ssid(wifiRun.current.ssid).c_str());
            // A link to another network is treated like status 1, which gives the switch to the
            // wanted one ten passes.
            status = 1;
        }
        // Patience is counted per status: nine passes of status 1 followed by status 3 start a new
        // count with a limit of 20.
        if (status != previous) count = 0;
        previous = status;
        publish();
        plat_sleep_ms(1000);
        count++;
        if (count >= patience(status) || stop_flag.load() != 0) break;
    }
    wifi_connect_state_process(WIFI_DISCONNECTED);
    printf("WiFiConnect failed...\n");
}

// One poll: confirm the link, or switch the radio off when its time is up, or try one saved
// network. At most one join is tried per poll, so that waiting commands get their turn.
void WiFiPolling()
{
    if (wifiRun.on == 0) {
        OS_StopTimer(&wifiRun.polling_timer);
        return;
    }
    if (wifiRun.target_ssid[0] != '\0' && IfWifiIsConnected(wifiRun.target_ssid) == 1) {
        GetIpByDhcp();
        return;
    }
    const uint32_t seconds = polled.load();
    if ((wifiRun.auto_probe != 0 && seconds >= kRetryCloseSeconds) ||
        (wifiRun.auto_probe == 0 && seconds >= kAutoCloseSeconds)) {
        WIFI_LOG("nothing joined in %u s: the radio goes off until its retry", seconds);
        // Must precede WiFiClose, which would otherwise see auto_probe 0 and write the switch
        // parameter to 0, and no retry would follow.
        set_probe(1);
        restart_auto_probe();
        WiFiClose();
        return;
    }
    // Pushes the next retry back while this one is still at work, so its 15 minutes count from the
    // last poll.
    if (wifiRun.auto_probe != 0) restart_auto_probe();
    wifi_connect_state_process(WIFI_DISCONNECTED);
    for (int tried = 0; tried < WIFI_SAVED; tried++) {
        const int i = wifiRun.saved_index;
        wifiRun.saved_index = (i + 1) % WIFI_SAVED;
        if (wifiRun.saved_ssid[i][0] == '\0') continue;
        // Copies are needed because SaveWifiSsid moves the entry to slot 0 and shifts the others.
        // Starting from A, B, C, with the index going round and no success, the attempts run A, B,
        // C, C, B, A.
        char s[WIFI_TEXT], p[WIFI_TEXT];
        memcpy(s, wifiRun.saved_ssid[i], WIFI_TEXT);
        memcpy(p, wifiRun.saved_password[i], WIFI_TEXT);
        SaveWifiSsid(s, p);
        WiFiConnect(s, p);
        break;
    }
    publish();
}

void WiFiSearch()
{
    if (wifiRun.on == 0) return;
    wifiRun.searching = 1;
    inform(6);
    if (wifiRun.state != WIFI_DISCONNECTED) {
        // Static keeps the large table off the stack; two searches must therefore not overlap.
        static WiFi_Scan_Table local;
        iwlist(WIFI_INTERFACE, &local);
        WiFi_Scan_Table& t = wifiRun.scan;
        memset(&t, 0, sizeof t);
        uint32_t count = local.count < WIFI_SCAN_MAX_AP ? local.count : WIFI_SCAN_MAX_AP;
        int joined = -1;
        // The joined network is to be shown first, so the scan is searched for it and the others
        // keep their order behind it.
        for (uint32_t i = 0; i < count && joined < 0; i++)
            if (same(local.entry[i].ssid, wifiRun.current.ssid, sizeof local.entry[i].ssid)) joined = static_cast<int>(i);
        if (joined >= 0) {
            t.entry[0] = local.entry[joined];
            uint32_t at = 1;
            for (uint32_t i = 0; i < count; i++)
                if (static_cast<int>(i) != joined) t.entry[at++] = local.entry[i];
            t.count = count;
        } else {
            // The scan missed the joined network, so it is put in front from the record. A full
            // scan gives up its last entry to make room. A failed scan leaves count 0, and the
            // list then holds the joined network alone.
            t.entry[0] = wifiRun.current;
            if (count > WIFI_SCAN_MAX_AP - 1) count = WIFI_SCAN_MAX_AP - 1;
            for (uint32_t i = 0; i < count; i++) t.entry[i + 1] = local.entry[i];
            t.count = count + 1;
        }
    } else {
        iwlist(WIFI_INTERFACE, &wifiRun.scan);
    }
    wifiRun.searching = 0;
    inform(7);
}

// ---- the task ----

void WiFiStateInit()
{
    polled.store(0);
    wifiRun.saved_index = 0;
    wifiRun.first_connection_done = 0;
    set_interval(5);
    dhcp_flag.store(0);
    memset(wifiRun.target_ssid, 0, sizeof wifiRun.target_ssid);
    memset(wifiRun.target_password, 0, sizeof wifiRun.target_password);
    set_on(0);
    wifiRun.state = WIFI_DISCONNECTED;
    wifiRun.searching = 0;
    // Must come before WiFiOpen below, which joins saved network 0.
    LoadWIFISsid();
    // A second start of the task reuses the timers instead of creating them again.
    if (!timers_made.exchange(true)) {
        OS_CreateTimer(&wifiRun.polling_timer, polling_timer_callback, kPollTicksDisconnected);
        OS_CreateTimer(&wifiRun.auto_probe_timer, auto_probe_timer_callback, kAutoProbeTicks);
    }
    set_probe(0);
    publish();
    // The radio comes up at start only when the stored switch says so.
    if (param_number(ID_152_WIFI_SWITCH) == 1) WiFiOpen();
}

void vdp_WiFi_mesg_data_process(uint8_t* message, int length)
{
    if (message == nullptr || length < 4) return;
    WiFi_Cmd_Msg m{};
    // A shorter message leaves the rest of m zero, so the timers' 4-byte posts arrive with empty
    // texts. Longer ones are cut, and the two terminators below bound texts that filled their
    // fields.
    memcpy(&m, message, length < WIFI_CMD_MSG_SIZE ? static_cast<size_t>(length) : sizeof m);
    m.ssid[WIFI_TEXT - 1] = '\0';
    m.password[WIFI_TEXT - 1] = '\0';
    idle.store(0);
    wifiTaskIsEanble = 0;
    switch (m.command) {
    case WIFI_CMD_OPEN:
        set_probe(0);
        restart_auto_probe();
        WiFiOpen();
        break;
    case WIFI_CMD_CLOSE:
        // A requested close also ends the retry cycle, and with auto_probe 0 WiFiClose stores the
        // switch as off. The open command clears it for the same reason: it gets the long limit.
        set_probe(0);
        restart_auto_probe();
        WiFiClose();
        break;
    case WIFI_CMD_CONNECT:
        if (dropped_for_call("connect")) break;
        // A reconnect carries no texts; they are filled in from the file here, in the task's
        // thread. With nothing saved the SSID stays empty and WiFiConnect returns at once.
        if (reconnect_pending.exchange(0) != 0) {
            memset(wifiRun.target_ssid, 0, sizeof wifiRun.target_ssid);
            memset(wifiRun.target_password, 0, sizeof wifiRun.target_password);
            wifiRun.saved_index = 0;
            LoadWIFISsid();
            memcpy(m.ssid, wifiRun.saved_ssid[0], WIFI_TEXT);
            memcpy(m.password, wifiRun.saved_password[0], WIFI_TEXT);
        }
        set_probe(0);
        restart_auto_probe();
        start_wpa_supplicant_server(WIFI_INTERFACE);
        WiFiConnect(m.ssid, m.password);
        break;
    case WIFI_CMD_DISCONNECT:
        wifi_connect_state_process(WIFI_DISCONNECTED);
        break;
    case WIFI_CMD_SEARCH:
        WiFiSearch();
        break;
    case WIFI_CMD_POLL:
        if (dropped_for_call("poll")) break;
        start_wpa_supplicant_server(WIFI_INTERFACE);
        WiFiPolling();
        break;
    case WIFI_CMD_FORGET:
        ForgetWifiSsid(m.ssid, m.password);
        break;
    case WIFI_CMD_SAVE:
        SaveWifiSsid(m.ssid, m.password);
        break;
    case WIFI_CMD_OPEN_WHEN_ENABLED:
        if (wifiRun.auto_probe != 0 && param_number(ID_152_WIFI_SWITCH) == 1) {
            // Any value but 0 marks a retry: WiFiPolling then applies the 90 s limit, and a close
            // keeps the switch parameter at 1.
            set_probe(2);
            WIFI_LOG("the radio's retry");
            WiFiOpen();
        }
        break;
    default:
        WIFI_LOG("command %d ignored", m.command);
        break;
    }
    publish();
    fflush(stdout);
    wifiTaskIsEanble = 1;
    idle.store(1);
}

namespace {

void* wifi_task(void* arg)
{
    auto* task = static_cast<Vdp_Common_Task*>(arg);
    WiFiStateInit();
    fflush(stdout);
    wifiTaskIsEanble = 1;
    // Set after the start-up work, so the timers post nothing while WiFiStateInit may still be
    // joining a network.
    idle.store(1);
    vdp_common_task_loop(task);
    return nullptr;
}

}  // namespace

int qel_TaskInit_WiFi()
{
    // The queues are set up before the task that is given them. Commands have a handler; the sync
    // queue has none.
    init_vdp_common_queue(&wifi_msg_queue, WIFI_QUEUE_BYTES, vdp_WiFi_mesg_data_process, &task_WiFi);
    init_vdp_common_queue(&wifi_sync_queue, WIFI_QUEUE_BYTES, nullptr, &task_WiFi);
    init_vdp_common_task(&task_WiFi, TASK_ID_WIFI, wifi_task, &wifi_msg_queue, &wifi_sync_queue);
    printf("Wi-Fi task started\n");
    return 0;
}

int exit_vdp_WiFi_task()
{
    // Timers go first, so that they no longer post into a queue that is being taken down.
    OS_StopTimer(&wifiRun.polling_timer);
    OS_StopTimer(&wifiRun.auto_probe_timer);
    exit_vdp_common_task(&task_WiFi);
    exit_vdp_common_queue(&wifi_msg_queue);
    exit_vdp_common_queue(&wifi_sync_queue);
    return 0;
}

// ---- the interfaces of other tasks ----

int API_WifiConnect(int command, const char* ssid, const char* password)
{
    const int source = GetMsgIDAccordingPid(pthread_self());
    if (source == 0) return -1;
    WiFi_Cmd_Msg m{};
    m.target = TASK_ID_WIFI;
    m.source = static_cast<uint8_t>(source);
    m.command = static_cast<uint8_t>(command);
    copy_text(m.ssid, sizeof m.ssid, ssid);
    copy_text(m.password, sizeof m.password, password);
    // Set before the push, whatever the command, so that a running WiFiConnect gives way and the
    // new command does not wait behind it for up to two minutes.
    stop_flag.store(1);
    return push_vdp_common_queue(&wifi_msg_queue, &m, sizeof m) == 0 ? 0 : -1;
}

int API_WifiReConnect()
{
    // The task forgets the target, starts from saved network 0 and reloads
    // the file before it connects (its record is its own).
    set_interval(5);
    // Set before the post, so the handler finds it when the command arrives.
    reconnect_pending.store(1);
    return API_WifiConnect(WIFI_CMD_CONNECT, nullptr, nullptr);
}

int GetWiFiState(WiFi_Run_State* buffer)
{
    if (buffer == nullptr) return -1;
    std::lock_guard<std::mutex> g(shown_lock);
    // The timers are not part of what publish() copies, so those fields mean nothing to the
    // caller.
    memcpy(static_cast<void*>(buffer), &shown, sizeof shown);
    return 0;
}

// Result of the last ping round, not a live test; it can be as old as the last connected poll.
int GetWifiConnected() { return internet.load(); }

void API_StartWifiPolling()
{
    const bool on = radio_on.load() == 1;
    if (on) OS_RetriggerTimer(&wifiRun.polling_timer);
    printf("wifi: polling %s\n", on ? "started" : "stays off (radio off)");
}

void API_StopWifiPolling()
{
    OS_StopTimer(&wifiRun.polling_timer);
    printf("wifi: polling stopped\n");
}

void RestoreWIFIConfigToDefault()
{
    printf("wifi: saved networks forgotten, the radio switch to its factory value\n");
    memset(wifiRun.saved_ssid, 0, sizeof wifiRun.saved_ssid);
    memset(wifiRun.saved_password, 0, sizeof wifiRun.saved_password);
    unlink(plat_path(WIFI_SSID_FILE).c_str());
    uint8_t value[IO_VALUE_MAX + 1] = {};
    // When the default cannot be read the switch parameter keeps its value.
    if (API_Event_IoServer_InnerReadDefault_All(ID_152_WIFI_SWITCH, value) == 0)
        API_Event_IoServer_InnerWrite_All(ID_152_WIFI_SWITCH, value);
    API_io_server_save_data_file();
    publish();
}

void SetWiFiDhcpState(int flag) { dhcp_flag.store(flag); }

int GetWifiStopConnecting() { return stop_flag.load(); }

void WifiSycResponse(const uint8_t* request)
{
    if (request == nullptr) return;
    // The reply goes back to the request's sender: its source byte becomes the target, and the
    // command comes back with the top bit set, so command 5 is answered as 0x85.
    const uint8_t reply[4] = {request[1], TASK_ID_WIFI, static_cast<uint8_t>(request[2] | 0x80), 0};
    Vdp_Common_Task* t = GetTaskAccordingMsgID(request[1]);
    if (t != nullptr && t->sync_queue != nullptr) push_vdp_common_queue(t->sync_queue, reply, sizeof reply);
}
