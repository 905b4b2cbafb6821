// SIP divert: the IP caller's Transfer, TransferTest and TransferWithLocal rows (wake-up push, invite
// of the divert account, re-invites, re-answers, the fork of divert-with-local), the divert lines of the
// business log, the divert statistics rebuilt from them, the SIP request delays and the SIP log list.
#include "call/sip_divert.h"

#include "base/store/io_param.h"
#include "base/store/io_server.h"
#include "base/supervise/debug_sbu.h"
#include "call/call_leg.h"
#include "call/call_leg_callbacks.h"
#include "call/linphone_if.h"
#include "call/unicast_call.h"
#include "media/audio/audio_volume.h"
#include "media/audio/talk_audio.h"
#include "media/video/video_cs.h"
#include "net/proxy/media_trans.h"
#include "net/wifi/wifi.h"
#include "call/sip_config.h"
#include "call/sip_test_state.h"
#include "media/audio/system_setting.h"
#include "platform/plat_time.h"
#include "ui/video_menu.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

std::atomic<int32_t> divert_log_index{0};

namespace {

constexpr int kWaitBeforeQuantiser = 10;
constexpr int kWaitBeforeReinvite = 500;
constexpr int kWaitBeforeAnswer = 2000;
constexpr int kWaitBeforeVolumes = 1000;
constexpr int kWaitAfterSlaveBye = 1000;
constexpr uint16_t kTalkPort = 25003;
constexpr int kReanswerPeriod = 6;      // seconds of talk between re-answers
constexpr int kReanswerMax = 3;
constexpr int kTestBudget = 40;         // all invites of a divert test, seconds
constexpr uint8_t kLocalInviteLimit = 90;
constexpr size_t kLineKept = 512;       // a log line's characters the readers look at

Call_Leg_Caller_Obj& caller = IpCaller_Obj;

// The statistics counters, cleared together.
struct Counters {
    std::atomic<int32_t> total{0}, ring{0}, hook{0}, video{0}, once_ring{0}, once_video{0};
    void clear()
    {
        for (auto* c : {&total, &ring, &hook, &video, &once_ring, &once_video}) c->store(0);
    }
};
Counters stat;

// The current divert's own values. The leg's thread and the SIP agent
// link's thread both read and change them.
struct Divert_Run {
    std::atomic<int32_t> redail{0};          // re-invites made
    std::atomic<int32_t> reanswer{0};        // re-answers made
    std::atomic<int32_t> reanswer_slot{0};   // the last multiple of 6 s of talk re-answered at
    std::atomic<int32_t> have_ring{0};
    std::atomic<int32_t> have_hook{0};
    std::atomic<int32_t> video_answer{0};
    std::atomic<int32_t> app_req_redail{0};
    std::atomic<int32_t> reinvite_flag{0};
    std::atomic<bool> live{false};           // between the invite and the final line
    std::atomic<bool> final_written{true};
};
Divert_Run divert;

std::atomic<int32_t> siplog_start_line_save{0};

// SIP request delays, in unit milliseconds (-1 none).
struct Delay_Slots {
    std::mutex lock;
    int64_t slot[SIP_DELAY_SLOTS];
    int index = 0;
    int64_t req_time = 0;
    bool requested = false;  // a request left since the slots were emptied
    Delay_Slots() { clear(); }
    void clear()
    {
        for (auto& s : slot) s = -1;
        index = 0;
        requested = false;
    }
};
Delay_Slots delays;

// The SIP log list: line numbers of the business log, oldest first.
struct Sip_Log_List {
    std::mutex lock;
    std::vector<int> lines;
    bool made = false;
};
Sip_Log_List siplog;

// ---- small helpers ----

void tell_server(uint8_t type) { API_CallServer_Common(type, CallServer_Run.call_type.load(), nullptr, nullptr); }

bool answered_by_phone(const Global_Addr& a) { return a.dev_class == DEV_CLASS_SIP_PHONE; }

// The divert account of the SIP settings ("" when none is set).
std::string divert_account()
{
    char account[SIP_CFG_TEXT] = {};
    Get_SipConfig_DirvertAccount(account);
    account[SIP_CFG_TEXT - 1] = '\0';
    return account;
}

void invite(const std::string& account)
{
    if (account.empty()) {
        printf("divert: no divert account is set: no invite sent\n");
        return;
    }
    API_linphonec_Invite(account.c_str());
}

void sip_volumes()
{
    LoadLinPhoneAudioCaptureVol();
    LoadLinPhoneAudioPlaybackVol();
}

uint8_t read_byte(int index)
{
    uint8_t value[IO_VALUE_MAX + 1] = {};
    return io_server_read_number(index, value) == 0 ? value[0] : 0;
}

void count_rung()
{
    if (divert.app_req_redail.load() != 0 || divert.have_ring.exchange(1) != 0) return;
    stat.ring.fetch_add(1);
    if (divert.redail.load() == 0) stat.once_ring.fetch_add(1);
}

void count_answered()
{
    if (divert.have_hook.exchange(1) == 0) stat.hook.fetch_add(1);
}

// The leg ends: seconds 0, timer stopped, Waiting; talk off; the call
// link idle.
void end_leg()
{
    Call_Leg_End(&caller);
    API_talk_off();
    Set_IPCallLink_Status(0);
}

// The leg invites again: Invite with its count restarted.
void invite_state()
{
    caller.state = CALLER_INVITE;
    Call_Leg_Restart_Count(&caller);
}

// ---- the rows' steps ----

// Steps 1 to 3 of every divert's start: talk off, the log window cleared,
// the next running number, the request time noted.
void begin_divert()
{
    API_talk_off();
    API_ClearLogViewWin();
    int32_t n = divert_log_index.load();
    divert_log_index.store(n >= DIVERT_INDEX_MAX ? 0 : n + 1);
    stat.total.fetch_add(1);
    for (auto* v : {&divert.redail, &divert.reanswer, &divert.reanswer_slot, &divert.have_ring, &divert.have_hook,
                    &divert.video_answer, &divert.app_req_redail, &divert.reinvite_flag})
        v->store(0);
    divert.final_written.store(false);
    divert.live.store(true);
    start_one_sip_req();
}

// Steps 5 and 6: the invite, the video quantiser 10 ms later, the first
// two lines.
void invite_and_log(const std::string& account, uint32_t quantiser)
{
    invite(account);
    plat_sleep_ms(kWaitBeforeQuantiser);
    API_linphonec_Set_VdQuant(quantiser);
    divert.reinvite_flag.store(0);
    Divert_Log_Item("Start:%s", account.c_str());
    WiFi_Run_State wifi{};
    GetWiFiState(&wifi);
    char ssid[sizeof wifi.current.ssid + 1] = {};
    memcpy(ssid, wifi.current.ssid, sizeof wifi.current.ssid);
    Divert_Log_Item("ssid:%s,signal:%d", ssid, wifi.current.level);
}

// A divert that wakes the phone app first (Transfer, TransferWithLocal).
void invite_with_push()
{
    begin_divert();
    const std::string account = divert_account();
    sipCfg cfg;
    GetSipConfig(&cfg);
    API_PushAppWakeup_connect(cfg.serverIp, cfg.account, cfg.password, cfg.divert);
    memset(cfg.password, 0, sizeof cfg.password);
    memset(cfg.div_pwd, 0, sizeof cfg.div_pwd);
    memset(cfg.new_div_pwd, 0, sizeof cfg.new_div_pwd);
    invite_and_log(account, static_cast<uint32_t>(divertresolution_type.load()));
}

void ringing()
{
    count_rung();
    Divert_Log_Item("Target Ring");
}

// The SIP side answered: counted, then answered 2 s later, the SIP volumes
// 1 s after that (unless the divert keeps the sound muted).
void answer_sip(const Call_Server_Msg* msg, bool check_mute)
{
    const uint8_t mute = check_mute ? read_byte(ID_188_DIVERT_AUTO_MUTE) : 0;
    if (divert.app_req_redail.load() == 0) {
        count_answered();
        count_rung();
    }
    Divert_Log_Item("Target Answer");
    caller.target = msg->target_addr;
    divert.reanswer_slot.store(0);
    plat_sleep_ms(kWaitBeforeAnswer);
    API_linphonec_Answer();
    plat_sleep_ms(kWaitBeforeVolumes);
    if (mute == 0) sip_volumes();
}

// The 2-s tick while talking: the SIP media answered again at each new
// multiple of 6 s of talk (late ticks still count), at most three times,
// until the video connects.
void reanswer_tick(uint8_t kind)
{
    if (caller.state != CALLER_ACK || divert.video_answer.load() != 0) return;
    if (divert.reanswer.load() >= kReanswerMax) return;
    // An IP slave took a divert-with-local: its SIP call is over.
    if (kind == LEG_CALL_TRANSFER_WITH_LOCAL && !answered_by_phone(caller.target)) return;
    const int32_t slot = caller.seconds.load() / kReanswerPeriod;
    if (slot < 1 || slot <= divert.reanswer_slot.load()) return;
    divert.reanswer_slot.store(slot);
    API_linphonec_Answer();
    const int32_t n = divert.reanswer.fetch_add(1) + 1;
    Divert_Log_Item("ReAnswer%d", n);
}

void reinvite()
{
    divert.reinvite_flag.store(1);
    const std::string account = divert_account();
    plat_sleep_ms(kWaitBeforeReinvite);
    invite(account);
    invite_state();
    const int32_t n = divert.redail.fetch_add(1) + 1;
    Divert_Log_Item("ReInvite %d", n);
}

void not_found()
{
    end_leg();
    tell_server(CS_MSG_BUSY);
    Divert_Log_Item("Target Not found");
    disp_divert_final();
}

void invite_timed_out(uint8_t kind)
{
    switch (kind) {
    case LEG_CALL_TRANSFER:
        if (divert.reinvite_flag.load() == 0) reinvite();
        else not_found();
        break;
    case LEG_CALL_TRANSFER_TEST: {
        // All invites of a test stay within 40 s: the last limit takes what is left.
        const int t = SipTestRetryTime.load();
        const int r = divert.redail.load();
        const int l = caller.invite_limit.load();
        if (l + r * t > kTestBudget - 1) {
            not_found();
            break;
        }
        const int limit = t < kTestBudget - t * (r + 2) ? t : kTestBudget - t * (r + 1);
        caller.invite_limit = static_cast<uint8_t>(limit);
        reinvite();
        break;
    }
    case LEG_CALL_TRANSFER_WITH_LOCAL:
        if (divert.reinvite_flag.load() == 0) {
            reinvite();
        } else {
            // The unit keeps ringing here meanwhile.
            caller.invite_limit = kLocalInviteLimit;
            invite_state();
        }
        break;
    default: break;
    }
}

void timeout(const Call_Server_Msg* msg, uint8_t kind)
{
    if (msg->sub_type == 1) {
        reanswer_tick(kind);
        return;
    }
    const uint8_t st = caller.state;
    if (st == CALLER_WAITING) return;
    API_linphonec_Close();
    switch (st) {
    case CALLER_INVITE: invite_timed_out(kind); return;
    case CALLER_RINGING: Divert_Log_Item("Target No answer"); break;
    case CALLER_ACK: Divert_Log_Item("End: talkover"); break;
    default: break;
    }
    disp_divert_final();
    end_leg();
    tell_server(CS_MSG_FORCE_CLOSE);
}

void redial()
{
    divert.app_req_redail.store(1);
    API_linphonec_Close();
    plat_sleep_ms(kWaitBeforeReinvite);
    invite_state();
    invite(divert_account());
    Divert_Log_Item("Target Req Redial");
}

void bye()
{
    API_talk_off();
    API_linphonec_Close();
    Call_Leg_End(&caller);
    Divert_Log_Item("Source Cancel");
    disp_divert_final();
}

void to_waiting()
{
    API_talk_off();
    API_linphonec_Close();
    Divert_Log_Item("Target Cancel");
    disp_divert_final();
}

void force_close()
{
    API_talk_off();
    API_linphonec_Close();
    // Ended from outside while it ran: still one final line, as every divert has.
    disp_divert_final();
}

// ---- the log readers ----

// Calls each(line number, line without its end, whole) for every line of
// the log; a line longer than kLineKept is seen cut (whole false). False
// when the log cannot be read.
template <typename Each>
bool for_each_log_line(Each each)
{
    FILE* f = OpenLogFileForRead();
    if (f == nullptr) return false;
    std::string line;
    int number = 0;
    bool whole = true;
    int c;
    while ((c = fgetc(f)) != EOF) {
        if (c == '\n') {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (!each(++number, std::string_view(line), whole)) break;
            line.clear();
            whole = true;
            continue;
        }
        if (line.size() < kLineKept) line.push_back(static_cast<char>(c));
        else whole = false;
    }
    // A last line without its end is a record cut short: it counts, and is seen cut.
    if (!line.empty()) each(++number, std::string_view(line), false);
    fclose(f);
    return true;
}

bool has(std::string_view line, std::string_view what) { return line.find(what) != std::string_view::npos; }

// The running number: the 4 digits 8 characters after the tag; -1 when the
// line has none there.
int running_number(std::string_view line)
{
    const size_t tag = line.find(DIVERT_LOG_TAG);
    if (tag == std::string_view::npos || tag + 12 > line.size()) return -1;
    int n = 0;
    for (size_t i = tag + 8; i < tag + 12; i++) {
        if (line[i] < '0' || line[i] > '9') return -1;
        n = n * 10 + (line[i] - '0');
    }
    return n;
}

// "<S|F>,<count>)" right after at: the letter, and whether the count is "0".
bool result_part(std::string_view line, size_t at, bool* success, bool* first_try)
{
    if (at + 3 > line.size() || line[at + 1] != ',') return false;
    if (line[at] != 'S' && line[at] != 'F') return false;
    const size_t close = line.find(')', at + 2);
    if (close == std::string_view::npos || close == at + 2) return false;
    const std::string_view count = line.substr(at + 2, close - at - 2);
    for (char ch : count)
        if (ch < '0' || ch > '9') return false;
    *success = line[at] == 'S';
    *first_try = count == "0";
    return true;
}

struct Stat_Scan {
    int last = -1;    // the number of the last Result or StatClear line
    int index = 0;    // the running number
    int start = 0;    // the line after which the SIP log list starts
};

void scan_line(Stat_Scan& s, int number, std::string_view line)
{
    if (!has(line, DIVERT_LOG_TAG)) return;
    const int n = running_number(line);
    if (n < 0) return;
    if (has(line, "StatClear")) {
        stat.clear();
        s.start = number;
        s.index = s.last = n;
        return;
    }
    const size_t result = line.find("Result:");
    if (result == std::string_view::npos || n == s.last) return;
    const size_t call = line.find("Call(", result);
    bool rung = false, once = false;
    if (call == std::string_view::npos || !result_part(line, call + 5, &rung, &once)) return;
    s.index = s.last = n;
    stat.total.fetch_add(1);
    if (!rung) return;
    stat.ring.fetch_add(1);
    if (once) stat.once_ring.fetch_add(1);
    const size_t talk = line.find("Talk(", call);
    bool video = false, video_once = false;
    if (talk == std::string_view::npos || !result_part(line, talk + 5, &video, &video_once)) return;
    stat.hook.fetch_add(1);
    if (!video) return;
    stat.video.fetch_add(1);
    if (video_once) stat.once_video.fetch_add(1);
}

// Counter minus the value the SIP test saved at its start, while it runs.
int32_t since_test(const std::atomic<int32_t>& counter, const std::atomic<int32_t>& saved)
{
    const int32_t v = counter.load();
    return sip_test_state.load() != 0 ? v - saved.load() : v;
}

float percent(int32_t part, int32_t whole)
{
    return whole == 0 ? 0.0f : static_cast<float>(part) * 100.0f / static_cast<float>(whole);
}

}  // namespace

void Divert_Log_Item(const char* format, ...)
{
    char event[200];
    va_list ap;
    va_start(ap, format);
    vsnprintf(event, sizeof event, format, ap);
    va_end(ap);
    API_add_log_item(DIVERT_LOG_CODE, DIVERT_LOG_TAG, "T%04d^%s", static_cast<int>(divert_log_index.load()), event);
}

void disp_divert_final()
{
    if (divert.final_written.exchange(true)) return;
    divert.live.store(false);
    const int n = divert_log_index.load();
    char text[80];
    int at = snprintf(text, sizeof text, "Result:T%d,Call(%s,%d)", n, divert.have_ring.load() != 0 ? "S" : "F",
                      static_cast<int>(divert.redail.load()));
    if (divert.have_hook.load() != 0 && at > 0 && at < static_cast<int>(sizeof text))
        snprintf(text + at, sizeof text - static_cast<size_t>(at), ",Talk(%s,%d)",
                 divert.video_answer.load() != 0 ? "S" : "F", static_cast<int>(divert.reanswer.load()));
    Divert_Log_Item("%s", text);
}

void Set_Divert_Video_Flag()
{
    if (!divert.live.load() || divert.video_answer.exchange(1) != 0) return;
    stat.video.fetch_add(1);
    if (divert.reanswer.load() == 0) stat.once_video.fetch_add(1);
    Divert_Log_Item("Video connected");
}

// ---- the rows ----

void Callback_Caller_ToInvite_Transfer(const Call_Server_Msg*) { invite_with_push(); }

void Callback_Caller_ToInvite_TransferTest(const Call_Server_Msg*)
{
    begin_divert();
    invite_and_log(divert_account(), static_cast<uint32_t>(SipTestVideoQuality.load()));
}

void Callback_Caller_ToInvite_TransferWithLocal(const Call_Server_Msg*)
{
    invite_with_push();
    // The slaves ring too.
    CallTargetMask = 3;
    API_talk_off();
    IpCaller_Invite_Slaves();
}

void Callback_Caller_ToRinging_Transfer(const Call_Server_Msg*) { ringing(); }
void Callback_Caller_ToRinging_TransferTest(const Call_Server_Msg*) { ringing(); }
void Callback_Caller_ToRinging_TransferWithLocal(const Call_Server_Msg*) { ringing(); }

void Callback_Caller_ToAck_Transfer(const Call_Server_Msg* m) { answer_sip(m, true); }
void Callback_Caller_ToAck_TransferTest(const Call_Server_Msg* m) { answer_sip(m, false); }

void Callback_Caller_ToAck_TransferWithLocal(const Call_Server_Msg* m)
{
    caller.target = m->target_addr;
    if (answered_by_phone(m->target_addr)) {
        if (IpCaller_Bye_Slaves(nullptr) > 0) plat_sleep_ms(kWaitAfterSlaveBye);
        answer_sip(m, true);
        return;
    }
    API_linphonec_Close();
    Send_AckCmd_QelUnicast(&caller.target);
    API_talk_on_by_unicast(Global_Addr_Ip(caller.target), kTalkPort, kTalkPort);
    IpCaller_Bye_Slaves(&caller.target);
}

void Callback_Caller_ToTimeout_Transfer(const Call_Server_Msg* m) { timeout(m, LEG_CALL_TRANSFER); }
void Callback_Caller_ToTimeout_TransferTest(const Call_Server_Msg* m) { timeout(m, LEG_CALL_TRANSFER_TEST); }
void Callback_Caller_ToTimeout_TransferWithLocal(const Call_Server_Msg* m)
{
    timeout(m, LEG_CALL_TRANSFER_WITH_LOCAL);
}

void Callback_Caller_ToRedial_Transfer(const Call_Server_Msg*) { redial(); }
void Callback_Caller_ToRedial_TransferTest(const Call_Server_Msg*) { redial(); }
void Callback_Caller_ToRedial_TransferWithLocal(const Call_Server_Msg*) { redial(); }

void Callback_Caller_ToBye_Transfer(const Call_Server_Msg*) { bye(); }
void Callback_Caller_ToBye_TransferTest(const Call_Server_Msg*) { bye(); }
void Callback_Caller_ToBye_TransferWithLocal(const Call_Server_Msg*)
{
    IpCaller_Bye_Slaves(nullptr);
    bye();
    api_video_s_service_turn_off();
}

void Callback_Caller_ToWaiting_Transfer(const Call_Server_Msg*) { to_waiting(); }
void Callback_Caller_ToWaiting_TransferTest(const Call_Server_Msg*) { to_waiting(); }
void Callback_Caller_ToWaiting_TransferWithLocal(const Call_Server_Msg*)
{
    to_waiting();
    api_video_s_service_turn_off();
}

void Callback_Caller_ToForceClose_Transfer(const Call_Server_Msg*) { force_close(); }
void Callback_Caller_ToForceClose_TransferTest(const Call_Server_Msg*) { force_close(); }
void Callback_Caller_ToForceClose_TransferWithLocal(const Call_Server_Msg*) { force_close(); }

void Callback_Caller_ToUnlock_Transfer(const Call_Server_Msg*) {}
void Callback_Caller_ToUnlock_TransferTest(const Call_Server_Msg*) {}
void Callback_Caller_ToUnlock_TransferWithLocal(const Call_Server_Msg*) {}
void Callback_Caller_ToError_Transfer(const Call_Server_Msg*) {}
void Callback_Caller_ToError_TransferTest(const Call_Server_Msg*) {}
void Callback_Caller_ToError_TransferWithLocal(const Call_Server_Msg*) {}

// ---- statistics ----

void Divert_Stat_Init()
{
    stat.clear();
    siplog_start_line_save.store(0);
    divert_log_index.store(0);
    Stat_Scan s;
    for_each_log_line([&](int number, std::string_view line, bool whole) {
        // A cut line may have lost its counts: it counts for nothing.
        if (whole) scan_line(s, number, line);
        return true;
    });
    siplog_start_line_save.store(s.start);
    divert_log_index.store(s.index);
    printf("divert statistics: %d diverts, %d rung, %d answered, %d with video; divert number %d\n",
           static_cast<int>(stat.total.load()), static_cast<int>(stat.ring.load()),
           static_cast<int>(stat.hook.load()), static_cast<int>(stat.video.load()),
           static_cast<int>(divert_log_index.load()));
}

void Divert_Stat_Clear()
{
    siplog_start_line_save.store(GetLogFileLines() + 1);
    stat.clear();
    Divert_Log_Item("StatClear");
    sip_delay_stat_init();
}

int Get_Divert_TotalNum() { return since_test(stat.total, divert_total_save); }
int Get_Divert_SuccNum() { return since_test(stat.ring, divert_ring_save); }
int Get_Divert_HookNum() { return since_test(stat.hook, divert_hook_save); }
int Get_Divert_VideoConnectNum() { return since_test(stat.video, video_ok_save); }

int Get_Divert_OnceSuccNum() { return since_test(stat.once_ring, divert_once_ring_save); }
int Get_Divert_OnceVideoConnectNum() { return since_test(stat.once_video, video_once_ok_save); }

float Get_Divert_SuccPercent() { return percent(Get_Divert_SuccNum(), Get_Divert_TotalNum()); }
float Get_Divert_OnceSuccPercent() { return percent(Get_Divert_OnceSuccNum(), Get_Divert_TotalNum()); }
float Get_Divert_VideoConnectPercent() { return percent(Get_Divert_VideoConnectNum(), Get_Divert_HookNum()); }
float Get_Divert_OnceVideoConnectPercent()
{
    return percent(Get_Divert_OnceVideoConnectNum(), Get_Divert_HookNum());
}

// ---- SIP request delays ----

void sip_delay_stat_init()
{
    std::lock_guard<std::mutex> g(delays.lock);
    delays.clear();
}

void start_one_sip_req()
{
    std::lock_guard<std::mutex> g(delays.lock);
    delays.req_time = plat_mono_ms();
    delays.requested = true;
    delays.index = (delays.index + 1) % SIP_DELAY_SLOTS;
    delays.slot[delays.index] = -1;
}

void recv_one_sip_rsp()
{
    std::lock_guard<std::mutex> g(delays.lock);
    // A response with no request behind it measures nothing.
    if (delays.requested && delays.slot[delays.index] == -1)
        delays.slot[delays.index] = plat_mono_ms() - delays.req_time;
}

float get_sip_delay_stat()
{
    std::lock_guard<std::mutex> g(delays.lock);
    int64_t sum = 0;
    int n = 0;
    for (int64_t s : delays.slot)
        if (s >= 0) {
            sum += s;
            n++;
        }
    return n == 0 ? -1.0f : static_cast<float>(sum) / static_cast<float>(n) / 1000.0f;
}

// ---- the SIP log list ----

int Create_SipLog_Index_Tb()
{
    std::lock_guard<std::mutex> g(siplog.lock);
    siplog.lines.clear();
    siplog.made = false;
    const int start = siplog_start_line_save.load();
    int total = 0;
    std::vector<int> found;
    if (!for_each_log_line([&](int number, std::string_view line, bool) {
            total = number;
            if (number >= start && has(line, DIVERT_LOG_TAG) && !has(line, "StatClear")) found.push_back(number);
            return true;
        }))
        return 0;
    if (total > start) {
        // At most the lines after the start.
        if (found.size() > static_cast<size_t>(total - start)) found.resize(static_cast<size_t>(total - start));
        siplog.lines = std::move(found);
        siplog.made = true;
    }
    return static_cast<int>(siplog.lines.size());
}

void free_SipLog_Index_Tb()
{
    std::lock_guard<std::mutex> g(siplog.lock);
    siplog.lines.clear();
    siplog.lines.shrink_to_fit();
    siplog.made = false;
}

int Get_SipLog_Num()
{
    std::lock_guard<std::mutex> g(siplog.lock);
    return static_cast<int>(siplog.lines.size());
}

int Get_One_SipLog(int index, char* text, size_t size)
{
    int wanted = 0;
    {
        std::lock_guard<std::mutex> g(siplog.lock);
        const int count = static_cast<int>(siplog.lines.size());
        if (!siplog.made || index < 0 || index >= count) return -1;
        wanted = siplog.lines[static_cast<size_t>(count - index - 1)];
    }
    std::string found;
    bool seen = false;
    for_each_log_line([&](int number, std::string_view line, bool) {
        if (number != wanted) return true;
        found.assign(line);
        seen = true;
        return false;
    });
    if (!seen || !has(found, DIVERT_LOG_TAG)) return -1;
    const std::string_view line(found);
    // "NNNN yymmdd_hh:mm:ss S_Tran T0001^<event>": the month and the day,
    // the time with its blank, the event 7 characters after the blank
    // behind the tag.
    const size_t b = line.find(' ');
    if (b == std::string_view::npos || b + 5 >= line.size()) return -1;
    const size_t b2 = line.find(' ', b + 5);
    if (b2 == std::string_view::npos) return -1;
    const size_t b3 = line.find(' ', b2 + 1);
    if (b3 == std::string_view::npos || b3 + 7 > line.size()) return -1;
    size_t end = line.find(' ', b3 + 7);
    if (end == std::string_view::npos) end = line.size();
    std::string out;
    out.append(line.substr(b + 3, 2));
    out.push_back('/');
    out.append(line.substr(b + 5, b2 + 1 - (b + 5)));
    out.append(line.substr(b3 + 7, end - (b3 + 7)));
    for (char& ch : out)
        if (ch == '_') ch = ' ';
    if (text != nullptr && size > 0) snprintf(text, size, "%s", out.c_str());
    return 0;
}
