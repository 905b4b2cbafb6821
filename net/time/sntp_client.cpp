// Client of the network-service daemon (module sntp_c): one request at a
// time on the local stream socket, each waiting for its own answer.
#include "net/time/sntp_client.h"

#include "base/util/line_limit.h"
#include "base/util/mutex_guard.h"
#include "base/util/unix_socket.h"
#include "base/util/util_wait.h"
#include "platform/cmd_runner.h"
#include "platform/plat_time.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <semaphore.h>
#include <string>
#include <sys/time.h>

// Asks the network-service daemon for Wi-Fi, DHCP and time services and waits for the answer. The
// wifi_if functions go through net_service_exchange; sync_time_from_sntp_server takes the same
// steps with a layout of its own. Holding sntp_client_lock, the requester empties the semaphore,
// notes in st.pending what it waits for, sends and waits. The socket's receive callback gathers
// the stream into whole replies, and take_reply stores a matching one, clears pending and posts.
// sync_time_rsp_done then sets the clock from a time answer. init_sntp_client must run before the
// first request.
Sntp_Hooks sntp_hooks{};

namespace {

// These budgets cover the wait for the connection and the wait for the answer together;
// send_request returns what is left for the second part.
constexpr int kStartWaitMs = 10000;
constexpr int kStopWaitMs = 3000;
constexpr int kRequestWaitMs = 10000;
constexpr int kUdhcpcWaitMs = 3000;
constexpr int kSntpWaitMs = 5000;
constexpr int kConnectStepMs = 100;
// A reply whose originate time lies more than this before its request was
// sent answers an earlier request.
constexpr int64_t kStaleOriginateUs = 1000000;

// The request now waiting for its answer (under reply_lock).
struct Pending {
    bool active = false;
    int32_t cls = 0;
    int32_t sub = 0;
    int64_t sent_wall_us = 0;  // an SNTP request's send time on the unit's clock
};

// Module state. The endpoint's receive thread fills the replies and posts;
// the requester (holding sntp_client_lock) resets, sends and waits.
struct Sntp_State {
    Unix_Socket_Obj sntp_cliet_socket{};
    bool open = false;
    // Taken before reply_lock where both are needed. It is held during the wait for the answer,
    // while reply_lock must be free then, or the receive callback could not deliver.
    std::mutex sntp_client_lock;  // one request at a time
    sem_t sntp_client_sem;
    bool sem_ready = false;
    std::mutex reply_lock;        // pending, the reply buffers, the gatherer
    Pending pending;
    uint8_t common_req[NET_SERVICE_REQUEST_SIZE] = {};
    uint8_t common_rsp[NET_SERVICE_REQUEST_SIZE] = {};
    uint8_t sntp_server_response[SNTP_REPLY_SIZE] = {};
    uint32_t sync_time_serverip = 0;
    int sync_time_result = 0;
    // The reply being gathered from the stream.
    uint8_t gather[NET_SERVICE_REQUEST_SIZE] = {};
    int have = 0;
    uint32_t connection = 0;
    Line_Limit dropped_lines;
};
Sntp_State st;

// Copies the bytes because p need not be aligned. The daemon's words are in host byte order, while
// the NTP stamps are read with get_be32.
int32_t get_i32(const uint8_t* p)
{
    int32_t v;
    memcpy(&v, p, sizeof v);
    return v;
}

uint32_t get_be32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
           static_cast<uint32_t>(p[2]) << 8 | p[3];
}

// Seconds in the upper 32 bits, the binary fraction of a second in the lower 32.
uint64_t ntp_stamp(const uint8_t* p) { return static_cast<uint64_t>(get_be32(p)) << 32 | get_be32(p + 4); }

// Example: 1500000 us gives NTP_UNIX_OFFSET + 1 seconds and the fraction 0x80000000, one half. us
// must not be negative. The seconds are kept modulo 2^32, which us_from allows for.
uint64_t ntp_of_unix_us(int64_t us)
{
    const auto secs = static_cast<uint32_t>(static_cast<uint64_t>(us / 1000000) + NTP_UNIX_OFFSET);
    const auto frac = static_cast<uint32_t>((static_cast<uint64_t>(us % 1000000) << 32) / 1000000);
    return static_cast<uint64_t>(secs) << 32 | frac;
}

// A stamp's distance from t4 in microseconds (signed: the 2^32 wrap of the
// seconds falls out).
int64_t us_from(uint64_t t, uint64_t t4)
{
    // Subtracting unsigned and then reading the result as signed bridges the wrap: seconds 5
    // against 0xFFFFFFFE give 7. This holds while the two stamps are less than 2^31 seconds apart.
    const auto secs = static_cast<int32_t>(static_cast<uint32_t>(t >> 32) - static_cast<uint32_t>(t4 >> 32));
    // The fractions are turned into microseconds before subtracting, and their difference may be
    // negative. 10.25 s against 11.75 s gives -1 s and -500000 us, together -1500000.
    const int64_t frac_us = static_cast<int64_t>(((t & 0xFFFFFFFFu) * 1000000) >> 32) -
                            static_cast<int64_t>(((t4 & 0xFFFFFFFFu) * 1000000) >> 32);
    return static_cast<int64_t>(secs) * 1000000 + frac_us;
}

// Takes the address in network order; the text stays "?" if it cannot be converted.
std::string ip_text(uint32_t ip)
{
    char text[INET_ADDRSTRLEN] = "?";
    struct in_addr a {};
    a.s_addr = ip;
    inet_ntop(AF_INET, &a, text, sizeof text);
    return text;
}

// Callers hold reply_lock, which also protects the line limit's state.
void drop_line(const char* what)
{
    if (line_limit_take(st.dropped_lines, "network service")) {
        printf("network service: %s dropped\n", what);
        fflush(stdout);
    }
}

// One whole reply from the daemon (reply_lock held).
void take_reply(const uint8_t* reply, int length)
{
    const int32_t type = get_i32(reply);
    if (type == NET_SERVICE_REPLY + NET_SERVICE_SNTP) {
        printf("rcv SNTP_CTRL_UDP_SYNC_TIME_RSP rsp\n");
        // The daemon stamped the request's originate time with the unit's
        // clock when it sent it: one stamped before this request left
        // answers an earlier one.
        const uint64_t originate = ntp_stamp(reply + 8 + 24);
        const bool waiting = st.pending.active && st.pending.cls == NET_SERVICE_SNTP;
        // Example: for a request sent at 100.0 s, an originate time of 99.2 s is accepted and one
        // of 98.5 s is dropped. A dropped answer leaves pending active, so the right one can still
        // arrive.
        if (!waiting || us_from(originate, ntp_of_unix_us(st.pending.sent_wall_us)) < -kStaleOriginateUs) {
            drop_line("an SNTP answer to no request now waiting");
            return;
        }
        memcpy(st.sntp_server_response, reply, SNTP_REPLY_SIZE);
        uint32_t server;
        memcpy(&server, reply + 4, sizeof server);
        printf("sntp_server_response.ntp_server_ip = 0x%08x, sync_time_serverip = 0x%08x\n", server,
               st.sync_time_serverip);
        // An answer from another server still ends the wait; the requester sees the 1 and leaves
        // the clock alone.
        st.sync_time_result = server == st.sync_time_serverip ? 0 : 1;
    } else {
        (void)length;
        const int32_t sub = get_i32(reply + 4);
        // Class and sub-command must both match, so a late answer to an earlier, different command
        // cannot be taken for this one.
        if (!st.pending.active || st.pending.cls != type - NET_SERVICE_REPLY || st.pending.sub != sub) {
            drop_line("a reply to no request now waiting");
            return;
        }
        memcpy(st.common_rsp, reply, NET_SERVICE_REQUEST_SIZE);
    }
    fflush(stdout);
    // Cleared before the post, so a second copy of the same answer is dropped and does not post
    // again.
    st.pending.active = false;
    sem_post(&st.sntp_client_sem);
}

// The stream has no length field, so the type alone tells where a reply ends. A new reply type
// must be added here, or its bytes are thrown away; 0 means unknown.
int reply_length(int32_t type)
{
    if (type == NET_SERVICE_REPLY + NET_SERVICE_SNTP) return SNTP_REPLY_SIZE;
    if (type == NET_SERVICE_REPLY + NET_SERVICE_UDHCPC || type == NET_SERVICE_REPLY + NET_SERVICE_WPA)
        return NET_SERVICE_REQUEST_SIZE;
    return 0;
}

bool endpoint_connected()
{
    Mutex_Guard g(&st.sntp_cliet_socket.lock);
    return st.sntp_cliet_socket.own_fd >= 0;
}

// Sends one request (sntp_client_lock held), waiting up to wait_ms for the
// endpoint's connection first. The time left for the answer, or -1.
int send_request(const uint8_t* bytes, int length, int wait_ms)
{
    if (!st.open) {
        printf("network service: the client is not open: request not sent\n");
        return -1;
    }
    if (st.sntp_cliet_socket.running.load() == 0) {
        // The daemon went away and the one reconnect failed: start anew.
        printf("network service: the link ended: connecting anew\n");
        // init_sntp_client takes reply_lock, so this function must be called without it. The
        // semaphore survives the restart, and st.pending stays as the requester set it.
        deinit_sntp_client();
        init_sntp_client();
    }
    const int64_t until = plat_mono_ms() + wait_ms;
    while (!endpoint_connected()) {
        if (plat_mono_ms() >= until) {
            printf("network service: no daemon on %s: request not sent\n", SNTP_SERVER_SOCKET_PATH);
            fflush(stdout);
            return -1;
        }
        plat_sleep_ms(kConnectStepMs);
    }
    if (unix_socket_send_data(&st.sntp_cliet_socket, bytes, length) == nullptr) return -1;
    const int64_t left = until - plat_mono_ms();
    // At least 1 ms, so that a request already sent is still waited for and the value cannot be
    // mistaken for a failure.
    return left > 1 ? static_cast<int>(left) : 1;
}

// An answer can post just after its requester timed out and before pending was cleared. Left in
// place, that post would wake the next request at once, with the old reply still in the buffer.
void reset_sem()
{
    while (sem_trywait(&st.sntp_client_sem) == 0) {
    }
}

// The request pattern of classes 2 and 3: the reply's result word, or -1.
int net_service_exchange(const Net_Service_Request& request, int wait_ms, Net_Service_Request* reply = nullptr)
{
    std::lock_guard<std::mutex> g(st.sntp_client_lock);
    if (!st.sem_ready) return -1;
    reset_sem();
    net_service_encode(request, st.common_req);
    {
        std::lock_guard<std::mutex> r(st.reply_lock);
        // Set before sending: the answer may arrive before send_request returns and would be
        // dropped without it.
        st.pending = Pending{true, request.cls, request.sub, 0};
    }
    int left = send_request(st.common_req, NET_SERVICE_REQUEST_SIZE, wait_ms);
    if (left < 0 || sem_wait_ex2(&st.sntp_client_sem, left) != 0) {
        std::lock_guard<std::mutex> r(st.reply_lock);
        // From here on a late answer is dropped in take_reply. Without this it could post for a
        // request nobody waits for.
        st.pending.active = false;
        return -1;
    }
    Net_Service_Request answer{};
    {
        std::lock_guard<std::mutex> r(st.reply_lock);
        net_service_decode(st.common_rsp, &answer);
    }
    if (reply != nullptr) *reply = answer;
    // A result word of -1 from the daemon looks the same to the caller as a request that was not
    // sent or not answered.
    return answer.result;
}

Net_Service_Request make_request(int32_t cls, int32_t sub, const char* interface)
{
    Net_Service_Request r{};
    r.cls = cls;
    r.sub = sub;
    // The struct starts zeroed and the last byte is left out of the copy, so a long name is cut
    // but still ends in a NUL.
    if (interface != nullptr) strncpy(r.ifname, interface, sizeof r.ifname - 1);
    return r;
}

}  // namespace

// Writes the fields at fixed offsets: class 0, sub 4, result 8, interface name 12, SSID 20,
// password 70. The message therefore does not depend on how the compiler pads the struct; bytes
// between fields are zero. net_service_decode must keep the same offsets.
void net_service_encode(const Net_Service_Request& request, uint8_t out[NET_SERVICE_REQUEST_SIZE])
{
    memset(out, 0, NET_SERVICE_REQUEST_SIZE);
    memcpy(out, &request.cls, 4);
    memcpy(out + 4, &request.sub, 4);
    memcpy(out + 8, &request.result, 4);
    memcpy(out + 12, request.ifname, sizeof request.ifname);
    memcpy(out + 20, request.ssid, sizeof request.ssid);
    memcpy(out + 70, request.password, sizeof request.password);
}

void net_service_decode(const uint8_t in[NET_SERVICE_REQUEST_SIZE], Net_Service_Request* request)
{
    memcpy(&request->cls, in, 4);
    memcpy(&request->sub, in + 4, 4);
    memcpy(&request->result, in + 8, 4);
    memcpy(request->ifname, in + 12, sizeof request->ifname);
    memcpy(request->ssid, in + 20, sizeof request->ssid);
    memcpy(request->password, in + 70, sizeof request->password);
}

void net_service_status_entry(const Net_Service_Request& reply, WiFi_Ap_Entry* entry)
{
    uint8_t bytes[NET_SERVICE_REQUEST_SIZE];
    net_service_encode(reply, bytes);
    // A status reply uses the bytes from offset 20 on for the access point entry instead of SSID
    // and password, so the reply is encoded again and read from there.
    memcpy(entry, bytes + 20, sizeof *entry);
    // Outside text: each field ends inside itself.
    entry->ssid[sizeof entry->ssid - 1] = '\0';
    entry->mode[sizeof entry->mode - 1] = '\0';
    entry->rate[sizeof entry->rate - 1] = '\0';
    entry->security[sizeof entry->security - 1] = '\0';
}

int init_sntp_client()
{
    if (st.open) return 0;
    // Created once and kept by deinit_sntp_client, so a reconnect in the middle of a request does
    // not pull the semaphore from under it.
    if (!st.sem_ready) {
        if (sem_init(&st.sntp_client_sem, 0, 0) != 0) return -1;
        st.sem_ready = true;
    }
    {
        std::lock_guard<std::mutex> r(st.reply_lock);
        st.have = 0;
        st.connection = 0;
    }
    if (init_unix_socket(&st.sntp_cliet_socket, UNIX_SOCKET_CLIENT, SNTP_SERVER_SOCKET_PATH,
                         sntp_client_socket_recv_data) != 0)
        return -1;
    if (create_unix_socket_create(&st.sntp_cliet_socket) != 0) {
        // Undone so that a later call can start afresh; st.open is still false.
        deinit_unix_socket(&st.sntp_cliet_socket);
        return -1;
    }
    st.open = true;
    printf("init_sntp_client: the network-service client on %s\n", SNTP_SERVER_SOCKET_PATH);
    fflush(stdout);
    plat_sleep_ms(100);
    return 0;
}

int deinit_sntp_client()
{
    if (!st.open) return 0;
    st.open = false;
    return deinit_unix_socket(&st.sntp_cliet_socket);
}

// Chunks may cut the stream anywhere, so a reply can arrive in pieces or several can share one
// chunk. The first four bytes are gathered to learn the type, the type gives the length, and the
// loop goes on until the chunk is used up.
void sntp_client_socket_recv_data(const uint8_t* bytes, int length)
{
    std::lock_guard<std::mutex> r(st.reply_lock);
    // A new connection never finishes the half reply of the one before.
    if (st.sntp_cliet_socket.connection != st.connection) {
        st.connection = st.sntp_cliet_socket.connection;
        st.have = 0;
    }
    while (bytes != nullptr && length > 0) {
        if (st.have < 4) {
            // Example: with 3 bytes gathered and 20 arriving, one byte completes the type and the
            // other 19 go on to the reply's body.
            const int take = length < 4 - st.have ? length : 4 - st.have;
            memcpy(st.gather + st.have, bytes, static_cast<size_t>(take));
            st.have += take;
            bytes += take;
            length -= take;
            if (st.have < 4) return;
        }
        const int need = reply_length(get_i32(st.gather));
        if (need == 0) {
            // A type this client does not know: its length is unknown too,
            // so the rest of what came with it goes.
            st.have = 0;
            drop_line("a reply of an unknown type");
            return;
        }
        const int take = length < need - st.have ? length : need - st.have;
        memcpy(st.gather + st.have, bytes, static_cast<size_t>(take));
        st.have += take;
        bytes += take;
        length -= take;
        if (st.have == need) {
            take_reply(st.gather, need);
            // The next byte of the chunk starts a new reply.
            st.have = 0;
        }
    }
}

int wifi_if_start_wpa_supplicant_server(const char* interface)
{
    return net_service_exchange(make_request(NET_SERVICE_WPA, WPA_START, interface), kStartWaitMs);
}

int wifi_if_stop_wpa_supplicant_server()
{
    return net_service_exchange(make_request(NET_SERVICE_WPA, WPA_STOP, nullptr), kStopWaitMs);
}

int wifi_if_SetSupplicantConfig(const char* ssid, const char* password)
{
    Net_Service_Request r = make_request(NET_SERVICE_WPA, WPA_SET_CONFIG, nullptr);
    // Looking one byte past the limit is enough to tell a too long SSID from one that just fits. A
    // null pointer counts as empty text.
    const size_t ssid_length = ssid != nullptr ? strnlen(ssid, WIFI_SSID_MAX + 1) : 0;
    const size_t password_length = password != nullptr ? strnlen(password, sizeof r.password) : 0;
    // The password must leave room for its NUL: a text as long as the field is refused, one byte
    // less is taken.
    if (ssid_length > WIFI_SSID_MAX || password_length >= sizeof r.password) {
        printf("wifi_if_SetSupplicantConfig: %s too long: not sent\n",
               ssid_length > WIFI_SSID_MAX ? "the SSID is" : "the password is");
        return -1;
    }
    if (ssid_length > 0) memcpy(r.ssid, ssid, ssid_length);
    if (password_length > 0) memcpy(r.password, password, password_length);
    const int result = net_service_exchange(r, kRequestWaitMs);
    memset(&r, 0, sizeof r);
    if (result == -1) printf("**********************wifi_if_SetSupplicantConfig timeout\n");
    return result;
}

int wifi_if_change_wpa_supplicant_configure()
{
    return net_service_exchange(make_request(NET_SERVICE_WPA, WPA_CHANGE_CONFIG, nullptr), kRequestWaitMs);
}

int wifi_if_SupplicantConnect(const char* interface)
{
    return net_service_exchange(make_request(NET_SERVICE_WPA, WPA_CONNECT, interface), kRequestWaitMs);
}

int wifi_if_WifiStatusQuery(const char* interface, WiFi_Ap_Entry* entry)
{
    Net_Service_Request reply{};
    const int result = net_service_exchange(make_request(NET_SERVICE_WPA, WPA_STATUS, interface), kRequestWaitMs, &reply);
    // On -1 the caller's entry is left as it was.
    if (result != -1 && entry != nullptr) net_service_status_entry(reply, entry);
    return result;
}

int wifi_if_SupplicantDisconnect()
{
    return net_service_exchange(make_request(NET_SERVICE_WPA, WPA_DISCONNECT, nullptr), kRequestWaitMs);
}

int wifi_if_UdhcpcClose()
{
    return net_service_exchange(make_request(NET_SERVICE_UDHCPC, UDHCPC_CLOSE, nullptr), kUdhcpcWaitMs);
}

int wifi_if_Udhcpc(const char* interface)
{
    return net_service_exchange(make_request(NET_SERVICE_UDHCPC, UDHCPC_START, interface), kUdhcpcWaitMs);
}

// Half of (t2 - t1) + (t3 - t4), with each stamp first taken relative to t4 so that the wrap of
// the seconds does no harm. Example: t1 100.0, t2 105.1, t3 105.2, t4 100.3 gives (4.8 + 4.9 +
// 0.3) / 2 = 5.0 s, so the clock is 5 s behind.
int64_t sntp_offset_us(uint64_t t1, uint64_t t2, uint64_t t3, uint64_t t4)
{
    return (us_from(t2, t4) + us_from(t3, t4) - us_from(t1, t4)) / 2;
}

int sync_time_rsp_done(const uint8_t* packet, uint32_t server)
{
    struct timeval now;
    // Read first, since it stands for the arrival time t4; time spent before it counts as travel
    // time of the answer.
    plat_gettimeofday(&now);
    int64_t minutes_west = 0;
#ifdef UNIT_BOARD
    struct timezone tz {};
    struct timeval board_now;
    if (gettimeofday(&board_now, &tz) == 0) minutes_west = tz.tz_minuteswest;
#endif
    const int64_t now_us = static_cast<int64_t>(now.tv_sec) * 1000000 + now.tv_usec;
    const uint64_t t4 = ntp_of_unix_us(now_us);
    const int64_t offset = sntp_offset_us(ntp_stamp(packet + 24), ntp_stamp(packet + 32), ntp_stamp(packet + 40), t4);
    // On the board the kernel's zone shift is added as well: -480 minutes west takes 28800 s off
    // the time set.
    const int64_t set_us = now_us + minutes_west * 60 * 1000000 + offset;
    const time_t set_s = static_cast<time_t>(set_us / 1000000);
    struct tm t;
    char text[64] = "?";
    if (localtime_r(&set_s, &t) != nullptr) strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &t);
    printf("from %s get sync time: %s\n", ip_text(server).c_str(), text);
    fflush(stdout);
    if (plat_set_wall_us(set_us) != 0) printf("sntp: the clock cannot be set: %s\n", strerror(errno));
    // hwclock -w copies the system clock to the hardware clock, so it has to come after the clock
    // was set.
    return plat_run({"hwclock", "-w"}) < 0 ? -1 : 0;
}

int sync_time_from_sntp_server(uint32_t server, int zone)
{
    std::lock_guard<std::mutex> g(st.sntp_client_lock);
    if (!st.sem_ready) return -1;
    uint8_t request[SNTP_REQUEST_SIZE] = {};
    const int32_t cls = NET_SERVICE_SNTP;
    const int32_t zone32 = zone;
    memcpy(request, &cls, 4);
    memcpy(request + 4, &server, 4);
    memcpy(request + 8, &zone32, 4);
    reset_sem();
    {
        std::lock_guard<std::mutex> r(st.reply_lock);
        st.sync_time_serverip = server;
        // The send time is noted before the wait for the connection. The daemon's own stamp comes
        // later, so an answer to this request is not judged stale while the clock runs on evenly.
        st.pending = Pending{true, NET_SERVICE_SNTP, 0, plat_wall_us()};
    }
    const int left = send_request(request, SNTP_REQUEST_SIZE, kSntpWaitMs);
    if (left < 0 || sem_wait_ex2(&st.sntp_client_sem, left) != 0) {
        {
            std::lock_guard<std::mutex> r(st.reply_lock);
            st.pending.active = false;
        }
        printf("----sync_time_from_sntp_server error!-----\n");
        fflush(stdout);
        return -1;
    }
    uint8_t response[SNTP_REPLY_SIZE];
    int result;
    {
        std::lock_guard<std::mutex> r(st.reply_lock);
        // Copied out under reply_lock, so the rest works on data the receive thread cannot change.
        memcpy(response, st.sntp_server_response, sizeof response);
        result = st.sync_time_result;
    }
    if (result != 0) {
        printf("----sync_time_from_sntp_server error!-----\n");
        fflush(stdout);
        return 1;
    }
    printf("----sync_time_from_sntp_server ok!-----\n");
    fflush(stdout);
    uint32_t answered;
    memcpy(&answered, response + 4, sizeof answered);
    sync_time_rsp_done(response + 8, answered);
    plat_sleep_ms(100);
    // The hooks run with sntp_client_lock still held, so they must not call a wifi_if request or
    // this function again: the mutex is not recursive and the thread would wait for itself. They
    // come after the clock was handled, so that they work with the new time.
    if (sntp_hooks.set_time_update_flag != nullptr) sntp_hooks.set_time_update_flag(1);
    if (sntp_hooks.save_date_and_time != nullptr) sntp_hooks.save_date_and_time();
    if (sntp_hooks.update_mcu_time != nullptr) sntp_hooks.update_mcu_time();
    return 0;
}
