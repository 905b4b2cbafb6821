// Local stream-socket endpoint (AF_UNIX) with its receive and send threads.
#include "base/util/unix_socket.h"

#include "base/util/mutex_guard.h"
#include "base/util/util_net.h"
#include "base/util/util_wait.h"
#include "platform/plat_time.h"
#include "platform/unit_root.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/select.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int kPollMs = 500;         // receive and send readiness waits
constexpr int kRingWaitMs = 5000;    // send thread's idle wait
constexpr int kRetryMs = 1000;       // client's first-connect retry

bool is_server(const Unix_Socket_Obj* e) { return e->role == UNIX_SOCKET_SERVER; }

// Splits the converted time into whole seconds and the rest, because tv_usec must stay below one
// million: 1500000 us gives 1 s and 500000 us.
struct timeval host_timeval(int unit_ms)
{
    int64_t us = plat_host_us(static_cast<int64_t>(unit_ms) * 1000);
    struct timeval tv;
    tv.tv_sec = static_cast<time_t>(us / 1000000);
    tv.tv_usec = static_cast<suseconds_t>(us % 1000000);
    return tv;
}

// The byte stays in the pipe until drain_wake reads it, so a wake sent just before a thread enters
// select still ends that wait.
void wake(Unix_Socket_Obj* e)
{
    if (e->wake_fd[1] < 0) return;
    const char b = 1;
    ssize_t r = write(e->wake_fd[1], &b, 1);
    (void)r;  // a full pipe is already a pending wake
}

void drain_wake(Unix_Socket_Obj* e)
{
    char b[16];
    // The read end is non-blocking, so the loop ends when the pipe is empty instead of hanging
    // there.
    while (read(e->wake_fd[0], b, sizeof b) > 0) {
    }
}

// Waits up to unit_ms (< 0: without limit) for fd to be ready or a wake.
// 1 ready, 0 time-out or woken, -1 select error.
int wait_ready(Unix_Socket_Obj* e, int fd, bool for_write, int unit_ms)
{
    fd_set rd, wr;
    FD_ZERO(&rd);
    FD_ZERO(&wr);
    FD_SET(e->wake_fd[0], &rd);
    if (for_write) FD_SET(fd, &wr);
    else FD_SET(fd, &rd);
    struct timeval tv;
    struct timeval* tvp = nullptr;
    if (unit_ms >= 0) {
        tv = host_timeval(unit_ms);
        tvp = &tv;
    }
    // select wants the highest descriptor plus one: for descriptors 7 and 9 this is 10.
    int top = (fd > e->wake_fd[0] ? fd : e->wake_fd[0]) + 1;
    int r = select_ex(top, &rd, for_write ? &wr : nullptr, nullptr, tvp);
    if (r < 0) return -1;
    // A wake wins over a ready descriptor, so callers get back to their check of running even
    // while data keeps arriving.
    if (FD_ISSET(e->wake_fd[0], &rd)) return 0;
    return r > 0 ? 1 : 0;
}

// Waits unit_ms or until woken (the client's retry pause).
void pause_ms(Unix_Socket_Obj* e, int unit_ms)
{
    fd_set rd;
    FD_ZERO(&rd);
    FD_SET(e->wake_fd[0], &rd);
    struct timeval tv = host_timeval(unit_ms);
    select_ex(e->wake_fd[0] + 1, &rd, nullptr, nullptr, &tv);
}

// A stream socket with the endpoint's options, or -1.
int open_stream_socket()
{
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        printf("socket open failure,msg:%s\n", strerror(errno));
        return -1;
    }
    struct linger lg;
    lg.l_onoff = 1;
    lg.l_linger = 0;
    if (setsockopt(fd, SOL_SOCKET, SO_LINGER, &lg, sizeof lg) < 0) {
        printf("setsockopt SOL_SOCKET::SO_LINGER call failure!msg:%s\n", strerror(errno));
        close(fd);
        return -1;
    }
    int on = 1;
    if (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) < 0) {
        printf("setsockopt SOL_SOCKET::SO_REUSEADDR call failure!msg:%s\n", strerror(errno));
        close(fd);
        return -1;
    }
    if (set_block_io(fd, 1) < 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// One connect on a fresh socket: the connected socket, or -1 (the error
// printed).
int connect_once(Unix_Socket_Obj* e)
{
    int fd = open_stream_socket();
    if (fd < 0) return -1;
    int r = connect(fd, reinterpret_cast<struct sockaddr*>(&e->local_addr), sizeof e->local_addr);
    if (r == 0) return fd;
    // Kept at once, since printf and close may change errno.
    int err = errno;
    printf("connect ERROR: con_rtn = %d, errno = %d %s\n", r, err, strerror(err));
    close(fd);
    return -1;
}

// A socket file that nobody listens on is left from an earlier run: remove
// it, or the bind fails for good. A live server's socket and any other file
// are left alone.
void remove_stale_socket(const char* host_path, const struct sockaddr_un& addr)
{
    struct stat st;
    // lstat does not follow a symbolic link, so a link at this path counts as another kind of file
    // and stays.
    if (lstat(host_path, &st) != 0 || !S_ISSOCK(st.st_mode)) return;
    int probe = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (probe < 0) return;
    int r = connect(probe, reinterpret_cast<const struct sockaddr*>(&addr), sizeof addr);
    int err = errno;
    close(probe);
    // A refused connect means the socket file exists but has no listener. Any other error proves
    // nothing about the owner, so the file stays.
    if (r != 0 && err == ECONNREFUSED && unlink(host_path) == 0)
        printf("removed stale socket file %s\n", host_path);
}

// The peer runs as this process's user; another one is said and refused.
bool peer_is_own_user(const Unix_Socket_Obj* e, int fd)
{
    struct ucred cred;
    socklen_t len = sizeof cred;
    // The kernel records these credentials when the client connects; the client does not send them
    // itself, so it cannot choose the values.
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) {
        printf("%s: the client's credentials cannot be read (%s): closed\n", e->path, strerror(errno));
        return false;
    }
    if (cred.uid == geteuid()) return true;
    printf("%s: client of user %u (pid %d) closed: only the unit's own user may connect\n", e->path,
           static_cast<unsigned>(cred.uid), static_cast<int>(cred.pid));
    return false;
}

// Waits without limit for the next peer. 0 with the peer set, -1 when the
// endpoint must end (accept error, or running cleared).
int accept_peer(Unix_Socket_Obj* e)
{
    for (;;) {
        if (e->running.load() == 0) return -1;
        int r = wait_ready(e, e->own_fd, false, -1);
        if (r < 0) {
            printf("select call failure!msg:%s\n", strerror(errno));
            return -1;
        }
        if (r == 0) {
            drain_wake(e);
            continue;
        }
        // accept4 overwrites len with the size of the address it stored, so it is set again on
        // each pass.
        socklen_t len = sizeof e->peer_addr;
        int fd = accept4(e->own_fd, reinterpret_cast<struct sockaddr*>(&e->peer_addr), &len, SOCK_CLOEXEC);
        if (fd < 0) {
            // These errors concern one attempt or one client that has already given up, not the
            // listening socket, so the wait goes on.
            if (errno == EINTR || errno == EAGAIN || errno == ECONNABORTED) continue;
            printf("accept one client failure!msg:%s\n", strerror(errno));
            return -1;
        }
        if (e->owner_only != 0 && !peer_is_own_user(e, fd)) {
            close(fd);
            continue;
        }
        {
            // The descriptor and the connection number change together under the lock, so the
            // sender cannot pair a new descriptor with an old number.
            Mutex_Guard g(&e->lock);
            e->peer_fd = fd;
            e->connection++;
        }
        printf("accept one client ok!\n");
        sem_post(&e->ring.sem);  // messages queued meanwhile leave now
        return 0;
    }
}

// Listens on the path and takes the first peer. 0, or -1 to end.
int server_start(Unix_Socket_Obj* e)
{
    int fd = open_stream_socket();
    if (fd < 0) return -1;
    remove_stale_socket(e->local_addr.sun_path, e->local_addr);
    if (bind(fd, reinterpret_cast<struct sockaddr*>(&e->local_addr), sizeof e->local_addr) < 0) {
        printf("bind call failure!msg:%s\n", strerror(errno));
        close(fd);
        return -1;
    }
    // Tells deinit_unix_socket that the socket file is this endpoint's to remove. It is set right
    // after bind, so the file also goes when a later step here fails.
    e->bound = 1;
    // Before listen: nobody can connect while the file still has its wider mode.
    if (e->owner_only != 0 && chmod(e->local_addr.sun_path, 0600) != 0) {
        printf("chmod of %s failure!msg:%s\n", e->path, strerror(errno));
        close(fd);
        return -1;
    }
    printf("uart server listenning...!\n");
    if (listen(fd, 1) < 0) {
        printf("listen call failure!msg:%s\n", strerror(errno));
        close(fd);
        return -1;
    }
    {
        // From here on the descriptor belongs to the endpoint and is closed when the receive
        // thread ends; the failures above had to close it themselves.
        Mutex_Guard g(&e->lock);
        e->own_fd = fd;
    }
    if (accept_peer(e) < 0) return -1;
    printf("server interactive task working!\n");
    return 0;
}

// Connects, retrying every second until the first connection. 0, or -1 when
// set-up fails or the endpoint is stopped.
int client_start(Unix_Socket_Obj* e)
{
    for (;;) {
        if (e->running.load() == 0) return -1;
        int fd = connect_once(e);
        if (fd >= 0) {
            Mutex_Guard g(&e->lock);
            e->own_fd = fd;
            e->connection++;
            break;
        }
        // A stop during the pause ends it early through the wake pipe. The pipe is drained
        // afterwards, or every later pause would return at once, and the loop then checks running.
        pause_ms(e, kRetryMs);
        drain_wake(e);
    }
    printf("client Interactive task working!\n");
    return 0;
}

// The server closed: one more connect, on a fresh socket (a stream socket
// cannot connect twice). 0, or -1 to end.
int client_reconnect(Unix_Socket_Obj* e)
{
    {
        // The number rises both here and after the new connect, say from 1 to 2 to 3. The fresh
        // socket can get the same descriptor value as the closed one, so only the number shows the
        // sender that its copy is outdated.
        Mutex_Guard g(&e->lock);
        close(e->own_fd);
        e->own_fd = -1;
        e->connection++;
    }
    // There is a single try here, unlike the first connect: on failure the receive loop ends and
    // the endpoint stops.
    int fd = connect_once(e);
    if (fd < 0) return -1;
    {
        Mutex_Guard g(&e->lock);
        e->own_fd = fd;
        e->connection++;
    }
    // Lets the sender leave its idle wait and take up messages queued while there was no
    // connection.
    sem_post(&e->ring.sem);
    return 0;
}

// Sends queued messages in order. It looks at the oldest slot without freeing it and frees it only
// once the message is sent or has failed, so a message that could not be started outlives a change
// of connection. The semaphore may be raised more often than there are messages; an extra raise
// costs one empty pass.
void* unix_socket_sender_pthread(void* arg)
{
    Unix_Socket_Obj* e = static_cast<Unix_Socket_Obj*>(arg);
    printf(is_server(e) ? "server sub sender task working!\n" : "client sub sender task working!\n");
    while (e->running.load() != 0) {
        Interactive_Slot* slot = pop_Interactive_Buffer(&e->ring, 0);
        while (slot != nullptr && e->running.load() != 0) {
            int fd;
            uint32_t connection;
            {
                // Takes descriptor and number as a pair and then waits without the lock, so the
                // receive thread can go on reading or close the connection meanwhile.
                Mutex_Guard g(&e->lock);
                fd = is_server(e) ? e->peer_fd : e->own_fd;
                connection = e->connection;
            }
            if (fd < 0) break;  // not connected: the message waits
            int r = wait_ready(e, fd, true, kPollMs);
            if (r < 0) {
                int err = errno;
                bool replaced;
                {
                    Mutex_Guard g(&e->lock);
                    replaced = connection != e->connection;
                }
                // The receive thread closed the connection meanwhile: not
                // an error of the endpoint, the message waits for the next.
                if (err == EBADF && replaced) break;
                printf("select call failure!msg:%s\n", strerror(err));
                e->running.store(0);
                wake(e);
                return nullptr;
            }
            // On a time-out or a wake the message stays at the head of the ring and is tried again
            // after the semaphore wait below.
            if (r == 0) break;
            ssize_t sent = 0;
            int err = 0;
            {
                // Held for the whole message, so the receive thread cannot close the descriptor
                // halfway and let the rest go to another connection.
                Mutex_Guard g(&e->lock);
                if (connection != e->connection) break;  // replaced meanwhile: try again
                while (sent < slot->length) {
                    // A stream socket may take only part: if 100 of 300 bytes went out, the next
                    // call sends 200 from offset 100. MSG_NOSIGNAL turns a vanished peer into
                    // EPIPE instead of a SIGPIPE, which by default would end the process.
                    ssize_t n = send(fd, slot->data + sent, static_cast<size_t>(slot->length - sent), MSG_NOSIGNAL);
                    if (n < 0 && errno == EINTR) continue;
                    if (n <= 0) {
                        err = n < 0 ? errno : EPIPE;
                        break;
                    }
                    sent += n;
                }
                if (err == EPIPE || err == ECONNRESET) {
                    // The peer is gone: the receive thread sees the close and
                    // does what a close asks for.
                    shutdown(fd, SHUT_RDWR);
                }
            }
            if (err != 0) {
                printf("send failure!msg:%s\n", strerror(err));
                // Part of the message may already have gone out, so it is not repeated on the next
                // connection.
                slot = pop_Interactive_Buffer(&e->ring, 1);  // dropped
                if (err == EPIPE || err == ECONNRESET) break;
                // Any other send error ends the whole endpoint; the wake gets the receive thread
                // out of its select so that it notices.
                e->running.store(0);
                wake(e);
                return nullptr;
            }
            slot = pop_Interactive_Buffer(&e->ring, 1);
        }
        if (e->running.load() == 0) break;
        if (sem_wait_ex(&e->ring.sem, kRingWaitMs) < 0) {
            printf("sem_wait_ex call failure!msg:%s\n", strerror(errno));
            e->running.store(0);
            wake(e);
            break;
        }
    }
    return nullptr;
}

// Runs the endpoint from set-up to closing. It makes the first connection, starts the sender only
// then, and reads until a stop or an error. It alone replaces or closes connections while it runs;
// the sender merely shuts one down and leaves the close to this thread.
void* unix_socket_pthread(void* arg)
{
    Unix_Socket_Obj* e = static_cast<Unix_Socket_Obj*>(arg);
    const bool server = is_server(e);
    printf(server ? "start uart unix socket server thread....\n" : "start uart unix socket client thread....\n");

    bool ok = server ? server_start(e) == 0 : client_start(e) == 0;
    if (ok) {
        if (pthread_create(&e->snd_thread, nullptr, unix_socket_sender_pthread, e) != 0) {
            printf("Create interactive_sender_task_thread Failure,%s\n", strerror(errno));
            ok = false;
        } else {
            e->snd_started = 1;
        }
    }
    while (ok && e->running.load() != 0) {
        int fd;
        uint32_t connection;
        {
            Mutex_Guard g(&e->lock);
            fd = server ? e->peer_fd : e->own_fd;
            connection = e->connection;
        }
        // The server serves one peer at a time and goes back to accepting only after the current
        // one has left.
        if (server && fd < 0) {
            if (accept_peer(e) < 0) break;
            continue;
        }
        int r = wait_ready(e, fd, false, kPollMs);
        if (r < 0) {
            printf("select call failure!msg:%s\n", strerror(errno));
            break;
        }
        if (r == 0) {
            drain_wake(e);
            continue;
        }
        ssize_t n;
        int err;
        {
            Mutex_Guard g(&e->lock);
            // The connection may have changed since the pair was read. MSG_DONTWAIT keeps the lock
            // short: if the data is gone after all, recv returns EAGAIN instead of holding up the
            // sender.
            if (connection != e->connection) continue;
            n = recv(fd, e->rcv_buf, sizeof e->rcv_buf, MSG_DONTWAIT);
            err = errno;
        }
        if (n > 0) {
            e->rcv_length = static_cast<int32_t>(n);
            // Called without the lock, on this thread. The buffer is reused by the next recv, so
            // the callback must copy what it wants to keep. It may queue an answer, but must not
            // call deinit_unix_socket, which waits for this very thread.
            if (e->callback != nullptr) e->callback(e->rcv_buf, static_cast<int>(n));
            continue;
        }
        if (n < 0 && err == ECONNRESET) n = 0;  // a peer gone without a clean close
        if (n == 0) {
            if (server) {
                printf("client is active disconnected!\n");
                // Closing and renumbering in one locked step makes a sender that still holds the
                // old descriptor drop it before its next send.
                Mutex_Guard g(&e->lock);
                close(e->peer_fd);
                e->peer_fd = -1;
                e->connection++;
                continue;
            }
            printf("server is active disconnected!\n");
            if (client_reconnect(e) < 0) break;
            continue;
        }
        if (err == EINTR || err == EAGAIN) continue;
        printf("recv failure!msg:%s\n", strerror(err));
        break;
    }

    // The order matters: running is cleared first, then the semaphore raised so that an idle
    // sender sees it without waiting out its 5 seconds. Only after the join are the descriptors
    // closed, as the sender may be using them until then.
    e->running.store(0);
    sem_post(&e->ring.sem);
    if (e->snd_started != 0) {
        pthread_join(e->snd_thread, nullptr);
        e->snd_started = 0;
    }
    Mutex_Guard g(&e->lock);
    if (e->peer_fd >= 0) close(e->peer_fd);
    if (e->own_fd >= 0) close(e->own_fd);
    // Marked as closed so that deinit_unix_socket does not close them again, when the numbers
    // might already belong to other files.
    e->peer_fd = -1;
    e->own_fd = -1;
    e->connection++;
    return nullptr;
}

}  // namespace

// Equal read and write positions mean either an empty or a full ring; the full flag tells them
// apart, so every slot can be used.
int Init_Interactive_Buffer(Interactive_Buffer* ring)
{
    ring->write = 0;
    ring->read = 0;
    ring->full = 0;
    memset(ring->slots, 0, sizeof ring->slots);
    int r = pthread_mutex_init(&ring->lock, nullptr);
    if (r != 0) {
        printf("pthread_mutex_init call failure!msg:%s\n", strerror(r));
        return -1;
    }
    if (sem_init(&ring->sem, 0, 0) != 0) {
        printf("sem_init call failure!msg:%s\n", strerror(errno));
        pthread_mutex_destroy(&ring->lock);
        return -1;
    }
    return 0;
}

void DeInit_Interactive_Buffer(Interactive_Buffer* ring)
{
    sem_destroy(&ring->sem);
    pthread_mutex_destroy(&ring->lock);
}

// The length is not checked here; unix_socket_send_data does that before the copy. A full ring
// refuses the new message and keeps the older ones.
Interactive_Slot* push_Interactive_Buffer(Interactive_Buffer* ring, const void* bytes, int length)
{
    Interactive_Slot* slot;
    {
        Mutex_Guard g(&ring->lock);
        if (ring->full != 0) return nullptr;
        slot = &ring->slots[ring->write];
        memcpy(slot->data, bytes, static_cast<size_t>(length));
        slot->length = length;
        ring->write = (ring->write + 1) % UNIX_SOCKET_RING_SLOTS;
        if (ring->write == ring->read) ring->full = 1;
    }
    // Raised after the lock is released, so the woken sender does not run straight into it.
    sem_post(&ring->sem);
    return slot;
}

// With release 0 it returns the oldest slot and leaves it in place; otherwise it frees that slot
// and returns the one after it, or nullptr. The pointer stays valid without the lock because a
// push does not write to a slot that is still occupied. This relies on a single consumer.
Interactive_Slot* pop_Interactive_Buffer(Interactive_Buffer* ring, int release)
{
    Mutex_Guard g(&ring->lock);
    const bool empty = ring->read == ring->write && ring->full == 0;
    if (empty) return nullptr;
    if (release == 0) return &ring->slots[ring->read];
    ring->read = (ring->read + 1) % UNIX_SOCKET_RING_SLOTS;
    ring->full = 0;
    // The full flag was just cleared, so equal positions can only mean empty here.
    if (ring->read == ring->write) return nullptr;
    return &ring->slots[ring->read];
}

int init_unix_socket(Unix_Socket_Obj* endpoint, int32_t role, const char* path, Unix_Socket_Callback callback)
{
    Unix_Socket_Obj* e = endpoint;
    e->role = role;
    // Only the pointer is kept and it is printed in later messages, so the string must outlive the
    // endpoint.
    e->path = path;
    e->callback = callback;
    e->own_fd = -1;
    e->peer_fd = -1;
    e->running.store(0);
    e->rcv_length = 0;
    e->rcv_started = 0;
    e->snd_started = 0;
    e->bound = 0;
    e->connection = 0;
    // Reset here, so a caller who wants the owner check must set it after this call and before
    // create_unix_socket_create.
    e->owner_only = 0;
    e->wake_fd[0] = e->wake_fd[1] = -1;
    memset(&e->local_addr, 0, sizeof e->local_addr);
    memset(&e->peer_addr, 0, sizeof e->peer_addr);
    e->local_addr.sun_family = AF_UNIX;
    std::string host = plat_path(path != nullptr ? path : "");
    // The comparison leaves room for the final NUL: with Linux's 108-byte sun_path, 107 characters
    // fit and 108 are refused.
    if (path == nullptr || host.empty() || host.size() >= sizeof e->local_addr.sun_path) {
        printf("unix socket path %s is empty or too long\n", path != nullptr ? path : "(null)");
        return -1;
    }
    memcpy(e->local_addr.sun_path, host.c_str(), host.size() + 1);
    int r = pthread_mutex_init(&e->lock, nullptr);
    if (r != 0) {
        printf("pthread_mutex_init call failure!msg:%s\n", strerror(r));
        return -1;
    }
    // Both ends must be non-blocking: drain_wake reads until nothing is left, and wake must not
    // stall on a full pipe.
    if (pipe2(e->wake_fd, O_CLOEXEC | O_NONBLOCK) != 0) {
        printf("pipe call failure!msg:%s\n", strerror(errno));
        e->wake_fd[0] = e->wake_fd[1] = -1;
        pthread_mutex_destroy(&e->lock);
        return -1;
    }
    // Each failure undoes the steps before it, so after -1 there is nothing to release and
    // deinit_unix_socket must not be called.
    if (Init_Interactive_Buffer(&e->ring) != 0) {
        close(e->wake_fd[0]);
        close(e->wake_fd[1]);
        e->wake_fd[0] = e->wake_fd[1] = -1;
        pthread_mutex_destroy(&e->lock);
        return -1;
    }
    return 0;
}

int create_unix_socket_create(Unix_Socket_Obj* endpoint)
{
    // Set before the thread exists, or the thread could read 0 and end at once. On failure the
    // result is the pthread error number, not -1.
    endpoint->running.store(1);
    int r = pthread_create(&endpoint->rcv_thread, nullptr, unix_socket_pthread, endpoint);
    if (r != 0) {
        endpoint->running.store(0);
        return r;
    }
    endpoint->rcv_started = 1;
    return 0;
}

// Only queues the message, so a slot in return does not mean it was sent. nullptr means refused or
// ring full. The slot is reused once the sender frees it, so do not hold on to it.
Interactive_Slot* unix_socket_send_data(Unix_Socket_Obj* endpoint, const void* bytes, int length)
{
    if (bytes == nullptr || length <= 0 || length > UNIX_SOCKET_MSG_SIZE) {
        printf("unix socket message of %d bytes refused\n", length);
        return nullptr;
    }
    return push_Interactive_Buffer(&endpoint->ring, bytes, length);
}

// Needs a successful init_unix_socket, whether or not the thread was started. The pipe, the ring
// and the lock go only after the join, because both threads use them until they end and the
// receive thread joins the sender.
int deinit_unix_socket(Unix_Socket_Obj* endpoint)
{
    Unix_Socket_Obj* e = endpoint;
    e->running.store(0);
    wake(e);
    sem_post(&e->ring.sem);
    if (e->rcv_started != 0) {
        pthread_join(e->rcv_thread, nullptr);
        e->rcv_started = 0;
    }
    if (e->own_fd >= 0) close(e->own_fd);
    if (e->peer_fd >= 0) close(e->peer_fd);
    e->own_fd = e->peer_fd = -1;
    // A client has not bound the path, so it leaves the server's socket file in place.
    if (e->bound != 0) {
        unlink(e->local_addr.sun_path);
        e->bound = 0;
    }
    if (e->wake_fd[0] >= 0) close(e->wake_fd[0]);
    if (e->wake_fd[1] >= 0) close(e->wake_fd[1]);
    e->wake_fd[0] = e->wake_fd[1] = -1;
    DeInit_Interactive_Buffer(&e->ring);
    pthread_mutex_destroy(&e->lock);
    return 0;
}
