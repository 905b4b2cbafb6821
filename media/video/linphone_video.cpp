// The external video program of the unit-to-unit SIP video link: its client
// and server modes started and stopped through the command runner, the link
// mode, and the four requests and four answers to a peer's requests.
#include "media/video/linphone_video.h"

#include "base/supervise/net_setting.h"
#include "base/util/tag_log.h"
#include "media/video/linphone_linker.h"
#include "media/video/video_cs.h"
#include "platform/plat_time.h"

#include <arpa/inet.h>
#include <cerrno>
#include <mutex>
#include <sys/wait.h>
#include <unistd.h>

// Runs the external program as a child process for either side, and keeps the link mode in step
// with which side runs. When this unit calls, it stops the opposite side, asks the peer and starts
// its own side only once the peer has accepted. When a peer calls, the video service is asked
// first, then the program is started, and the service's grant is given back if the start fails.
// Starts and stops go through onoff, which holds one lock across its waits.
#define VLOG(...) TAG_LOG("V", __VA_ARGS__)

Linphone_Video_Hooks linphone_video_hooks = {nullptr, nullptr};

namespace {

constexpr const char* kProgram = "/mnt/lumenhall/lumenhall";
constexpr int kClientWaitMs = 1500;
constexpr int kServerWaitMs = 1200;
constexpr int kStopWaitMs = 100;

// One side's fixed options and its running child. A pid above 0 is a child still to be closed; -1
// means none.
struct Program_Side {
    const char* name;   // "client", "server"
    const char* mode;   // its option
    int wait_ms;
    My_Popen pipe;
    int pid = -1;
};

// Held through the sleeps as well, so a second caller can wait more than a second for its turn.
std::mutex side_lock;  // the two process handles
Program_Side client_side{"client", "-D", kClientWaitMs, {}, -1};
Program_Side server_side{"server", "-C", kServerWaitMs, {}, -1};
int client_call_count = 0;
// Counts both the calls this unit makes as server and those a peer makes to it; used for logging
// only.
int server_call_count = 0;

uint32_t host(uint32_t ip) { return ntohl(ip); }

// The caller holds side_lock. With no child it returns at once, sending no agent commands and
// waiting for nothing.
void stop_locked(Program_Side& s)
{
    if (s.pid <= 0) return;
    // The agent commands go out while the program still runs, and the sleep after them gives them
    // time to act before the pipes close.
    if (linphone_video_hooks.agent_close != nullptr) linphone_video_hooks.agent_close();
    if (linphone_video_hooks.agent_quit != nullptr) linphone_video_hooks.agent_quit();
    plat_sleep_ms(kStopWaitMs);
    // The log shows the exit code also in wait-status form, shifted by 8: code 1 prints as 256.
    const int code = mypclose(&s.pipe, &s.pid);
    if (code < 0) VLOG("pclose fail!");
    else VLOG("sub pid close status = %d,cmd return vaule = %d!", code << 8, code);
    s.pid = -1;
}

// True when the program runs once the start's wait is over.
bool start_locked(Program_Side& s, int auto_talk)
{
    // Stops a child left from an earlier start, so a side has at most one and its pid is not
    // overwritten while it runs.
    stop_locked(s);
    s.pid = auto_talk != 0 ? mypopen("r", &s.pipe, kProgram, s.mode, "-a") : mypopen("r", &s.pipe, kProgram, s.mode);
    if (s.pid <= 0) {
        VLOG("linphone %s popen fail!", s.name);
        s.pid = -1;
        return false;
    }
    plat_sleep_ms(s.wait_ms);
    int status = 0;
    pid_t r;
    // WNOHANG gives 0 while the child runs and its pid once it has ended; a call interrupted by a
    // signal is repeated.
    while ((r = waitpid(s.pid, &status, WNOHANG)) < 0 && errno == EINTR) {}
    if (r == s.pid) {
        // It ended during the wait: nothing runs on this side.
        const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        // waitpid has already reaped the child, so mypclose gets -1 in place of a pid that no
        // longer belongs to it. In the logged code a death by signal is 128 plus its number, so
        // signal 11 shows as 139.
        int gone = -1;
        mypclose(&s.pipe, &gone);
        s.pid = -1;
        VLOG("linphone %s ended at its start, status %d", s.name, code);
        return false;
    }
    return true;
}

// Returns 0 for a program running after its wait and for any stop, -1 for a failed start.
int onoff(Program_Side& s, int on, int auto_talk)
{
    std::lock_guard<std::mutex> g(side_lock);
    if (on != 0) {
        const bool ok = start_locked(s, auto_talk);
        if (ok) VLOG("linphone %s turn on ok!", s.name);
        return ok ? 0 : -1;
    }
    stop_locked(s);
    // An off takes this wait even when nothing was running; stopping a running client takes 100 ms
    // plus 1.5 s.
    plat_sleep_ms(s.wait_ms);
    VLOG("linphone %s turn off ok!", s.name);
    return 0;
}

}  // namespace

int onoff_local_linphone_client(int on, int auto_talk) { return onoff(client_side, on, auto_talk); }
int onoff_local_linphone_server(int on, int auto_talk) { return onoff(server_side, on, auto_talk); }

int api_linphone_client_to_call(uint32_t ip, int auto_talk)
{
    VLOG("api_linphone_client_to_call addr = 0x%08x, num = %d", host(ip), ++client_call_count);
    // Clearing the mode here is what lets the test after the peer's answer start the client side.
    if (linphone_link_mode() == LINPHONE_MODE_SERVER) {
        onoff_local_linphone_server(0, 0);
        linphone_link_set_mode(LINPHONE_MODE_NONE);
    }
    // Direction 1 asks the peer to take the server side.
    const int state = api_one_linphone_linker_req(ip, 1, static_cast<uint32_t>(auto_talk));
    if (state != LINPHONE_LINKED) return -1;
    // With the client side already running, a repeated call renews the link with the peer but does
    // not restart the program.
    if (linphone_link_mode() == LINPHONE_MODE_NONE) {
        if (onoff_local_linphone_client(1, auto_talk) != 0) return -1;
        linphone_link_set_mode(LINPHONE_MODE_CLIENT);
    }
    return 0;
}

int api_linphone_client_to_close(uint32_t ip)
{
    VLOG("api_close_linphone_client addr = 0x%08x", host(ip));
    // The peer is told only if this side was running, and after it has stopped. The unlink result
    // is not used: the mode is cleared and 0 returned either way. The fixed waits can reach 15.6
    // s: 1.6 s to stop, 2 s for the acknowledge and 12 s for the response.
    if (linphone_link_mode() == LINPHONE_MODE_CLIENT) {
        onoff_local_linphone_client(0, 0);
        api_one_linphone_unlink_req(ip, 1);
    }
    linphone_link_set_mode(LINPHONE_MODE_NONE);
    return 0;
}

// The mirror of api_linphone_client_to_call: direction 0 asks the peer to watch, and this unit
// serves once that is accepted.
int api_linphone_server_to_call(uint32_t ip, int auto_talk)
{
    VLOG("api_linphone_server_to_call addr = 0x%08x", host(ip));
    ++server_call_count;
    if (linphone_link_mode() == LINPHONE_MODE_CLIENT) {
        onoff_local_linphone_client(0, 0);
        linphone_link_set_mode(LINPHONE_MODE_NONE);
    }
    const int state = api_one_linphone_linker_req(ip, 0, static_cast<uint32_t>(auto_talk));
    if (state != LINPHONE_LINKED) return -1;
    if (linphone_link_mode() == LINPHONE_MODE_NONE) {
        if (onoff_local_linphone_server(1, auto_talk) != 0) return -1;
        linphone_link_set_mode(LINPHONE_MODE_SERVER);
    }
    return 0;
}

int api_linphone_server_to_close(uint32_t ip)
{
    VLOG("api_close_linphone_server addr = 0x%08x", host(ip));
    // Same order as the client close; direction 0 makes the peer stop its client side.
    if (linphone_link_mode() == LINPHONE_MODE_SERVER) {
        onoff_local_linphone_server(0, 0);
        api_one_linphone_unlink_req(ip, 0);
    }
    linphone_link_set_mode(LINPHONE_MODE_NONE);
    return 0;
}

int api_linphone_client_becalled(uint32_t ip, int auto_talk)
{
    VLOG("api_linphone_client_becalled addr = 0x%08x", host(ip));
    // Asked before anything is stopped, so a refusal leaves a running program and the mode
    // untouched.
    if (api_video_client_linphone_apply_on(ip) < 0) return -1;
    // The mode still says server after this stop, which is enough for the next test to start the
    // client.
    if (linphone_link_mode() == LINPHONE_MODE_SERVER) onoff_local_linphone_server(0, 0);
    if (linphone_link_mode() != LINPHONE_MODE_CLIENT) {
        if (onoff_local_linphone_client(1, auto_talk) != 0) {
            // The other side may just have been stopped, so no side runs now; the video service's
            // grant is undone to match.
            linphone_link_set_mode(LINPHONE_MODE_NONE);
            api_video_client_linphone_apply_off(ip);
            return -1;
        }
        linphone_link_set_mode(LINPHONE_MODE_CLIENT);
    }
    return 0;
}

int api_linphone_client_beclosed(uint32_t ip)
{
    VLOG("api_close_linphone_client addr = 0x%08x", host(ip));
    // The video service is released even if the client program was not running.
    api_video_client_linphone_apply_off(ip);
    if (linphone_link_mode() == LINPHONE_MODE_CLIENT) onoff_local_linphone_client(0, 0);
    linphone_link_set_mode(LINPHONE_MODE_NONE);
    return 0;
}

// The serving counterpart of api_linphone_client_becalled, with the same order and the same
// undoing on failure, but asking the camera service.
int api_linphone_server_becalled(uint32_t ip, int auto_talk)
{
    VLOG("api_linphone_server_becalled addr = 0x%08x, num = %d", host(ip), ++server_call_count);
    if (api_camera_server_linphone_apply_on(ip) < 0) return -1;
    if (linphone_link_mode() == LINPHONE_MODE_CLIENT) onoff_local_linphone_client(0, 0);
    if (linphone_link_mode() != LINPHONE_MODE_SERVER) {
        if (onoff_local_linphone_server(1, auto_talk) != 0) {
            linphone_link_set_mode(LINPHONE_MODE_NONE);
            api_camera_server_linphone_apply_off(ip);
            return -1;
        }
        linphone_link_set_mode(LINPHONE_MODE_SERVER);
    }
    return 0;
}

// Releases the camera service first, then stops the program if this unit is in server mode;
// returns 0 in every case.
int api_linphone_server_beclosed(uint32_t ip)
{
    VLOG("api_close_linphone_server addr = 0x%08x", host(ip));
    api_camera_server_linphone_apply_off(ip);
    if (linphone_link_mode() == LINPHONE_MODE_SERVER) onoff_local_linphone_server(0, 0);
    linphone_link_set_mode(LINPHONE_MODE_NONE);
    VLOG("linphone server closed!");
    return 0;
}
