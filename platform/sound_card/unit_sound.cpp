// The simulated board's sound card: an ALSA I/O plugin (PCM) and a control
// plugin, loaded by alsa-lib from <root>/sim/asound.conf (pcm_type and
// ctl_type "unit"). The card behaves as a DMA card does: once started, the
// hardware pointer moves frame by frame in unit time over a ring buffer of the
// negotiated size. Playback sends what the pointer read from the ring (stale
// data where it ran past what was written) to the simulator, which records
// it; capture fills the ring with the simulator's microphone samples. The
// simulator (the sound part of unit_sim, socket <root>/dev/sound) also holds
// the mixer levels, may refuse parameters and injects overruns and suspends.
#include "platform/sound_card/sound_wire.h"
#include "platform/trace_line.h"

#include <alsa/asoundlib.h>
#include <alsa/control_external.h>
#include <alsa/pcm_external.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <thread>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/timerfd.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

using namespace sound_wire;

namespace {

// Unit time in µs: the host's monotonic clock run UNIT_TIME_SCALE times
// faster, as the unit's time layer does.
int time_scale()
{
    static const int scale = [] {
        const char* e = getenv("UNIT_TIME_SCALE");
        long v = e != nullptr ? strtol(e, nullptr, 10) : 1;
        return v >= 1 && v <= 1000 ? static_cast<int>(v) : 1;
    }();
    return scale;
}

int64_t unit_us()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000) * time_scale();
}

// The card's marks for the benchmarks, beside the unit's own
// (platform/plat_trace.h): with UNIT_TRACE set, one line "[trace] <µs>
// <stage> <text>" on standard output, on the host's monotonic clock (the
// unit's at its real pace). card-wait: how long a call waited for the
// simulator's answer, which on the board is a driver's at once; card-start:
// the card's pointer starts moving (the DMA starts).
bool trace_on()
{
    static const bool on = plat_trace_wanted();
    return on;
}

int64_t host_us()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

void card_trace(const char* stage, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void card_trace(const char* stage, const char* fmt, ...)
{
    if (!trace_on()) return;
    va_list ap;
    va_start(ap, fmt);
    plat_trace_line(static_cast<long long>(host_us()), stage, fmt, ap);
    va_end(ap);
}

// Times a wait for the simulator's answer (only when marks are wanted).
class Sim_Wait {
public:
    Sim_Wait(const char* what, uint8_t card) : what_(what), card_(card), began_(trace_on() ? host_us() : 0) {}
    ~Sim_Wait()
    {
        if (trace_on())
            card_trace("card-wait", "%s card %d %lld us", what_, card_, static_cast<long long>(host_us() - began_));
    }
    Sim_Wait(const Sim_Wait&) = delete;
    Sim_Wait& operator=(const Sim_Wait&) = delete;

private:
    const char* what_;
    uint8_t card_;
    int64_t began_;
};

int connect_sim(uint8_t card, Kind kind)
{
    const char* root = getenv("UNIT_ROOT");
    std::string path = std::string(root != nullptr ? root : ".") + kSocket;
    struct sockaddr_un sa;
    memset(&sa, 0, sizeof sa);
    sa.sun_family = AF_UNIX;
    if (path.size() >= sizeof sa.sun_path) return -1;
    memcpy(sa.sun_path, path.c_str(), path.size());
    int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (connect(fd, reinterpret_cast<struct sockaddr*>(&sa), sizeof sa) != 0) {
        close(fd);
        return -1;
    }
    const char hello[3] = {static_cast<char>(kHello), static_cast<char>(card), static_cast<char>(kind)};
    if (send(fd, hello, sizeof hello, MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof hello)) {
        close(fd);
        return -1;
    }
    return fd;
}

bool send_msg(int fd, const std::string& m)
{
    return send(fd, m.data(), m.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(m.size());
}

// The card number from the CARD argument ("0", "1", "default").
int parse_card(snd_config_t* conf, bool allow_default)
{
    snd_config_iterator_t i, next;
    snd_config_for_each(i, next, conf)
    {
        snd_config_t* n = snd_config_iterator_entry(i);
        const char* id;
        if (snd_config_get_id(n, &id) < 0 || strcmp(id, "card") != 0) continue;
        long v;
        const char* s;
        if (snd_config_get_integer(n, &v) == 0) return v == 0 || v == 1 ? static_cast<int>(v) : -1;
        if (snd_config_get_string(n, &s) == 0) {
            if (strcmp(s, "0") == 0) return 0;
            if (strcmp(s, "1") == 0) return 1;
            if (allow_default && strcmp(s, "default") == 0) return kCardDefault;
        }
        return -1;
    }
    return allow_default ? kCardDefault : 0;
}

// ---------------------------------------------------------------- PCM

struct Card_Pcm {
    snd_pcm_ioplug_t io;
    int sock = -1;
    int timer = -1;
    uint8_t card = 0;
    unsigned frame_bytes = 2;
    std::vector<uint8_t> ring;            // the card's buffer, buffer_size frames
    uint64_t hw = 0;                      // frames the pointer moved since prepare
    uint64_t appl = 0;                    // frames the application moved since prepare
    uint64_t filled = 0;                  // capture: frames taken from the microphone since prepare
    uint64_t boundary = 0;
    uint64_t start_threshold = 1, stop_threshold = 0, avail_min = 1;
    bool running = false;                 // the pointer moves
    bool draining = false;
    int64_t base_us = 0;                  // unit time of frame 0 (moved on a resume)
    uint64_t played_total = 0;            // over the stream's life
    bool xrun_pending = false;
    bool xrun = false;                    // the pointer stopped on an overrun or underrun
    // The card's DMA goes on while the application does not call: a thread
    // moves the pointer every few ms. The lock guards everything above.
    std::mutex lock;
    std::condition_variable wake;
    bool closing = false;
    std::thread dma;
    bool suspend_pending = false;
    bool suspended = false;
    int64_t suspended_at_us = 0;
    snd_pcm_state_t state_before_suspend = SND_PCM_STATE_RUNNING;
    // The simulator's messages are read into this (the pointer is asked for
    // several times a write; no buffer is made each time).
    std::vector<uint8_t> rx = std::vector<uint8_t>(65536);
};

bool playback(const Card_Pcm* c) { return c->io.stream == SND_PCM_STREAM_PLAYBACK; }

// Reads the simulator's messages: faults at any time, and (when want is not 0)
// until the reply of that type came, copied into reply. Under the card's lock.
bool pump(Card_Pcm* c, uint8_t want, std::vector<uint8_t>* reply)
{
    std::vector<uint8_t>& buf = c->rx;
    for (;;) {
        ssize_t n = recv(c->sock, buf.data(), buf.size(), want != 0 ? 0 : MSG_DONTWAIT);
        if (n <= 0) return want == 0 && n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
        if (buf[0] == kFault && n >= 2) {
            if (buf[1] == kFaultXrun) c->xrun_pending = true;
            if (buf[1] == kFaultSuspend) c->suspend_pending = true;
            continue;
        }
        if (want != 0 && buf[0] == want) {
            reply->assign(buf.begin() + 1, buf.begin() + n);
            return true;
        }
    }
}

void tell_stop(Card_Pcm* c, Stop_Reason why)
{
    std::string m(1, static_cast<char>(kStop));
    m.push_back(static_cast<char>(why));
    put_u64(m, c->hw);
    send_msg(c->sock, m);
}

uint64_t buffer_frames(const Card_Pcm* c) { return c->io.buffer_size; }

// Playback: the frames the pointer passes are sent as the DMA read them.
void play_frames(Card_Pcm* c, uint64_t upto)
{
    const uint64_t bs = buffer_frames(c);
    while (c->hw < upto) {
        uint64_t pos = c->hw % bs;
        uint64_t n = std::min<uint64_t>({upto - c->hw, bs - pos, 65536 / c->frame_bytes - 1});
        std::string m(1, static_cast<char>(kData));
        m.append(reinterpret_cast<const char*>(c->ring.data() + pos * c->frame_bytes), n * c->frame_bytes);
        send_msg(c->sock, m);
        c->hw += n;
        c->played_total += n;
    }
}

// Capture: the frames the pointer passed are filled from the microphone
// when they are read (or the stream stops), not at every pointer update, so
// that a unit polling the pointer costs no round trip to the simulator.
void capture_frames(Card_Pcm* c, uint64_t upto)
{
    const uint64_t bs = buffer_frames(c);
    upto = std::min(upto, c->hw);
    while (c->filled < upto) {
        uint64_t pos = c->filled % bs;
        uint32_t n = static_cast<uint32_t>(std::min<uint64_t>({upto - c->filled, bs - pos, 4096}));
        std::string m(1, static_cast<char>(kMic));
        put_u32(m, n);
        std::vector<uint8_t> reply;
        if (!send_msg(c->sock, m) || !pump(c, kMicReply, &reply)) reply.clear();
        uint8_t* out = c->ring.data() + pos * c->frame_bytes;
        for (uint32_t f = 0; f < n; f++) {
            uint8_t lo = 0, hi = 0;
            if (reply.size() >= 2 * (f + 1)) {
                lo = reply[2 * f];
                hi = reply[2 * f + 1];
            }
            for (unsigned ch = 0; ch < c->io.channels; ch++) {
                out[(f * c->io.channels + ch) * 2] = lo;
                out[(f * c->io.channels + ch) * 2 + 1] = hi;
            }
        }
        c->filled += n;
    }
}

// Moves the pointer to where unit time says it is; an overrun (capture) or
// an underrun past the stop threshold (playback) ends it there.
void advance(Card_Pcm* c, bool from_alsa = true)
{
    pump(c, 0, nullptr);
    if (!c->running || c->suspended) return;
    if (c->suspend_pending && from_alsa) {
        c->suspend_pending = false;
        c->suspended = true;
        c->suspended_at_us = unit_us();
        c->state_before_suspend = c->io.state;
        tell_stop(c, kStopSuspend);
        snd_pcm_ioplug_set_state(&c->io, SND_PCM_STATE_SUSPENDED);
        return;
    }
    uint64_t target = static_cast<uint64_t>((unit_us() - c->base_us) * static_cast<int64_t>(c->io.rate) / 1000000);
    const uint64_t bs = buffer_frames(c);
    bool xrun = false;
    if (playback(c)) {
        if (c->draining) target = std::min(target, c->appl);
        // Avail (hw + bs - appl) reaching the stop threshold is an underrun.
        if (c->stop_threshold < c->boundary && c->appl + c->stop_threshold >= bs &&
            target >= c->appl + c->stop_threshold - bs) {
            target = c->appl + c->stop_threshold - bs;
            xrun = true;
        }
        play_frames(c, std::max(target, c->hw));
    } else {
        if (c->stop_threshold < c->boundary && target >= c->appl + c->stop_threshold) {
            target = c->appl + c->stop_threshold;
            xrun = true;
        }
        const uint64_t to = std::max(target, c->hw);
        c->played_total += to - c->hw;
        c->hw = to;
        if (xrun || c->xrun_pending) capture_frames(c, c->hw);  // what the pointer passed, as the card took it
    }
    (void)bs;
    if (c->xrun_pending) {
        c->xrun_pending = false;
        xrun = true;
    }
    if (xrun) {
        c->running = false;
        c->xrun = true;
        tell_stop(c, kStopXrun);
    }
}

void dma_thread(Card_Pcm* c)
{
    std::unique_lock<std::mutex> l(c->lock);
    while (!c->closing) {
        if (c->running && c->io.rate != 0) advance(c, false);
        c->wake.wait_for(l, std::chrono::microseconds(20000 / time_scale() + 1000));
    }
}

snd_pcm_sframes_t pcm_pointer(snd_pcm_ioplug_t* io)
{
    auto* c = static_cast<Card_Pcm*>(io->private_data);
    std::lock_guard<std::mutex> l(c->lock);
    advance(c);
    if (c->xrun) return -EPIPE;
    if (c->boundary != 0) return static_cast<snd_pcm_sframes_t>(c->hw % c->boundary);
    return buffer_frames(c) != 0 ? static_cast<snd_pcm_sframes_t>(c->hw % buffer_frames(c)) : 0;
}

void start_locked(Card_Pcm* c)
{
    snd_pcm_ioplug_t* io = &c->io;
    c->running = true;
    c->base_us = unit_us() - static_cast<int64_t>(c->hw * 1000000 / io->rate);
    std::string m(1, static_cast<char>(kStart));
    send_msg(c->sock, m);
    card_trace("card-start", "card %d %s", c->card, playback(c) ? "playback" : "capture");
}

// The DMA's thread, made when the stream first runs (after the start went
// out, so the start does not wait for it), outside the card's lock.
void ensure_dma(Card_Pcm* c)
{
    if (!c->dma.joinable()) c->dma = std::thread(dma_thread, c);
}

int pcm_start(snd_pcm_ioplug_t* io)
{
    auto* c = static_cast<Card_Pcm*>(io->private_data);
    {
        std::lock_guard<std::mutex> l(c->lock);
        start_locked(c);
    }
    ensure_dma(c);
    return 0;
}

void stop_locked(Card_Pcm* c)
{
    if (c->running) {
        advance(c);  // what the pointer passed before the stop was played
        if (!playback(c)) capture_frames(c, c->hw);
        c->running = false;
        tell_stop(c, kStopDrop);
    }
}

int pcm_stop(snd_pcm_ioplug_t* io)
{
    auto* c = static_cast<Card_Pcm*>(io->private_data);
    std::lock_guard<std::mutex> l(c->lock);
    stop_locked(c);
    return 0;
}

snd_pcm_sframes_t pcm_transfer(snd_pcm_ioplug_t* io, const snd_pcm_channel_area_t* areas, snd_pcm_uframes_t offset,
                               snd_pcm_uframes_t size)
{
    auto* c = static_cast<Card_Pcm*>(io->private_data);
    std::lock_guard<std::mutex> l(c->lock);
    advance(c);  // the DMA reads what was there before this write lands
    // A playback card that stopped on an underrun takes nothing more until
    // it is prepared again: the write fails as a driver's does, so the
    // writer recovers and writes its frames again (none is lost).
    if (playback(c) && c->xrun) return -EPIPE;
    if (!playback(c)) capture_frames(c, c->appl + size);
    const uint64_t bs = buffer_frames(c);
    auto* user = static_cast<uint8_t*>(areas[0].addr) + (areas[0].first + offset * areas[0].step) / 8;
    for (snd_pcm_uframes_t done = 0; done < size;) {
        uint64_t pos = (c->appl + done) % bs;
        uint64_t n = std::min<uint64_t>(size - done, bs - pos);
        if (playback(c))
            memcpy(c->ring.data() + pos * c->frame_bytes, user + done * c->frame_bytes, n * c->frame_bytes);
        else
            memcpy(user + done * c->frame_bytes, c->ring.data() + pos * c->frame_bytes, n * c->frame_bytes);
        done += n;
    }
    c->appl += size;
    return static_cast<snd_pcm_sframes_t>(size);
}

int pcm_hw_params(snd_pcm_ioplug_t* io, snd_pcm_hw_params_t*)
{
    auto* c = static_cast<Card_Pcm*>(io->private_data);
    std::lock_guard<std::mutex> l(c->lock);
    std::string m(1, static_cast<char>(kParams));
    put_u32(m, io->rate);
    m.push_back(static_cast<char>(io->channels));
    m.push_back(static_cast<char>(snd_pcm_format_physical_width(io->format)));
    put_u32(m, static_cast<uint32_t>(io->period_size));
    put_u32(m, static_cast<uint32_t>(io->buffer_size / io->period_size));
    std::vector<uint8_t> reply;
    if (!send_msg(c->sock, m)) return -EIO;
    bool answered;
    {
        Sim_Wait w("params", c->card);
        answered = pump(c, kParamsReply, &reply);
    }
    if (!answered || reply.size() < 4) return -EIO;
    int32_t result = static_cast<int32_t>(get_u32(reply.data()));
    if (result < 0) return result;
    c->frame_bytes = io->channels * 2;
    c->ring.assign(io->buffer_size * c->frame_bytes, 0);
    return 0;
}

int pcm_sw_params(snd_pcm_ioplug_t* io, snd_pcm_sw_params_t* params)
{
    auto* c = static_cast<Card_Pcm*>(io->private_data);
    std::lock_guard<std::mutex> l(c->lock);
    snd_pcm_uframes_t v;
    if (snd_pcm_sw_params_get_boundary(params, &v) == 0) c->boundary = v;
    if (snd_pcm_sw_params_get_start_threshold(params, &v) == 0) c->start_threshold = v;
    if (snd_pcm_sw_params_get_stop_threshold(params, &v) == 0) c->stop_threshold = v;
    if (snd_pcm_sw_params_get_avail_min(params, &v) == 0) c->avail_min = std::max<uint64_t>(v, 1);
    std::string m(1, static_cast<char>(kSwParams));
    put_u64(m, c->start_threshold);
    put_u64(m, c->stop_threshold);
    send_msg(c->sock, m);
    return 0;
}

int pcm_prepare(snd_pcm_ioplug_t* io)
{
    auto* c = static_cast<Card_Pcm*>(io->private_data);
    std::lock_guard<std::mutex> l(c->lock);
    stop_locked(c);
    c->xrun = false;
    c->hw = 0;
    c->appl = 0;
    c->filled = 0;
    c->running = false;
    c->draining = false;
    c->suspended = false;
    c->xrun_pending = false;
    std::fill(c->ring.begin(), c->ring.end(), 0);
    return 0;
}

// Playback plays on until the pointer reaches what was written.
int pcm_drain(snd_pcm_ioplug_t* io)
{
    auto* c = static_cast<Card_Pcm*>(io->private_data);
    std::unique_lock<std::mutex> l(c->lock);
    if (!playback(c)) return 0;
    if (!c->running && c->appl > c->hw) start_locked(c);
    c->draining = true;
    while (c->running && c->hw < c->appl && !c->suspended) {
        uint64_t left = c->appl - c->hw;
        int64_t host_us = static_cast<int64_t>(left * 1000000 / io->rate) / time_scale() + 100;
        c->wake.wait_for(l, std::chrono::microseconds(std::min<int64_t>(host_us, 20000)));
        advance(c);
    }
    if (c->running) {
        c->running = false;
        tell_stop(c, kStopDrained);
    }
    c->draining = false;
    return 0;
}

int pcm_resume(snd_pcm_ioplug_t* io)
{
    auto* c = static_cast<Card_Pcm*>(io->private_data);
    {
        std::lock_guard<std::mutex> l(c->lock);
        if (!c->suspended) return 0;
        c->suspended = false;
        c->base_us += unit_us() - c->suspended_at_us;  // the pointer stood while suspended
        std::string m(1, static_cast<char>(kStop));
        m.push_back(static_cast<char>(kStopResume));
        put_u64(m, c->hw);
        send_msg(c->sock, m);
        snd_pcm_ioplug_set_state(io, c->state_before_suspend);
        if (!c->running) return 0;
    }
    ensure_dma(c);
    return 0;
}

// The frames still to wait for until avail reaches avail_min (0: ready now).
uint64_t frames_to_wait(Card_Pcm* c)
{
    if (c->xrun || c->suspended || c->xrun_pending || c->suspend_pending) return 0;
    if (!c->running) return UINT64_MAX;
    const uint64_t bs = buffer_frames(c);
    uint64_t avail = playback(c) ? c->hw + bs - c->appl : c->hw - c->appl;
    return avail >= c->avail_min ? 0 : c->avail_min - avail;
}

void arm(Card_Pcm* c, uint64_t frames)
{
    struct itimerspec its;
    memset(&its, 0, sizeof its);
    if (frames != UINT64_MAX) {
        int64_t ns = static_cast<int64_t>(frames * 1000000000ULL / c->io.rate) / time_scale();
        if (ns <= 0) ns = 1;
        its.it_value.tv_sec = ns / 1000000000;
        its.it_value.tv_nsec = ns % 1000000000;
    }
    timerfd_settime(c->timer, 0, &its, nullptr);
}

int pcm_poll_count(snd_pcm_ioplug_t*) { return 1; }

int pcm_poll_descriptors(snd_pcm_ioplug_t* io, struct pollfd* pfd, unsigned int space)
{
    auto* c = static_cast<Card_Pcm*>(io->private_data);
    std::lock_guard<std::mutex> l(c->lock);
    if (space < 1) return -EINVAL;
    advance(c);
    arm(c, frames_to_wait(c));
    pfd[0].fd = c->timer;
    pfd[0].events = POLLIN;
    pfd[0].revents = 0;
    return 1;
}

int pcm_poll_revents(snd_pcm_ioplug_t* io, struct pollfd* pfd, unsigned int nfds, unsigned short* revents)
{
    auto* c = static_cast<Card_Pcm*>(io->private_data);
    std::lock_guard<std::mutex> l(c->lock);
    *revents = 0;
    if (nfds < 1) return -EINVAL;
    uint64_t expirations;
    if ((pfd[0].revents & POLLIN) != 0) (void)!read(c->timer, &expirations, sizeof expirations);
    advance(c);
    uint64_t wait = frames_to_wait(c);
    if (c->xrun) {
        *revents = POLLERR;
        return 0;
    }
    if (wait == 0)
        *revents = playback(c) ? POLLOUT : POLLIN;
    else
        arm(c, wait);  // the same descriptor is polled again
    return 0;
}

int pcm_delay(snd_pcm_ioplug_t* io, snd_pcm_sframes_t* delay)
{
    auto* c = static_cast<Card_Pcm*>(io->private_data);
    std::lock_guard<std::mutex> l(c->lock);
    advance(c);
    *delay = playback(c) ? static_cast<snd_pcm_sframes_t>(c->appl) - static_cast<snd_pcm_sframes_t>(c->hw)
                         : static_cast<snd_pcm_sframes_t>(c->hw - c->appl);
    return 0;
}

int pcm_close(snd_pcm_ioplug_t* io)
{
    auto* c = static_cast<Card_Pcm*>(io->private_data);
    {
        std::lock_guard<std::mutex> l(c->lock);
        c->closing = true;
        if (c->running) {
            advance(c);  // what is unplayed now is lost
            tell_stop(c, kStopDrop);
        }
    }
    c->wake.notify_all();
    if (c->dma.joinable()) c->dma.join();
    if (c->sock >= 0) close(c->sock);
    if (c->timer >= 0) close(c->timer);
    delete c;
    return 0;
}

const snd_pcm_ioplug_callback_t pcm_callbacks = [] {
    snd_pcm_ioplug_callback_t cb;
    memset(&cb, 0, sizeof cb);
    cb.start = pcm_start;
    cb.stop = pcm_stop;
    cb.pointer = pcm_pointer;
    cb.transfer = pcm_transfer;
    cb.close = pcm_close;
    cb.hw_params = pcm_hw_params;
    cb.sw_params = pcm_sw_params;
    cb.prepare = pcm_prepare;
    cb.drain = pcm_drain;
    cb.resume = pcm_resume;
    cb.poll_descriptors_count = pcm_poll_count;
    cb.poll_descriptors = pcm_poll_descriptors;
    cb.poll_revents = pcm_poll_revents;
    cb.delay = pcm_delay;
    return cb;
}();

int set_constraints(Card_Pcm* c)
{
    static const unsigned access[] = {SND_PCM_ACCESS_RW_INTERLEAVED};
    static const unsigned formats[] = {SND_PCM_FORMAT_S16_LE};
    static const unsigned rates[] = {8000, 11025, 16000, 22050, 32000, 44100, 48000};
    int err;
    if ((err = snd_pcm_ioplug_set_param_list(&c->io, SND_PCM_IOPLUG_HW_ACCESS, 1, access)) < 0 ||
        (err = snd_pcm_ioplug_set_param_list(&c->io, SND_PCM_IOPLUG_HW_FORMAT, 1, formats)) < 0 ||
        (err = snd_pcm_ioplug_set_param_minmax(&c->io, SND_PCM_IOPLUG_HW_CHANNELS, 1, 2)) < 0 ||
        (err = snd_pcm_ioplug_set_param_list(&c->io, SND_PCM_IOPLUG_HW_RATE, 7, rates)) < 0 ||
        (err = snd_pcm_ioplug_set_param_minmax(&c->io, SND_PCM_IOPLUG_HW_PERIOD_BYTES, 64, 65536)) < 0 ||
        (err = snd_pcm_ioplug_set_param_minmax(&c->io, SND_PCM_IOPLUG_HW_PERIODS, 2, 64)) < 0 ||
        (err = snd_pcm_ioplug_set_param_minmax(&c->io, SND_PCM_IOPLUG_HW_BUFFER_BYTES, 128, 1 << 20)) < 0)
        return err;
    return 0;
}

// ---------------------------------------------------------------- control

// What the card said last about an element's level on this connection.
struct Level_Seen {
    bool known = false;
    long value = 0, min = 0, max = 0;
};

// A control is opened for a moment (a mixer's open, load, one level set or
// read, close). Its levels are asked for as it opens, before alsa-lib asks,
// and kept while it stays open: alsa-lib's load then reads the range and the
// level without waiting for the card again (its own simple mixer keeps them
// from the load on, too). Writes go to the card and wait for its answer.
struct Card_Ctl {
    snd_ctl_ext_t ext;
    int sock = -1;
    uint8_t card = 0;
    std::vector<Element> elems;
    std::vector<const char*> names;
    Level_Seen seen[2];                 // by Element
    std::vector<Element> asked;         // reads sent and not answered yet, in order
};

// Takes the card's next level reply (into reply, 17 bytes at most).
ssize_t next_level_reply(Card_Ctl* c, uint8_t* reply)
{
    for (;;) {
        ssize_t n = recv(c->sock, reply, 64, 0);
        if (n <= 0) return -1;
        if (reply[0] == kLevelReply && n >= 13) return n;
    }
}

void keep_level(Card_Ctl* c, Element e, const uint8_t* reply)
{
    Level_Seen& s = c->seen[e];
    s.value = static_cast<int32_t>(get_u32(reply + 1));
    s.min = static_cast<int32_t>(get_u32(reply + 5));
    s.max = static_cast<int32_t>(get_u32(reply + 9));
    s.known = true;
}

// Takes the answers of the reads asked before, in their order.
bool take_asked(Card_Ctl* c)
{
    if (c->asked.empty()) return true;
    Sim_Wait w("level", c->card);
    uint8_t buf[64];
    while (!c->asked.empty()) {
        if (next_level_reply(c, buf) < 0) return false;
        keep_level(c, c->asked.front(), buf);
        c->asked.erase(c->asked.begin());
    }
    return true;
}

bool ask_level(Card_Ctl* c, Element e)
{
    std::string m(1, static_cast<char>(kLevelRead));
    m.push_back(static_cast<char>(e));
    if (!send_msg(c->sock, m)) return false;
    c->asked.push_back(e);
    return true;
}

// An element's level and range as the card said on this connection (asked
// now when it was not).
bool level(Card_Ctl* c, Element e, long* value, long* min, long* max)
{
    if (!c->seen[e].known && std::find(c->asked.begin(), c->asked.end(), e) == c->asked.end() && !ask_level(c, e))
        return false;
    if (!c->seen[e].known && !take_asked(c)) return false;
    if (!c->seen[e].known) return false;
    if (value != nullptr) *value = c->seen[e].value;
    if (min != nullptr) *min = c->seen[e].min;
    if (max != nullptr) *max = c->seen[e].max;
    return true;
}

// A level write and the card's answer: the level after it and before it.
bool write_level(Card_Ctl* c, Element e, long value, long* after, long* before)
{
    if (!take_asked(c)) return false;
    std::string m(1, static_cast<char>(kLevelWrite));
    m.push_back(static_cast<char>(e));
    put_u32(m, static_cast<uint32_t>(static_cast<int32_t>(value)));
    if (!send_msg(c->sock, m)) return false;
    uint8_t buf[64];
    ssize_t n;
    {
        Sim_Wait w("level", c->card);
        n = next_level_reply(c, buf);
    }
    if (n < 17) return false;
    keep_level(c, e, buf);
    *after = c->seen[e].value;
    *before = static_cast<int32_t>(get_u32(buf + 13));
    return true;
}

Card_Ctl* ctl_of(snd_ctl_ext_t* ext) { return static_cast<Card_Ctl*>(ext->private_data); }

void ctl_close(snd_ctl_ext_t* ext)
{
    Card_Ctl* c = ctl_of(ext);
    if (c->sock >= 0) close(c->sock);
    delete c;
}

int ctl_elem_count(snd_ctl_ext_t* ext) { return static_cast<int>(ctl_of(ext)->elems.size()); }

int ctl_elem_list(snd_ctl_ext_t* ext, unsigned int offset, snd_ctl_elem_id_t* id)
{
    Card_Ctl* c = ctl_of(ext);
    if (offset >= c->elems.size()) return -EINVAL;
    snd_ctl_elem_id_set_interface(id, SND_CTL_ELEM_IFACE_MIXER);
    snd_ctl_elem_id_set_name(id, c->names[offset]);
    return 0;
}

snd_ctl_ext_key_t ctl_find_elem(snd_ctl_ext_t* ext, const snd_ctl_elem_id_t* id)
{
    Card_Ctl* c = ctl_of(ext);
    const char* name = snd_ctl_elem_id_get_name(id);
    for (size_t i = 0; i < c->names.size(); i++)
        if (strcmp(name, c->names[i]) == 0) return i;
    return SND_CTL_EXT_KEY_NOT_FOUND;
}

int ctl_get_attribute(snd_ctl_ext_t*, snd_ctl_ext_key_t, int* type, unsigned int* acc, unsigned int* count)
{
    *type = SND_CTL_ELEM_TYPE_INTEGER;
    *acc = SND_CTL_EXT_ACCESS_READWRITE;
    *count = 2;  // a stereo codec: left and right
    return 0;
}

int ctl_get_integer_info(snd_ctl_ext_t* ext, snd_ctl_ext_key_t key, long* imin, long* imax, long* istep)
{
    Card_Ctl* c = ctl_of(ext);
    if (key >= c->elems.size() || !level(c, c->elems[key], nullptr, imin, imax)) return -EIO;
    *istep = 1;
    return 0;
}

int ctl_read_integer(snd_ctl_ext_t* ext, snd_ctl_ext_key_t key, long* value)
{
    Card_Ctl* c = ctl_of(ext);
    long v;
    if (key >= c->elems.size() || !level(c, c->elems[key], &v, nullptr, nullptr)) return -EIO;
    value[0] = value[1] = v;
    return 0;
}

int ctl_write_integer(snd_ctl_ext_t* ext, snd_ctl_ext_key_t key, long* value)
{
    Card_Ctl* c = ctl_of(ext);
    long before, after;
    // The card keeps one level for both channels: the left one. One round
    // trip: the reply tells whether the level changed.
    if (key >= c->elems.size() || !write_level(c, c->elems[key], value[0], &after, &before)) return -EIO;
    return after != before ? 1 : 0;
}

int ctl_read_event(snd_ctl_ext_t*, snd_ctl_elem_id_t*, unsigned int*) { return -EAGAIN; }
void ctl_subscribe_events(snd_ctl_ext_t*, int) {}

const snd_ctl_ext_callback_t ctl_callbacks = [] {
    snd_ctl_ext_callback_t cb;
    memset(&cb, 0, sizeof cb);
    cb.close = ctl_close;
    cb.elem_count = ctl_elem_count;
    cb.elem_list = ctl_elem_list;
    cb.find_elem = ctl_find_elem;
    cb.get_attribute = ctl_get_attribute;
    cb.get_integer_info = ctl_get_integer_info;
    cb.read_integer = ctl_read_integer;
    cb.write_integer = ctl_write_integer;
    cb.subscribe_events = ctl_subscribe_events;
    cb.read_event = ctl_read_event;
    return cb;
}();

}  // namespace

extern "C" {

SND_PCM_PLUGIN_DEFINE_FUNC(unit)
{
    (void)root;
    int card = parse_card(conf, false);
    if (card < 0) {
        SNDERR("unit sound card: card must be 0 or 1");
        return -EINVAL;
    }
    auto* c = new Card_Pcm;
    memset(&c->io, 0, sizeof c->io);
    c->card = static_cast<uint8_t>(card);
    c->sock = connect_sim(c->card, stream == SND_PCM_STREAM_PLAYBACK ? kPlayback : kCapture);
    c->timer = timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK);
    if (c->sock < 0 || c->timer < 0) {
        SNDERR("unit sound card: the simulator's sound part is not up");
        if (c->sock >= 0) close(c->sock);
        if (c->timer >= 0) close(c->timer);
        delete c;
        return -ENODEV;
    }
    c->io.version = SND_PCM_IOPLUG_VERSION;
    c->io.name = "Simulated board sound card";
    c->io.flags = SND_PCM_IOPLUG_FLAG_BOUNDARY_WA | SND_PCM_IOPLUG_FLAG_MONOTONIC;
    c->io.poll_fd = c->timer;
    c->io.poll_events = POLLIN;
    c->io.mmap_rw = 0;
    c->io.callback = &pcm_callbacks;
    c->io.private_data = c;
    int err = snd_pcm_ioplug_create(&c->io, name, stream, mode);
    if (err < 0) {
        close(c->sock);
        close(c->timer);
        delete c;
        return err;
    }
    if ((err = set_constraints(c)) < 0) {
        snd_pcm_ioplug_delete(&c->io);
        return err;
    }
    *pcmp = c->io.pcm;
    return 0;
}
SND_PCM_PLUGIN_SYMBOL(unit);

SND_CTL_PLUGIN_DEFINE_FUNC(unit)
{
    (void)root;
    int card = parse_card(conf, true);
    if (card < 0) {
        SNDERR("unit sound card: card must be 0, 1 or default");
        return -EINVAL;
    }
    auto* c = new Card_Ctl;
    memset(&c->ext, 0, sizeof c->ext);
    c->card = static_cast<uint8_t>(card);
    c->sock = connect_sim(c->card, kControl);
    if (c->sock < 0) {
        SNDERR("unit sound card: the simulator's sound part is not up");
        delete c;
        return -ENODEV;
    }
    if (card == 0 || card == kCardDefault) {
        c->elems.push_back(kElemPlayback);
        c->names.push_back("PCM Playback Volume");
    }
    if (card == 1) {
        c->elems.push_back(kElemCapture);
        c->names.push_back("PCM Capture Volume");
    }
    if (card == kCardDefault) {
        c->elems.push_back(kElemCapture);
        c->names.push_back("Capture Volume");
    }
    // The levels are on their way while alsa-lib sets the control up.
    for (Element e : c->elems) ask_level(c, e);
    c->ext.version = SND_CTL_EXT_VERSION;
    c->ext.card_idx = card == kCardDefault ? 0 : card;
    strncpy(c->ext.id, "UnitSound", sizeof c->ext.id - 1);
    strncpy(c->ext.driver, "unit_sound", sizeof c->ext.driver - 1);
    strncpy(c->ext.name, card == 1 ? "Unit microphone" : "Unit speaker", sizeof c->ext.name - 1);
    strncpy(c->ext.longname, "Simulated board sound card", sizeof c->ext.longname - 1);
    strncpy(c->ext.mixername, "Unit codec", sizeof c->ext.mixername - 1);
    c->ext.poll_fd = c->sock;
    c->ext.callback = &ctl_callbacks;
    c->ext.private_data = c;
    int err = snd_ctl_ext_create(&c->ext, name, mode);
    if (err < 0) {
        close(c->sock);
        delete c;
        return err;
    }
    *handlep = c->ext.handle;
    return 0;
}
SND_CTL_PLUGIN_SYMBOL(unit);

}  // extern "C"
