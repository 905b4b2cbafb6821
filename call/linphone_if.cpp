// SIP agent link: the packets on "/tmp/server_socket", the commands to the
// agent and what the unit does with each of its events.
#include "call/linphone_if.h"

#include "base/store/io_param.h"
#include "base/store/io_server.h"
#include "base/supervise/debug_sbu.h"
#include "base/supervise/health.h"
#include "base/util/unix_socket.h"
#include "call/call_server.h"
#include "call/linphone_becall.h"
#include "call/sip_divert.h"
#include "net/proxy/media_trans.h"
#include "net/wifi/wifi.h"
#include "platform/fault_point.h"
#include "platform/plat_time.h"
#include "ui/video_menu.h"

#include <cstdio>
#include <cstring>

// Set_SipAccount_State writes this and SipReg_ErrCode as two separate atomic stores, so each is
// whole on its own but the two are not read as a pair. Only the events REGISTERED and a
// registration report with result 2 set the registered state here.
std::atomic<int32_t> SipReg_State{SIP_REG_NOT_REGISTERED};
std::atomic<int32_t> SipReg_ErrCode{0};
// 0 means the divert video setting still has to go to the agent. The next heartbeat reply sends it
// and sets 1, so storing 0 again makes a later reply send it once more.
std::atomic<int32_t> Set_VdQuant_flag{0};

namespace {

// Informs of the registration: 17 and 18 for the home page's SIP status,
// 74 and 75 for the SIP page's registration.
constexpr uint8_t kInformSipRegistered = 17;
constexpr uint8_t kInformSipUnregistered = 18;
// The event that brings a report decides which pair is posted: a heartbeat reply posts 17 or 18, a
// registration state event 74 or 75, and a notify posts one of each pair.
constexpr uint8_t kInformRegStateOk = 74;
constexpr uint8_t kInformRegStateFail = 75;

// Sizes the gather buffer. The receive loop drops a packet as soon as its length byte exceeds
// LINPHONEC_DATA_MAX, and that check is what keeps the gathering inside this size.
constexpr int kPacketMax = LINPHONEC_HEAD_SIZE + LINPHONEC_DATA_MAX;
constexpr int kLogCode = 200;

Unix_Socket_Obj linphonec_server_socket;
// True only between a successful socket creation and the first deinit. send_one_package refuses
// every command while it is false.
std::atomic<bool> service_up{false};

// The packet being gathered from the stream; the receive thread's only.
struct Gather_State {
    // Bytes 0 and 1 are the head marks, 2 the code, 3 the data length n, 4 to 7 the value, and the
    // data follows from 8.
    uint8_t bytes[kPacketMax];
    // Also the gatherer's state: 0 looks for the first head byte, 1 for the second, and from 2 on
    // bytes are collected until 8 + n are there.
    int have = 0;
    int skipped = 0;             // bytes before a head, said once a head is found
    uint32_t connection = 0;     // the endpoint's connection they came on
};
Gather_State gather;

Global_Addr phone_party()
{
    // Zeroed, so the device class is the one field set. It names the phone side as the party in
    // the messages posted to the call server.
    Global_Addr a{};
    a.dev_class = DEV_CLASS_SIP_PHONE;
    return a;
}

// "<what> <text>" into a zero-filled field of LINPHONEC_TEXT_FIELD bytes.
int send_text_command(uint8_t code, const char* text)
{
    // The whole field is sent whatever the length of the text, so the zero fill keeps stray stack
    // bytes out of the packet. A longer text is cut to leave room for its NUL.
    uint8_t field[LINPHONEC_TEXT_FIELD] = {};
    snprintf(reinterpret_cast<char*>(field), sizeof field, "%s", text);
    return send_one_package(code, 0, field, sizeof field);
}

// A zero-terminated text as the data (its NUL sent too).
int send_string_command(uint8_t code, uint32_t value, const char* text)
{
    // The text must not be null, and with its NUL must fit LINPHONEC_DATA_MAX: send_one_package
    // cuts longer data without an error and the NUL would be lost. Both callers check this first.
    return send_one_package(code, value, text, static_cast<int>(strlen(text)) + 1);
}

// ---- events ----

void post_inform(uint8_t code) { API_add_Inform_to_VideoMenu_queue(code); }

// Reads a report laid out as 'A', result, error code. Result 2 is registered and 4 is failed with
// the code in the third byte; any other result leaves the state as it was and posts nothing.
void registration_report(const Linphonec_Packet& p, uint8_t inform_ok, uint8_t inform_fail)
{
    // Data that is empty or does not start with 'A' is no registration report. That is no error,
    // as a heartbeat reply may come without one.
    if (p.length == 0 || p.data[0] != 'A') return;
    if (p.length < 3) {
        printf("linphonec: event %d: registration report of %d bytes is short: dropped\n", p.code, p.length);
        return;
    }
    if (p.data[1] == 2) {
        Set_SipAccount_State(SIP_REG_REGISTERED, 0);
        post_inform(inform_ok);
    } else if (p.data[1] == 4) {
        Set_SipAccount_State(SIP_REG_NOT_REGISTERED, p.data[2]);
        post_inform(inform_fail);
    }
}

// Turns the agent's call progress into call server messages, outside caller handling or
// registration state. The received count includes the 8 head bytes and is only printed.
void handle_notify(const Linphonec_Packet& p, int received)
{
    if (p.length < 1) {
        printf("linphonec: notify without its sub-event: dropped\n");
        return;
    }
    const uint8_t sub = p.data[0];
    // Checked ahead of the switch because the failure case reads data[1] and data[2] without a
    // check of its own.
    if (sub == LINPHONEC_NOTIFY_REG_FAILED && p.length < 3) {
        printf("linphonec: registration failure of %d bytes, without its error code: dropped\n", p.length);
        return;
    }
    printf("!!!!!!!!!!LINPHONEC notify cmd=[%d],len = %d!!!!!!!!!!!!!!!!!!!!\n", sub, received);
    char text[60];
    snprintf(text, sizeof text, "T%04d^Recv SIP cmd[%d]", static_cast<int>(divert_log_index.load()), sub);
    API_add_log_item(kLogCode, "S_Tran", "%s", text);

    // Read once, before anything is posted. Each case below judges by this one reading, even if a
    // message it posts moves the call server on meanwhile.
    const uint8_t state = CallServer_Run.state.load();
    const uint8_t call_type = CallServer_Run.call_type.load();
    const Global_Addr phone = phone_party();
    switch (sub) {
    case LINPHONEC_NOTIFY_INCOMING:
        printf(" .............................LINPHONEC Start Invite................... \n");
        recv_linphone_invite();
        break;
    case LINPHONEC_NOTIFY_CLOSED:
    case LINPHONEC_NOTIFY_CLOSED2:
        // With the call server in its wait state there is no call to end. The outside caller's
        // close runs regardless, since that caller can hold a SIP call while still waiting for its
        // access code, before any call server call exists.
        if (state != CS_STATE_WAIT) API_CallServer_Common(CS_MSG_REMOTE_BYE, call_type, &phone, nullptr);
        recv_linphone_close();
        printf(" .............................LINPHONEC Stop Invite................... \n");
        break;
    case LINPHONEC_NOTIFY_RINGING:
        // With divert_with_local at 1 the ringing is passed on in any call state, not just while
        // inviting or transferring.
        if (state == CS_STATE_INVITE || state == CS_STATE_TRANSFER || CallServer_Run.divert_with_local == 1)
            API_CallServer_Common(CS_MSG_RINGING, call_type, nullptr, nullptr);
        printf(" .............................LINPHONEC RingRing................... \n");
        break;
    case LINPHONEC_NOTIFY_ANSWERED:
        // This test and the one for CS_STATE_ACK exclude each other within one report. A first
        // answer found in CS_STATE_INVITE only posts the acknowledge; a second report found in
        // CS_STATE_ACK only sets the video flag.
        if (state == CS_STATE_INVITE || state == CS_STATE_RING || state == CS_STATE_TRANSFER)
            API_CallServer_Common(CS_MSG_REMOTE_ACK, call_type, &phone, nullptr);
        // Answered again once the call talks: the video of a divert is through. Judged by the
        // state this report found, not a read racing the call server's answer to the post above.
        if (state == CS_STATE_ACK) Set_Divert_Video_Flag();
        printf(" .............................LINPHONEC ANSWERED................... \n");
        break;
    case LINPHONEC_NOTIFY_CANCELLED:
        // Ends the call server's call as a close does, but does not call recv_linphone_close.
        if (state != CS_STATE_WAIT) API_CallServer_Common(CS_MSG_REMOTE_BYE, call_type, &phone, nullptr);
        printf(" .............................LINPHONEC CANCELLED................... \n");
        break;
    case LINPHONEC_NOTIFY_REGISTERED:
        Set_SipAccount_State(SIP_REG_REGISTERED, 0);
        post_inform(kInformRegStateOk);
        post_inform(kInformSipRegistered);
        break;
    case LINPHONEC_NOTIFY_REG_FAILED:
        // The error code is two bytes here, high byte first: 0x01 and 0x93 give 256 + 147 = 403.
        // The report beginning with 'A' carries a single byte instead.
        Set_SipAccount_State(SIP_REG_NOT_REGISTERED, p.data[1] << 8 | p.data[2]);
        printf("linphonec: registration failed, error code %d\n", SipReg_ErrCode.load());
        post_inform(kInformSipUnregistered);
        post_inform(kInformRegStateFail);
        break;
    case LINPHONEC_NOTIFY_SIP_RESPONSE: recv_one_sip_rsp(); break;
    default: break;
    }
}

// The three texts of an account event each end within their field and within
// the bytes that came.
bool account_texts_complete(const Linphonec_Packet& p)
{
    // Start of the current text, moved past each NUL. The bytes 'a', 0, 'b', 'c', 0, 0 move it 0,
    // 2, 5, 6 and pass with an empty third text. Without the last byte the third search covers 0
    // bytes, finds nothing and the event is refused.
    int at = 0;
    for (int i = 0; i < 3; i++) {
        const void* end = memchr(p.data + at, 0, static_cast<size_t>(p.length - at));
        if (end == nullptr) return false;
        int len = static_cast<int>(static_cast<const uint8_t*>(end) - (p.data + at));
        // A text and its NUL must fit a buffer of LINPHONEC_ACCOUNT_TEXT. A longer one would also
        // be cut by get_SipCurAccount, which would then start the next text in the middle of this
        // one.
        if (len >= LINPHONEC_ACCOUNT_TEXT) return false;
        at += len + 1;
    }
    return true;
}

void handle_account(const Linphonec_Packet& p)
{
    char server[LINPHONEC_ACCOUNT_TEXT];
    char identity[LINPHONEC_ACCOUNT_TEXT];
    char password[LINPHONEC_ACCOUNT_TEXT];
    // Must come before get_SipCurAccount, which is given no length and relies on three ended texts
    // being there.
    if (!account_texts_complete(p)) {
        printf("linphonec: account event of %d bytes without three ended texts of at most %d characters: dropped\n",
               p.length, LINPHONEC_ACCOUNT_TEXT - 1);
        printf("application: sip account err!\n");
        return;
    }
    // A nonzero result means that at least one of the three texts is empty. The parsed account is
    // used for the print only, and the password is left out of it.
    if (get_SipCurAccount(p.data, server, identity, password) != 0) {
        printf("application: sip account err!\n");
    } else {
        printf("application: sip account ok, server %s, identity %s\n", server, identity);
    }
    memset(password, 0, sizeof password);
}

// The agent's replies are the clock for the work done here: the supervision mark, the one-time
// video setting, the access-code time-out and the registration state. When no replies come, none
// of these steps run.
void handle_heartbeat_reply(const Linphonec_Packet& p)
{
    // Where a hung receive thread is played (UNIT_STALL_POINT): the answer is never taken.
    plat_fault_point("linphonec_heartbeat_reply");
    RecvThreadHeartbeatReply(THREAD_HEARTBEAT_SIP_LINK);
    if (Set_VdQuant_flag.load() == 0) {
        Set_VdQuant_flag.store(1);
        // Zeroed, so a read that stores nothing leads to 0 being sent. Only the first byte goes to
        // the agent.
        uint8_t value[4] = {};
        API_Event_IoServer_InnerRead_All(ID_183_DivertVedioResolutionSet, value);
        API_linphonec_Set_VdQuant(value[0]);
    }
    linphone_becalled_timercallback();
    registration_report(p, kInformSipRegistered, kInformSipUnregistered);
}

void handle_snapshot_reply(const Linphonec_Packet& p)
{
    if (p.length < 1) {
        printf("linphonec: snapshot reply without its result: dropped\n");
        return;
    }
    // Only result 0 reports the capture as finished. With any other result
    // JpgTransCaptureFinish_callback is not called and the outcome is just printed.
    if (p.data[0] == 0) {
        printf("snapshot one jpeg ok!!!\n");
        JpgTransCaptureFinish_callback();
    } else if (p.data[0] == 1) {
        printf("snapshot one jpeg,no call!!!\n");
    } else {
        printf("snapshot one jpeg,other err!!!\n");
    }
}

// One whole packet: 8 + n bytes, its head checked by the gatherer.
void handle_packet(const uint8_t* bytes, int received)
{
    Linphonec_Packet p;
    p.code = bytes[2];
    p.length = bytes[3];
    // Least significant byte first: 0x78, 0x56, 0x34, 0x12 give 0x12345678. The casts come before
    // the shifts because a byte of 0x80 or more moved up by 24 would not fit a signed int.
    p.value = static_cast<uint32_t>(bytes[4]) | static_cast<uint32_t>(bytes[5]) << 8 |
              static_cast<uint32_t>(bytes[6]) << 16 | static_cast<uint32_t>(bytes[7]) << 24;
    // Only the bytes that came are copied, so each handler has to check p.length before it reads
    // p.data. The gatherer has already held the length to LINPHONEC_DATA_MAX.
    memcpy(p.data, bytes + LINPHONEC_HEAD_SIZE, p.length);
    switch (p.code) {
    case LINPHONEC_EVENT_NOTIFY: handle_notify(p, received); break;
    case LINPHONEC_EVENT_DTMF:
        if (p.length < 1) printf("linphonec: DTMF event without its digit: dropped\n");
        else recv_linphone_dtmf(p.data[0]);
        break;
    case LINPHONEC_EVENT_ACCOUNT: handle_account(p); break;
    case LINPHONEC_EVENT_HEARTBEAT_REPLY: handle_heartbeat_reply(p); break;
    case LINPHONEC_EVENT_REGISTRATION_STATE: registration_report(p, kInformRegStateOk, kInformRegStateFail); break;
    case LINPHONEC_EVENT_SNAPSHOT_REPLY: handle_snapshot_reply(p); break;
    default: break;  // not an event of the agent: ignored
    }
    memset(p.data, 0, sizeof p.data);  // an account event's password
}

void say_skipped()
{
    // The count is cleared once printed, so each run of skipped bytes is reported a single time,
    // whether at the next head or at the end of a receive.
    if (gather.skipped == 0) return;
    printf("linphonec: %d bytes before a packet head skipped\n", gather.skipped);
    gather.skipped = 0;
}

}  // namespace

int init_linphone_if_service()
{
    if (init_unix_socket(&linphonec_server_socket, UNIX_SOCKET_SERVER, LINPHONEC_SOCKET_PATH,
                         linphonec_server_socket_recv_data) != 0)
        return -1;
    // Set between init_unix_socket and the creation, so that it is in place when the socket is
    // made.
    linphonec_server_socket.owner_only = 1;  // the agent's DTMF reaches the unlock paths
    if (create_unix_socket_create(&linphonec_server_socket) != 0) {
        // Undoes the init above. service_up is still false here, so a later
        // deinit_linphone_if_service would return without touching the socket.
        deinit_unix_socket(&linphonec_server_socket);
        return -1;
    }
    service_up.store(true);
    plat_sleep_ms(100);
    printf(" init_linphone_if_service ok \n");
    return 0;
}

int deinit_linphone_if_service()
{
    // The exchange lets one caller do the teardown; a second call, or one without a successful
    // init, returns 0 at once. Commands are refused from this point, before the socket goes away.
    if (!service_up.exchange(false)) return 0;
    deinit_unix_socket(&linphonec_server_socket);
    plat_sleep_ms(10);
    printf(" deinit_linphone_if_service ok \n");
    return 0;
}

// All commands to the agent pass through here. 0 means the packet was queued, not that the agent
// took it; -1 means bad arguments, an oversized packet, a link that is not up or a full send ring.
int send_one_package(uint8_t code, uint32_t value, const void* data, int length)
{
    if (length < 0 || (length > 0 && data == nullptr)) return -1;
    // Data over the limit is cut without an error, so a caller whose data must arrive whole has to
    // check its length beforehand.
    if (length > LINPHONEC_DATA_MAX) length = LINPHONEC_DATA_MAX;
    const int total = LINPHONEC_HEAD_SIZE + length;
    if (total > UNIX_SOCKET_MSG_SIZE) {
        printf("linphonec: command %d of %d bytes refused: a packet holds at most %d\n", code, total,
               UNIX_SOCKET_MSG_SIZE);
        return -1;
    }
    if (!service_up.load()) {
        printf("linphonec: command %d not sent: the agent link is not up\n", code);
        return -1;
    }
    uint8_t packet[UNIX_SOCKET_MSG_SIZE];
    packet[0] = LINPHONEC_HEAD0;
    packet[1] = LINPHONEC_HEAD1;
    packet[2] = code;
    packet[3] = static_cast<uint8_t>(length);
    // Least significant byte first, the order in which handle_packet reads the value back.
    for (int i = 0; i < 4; i++) packet[4 + i] = static_cast<uint8_t>(value >> (8 * i));
    if (length > 0) memcpy(packet + LINPHONEC_HEAD_SIZE, data, static_cast<size_t>(length));
    Interactive_Slot* slot = unix_socket_send_data(&linphonec_server_socket, packet, total);
    // A registration command carries the account's password, so the local packet is cleared. The
    // print that follows gives only the type, value and length.
    memset(packet, 0, sizeof packet);
    printf("application: Send one UnixSocket type=%d,target_ip=0x%08x,len=%d\n", code, value, length);
    if (slot == nullptr) {
        printf("linphonec: command %d not queued: the send ring is full\n", code);
        return -1;
    }
    return 0;
}

int API_linphonec_Invite(const char* target)
{
    // Runs before the target is checked, so the outside caller is sent away even when the invite
    // is then refused.
    kwdev_start_linphone();
    if (target == nullptr || strlen(target) > static_cast<size_t>(LINPHONEC_TARGET_MAX)) {
        printf("linphonec: invite refused: the target is over %d characters\n", LINPHONEC_TARGET_MAX);
        return -1;
    }
    char text[LINPHONEC_TEXT_FIELD];
    snprintf(text, sizeof text, "call %s", target);
    // "sip:" anywhere in the target selects the URI command: "sip:100" goes out as a URI, "100" as
    // a number. The text is "call " and the target in both cases.
    const uint8_t code = strstr(target, "sip:") != nullptr ? LINPHONEC_CMD_CALL_URI : LINPHONEC_CMD_CALL_NUMBER;
    return send_text_command(code, text);
}

int API_linphonec_Answer() { return send_text_command(LINPHONEC_CMD_ANSWER, "answer"); }

// Blocks the calling thread for at least 200 ms. The outside caller goes back to idle only after
// the second wait, and does so even if the command could not be queued; the result is that of the
// send.
int API_linphonec_Close()
{
    plat_sleep_ms(100);
    int r = send_text_command(LINPHONEC_CMD_TERMINATE, "terminate");
    plat_sleep_ms(100);
    kwdev_close_linphone();
    return r;
}

int API_linphonec_quit()
{
    // The wait comes after the send, leaving the command time to go out before the caller carries
    // on, for instance to close the link.
    int r = send_text_command(LINPHONEC_CMD_QUIT, "quit");
    plat_sleep_ms(100);
    return r;
}

// These commands have no data, so each packet is the 8-byte head alone. As with the others, 0 only
// says that it was queued.
int API_linphonec_Apply_SipCurAccount() { return send_one_package(LINPHONEC_CMD_APPLY_ACCOUNT, 0, nullptr, 0); }
int API_linphonec_Delete_SipCurAccount() { return send_one_package(LINPHONEC_CMD_DELETE_ACCOUNT, 0, nullptr, 0); }
int API_linphonec_Stop_SipCurAccount() { return send_one_package(LINPHONEC_CMD_STOP_ACCOUNT, 0, nullptr, 0); }
int API_linphonec_Start_SipCurAccount() { return send_one_package(LINPHONEC_CMD_START_ACCOUNT, 0, nullptr, 0); }
// The answer comes back as an event on the receive thread and is taken by handle_heartbeat_reply.
int API_linphonec_Apply_Heartbeat() { return send_one_package(LINPHONEC_CMD_HEARTBEAT, 0, nullptr, 0); }
// The setting travels in the head's value field, not as data.
int API_linphonec_Set_VdQuant(uint32_t value) { return send_one_package(LINPHONEC_CMD_SET_VDQUANT, value, nullptr, 0); }

int API_linphonec_apply_registration_state()
{
    return send_one_package(LINPHONEC_CMD_REGISTRATION_STATE, 0, nullptr, 0);
}

// "register sip:<user>@<server> <server> <password> " in a blank-filled
// buffer, without a terminating zero.
int API_linphonec_Register_SipCurAccount(const char* server, const char* user, const char* password)
{
    // Done before the arguments are checked: the unit counts as not registered from here until the
    // agent reports success, also when this request is refused.
    Set_SipAccount_State(SIP_REG_NOT_REGISTERED, 0);
    if (server == nullptr || user == nullptr || password == nullptr) return -1;
    char text[LINPHONEC_REGISTER_BUFFER + 1];
    // The buffer has one byte more than the limit for snprintf's NUL, so a text of exactly
    // LINPHONEC_REGISTER_BUFFER bytes still fits. Exactly n bytes are sent, ending with the blank
    // after the password.
    int n = snprintf(text, sizeof text, "register sip:%s@%s %s %s ", user, server, server, password);
    int r;
    if (n < 0 || n > LINPHONEC_REGISTER_BUFFER) {
        printf("linphonec: registration refused: its text is over %d bytes\n", LINPHONEC_REGISTER_BUFFER);
        r = -1;
    } else {
        r = send_one_package(LINPHONEC_CMD_REGISTER_ACCOUNT, 0, text, n);
    }
    // The text holds the password, so it is cleared after a refusal as well as after a send.
    memset(text, 0, sizeof text);
    return r;
}

int API_linphonec_apply_snapshot_one_jpeg(const char* path)
{
    char text[LINPHONEC_DATA_MAX + 1];
    int n = snprintf(text, sizeof text, "%s %s", "snapshot", path != nullptr ? path : "");
    // n leaves out the NUL that is sent too. With n at most LINPHONEC_DATA_MAX - 1 the data is at
    // most LINPHONEC_DATA_MAX, so send_one_package never cuts it.
    if (n < 0 || n >= LINPHONEC_DATA_MAX) {
        printf("linphonec: snapshot request refused: the path is too long\n");
        return -1;
    }
    return send_string_command(LINPHONEC_CMD_SNAPSHOT, 0, text);
}

int API_linphonec_apply_start_press_to_talk(uint32_t value, const char* text, int number)
{
    char data[LINPHONEC_DATA_MAX + 1];
    // The data is the text, a blank and the number in decimal: "abc" and 5 give "abc 5". The value
    // goes separately in the head, and a null text counts as empty.
    int n = snprintf(data, sizeof data, "%s %d", text != nullptr ? text : "", number);
    if (n < 0 || n >= LINPHONEC_DATA_MAX) {
        printf("linphonec: press-to-talk request refused: the server text is too long\n");
        return -1;
    }
    return send_string_command(LINPHONEC_CMD_PRESS_TO_TALK, value, data);
}

void Set_SipAccount_State(int32_t state, int32_t code)
{
    SipReg_State.store(state);
    SipReg_ErrCode.store(code);
}

int32_t Get_SipAccount_State() { return SipReg_State.load(); }
int32_t Get_SipReg_ErrCode() { return SipReg_ErrCode.load(); }

int Get_SipSer_State()
{
    // The stored registration changes only with a report or a new request, so it can still say
    // registered after Wi-Fi is lost. That is why the connection is asked for as well; a failed
    // Wi-Fi read counts as not in service.
    if (SipReg_State.load() != SIP_REG_REGISTERED) return 0;
    WiFi_Run_State wifi;
    if (GetWiFiState(&wifi) != 0) return 0;
    return wifi.on == 1 && wifi.state == WIFI_CONNECTED ? 1 : 0;
}

// Splits three zero-terminated texts lying one after another. No length is passed, so the caller
// must have checked that all three end within the data, and each output must hold
// LINPHONEC_ACCOUNT_TEXT bytes.
int get_SipCurAccount(const uint8_t* data, char* server, char* identity, char* password)
{
    char* out[3] = {server, identity, password};
    int at = 0;
    int empty = 0;
    for (int i = 0; i < 3; i++) {
        const char* text = reinterpret_cast<const char*>(data + at);
        size_t len = strnlen(text, LINPHONEC_ACCOUNT_TEXT - 1);
        memcpy(out[i], text, len);
        out[i][len] = '\0';
        // Keeps the first empty text, counted from 1: a server with an empty identity and an empty
        // password gives 2. The remaining texts are still copied, so all outputs are filled on
        // every result.
        if (len == 0 && empty == 0) empty = i + 1;
        at += static_cast<int>(len) + 1;
    }
    return empty;
}

void linphonec_gather_reset()
{
    // Drops a packet begun but not finished. The connection number is not touched; the receive
    // function sets it itself.
    gather.have = 0;
    gather.skipped = 0;
}

// Takes the stream in whatever pieces it arrives: a packet may be spread over several calls, and
// one call may hold several. Handlers run inside this call, so a slow one holds back the bytes
// behind it.
void linphonec_server_socket_recv_data(const uint8_t* bytes, int length)
{
    if (bytes == nullptr || length <= 0) return;
    if (gather.connection != linphonec_server_socket.connection) {
        // A packet begun on an earlier connection never ends.
        linphonec_gather_reset();
        gather.connection = linphonec_server_socket.connection;
    }
    for (int i = 0; i < length; i++) {
        const uint8_t b = bytes[i];
        if (gather.have == 0) {
            if (b == LINPHONEC_HEAD0) gather.bytes[gather.have++] = b;
            else gather.skipped++;
            continue;
        }
        if (gather.have == 1) {
            if (b == LINPHONEC_HEAD1) {
                gather.bytes[gather.have++] = b;
                say_skipped();
            } else if (b == LINPHONEC_HEAD0) {
                // have stays 1, with this byte taking the place of the one before. For HEAD0,
                // HEAD0, HEAD1 the first is counted as skipped and the other two make the head.
                gather.skipped++;  // the earlier 0xAA was no head; this one may be
            } else {
                // Neither the stored first byte nor this one belongs to a head, so both are
                // counted and the search starts over.
                gather.skipped += 2;
                gather.have = 0;
            }
            continue;
        }
        gather.bytes[gather.have++] = b;
        // Tested when the length byte arrives, before any data is stored. Only the four bytes so
        // far are dropped; what follows goes through the head search as if new, and is skipped
        // until a head turns up.
        if (gather.have == 4 && gather.bytes[3] > LINPHONEC_DATA_MAX) {
            printf("linphonec: packet of %d data bytes dropped: at most %d\n", gather.bytes[3], LINPHONEC_DATA_MAX);
            gather.have = 0;
            continue;
        }
        // With n = 3 the packet is whole at 11 bytes; with n = 0 it is whole at the eighth,
        // without any data.
        if (gather.have >= LINPHONEC_HEAD_SIZE && gather.have == LINPHONEC_HEAD_SIZE + gather.bytes[3]) {
            const int n = gather.have;
            // Cleared before the handler runs, so the next byte starts a new packet; n keeps the
            // length for the handler and the wipe.
            gather.have = 0;
            handle_packet(gather.bytes, n);
            // An account event leaves a password in this buffer, and a shorter packet after it
            // would not overwrite all of it.
            memset(gather.bytes, 0, static_cast<size_t>(n));
        }
    }
    // Bytes skipped at the end of this receive are said now, not at the
    // next head, which may never come.
    if (gather.have == 0) say_skipped();
}
