// Generic serial-port task: one thread owns a port, sends queued frames and hands read blocks on.
#include "base/util/serial_task.h"

#include "base/util/util_wait.h"

#include "platform/plat_sched.h"
#include "platform/plat_time.h"
#include "platform/plat_trace.h"
#include "platform/unit_root.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <termios.h>
#include <unistd.h>

namespace {

void say(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void say(const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    vprintf(fmt, ap);
    va_end(ap);
    fflush(stdout);
}

speed_t speed_of(int baud)
{
    switch (baud) {
    case 2400: return B2400;
    case 4800: return B4800;
    case 19200: return B19200;
    case 38400: return B38400;
    case 57600: return B57600;
    case 115200: return B115200;
    default: return B9600;
    }
}

int host_ms(int32_t unit_ms)
{
    int64_t us = plat_host_us(static_cast<int64_t>(unit_ms) * 1000);
    int ms = static_cast<int>((us + 999) / 1000);
    return ms < 1 ? 1 : ms;
}

// Waits until the port is readable (and writable when want_write) or a frame
// is queued. The poll result, with the port's revents in *events and
// *queued set when the wake descriptor fired (it is cleared here). With
// nothing to write, a queued frame or the stop raises the wake descriptor,
// so an idle line waits for one of them without a time limit; unit_ms bounds
// the wait only while a frame is going out or when there is no wake
// descriptor.
int wait_port(Serial_Task_Info* info, int fd, bool want_write, int32_t unit_ms, short* events, bool* queued)
{
    struct pollfd p[2] = {{fd, static_cast<short>(POLLIN | (want_write ? POLLOUT : 0)), 0},
                          {info->wake_fd, POLLIN, 0}};
    const nfds_t n = info->wake_fd >= 0 ? 2 : 1;
    const int wait_ms = (n == 2 && !want_write) ? -1 : host_ms(unit_ms);
    for (;;) {
        int r = poll(p, n, wait_ms);
        if (r < 0 && errno == EINTR) continue;
        *events = r > 0 ? p[0].revents : 0;
        *queued = false;
        if (r > 0 && n == 2 && (p[1].revents & POLLIN)) {
            uint64_t count;
            // The counter only wakes the poll; the semaphore keeps the count.
            if (read(info->wake_fd, &count, sizeof count) < 0 && errno != EAGAIN) return -1;
            *queued = true;
        }
        return r;
    }
}

// Between cycles: a frame queued meanwhile starts the next cycle at once;
// otherwise wait for a queued frame or a byte on the port, at most
// sem_wait_ms. 0, or -1 on a semaphore or poll error.
int wait_between_cycles(Serial_Task_Info* info, int fd)
{
    for (int pass = 0; pass < 2; pass++) {
        if (sem_trywait(&info->sem) == 0) return 0;
        if (errno != EAGAIN && errno != EINTR) {
            say("sem_wait_ex call failure!msg:%s\n", strerror(errno));
            return -1;
        }
        if (pass == 1) return 0;
        short ev = 0;
        bool queued = false;
        int r = wait_port(info, fd, false, info->timing.sem_wait_ms, &ev, &queued);
        if (r < 0) {
            say("select call failure,msg:%s!\n", strerror(errno));
            return -1;
        }
        if (!queued) return 0;  // the port is readable, or the time ran out
    }
    return 0;
}

// Raises the semaphore and the wake descriptor for one queued frame (or the stop).
void wake(Serial_Task_Info* info)
{
    sem_post(&info->sem);
    if (info->wake_fd >= 0) {
        const uint64_t one = 1;
        ssize_t n = write(info->wake_fd, &one, sizeof one);
        (void)n;  // a full counter still wakes the poll
    }
}

void close_wake(Serial_Task_Info* info)
{
    if (info->wake_fd >= 0) close(info->wake_fd);
    info->wake_fd = -1;
}

void trace_write(const uint8_t* bytes, int length)
{
    printf("sdev send len = %d: ", length);
    for (int i = 0; i < length; i++) printf(" %d ", bytes[i]);
    printf("\n");
    fflush(stdout);
}

// One open port: cycles of (take one frame, read and write until it is out),
// then the wait between cycles. The port is watched all the time: bytes are
// read as they come, and a frame queued meanwhile ends the wait.
// 0 when running was cleared, -1 on a port error.
int run_port(Serial_Task_Info* info, int fd)
{
    while (info->running.load()) {
        int len = 0;
        bool pending = pop_serial_data(info, info->send_buf, &len) != 0;
        info->send_len = pending ? len : 0;
        int sent = 0;
        while (info->running.load()) {
            short ev = 0;
            bool queued = false;
            int r = wait_port(info, fd, pending, info->timing.select_ms, &ev, &queued);
            if (r < 0) {
                say("select call failure,msg:%s!\n", strerror(errno));
                return -1;
            }
            if (ev & (POLLIN | POLLHUP | POLLERR)) {
                ssize_t n = read(fd, info->rcv_buf, SERIAL_FRAME_MAX);
                if (n < 0 && errno == EINTR) {
                    say("data not to recv...!\n");
                } else if (n < 0 && errno != EAGAIN) {
                    say("read call failure!msg:%s\n", strerror(errno));
                    return -1;
                } else if (n == 0) {
                    // A tty in raw mode never reads 0 bytes unless the line is gone.
                    say("read call failure!msg:%s\n", "end of device");
                    return -1;
                } else if (n > 0) {
                    plat_trace("serial-in", "%s %zd bytes", info->device, n);
                    info->rcv_buf[n] = 0;
                    info->callback(info->rcv_buf, static_cast<int>(n));
                }
            }
            if (!pending) break;
            if (ev & POLLOUT) {
                if (info->timing.trace_writes) trace_write(info->send_buf + sent, info->send_len - sent);
                ssize_t n = write(fd, info->send_buf + sent, static_cast<size_t>(info->send_len - sent));
                if (n < 0 && errno == EINTR) {
                    say("data not to send...!\n");
                } else if (n < 0 && errno != EAGAIN) {
                    say("write call failure!msg:%s\n", strerror(errno));
                    return -1;
                } else if (n > 0) {
                    sent += static_cast<int>(n);
                    if (tcdrain(fd) != 0) {
                        say("tcdrain call failure!msg:%s\n", strerror(errno));
                        return -1;
                    }
                    if (sent >= info->send_len) {
                        plat_trace("serial-out", "%s %d bytes", info->device, sent);
                        break;
                    }
                }
            }
        }
        info->send_len = 0;
        if (!info->running.load()) break;
        if (wait_between_cycles(info, fd) != 0) return -1;
    }
    return 0;
}

void* serial_task_thread(void* arg)
{
    auto* info = static_cast<Serial_Task_Info*>(arg);
    plat_sched_event_thread();
    say("Start Serial %s Task!\n", info->device);
    while (info->running.load()) {
        // Non-blocking, so that a slow line never stops the reading: a
        // partial write simply goes on in the next pass.
        int fd = plat_open(info->device, O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (fd < 0) {
            say("Open Serial Device Failure!\n");
            if (!info->running.load()) break;
            plat_sleep_ms(1000);
            say("serial task err exit...\n");
            continue;
        }
        say("Open Serial Device Success!\n");
        if (set_serial_opt(fd, info->baud, info->data_bits, info->parity, info->stop_bits) != 0) {
            say("Set Serial Param Failure!\n");
            close(fd);
            plat_sleep_ms(1000);
            say("serial task err exit...\n");
            continue;
        }
        say("Set Serial Param Success!\n");
        info->fd.store(fd);
        int r = run_port(info, fd);
        info->fd.store(-1);
        close(fd);
        if (r != 0) {
            plat_sleep_ms(1000);
            say("serial task err exit...\n");
        }
    }
    say("Stop Serial %s Task!\n", info->device);
    return nullptr;
}

}  // namespace

int start_serial_task(Serial_Task_Info* info, const char* device, int baud, int data_bits, char parity,
                      int stop_bits, Serial_Rcv_Callback callback, const Serial_Task_Timing& timing)
{
    if (info == nullptr || device == nullptr || device[0] == '\0' || callback == nullptr || baud <= 0 ||
        strlen(device) >= SERIAL_DEVICE_MAX) {
        say("Param Error!\n");
        return -1;
    }
    if (info->running.load()) {
        say("Param Error!\n");  // one thread per record
        return -1;
    }
    snprintf(info->device, sizeof info->device, "%s", device);
    info->baud = baud;
    info->data_bits = data_bits;
    info->parity = parity;
    info->stop_bits = stop_bits;
    info->callback = callback;
    info->timing = timing;
    info->fd.store(-1);
    info->send_len = 0;
    if (sem_init(&info->sem, 0, 0) != 0) {
        say("sem_init call failure!msg:%s\n", strerror(errno));
        return -1;
    }
    // Without it the thread still works, only by the waits' time-outs.
    info->wake_fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (info->wake_fd < 0) say("eventfd call failure!msg:%s\n", strerror(errno));
    info->write_slot = 0;
    info->read_slot = 0;
    info->full = 0;
    int e = pthread_mutex_init(&info->ring_lock, nullptr);
    if (e != 0) {
        say("pthread_mutex_init call failure!msg:%s\n", strerror(e));
        close_wake(info);
        sem_destroy(&info->sem);
        return -1;
    }
    info->running.store(1);
    e = pthread_create(&info->thread, nullptr, serial_task_thread, info);
    if (e != 0) {
        say("Create serial_task_thread Failure,%s\n", strerror(e));
        info->running.store(0);
        pthread_mutex_destroy(&info->ring_lock);
        close_wake(info);
        sem_destroy(&info->sem);
        return -1;
    }
    return 0;
}

int stop_serial_task(Serial_Task_Info* info)
{
    if (info == nullptr || !info->running.exchange(0)) return 0;
    wake(info);
    pthread_join(info->thread, nullptr);
    pthread_mutex_destroy(&info->ring_lock);
    close_wake(info);
    sem_destroy(&info->sem);
    return 0;
}

Serial_Slot* push_serial_data(Serial_Task_Info* info, const uint8_t* bytes, int length)
{
    if (info == nullptr || bytes == nullptr || length <= 0 || length > SERIAL_FRAME_MAX ||
        !info->running.load())
        return nullptr;
    Serial_Slot* slot = nullptr;
    pthread_mutex_lock(&info->ring_lock);
    if (!info->full) {
        slot = &info->slots[info->write_slot];
        slot->length = length;
        memcpy(slot->data, bytes, static_cast<size_t>(length));
        info->write_slot = (info->write_slot + 1) % SERIAL_RING_SLOTS;
        if (info->write_slot == info->read_slot) info->full = 1;
    }
    pthread_mutex_unlock(&info->ring_lock);
    if (slot != nullptr) wake(info);
    return slot;
}

int pop_serial_data(Serial_Task_Info* info, uint8_t* buffer, int* length)
{
    pthread_mutex_lock(&info->ring_lock);
    if (!info->full && info->read_slot == info->write_slot) {
        pthread_mutex_unlock(&info->ring_lock);
        return 0;
    }
    const Serial_Slot& slot = info->slots[info->read_slot];
    memcpy(buffer, slot.data, static_cast<size_t>(slot.length));
    *length = slot.length;
    info->read_slot = (info->read_slot + 1) % SERIAL_RING_SLOTS;
    info->full = 0;
    int r = info->read_slot == info->write_slot ? 1 : 2;
    pthread_mutex_unlock(&info->ring_lock);
    return r;
}

int write_serial_data_direct(Serial_Task_Info* info, const uint8_t* bytes, int length)
{
    if (info == nullptr || bytes == nullptr || length <= 0) return -1;
    int fd = info->fd.load();
    if (fd < 0) return -1;
    if (info->timing.trace_writes) trace_write(bytes, length);
    int sent = 0;
    int64_t give_up = plat_mono_ms() + 1000;
    while (sent < length) {
        ssize_t n = write(fd, bytes + sent, static_cast<size_t>(length - sent));
        if (n > 0) {
            sent += static_cast<int>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) {
            say("data not to send...!\n");
            continue;
        }
        if (n < 0 && errno == EAGAIN && plat_mono_ms() < give_up) {
            struct pollfd p = {fd, POLLOUT, 0};
            poll(&p, 1, host_ms(info->timing.select_ms));
            continue;
        }
        say("write call failure!msg:%s\n", strerror(n < 0 ? errno : EIO));
        return -1;
    }
    if (tcdrain(fd) != 0) {
        say("tcdrain call failure!msg:%s\n", strerror(errno));
        return -1;
    }
    return 0;
}

int set_serial_opt(int fd, int baud, int data_bits, char parity, int stop_bits)
{
    struct termios t;
    if (tcgetattr(fd, &t) != 0) {
        say("tcgetattr call error,msg:%s!\n", strerror(errno));
        return -1;
    }
    tcflush(fd, TCIOFLUSH);
    cfsetispeed(&t, speed_of(baud));
    cfsetospeed(&t, speed_of(baud));
    if (tcsetattr(fd, TCSANOW, &t) != 0) {
        say("tcsetattr call error,msg:%s!\n", strerror(errno));
        return -1;
    }
    if (tcgetattr(fd, &t) != 0) {
        say("tcgetattr call error,msg:%s!\n", strerror(errno));
        return -1;
    }
    t.c_cflag &= ~static_cast<tcflag_t>(CSIZE);
    if (data_bits == 7) t.c_cflag |= CS7;
    else if (data_bits == 8) t.c_cflag |= CS8;
    else {
        say("unsupported data bits %d\n", data_bits);
        return -1;
    }
    switch (parity) {
    case 'N': case 'n':
    case 'S': case 's':
        t.c_cflag &= ~static_cast<tcflag_t>(PARENB | PARODD);
        break;
    case 'E': case 'e':
        t.c_cflag |= PARENB;
        t.c_cflag &= ~static_cast<tcflag_t>(PARODD);
        break;
    case 'O': case 'o':
        t.c_cflag |= PARENB | PARODD;
        break;
    default:
        say("unsupported parity %c\n", parity);
        return -1;
    }
    bool space = parity == 'S' || parity == 's';
    if (stop_bits == 2 && !space) t.c_cflag |= CSTOPB;
    else t.c_cflag &= ~static_cast<tcflag_t>(CSTOPB);
    t.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | INPCK | ISTRIP | INLCR | IGNCR | ICRNL |
                                        IXON | IXOFF | IXANY);
    t.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    t.c_cflag |= CLOCAL | CREAD;
    t.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ECHOE | ECHONL | ISIG | IEXTEN);
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 10;
    tcflush(fd, TCIFLUSH);
    if (tcsetattr(fd, TCSANOW, &t) != 0) {
        say("tcsetattr call error,msg:%s!\n", strerror(errno));
        return -1;
    }
    tcflush(fd, TCIFLUSH);
    return 0;
}
