/*
 * Lets another process on the same machine work a call by sending short text commands to a local
 * datagram socket. init_call_test_input binds the socket and starts one detached thread, which
 * turns a datagram into a message number through call_test_input_message and posts it to the call
 * server with the current call type. The thread and the start share the descriptor, which must be
 * set before the thread runs. With UNIT_BOARD defined the start does nothing and returns 0.
 */
#include "pages/call_test_input.h"

#include "call/call_server.h"
#include "platform/plat_trace.h"
#include "platform/unit_root.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <pthread.h>
#include <string_view>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

constexpr int kMaxCommand = 32;

int input_fd = -1;

// The command without one trailing line end.
std::string_view trimmed(const char* text, int length)
{
    std::string_view s(text, static_cast<size_t>(length));
    // Line feed first, then carriage return, so "answer\r\n" is cut to "answer".
    if (!s.empty() && s.back() == '\n') s.remove_suffix(1);
    if (!s.empty() && s.back() == '\r') s.remove_suffix(1);
    return s;
}

void* input_thread(void*)
{
    // One byte longer than the limit: an overlong datagram arrives as 33 bytes and is refused, not
    // cut to something that might match.
    char buf[kMaxCommand + 1];
    for (;;) {
        ssize_t n = recv(input_fd, buf, sizeof buf, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            printf("call test input: receive failed (%s), input off\n", strerror(errno));
            return nullptr;
        }
        int type = n > kMaxCommand ? -1 : call_test_input_message(buf, static_cast<int>(n));
        if (type >= 0) plat_trace("call-input", "message %d", type);
        if (type < 0) {
            printf("call test input: unknown command (%zd bytes) ignored\n", n);
            continue;
        }
        int r = API_CallServer_Common(static_cast<uint8_t>(type), CallServer_Run.call_type, nullptr, nullptr);
        printf("call test input: message %d to the call server%s\n", type, r == 0 ? "" : " lost (queue full)");
    }
    return nullptr;
}

}  // namespace

int call_test_input_message(const char* text, int length)
{
    if (text == nullptr || length <= 0) return -1;
    std::string_view s = trimmed(text, length);
    if (s == "answer") return CS_MSG_LOCAL_ACK;
    if (s == "hang-up") return CS_MSG_LOCAL_BYE;
    if (s == "unlock" || s == "unlock 1") return CS_MSG_LOCAL_UNLOCK1;
    if (s == "unlock 2") return CS_MSG_LOCAL_UNLOCK2;
    return -1;
}

int init_call_test_input()
{
#ifdef UNIT_BOARD
    return 0;
#else
    if (input_fd >= 0) return 0;
    const std::string path = plat_path(CALL_TEST_INPUT_SOCKET);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (path.size() >= sizeof addr.sun_path) {
        printf("call test input: socket path too long, input off\n");
        return -1;
    }
    memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    // A socket file left by an earlier run would make bind fail.
    unlink(path.c_str());
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || chmod(path.c_str(), 0600) != 0) {
        printf("call test input: cannot serve %s, input off\n", CALL_TEST_INPUT_SOCKET);
        close(fd);
        return -1;
    }
    // Set before the thread is created, since the thread reads it at once; put back to -1 on
    // failure so that a later call can try again.
    input_fd = fd;
    pthread_t thread;
    if (pthread_create(&thread, nullptr, input_thread, nullptr) != 0) {
        close(fd);
        input_fd = -1;
        return -1;
    }
    pthread_detach(thread);
    return 0;
#endif
}
