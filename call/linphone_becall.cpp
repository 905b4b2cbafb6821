// Outside SIP caller: a phone app or SIP phone calls the unit's account, the
// unit answers, takes an access code by DTMF and then lets the caller monitor
// door station 1 or opens a phone-app call through the call server. Single
// digits then unlock, talk or step through the door stations.
#include "call/linphone_becall.h"

#include "base/bus/unit_sr.h"
#include "base/hw/power.h"
#include "base/supervise/debug_sbu.h"
#include "call/call_server.h"
#include "call/linphone_if.h"
#include "call/local_monitor.h"
#include "media/audio/audio_volume.h"
#include "net/udp/global_addr.h"
#include "net/proxy/media_trans.h"
#include "call/sip_config.h"
#include "media/audio/system_setting.h"
#include "platform/plat_time.h"

#include <cstdio>
#include <cstring>
#include <mutex>

// Takes one outside SIP call through the states kept in this record: idle, waiting for the code,
// monitoring, in a call. An invite leads from idle to waiting, a good code on to monitoring or the
// call, and kwdev_close_linphone back to idle. Invite, close and timer hold linphone_becall_Lock,
// partly through waits of seconds, while the digit handler takes it only to check a code and
// kwdev_close_linphone not at all. The state can therefore change under a lock holder, so it is
// atomic and is read again after the waits before an answer. Wrong codes are counted apart, under
// their own lock.
LinPhone_BeCalled_Run_Record LinPhone_BeCalled_Run{};
// Not recursive: code that runs under it must not call a function that takes it.
// kwdev_close_linphone takes no lock and so can be called from under it.
pthread_mutex_t linphone_becall_Lock = PTHREAD_MUTEX_INITIALIZER;

namespace {

constexpr int kLogCode = 200;
constexpr uint16_t kDoorStation1 = 52;
constexpr int kBusRequestKind = 11;
// Used twice: a longer pause between digits starts the entry afresh, and a '#' that comes later
// than this after the last digit discards the entry.
constexpr int64_t kDigitGapMs = 5000;
constexpr int64_t kReanswerMs = 3000;
constexpr int64_t kCloseGraceMs = 3000;
// Counted from run.time, which each digit renews, so the limit runs from the last input and not
// from the start of the call.
constexpr int64_t kCodeTimeoutMs = 30000;
constexpr int kTalkPathPower = 1;

LinPhone_BeCalled_Run_Record& run = LinPhone_BeCalled_Run;

// The phone app's monitor runs: watching (4), or switching to the next door
// station (5, a few seconds): a caller that goes meanwhile must stop it too.
bool phone_monitor_runs()
{
    // Copied once, so both comparisons see the same state even while the monitor switches.
    const int s = Mon_Run.state;
    return s == 4 || s == 5;
}

// Unlocks on every early return of the handlers; copying is deleted because a copy would unlock a
// second time.
struct Becall_Guard {
    Becall_Guard() { pthread_mutex_lock(&linphone_becall_Lock); }
    ~Becall_Guard() { pthread_mutex_unlock(&linphone_becall_Lock); }
    Becall_Guard(const Becall_Guard&) = delete;
    Becall_Guard& operator=(const Becall_Guard&) = delete;
};

// Failed code attempts, kept in memory across calls; under their own lock
// (the control link checks codes on the media-proxy thread).
struct Attempts {
    std::mutex lock;
    int this_call = 0;
    // Cleared by a good code or when a lock-out ends, but not by a new call, so hanging up and
    // calling again does not reset it.
    int since_good = 0;
    // Kept when a lock-out ends, which makes the next one longer; only a good code clears it.
    int lockouts = 0;              // lock-outs since the last good code
    int64_t locked_until_ms = 0;   // 0: not locked out
};
Attempts attempts;

enum class Failure { again, end_call, locked_out };

Global_Addr phone_party()
{
    Global_Addr a{};
    a.dev_class = DEV_CLASS_SIP_PHONE;
    return a;
}

int64_t now_ms() { return plat_mono_ms(); }
// Strictly greater: after exactly 5000 ms an entry still counts as in time for kDigitGapMs.
bool older_than(int64_t ms) { return now_ms() - run.time.load() > ms; }
void touch() { run.time.store(now_ms()); }
void clear_digits()
{
    run.count = 0;
    memset(run.digits, 0, sizeof run.digits);
}

void set_state(int32_t s)
{
    // Stores without a condition, so it suits only the start from idle under the lock; later steps
    // use move_state, which does not overwrite a termination.
    run.state.store(s);
    printf("outside SIP caller: state %d\n", s);
}

// From -> to unless a terminate came meanwhile (the state is then 0, and stays).
bool move_state(int32_t from, int32_t to)
{
    // The strong form does not fail spuriously, so false means the state really was no longer
    // from.
    if (!run.state.compare_exchange_strong(from, to)) return false;
    printf("outside SIP caller: state %d\n", to);
    return true;
}

// Only asks the SIP side to close; run.state stays as it is until kwdev_close_linphone runs,
// called directly or through recv_linphone_close.
void terminate() { API_linphonec_Close(); }

void talk_path(int value) { API_PowerRequst(kTalkPathPower, value); }

void load_sip_levels()
{
    LoadLinPhoneAudioCaptureVol();
    LoadLinPhoneAudioPlaybackVol();
}

// Seconds a lock-out still runs, 0 when none; says once when one ended.
int64_t lockout_left_s()
{
    std::lock_guard<std::mutex> g(attempts.lock);
    if (attempts.locked_until_ms == 0) return 0;
    const int64_t left = attempts.locked_until_ms - now_ms();
    // Rounded up, so a lock-out still running does not report 0, which means none: 1 ms left gives
    // 1, and 1500 ms gives 2.
    if (left > 0) return (left + 999) / 1000;
    attempts.locked_until_ms = 0;
    // Without this the count would still be at the limit, and the first wrong code after a
    // lock-out would start another.
    attempts.since_good = 0;
    printf("outside SIP caller: the lock-out has ended\n");
    API_add_log_item(kLogCode, "S_Code", "outside calls allowed again");
    return 0;
}

Failure attempt_failed()
{
    std::lock_guard<std::mutex> g(attempts.lock);
    attempts.this_call++;
    attempts.since_good++;
    printf("outside SIP caller: wrong access code (%d in this call, %d since the last good one)\n",
           attempts.this_call, attempts.since_good);
    API_add_log_item(kLogCode, "S_Code", "wrong access code %d/%d", attempts.this_call, attempts.since_good);
    // Tested before the limit per call, so a failure that reaches both limits is treated as a
    // lock-out.
    if (attempts.since_good >= LINPHONE_BECALLED_TRIES_LOCKOUT) {
        int64_t seconds = LINPHONE_BECALLED_LOCKOUT_FIRST_S;
        // Doubles once for each earlier lock-out: none gives the first length, two give four times
        // that length. Stopping at the maximum keeps the value from overflowing, and the next line
        // cuts off what the last doubling overshot.
        for (int i = 0; i < attempts.lockouts && seconds < LINPHONE_BECALLED_LOCKOUT_MAX_S; i++) seconds *= 2;
        if (seconds > LINPHONE_BECALLED_LOCKOUT_MAX_S) seconds = LINPHONE_BECALLED_LOCKOUT_MAX_S;
        // Raised only after the length is worked out, so the first lock-out gets the undoubled
        // time.
        attempts.lockouts++;
        attempts.locked_until_ms = now_ms() + seconds * 1000;
        printf("outside SIP caller: %d wrong access codes, outside calls refused for %lld s\n", attempts.since_good,
               static_cast<long long>(seconds));
        API_add_log_item(kLogCode, "S_Code", "outside calls locked out for %lld s", static_cast<long long>(seconds));
        return Failure::locked_out;
    }
    if (attempts.this_call >= LINPHONE_BECALLED_TRIES_PER_CALL) {
        printf("outside SIP caller: %d wrong access codes in one call: call ended\n", attempts.this_call);
        return Failure::end_call;
    }
    return Failure::again;
}

void attempt_good()
{
    std::lock_guard<std::mutex> g(attempts.lock);
    attempts.this_call = 0;
    attempts.since_good = 0;
    attempts.lockouts = 0;
}

void new_call_attempts()
{
    std::lock_guard<std::mutex> g(attempts.lock);
    // since_good and lockouts are left alone, as they count across calls.
    attempts.this_call = 0;
}

void code_failed()
{
    // Ending the call and locking out look the same to this caller; the difference shows at the
    // next invite, where lockout_left_s refuses.
    if (attempt_failed() != Failure::again) terminate();
}

// True when code (configured, NUL-ended) is exactly the length bytes.
bool code_is(const char* configured, const char* code, int length)
{
    const size_t n = strnlen(configured, SIP_CFG_TEXT);
    // An unset code matches nothing, not even an empty entry. The lengths are compared before the
    // bytes, so memcmp stays inside the entry, and for a four-digit code three or five digits
    // fail.
    return n > 0 && length >= 0 && static_cast<size_t>(length) == n && memcmp(configured, code, n) == 0;
}

// Held lock, state 1: monitoring door station 1 for the caller.
void start_monitor(int64_t settle_ms)
{
    talk_path(0);
    const int r = API_LocalMonitor_Common(MON_MSG_PHONE_APP, kDoorStation1, 0, 0);
    // Results 0 and 255 both let the monitor go on; any other ends the call.
    if (r != 0 && r != 255) {
        printf("outside SIP caller: the monitor refused (%d)\n", r);
        terminate();
        return;
    }
    if (!move_state(LINPHONE_BECALLED_WAIT_CODE, LINPHONE_BECALLED_MONITOR)) {
        // The call was closed meanwhile: nobody watches.
        if (phone_monitor_runs()) API_LocalMonitor_Common(MON_MSG_FORCE_STOP, 0, 0, 0);
        return;
    }
    // The wait runs with the lock held, but kwdev_close_linphone can still reset the state from
    // another thread, hence the test before the sound levels are loaded.
    plat_sleep_ms(settle_ms);
    if (run.state.load() == LINPHONE_BECALLED_MONITOR) load_sip_levels();
}

// Held lock, state 1: the phone-app call through the call server.
void start_call()
{
    talk_path(0);
    const Global_Addr phone = phone_party();
    const int r = API_CallServer_Common(CS_MSG_INVITE, CALL_TYPE_SIP_APP, &phone, nullptr);
    if (r != 0) {
        printf("outside SIP caller: the call server refused the call (%d)\n", r);
        terminate();
        return;
    }
    if (!move_state(LINPHONE_BECALLED_WAIT_CODE, LINPHONE_BECALLED_CALL)) {
        // The call server has already accepted the invite at this point; without this bye its call
        // would go on with no caller.
        API_CallServer_Common(CS_MSG_REMOTE_BYE, CALL_TYPE_SIP_APP, &phone, nullptr);
        return;
    }
    plat_sleep_ms(700);
}

// The running call is one this unit has with a SIP peer, so the peer's
// digits may act on it.
bool digits_for_running_call(int32_t state)
{
    if (state == LINPHONE_BECALLED_CALL) return true;
    // While a code is awaited or a door station is watched, digits belong to those, so only an
    // idle outside caller leaves them to a call of the unit's own.
    if (state != LINPHONE_BECALLED_IDLE) return false;
    if (CallServer_Run.divert_active.load() == 1) return true;
    Global_Addr source, target;
    CallServer_GetParties(&source, &target);
    // Without a divert, the call must be acknowledged and have a SIP phone as its target.
    return CallServer_Run.state.load() == CS_STATE_ACK && target.dev_class == DEV_CLASS_SIP_PHONE;
}

void unlock_with_talk_path(uint8_t message)
{
    talk_path(0);
    API_CallServer_Common(message, CallServer_Run.call_type.load(), nullptr, nullptr);
    // The value 2 is set only 700 ms after the unlock was sent; the thread that delivers the
    // digits sleeps that long.
    plat_sleep_ms(700);
    talk_path(2);
}

void call_digit()
{
    // Needs at least one stored digit, which recv_linphone_dtmf makes sure of. Only the last one
    // counts, so 5 1 # acts like 1 #.
    const char last = run.digits[run.count - 1];
    switch (last) {
    case '1': unlock_with_talk_path(CS_MSG_REMOTE_UNLOCK1); break;
    case '2': unlock_with_talk_path(CS_MSG_REMOTE_UNLOCK2); break;
    case '3': API_CallServer_Common(CS_MSG_SIP_ACK, CallServer_Run.call_type.load(), nullptr, nullptr); break;
    default:
        // Two sixes at the end ring again; a single 6 does nothing.
        if (run.count >= 2 && last == '6' && run.digits[run.count - 2] == '6')
            API_CallServer_Common(CS_MSG_RING_AGAIN, CallServer_Run.call_type.load(), nullptr, nullptr);
        break;
    }
}

void monitor_unlock(uint8_t message)
{
    talk_path(0);
    API_LocalMonitor_Common(message, 0, 0, 0);
    plat_sleep_ms(700);
    talk_path(2);
}

void monitor_digit()
{
    // Runs only for an entry of exactly one digit, so unlike in a call, 5 1 # does nothing here.
    switch (run.digits[0]) {
    case '1': monitor_unlock(MON_MSG_UNLOCK1); break;
    case '2': monitor_unlock(MON_MSG_UNLOCK2); break;
    case '9': API_LocalMonitor_Common(MON_MSG_TALK, 0, 0, 0); break;
    case '0': {
        const uint16_t at = Mon_Run.address;
        // Steps to the next station and wraps: 53 goes to 54, while 55 or an address outside the
        // range goes to 52.
        const uint16_t next = at >= 51 && at <= 54 ? static_cast<uint16_t>(at + 1) : kDoorStation1;
        API_LocalMonitor_Common(MON_MSG_SWITCH, next, 0, 0);
        break;
    }
    default: break;
    }
}

void check_code()
{
    Becall_Guard g;
    // Tested again because getting the lock can take seconds behind another handler, and the call
    // may have ended by then.
    if (run.state.load() != LINPHONE_BECALLED_WAIT_CODE) return;
    const int r = LinPhone_BeCalled_Input_Verify();
    if (r == 0) {
        code_failed();
        return;
    }
    // Resets the counters before the start, so a monitor or call that is then refused does not
    // count as a wrong code.
    attempt_good();
    if (r == 1) start_monitor(1500);
    else start_call();
}

bool is_dtmf(uint8_t d) { return (d >= '0' && d <= '9') || d == '*' || d == '#' || (d >= 'A' && d <= 'D'); }

void send_away_for_local_use(bool and_in_use)
{
    Becall_Guard g;
    // A caller still entering the code is sent away in either case, one that monitors or is in a
    // call only when and_in_use is set.
    const int32_t s = run.state.load();
    if (s == LINPHONE_BECALLED_WAIT_CODE) {
        terminate();
        plat_sleep_ms(3000);
        kwdev_close_linphone();
    } else if (and_in_use && (s == LINPHONE_BECALLED_MONITOR || s == LINPHONE_BECALLED_CALL)) {
        kwdev_close_linphone();
    }
}

}  // namespace

void recv_linphone_invite()
{
    Becall_Guard g;
    switch (run.state.load()) {
    case LINPHONE_BECALLED_IDLE: {
        // Comes before the bus request, so a locked-out caller is turned away without asking for
        // the bus.
        if (const int64_t left = lockout_left_s(); left > 0) {
            printf("outside SIP caller: refused, outside calls are locked out for %lld s more\n",
                   static_cast<long long>(left));
            terminate();
            return;
        }
        if (API_SR_Request(kBusRequestKind) != 0) {
            printf("outside SIP caller: refused, the bus is taken\n");
            terminate();
            return;
        }
        new_call_attempts();
        clear_digits();
        touch();
        // Set before the 2 s wait, so that a close during it shows as a changed state and the call
        // is not answered.
        set_state(LINPHONE_BECALLED_WAIT_CODE);
        plat_sleep_ms(2000);
        if (run.state.load() != LINPHONE_BECALLED_WAIT_CODE) return;
        API_linphonec_Answer();
        plat_sleep_ms(10);
        if (run.state.load() != LINPHONE_BECALLED_WAIT_CODE) return;
        sipCfg cfg;
        GetSipConfig(&cfg);
        API_QelMediaTrans_StartJpgPush(1, cfg.serverIp, cfg.account, cfg.password, cfg.divert);
        memset(&cfg, 0, sizeof cfg);
        break;
    }
    case LINPHONE_BECALLED_WAIT_CODE:
        // An invite repeated within 3 s and before any digit is answered at once; otherwise the
        // entry starts afresh and the answer waits 1 s.
        if (run.count > 0 || older_than(kReanswerMs)) {
            clear_digits();
            touch();
            plat_sleep_ms(1000);
            if (run.state.load() != LINPHONE_BECALLED_WAIT_CODE) return;
        }
        load_sip_levels();
        API_linphonec_Answer();
        break;
    case LINPHONE_BECALLED_MONITOR:
        if (!phone_monitor_runs()) {
            terminate();
            return;
        }
        // A new invite while monitoring stops the view and goes back to waiting for the code,
        // which has to be entered again.
        API_LocalMonitor_Common(MON_MSG_FORCE_STOP, 0, 0, 0);
        if (!move_state(LINPHONE_BECALLED_MONITOR, LINPHONE_BECALLED_WAIT_CODE)) return;
        clear_digits();
        touch();
        plat_sleep_ms(2000);
        if (run.state.load() != LINPHONE_BECALLED_WAIT_CODE) return;
        API_linphonec_Answer();
        break;
    default: return;  // in a call: nothing
    }
    // Reached only by the branches that have answered; the refused and abandoned ones returned
    // earlier.
    plat_sleep_ms(10);
    API_linphonec_Set_VdQuant(static_cast<uint32_t>(divertresolution_type.load()));
}

void recv_linphone_dtmf(uint8_t digit)
{
    if (!is_dtmf(digit)) {
        printf("outside SIP caller: a DTMF event that is no digit: ignored\n");
        return;
    }
    const int32_t state = run.state.load();
    // With neither an outside caller nor a running call, digits are dropped before they reach the
    // buffer.
    if (state == LINPHONE_BECALLED_IDLE && CallServer_Run.state.load() == CS_STATE_WAIT) return;
    if (digit != '#') {
        // The age must be tested before touch, which would make the old digits look fresh.
        if (older_than(kDigitGapMs)) clear_digits();
        touch();
        // A full buffer drops its oldest digit and keeps the latest ones, so the write below stays
        // inside the array and a code still matches only as the whole content.
        if (run.count == LINPHONE_BECALLED_DIGITS) {
            memmove(run.digits, run.digits + 1, LINPHONE_BECALLED_DIGITS - 1);
            run.count--;
        }
        run.digits[run.count++] = static_cast<char>(digit);
        return;
    }
    if (run.count == 0) {
        // A lone '#' changes nothing but the time, so it also puts off the timeout for the code.
        touch();
        return;
    }
    if (older_than(kDigitGapMs)) {
        printf("outside SIP caller: digits older than %lld s before '#': dropped\n",
               static_cast<long long>(kDigitGapMs / 1000));
        clear_digits();
        touch();
        return;
    }
    if (CallServer_Run.state.load() != CS_STATE_WAIT && digits_for_running_call(state)) call_digit();
    // Read again instead of using the copy from above, because call_digit can sleep for 700 ms and
    // the outside call may have changed meanwhile.
    switch (run.state.load()) {
    case LINPHONE_BECALLED_WAIT_CODE: check_code(); break;
    case LINPHONE_BECALLED_MONITOR:
        if (run.count == 1) monitor_digit();
        break;
    default: break;
    }
    // Each '#' uses up the entry, so after a wrong code the whole code must be typed again.
    clear_digits();
    touch();
}

void recv_linphone_close()
{
    Becall_Guard g;
    switch (run.state.load()) {
    case LINPHONE_BECALLED_WAIT_CODE:
        // Digits renew run.time too, so the 3 s also run from the last digit. An ignored close
        // leaves the state waiting, and the timer ends it after 30 s without input.
        if (!older_than(kCloseGraceMs)) {
            printf("outside SIP caller: closed right after an answer: ignored\n");
            return;
        }
        break;
    case LINPHONE_BECALLED_MONITOR:
        // Tested first so that a monitor in some other state, not run for the phone app, is not
        // stopped.
        if (phone_monitor_runs()) API_LocalMonitor_Common(MON_MSG_FORCE_STOP, 0, 0, 0);
        break;
    case LINPHONE_BECALLED_CALL:
        if (CallServer_Run.state.load() != CS_STATE_WAIT) {
            const Global_Addr phone = phone_party();
            API_CallServer_Common(CS_MSG_REMOTE_BYE, CallServer_Run.call_type.load(), &phone, nullptr);
        }
        break;
    default: return;
    }
    // Comes last, after the monitor or the call has been told to stop; an idle state returned
    // above and does not get here.
    kwdev_close_linphone();
}

void linphone_becalled_timercallback()
{
    Becall_Guard g;
    if (run.state.load() != LINPHONE_BECALLED_WAIT_CODE || !older_than(kCodeTimeoutMs)) return;
    printf("outside SIP caller: no access code in %lld s: call ended\n",
           static_cast<long long>(kCodeTimeoutMs / 1000));
    terminate();
    kwdev_close_linphone();
}

void kwdev_close_linphone()
{
    // The exchange gives the old state to just one of several threads closing at once, so the
    // picture push is stopped once per call.
    const int32_t was = run.state.exchange(LINPHONE_BECALLED_IDLE);
    if (was == LINPHONE_BECALLED_IDLE) return;
    new_call_attempts();
    printf("outside SIP caller: state 0\n");
    API_QelMediaTrans_StopJpgPush();
}

void kwdev_start_linphone() { send_away_for_local_use(true); }
void kwdev_start_video() { send_away_for_local_use(true); }
void linphone_becalled_wqlink_create() { send_away_for_local_use(false); }

int LinPhone_BeCalled_Input_Verify()
{
    if (run.state.load() != LINPHONE_BECALLED_WAIT_CODE) return 0;
    char mon[SIP_CFG_TEXT] = {};
    char call[SIP_CFG_TEXT] = {};
    Get_SipConfig_MonCode(mon);
    Get_SipConfig_CallCode(call);
    // Ends both texts by force, so the comparison stays within the arrays even if a configured
    // code fills its whole field.
    mon[SIP_CFG_TEXT - 1] = call[SIP_CFG_TEXT - 1] = 0;
    int r = 0;
    // The monitor code is compared first, so if both codes are set alike the caller gets the
    // monitor and not the call.
    if (code_is(mon, run.digits, run.count)) r = 1;
    else if (code_is(call, run.digits, run.count)) r = 2;
    memset(mon, 0, sizeof mon);
    memset(call, 0, sizeof call);
    return r;
}

int LinPhone_BeCalled_tcpcode_Verify(int kind, const uint8_t* code, int length)
{
    if (kind != 0 && kind != 1) return 0;
    const int32_t state = run.state.load();
    if (state == LINPHONE_BECALLED_MONITOR) return 1;
    // Codes sent during a lock-out are refused without being compared or counted; the call to
    // lockout_left_s also clears one that has run out.
    if (state != LINPHONE_BECALLED_WAIT_CODE || lockout_left_s() > 0) return 0;
    char want[SIP_CFG_TEXT] = {};
    if (kind == 0) Get_SipConfig_MonCode(want);
    else Get_SipConfig_CallCode(want);
    want[SIP_CFG_TEXT - 1] = 0;
    const bool ok = code != nullptr && code_is(want, reinterpret_cast<const char*>(code), length);
    memset(want, 0, sizeof want);
    if (!ok) {
        // Counts in the same record as the DTMF entries, so wrong codes from both ways add up to
        // the same limits.
        code_failed();
        return 0;
    }
    // A good code here changes no state; LinPhone_BeCalled_Start_Monitor or
    // LinPhone_BeCalled_Start_Call does that, and only while the code is still awaited.
    attempt_good();
    return 1;
}

void LinPhone_BeCalled_Start_Monitor()
{
    Becall_Guard g;
    // Does not check the code itself; it relies on the verification having come first.
    if (run.state.load() == LINPHONE_BECALLED_WAIT_CODE) start_monitor(1000);
}

void LinPhone_BeCalled_Start_Call()
{
    Becall_Guard g;
    if (run.state.load() == LINPHONE_BECALLED_WAIT_CODE) start_call();
}

void LinPhone_BeCalled_MonitorTalkOn()
{
    // Reads the state without the guard, so it does not wait behind a handler that sleeps with the
    // lock held.
    if (run.state.load() == LINPHONE_BECALLED_MONITOR) API_LocalMonitor_Common(MON_MSG_TALK, 0, 0, 0);
}

void Linphone_Send_OkAck() {}
void Linphone_Send_ErrorAck() {}
