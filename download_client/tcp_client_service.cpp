/*
 * Opens a non-blocking TCP connection, gives it a thread of its own and turns the received byte
 * stream into handler calls. The start builds the record, connects and launches a task whose init,
 * process and exit callbacks carry the connection from its first time stamp to the freeing of the
 * record. Only that task receives, so the receive buffer has no lock, while senders on other
 * threads take turns through send_lock. Teardown runs in a fixed order: my_ins is cleared, the
 * handler hears of the close, the socket is closed under send_lock, and the task and record go
 * last.
 */
#include "download_client/tcp_client_service.h"

#include "base/util/util_wait.h"
#include "platform/plat_time.h"

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

// Guards my_ins and the life of the record behind it. A caller that looks up my_ins has to keep
// the lock until it has finished with the record, because the exit callback needs the same lock
// before it can go on to free it.
std::mutex my_ins_lock;
Tcp_Client_Service* my_ins = nullptr;

namespace {

// The time allowed for a whole message, shared by all the partial sends it may take.
constexpr int kSendWaitMs = 500;
constexpr int kTickMs = 1000;
constexpr int kStartWaitMs = 100;

// Counts connections across the process; atomic, so two starts cannot draw the same number.
std::atomic<uint32_t> g_serial{0};

// Turns a wait in unit milliseconds into a host timeval for select. A deadline already passed
// gives a negative wait, which becomes 0, so select polls once instead of failing on a negative
// time. A host time of 1,500,000 us splits into 1 s and 500,000 us.
struct timeval host_timeval(int64_t unit_ms)
{
    if (unit_ms < 0) unit_ms = 0;
    int64_t us = unit_ms > 0 ? plat_host_us(unit_ms * 1000) : 0;
    struct timeval tv;
    tv.tv_sec = static_cast<time_t>(us / 1000000);
    tv.tv_usec = static_cast<suseconds_t>(us % 1000000);
    return tv;
}

// Ends the record's life on a failed start as well as at the thread's end. It does not touch the
// socket, so the descriptor has to be closed before this call.
void free_record(Tcp_Client_Service* s)
{
    s->r_buf.clear();
    s->r_buf.shrink_to_fit();
    printf("free r_buf_ptr ok!\n");
    delete s;
    printf("free ptr_ins ok!\n");
}

// Non-blocking connect with the record's time-out. 0, or -1 (printed).
int connect_server(Tcp_Client_Service* s, int fd)
{
    struct sockaddr_in addr;
    memset(&addr, 0, sizeof addr);
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = s->server_ip;
    addr.sin_port = htons(s->server_port);
    if (connect(fd, reinterpret_cast<struct sockaddr*>(&addr), sizeof addr) == 0) return 0;
    // On a non-blocking socket EINPROGRESS means the handshake is still running; any other error
    // is final.
    if (errno != EINPROGRESS) {
        printf("connect failed, error:%s.\n", strerror(errno));
        return -1;
    }
    printf("Doing connection.\n");
    const int64_t deadline = plat_mono_ms() + static_cast<int64_t>(s->timeout_s) * 1000;
    for (;;) {
        // select overwrites its sets, so they are rebuilt on every pass, and the wait shrinks to
        // what is left until the deadline.
        fd_set rd, wr;
        FD_ZERO(&rd);
        FD_ZERO(&wr);
        FD_SET(fd, &rd);
        FD_SET(fd, &wr);
        struct timeval tv = host_timeval(deadline - plat_mono_ms());
        int rc = select_ex(fd + 1, &rd, &wr, nullptr, &tv);
        printf("rc is: %d\n", rc);
        if (rc < 0) {
            printf("connect error:%s\n", strerror(errno));
            return -1;
        }
        if (rc == 0) {
            if (plat_mono_ms() < deadline) continue;  // the host woke early
            printf("Connect timeout.\n");
            return -1;
        }
        // The socket error tells the outcome, whichever sets are ready: a
        // server may already have sent data when the connect completes.
        int err = 0;
        socklen_t len = sizeof err;
        if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) < 0) err = errno;
        if (err != 0) {
            printf("connect error:%s\n", strerror(err));
            return -1;
        }
        return 0;
    }
}

// Waits up to unit_ms for the socket to be readable. 1, 0, or -1.
int wait_readable(int fd, int64_t unit_ms)
{
    fd_set rd;
    FD_ZERO(&rd);
    FD_SET(fd, &rd);
    struct timeval tv = host_timeval(unit_ms);
    return select_ex(fd + 1, &rd, nullptr, nullptr, &tv);
}

}  // namespace

// Everything that can fail comes before the thread exists, so each error path closes the socket
// and frees the record itself. Once the task has started, both belong to the thread and this
// function no longer frees anything.
Tcp_Client_Service* api_start_one_tcp_client_service(uint32_t ip, uint16_t port, int buffer_size,
                                                     Tcp_Client_Handler handler, int timeout_s,
                                                     Tcp_Client_Sizer sizer)
{
    if (buffer_size <= 0 || handler == nullptr) return nullptr;
    Tcp_Client_Service* s = new Tcp_Client_Service();
    s->r_buf.assign(static_cast<size_t>(buffer_size), 0);
    s->r_buf_size = buffer_size;
    s->server_ip = ip;
    s->server_port = port;
    s->handler = handler;
    s->sizer = sizer;
    s->timeout_s = timeout_s;
    s->socket_fd = -1;
    s->r_len = 0;
    s->r_have = 0;
    uint32_t serial;
    // The counter wraps from 0xFFFFFFFF to 0; the loop then draws again, so 0 stays free to mean
    // no connection.
    do {
        serial = ++g_serial;
    } while (serial == 0);
    s->serial = serial;

    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        printf("create socket failed\n");
        free_record(s);
        return nullptr;
    }
    int on = 1;
    if (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) < 0) {
        printf("Setsockopt SOL_SOCKET::SO_REUSEADDR Failure!\n");
        close(fd);
        free_record(s);
        return nullptr;
    }
    int flags = fcntl(fd, F_GETFL, 0);
    if (flags < 0) {
        printf("Get flags error:%s\n", strerror(errno));
        close(fd);
        free_record(s);
        return nullptr;
    }
    // Must precede the connect: on a blocking socket connect would wait for the system's own limit
    // and not for timeout_s.
    if (fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) {
        printf("Set flags error:%s\n", strerror(errno));
        close(fd);
        free_record(s);
        return nullptr;
    }
    if (connect_server(s, fd) < 0) {
        close(fd);
        free_record(s);
        return nullptr;
    }
    printf("Connect success\n");
    // Set before the task starts, because its loop receives from this descriptor straight away.
    s->socket_fd = fd;
    if (one_tiny_task_start(&s->task, client_socket_task_init, client_socket_task_process, client_socket_task_exit,
                            s) < 0) {
        close(fd);
        free_record(s);
        return nullptr;
    }
    // The caller holds my_ins_lock, so the thread cannot free the record yet.
    plat_sleep_ms(kStartWaitMs);
    // A thread that does not show as running after the first 100 ms gets another 100 ms; the
    // record is returned in either case.
    if (one_tiny_task_is_running(&s->task) == 0) plat_sleep_ms(kStartWaitMs);
    return s;
}

// Waits for room, sends what fits and repeats until the whole length has left. The lock is held
// throughout, so messages of two threads cannot mix in the stream, and a second sender may wait
// for the first one's 500 ms before its own begin.
int api_send_one_tcp_client_pack(Tcp_Client_Service* service, const void* message, int length)
{
    if (service == nullptr || message == nullptr || length <= 0) return -1;
    std::lock_guard<std::mutex> g(service->send_lock);
    // Read under send_lock, the lock under which the exit callback closes the descriptor and sets
    // it to -1.
    const int fd = service->socket_fd;
    const uint8_t* bytes = static_cast<const uint8_t*>(message);
    const int64_t deadline = plat_mono_ms() + kSendWaitMs;
    int sent = 0;
    while (sent < length) {
        fd_set wr;
        FD_ZERO(&wr);
        FD_SET(fd, &wr);
        struct timeval tv = host_timeval(deadline - plat_mono_ms());
        int r = select_ex(fd + 1, nullptr, &wr, nullptr, &tv);
        if (r < 0) {
            printf("select call failure!msg:%s\n", strerror(errno));
            return -1;
        }
        if (r == 0) {
            if (plat_mono_ms() < deadline) continue;
            printf("send timeout!\n");
            if (sent > 0) shutdown(fd, SHUT_RDWR);  // the stream is broken mid-message
            return -1;
        }
        // MSG_NOSIGNAL turns a write to a closed connection into an error instead of a SIGPIPE
        // that would end the process. MSG_DONTWAIT keeps the wait in select, where the deadline
        // counts.
        ssize_t n = send(fd, bytes + sent, static_cast<size_t>(length - sent), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
        if (n < 0) {
            printf("send failure!msg:%s\n", strerror(errno));
            // Shutdown leaves the descriptor open; the receiving thread sees the end of the stream
            // and does the closing and freeing itself. With nothing sent yet the stream is still
            // whole, so the connection is kept.
            if (sent > 0) shutdown(fd, SHUT_RDWR);
            return -1;
        }
        sent += static_cast<int>(n);
    }
    return 0;
}

// Only sets the stop going: the thread notices it at the top of its loop and frees the record by
// itself. The record is not touched here after the request.
int api_stop_one_tcp_client_service(Tcp_Client_Service* service)
{
    if (service == nullptr) return -1;
    one_tiny_task_stop(&service->task);
    plat_sleep_ms(100);
    plat_sleep_ms(100);
    return 0;
}

// Walks the buffer with start as the end of the message handed on last. With 35 bytes holding
// messages of 10 and 20, the first is handed on in place, the other 25 bytes move to the front for
// the second, and the 5 left over move to the front to wait for more.
bool tcp_client_deliver_messages(Tcp_Client_Service* s)
{
    bool any = false;
    int start = 0;
    for (;;) {
        int have = s->r_have - start;
        if (have <= 0) break;
        uint8_t* front = s->r_buf.data() + start;
        // Without a sizer, whatever has been received counts as one message.
        int size = s->sizer != nullptr ? s->sizer(front, have) : have;
        // A size above r_buf_size could never be gathered whole, so it is treated like an unknown
        // kind. The start of the next message cannot be found from here, hence everything received
        // so far goes.
        if (size < 0 || size > s->r_buf_size) {
            printf("unknown message 0x%02x%02x from the server, %d bytes dropped\n", have > 1 ? front[1] : 0,
                   front[0], have);
            start = s->r_have;
            break;
        }
        // The message is incomplete; its bytes stay until a later receive adds the rest.
        if (size == 0 || size > have) break;
        if (start > 0) {
            // The handler finds its message at the front of the buffer.
            memmove(s->r_buf.data(), front, static_cast<size_t>(have));
            s->r_have = have;
        }
        s->r_len = size;
        s->handler(s, TCP_CLIENT_MESSAGE);
        any = true;
        start = size;
    }
    int rest = s->r_have - start;
    if (rest > 0 && start > 0) memmove(s->r_buf.data(), s->r_buf.data() + start, static_cast<size_t>(rest));
    s->r_have = rest > 0 ? rest : 0;
    return any;
}

int client_socket_task_init(void* data)
{
    Tcp_Client_Service* s = static_cast<Tcp_Client_Service*>(data);
    int64_t now = plat_mono_us();
    s->connected_s = now / 1000000;
    s->connected_us = now % 1000000;
    return 0;
}

// Each pass does one thing, a tick, a receive or a wait, and then checks the run flag again. As no
// wait goes past next_tick, a stop is noticed within about a second even on a silent connection.
int client_socket_task_process(void* data)
{
    Tcp_Client_Service* s = static_cast<Tcp_Client_Service*>(data);
    int64_t next_tick = plat_mono_ms() + kTickMs;
    while (one_tiny_task_is_running(&s->task) != 0) {
        int64_t now = plat_mono_ms();
        if (now >= next_tick) {
            s->handler(s, TCP_CLIENT_TICK);
            // Adding to the old due time keeps the ticks from drifting: due at 5000 and served at
            // 5300, the next is 6000. Served at 7200, 6000 is already past, so the next is 8200
            // and missed ticks are not made up in a burst.
            next_tick += kTickMs;
            if (next_tick <= now) next_tick = now + kTickMs;
            continue;
        }
        // Read first: while the server streams, the socket is seldom empty
        // and the wait is one system call saved per message.
        ssize_t n = recv(s->socket_fd, s->r_buf.data() + s->r_have, static_cast<size_t>(s->r_buf_size - s->r_have),
                         MSG_DONTWAIT);
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            int r = wait_readable(s->socket_fd, next_tick - now);
            if (r < 0) {
                printf("select call failure!msg:%s\n", strerror(errno));
                break;
            }
            continue;
        }
        if (n > 0) {
            s->r_have += static_cast<int32_t>(n);
            // Silence is counted from the last whole message.
            if (tcp_client_deliver_messages(s)) next_tick = plat_mono_ms() + kTickMs;
            continue;
        }
        if (n == 0) {
            printf("server is active disconnected!\n");
            break;
        }
        if (errno == EINTR) continue;
        printf("recv failure!msg:%s\n", strerror(errno));
        break;
    }
    return 0;
}

int client_socket_task_exit(void* data)
{
    Tcp_Client_Service* s = static_cast<Tcp_Client_Service*>(data);
    {
        std::lock_guard<std::mutex> g(my_ins_lock);
        // Cleared only if it still points here; by now it may be null or name another connection.
        if (my_ins == s) my_ins = nullptr;
    }
    // No new download can start on this connection now.
    s->handler(s, TCP_CLIENT_CLOSED);
    {
        // A sender that took the record before my_ins was cleared is done
        // once this lock is free.
        std::lock_guard<std::mutex> g(s->send_lock);
        if (s->socket_fd >= 0) close(s->socket_fd);
        s->socket_fd = -1;
    }
    int64_t now = plat_mono_us();
    int64_t connected = now - (s->connected_s * 1000000 + s->connected_us);
    printf("client_socket_task_exit,connected time[%lld]\n", static_cast<long long>(connected));
    // The task is a member of the record too, so it is released before the memory goes.
    one_tiny_task_release(&s->task);
    free_record(s);
    return 0;
}
