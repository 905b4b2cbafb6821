// Talk audio over UDP port 25003: the capture-and-send thread (the clock of
// the path: capture, play one ring block, mix for the recorder, send), the
// receive thread that fills the jitter ring, and the record-only microphone
// of the movement test. Threads end by cancel and join; they take a cancel
// only at their own waits (a sleep, a receive), never inside alsa-lib or with
// the ring's lock held, and their clean-up handlers release the devices.
#include "media/audio/talk_audio.h"

#include "base/hw/power.h"
#include "base/util/util_net.h"
#include "media/audio/alsa_dev.h"
#include "media/audio/audio_volume.h"
#include "media/audio/g711.h"
#include "media/audio/switch_pack.h"
#include "platform/plat_sched.h"
#include "platform/plat_time.h"

#include <algorithm>
#include <arpa/inet.h>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

std::atomic<int> audio_state{0};
Talk_Audio_Hooks talk_audio_hooks;

namespace {

// The hook may be unset, in which case the samples are simply not recorded. It runs on the capture
// or test thread, so a slow hook delays the next microphone read.
void record_audio(const uint8_t* data, int length)
{
    if (talk_audio_hooks.record_audio != nullptr) talk_audio_hooks.record_audio(data, length);
}

constexpr int kPayload = SWITCH_PACK_HEAD_LEN;  // offset of the mu-law bytes
constexpr int kTalkPowerOn = 2;
constexpr int kReceivePollMs = 50;  // a receive wait ends this often to look for a stop
constexpr long kStopGraceMs = 100;
constexpr int kMaxBlocksARead = 16;  // 128 ms
constexpr int kLagFrames = 2048;     // the playback start threshold, 256 ms

// ------------------------------------------------------------ state words

struct State_Word {
    std::mutex lock;
    int value = AUDIO_STATE_IDLE;
    int get()
    {
        std::lock_guard<std::mutex> l(lock);
        return value;
    }
    int set(int v)
    {
        std::lock_guard<std::mutex> l(lock);
        value = v;
        return 0;
    }
    // Sets to only when the word holds from; true when it did.
    bool change(int from, int to)
    {
        std::lock_guard<std::mutex> l(lock);
        if (value != from) return false;
        value = to;
        return true;
    }
};
// A starter moves a word from IDLE to START, the thread from START to RUN, and a stopper sets STOP
// and, once the thread is joined, IDLE. The thread uses change for its step, so a STOP that
// arrives while it is still opening devices is not overwritten by RUN.
State_Word ToAudioState, FromAudioState, ToAudioStateTest;

// ------------------------------------------------------------ module records

std::mutex setting_lock;
// The ports are in network byte order, as API_talk_on_by_unicast stores them. The record outlives
// a talk, so API_talk_on starts again with the last one set.
Talk_Setting test_data{};

// The address fields are written by the starter before it creates the thread, which then reads
// them without a lock; they must not change while it runs. A sock of -1 means that nothing is
// sent.
struct Sender {
    std::atomic<int> sock{-1};
    uint32_t ip = 0;
    uint16_t port = 0;
    sockaddr_in addr{};
} SendFD;

struct Receiver {
    std::atomic<int> sock{-1};
    uint32_t ip = 0;
    uint16_t port = 0;
} auReceive;

// A thread handle that is joined once, by whoever comes first after it ended.
struct Worker {
    // The handle and its flag have no lock of their own: the callers hold the control mutex of
    // their side. A thread that ended by itself still has to be joined before the handle is
    // reused.
    pthread_t thread{};
    bool joinable = false;
    void join()
    {
        if (!joinable) return;
        pthread_join(thread, nullptr);
        joinable = false;
    }
    // The thread looks at its stop word at every wait; it gets a moment to
    // end there by itself before the cancel, which it takes at that wait.
    void cancel_and_join()
    {
        if (!joinable) return;
        // pthread_timedjoin_np takes an absolute CLOCK_REALTIME deadline. The nanoseconds must
        // stay below one second, hence the carry: 950000000 + 100000000 becomes one second more
        // and 50000000.
        timespec until{};
        clock_gettime(CLOCK_REALTIME, &until);
        until.tv_nsec += kStopGraceMs * 1000000L;
        until.tv_sec += until.tv_nsec / 1000000000L;
        until.tv_nsec %= 1000000000L;
        // Any other result, a timeout above all, leaves the thread unjoined, and the cancel below
        // follows.
        if (pthread_timedjoin_np(thread, nullptr, &until) == 0) {
            joinable = false;
            return;
        }
        pthread_cancel(thread);
        join();
    }
};
// The starters and stoppers of one side run one at a time.
std::mutex enc_control, dec_control, test_control;
Worker enc_worker, dec_worker, test_worker;

// The capture thread's devices, released by its clean-up handler.
struct Enc_Devices {
    // Both pointers belong to the capture thread from opening to release. No lock guards them, so
    // stoppers join the thread and leave the devices to it.
    Alsa_Dev* capture = nullptr;
    Alsa_Dev* playback = nullptr;
} enc_dev;
Alsa_Dev* test_capture = nullptr;

// The sequence number lives here from one datagram to the next without a lock, so datagrams must
// be built by one thread at a time.
Switch_Pack_Head au_trs_head;
void* audio_code = nullptr;

// The jitter ring.
std::mutex audioMixLock;
// Each slot keeps a whole datagram, head included, so that sequence numbers can be compared while
// it waits. In is the next slot to fill, Out the oldest one held and Cnt the number held; all of
// them change only under audioMixLock.
std::array<std::array<uint8_t, TALK_AUDIO_PACK_LEN>, TALK_RING_SLOTS> receivePcmbuf{};
int receivePcmIndexIn = 0;
int receivePcmIndexOut = 0;
int receivePcmIndexCnt = 0;
// Becomes 1 when the ring first holds TALK_RING_PRIME datagrams and stays so until
// ReceivePcmDataInit. A ring that runs empty later therefore yields silence at once instead of
// filling up again first.
int receivePcmBuffered = 0;
std::array<int16_t, TALK_AUDIO_BLOCK> pcmMixBuf{};
std::array<uint8_t, TALK_AUDIO_PACK_LEN> audioMixBuf{};

// Datagrams of a wrong length since the last report.
struct Length_Faults {
    unsigned cut = 0, dropped = 0;
    // Far enough in the past that the one-second limit does not hold back the first report.
    int64_t reported_ms = -1000000;
} length_faults;

void close_fd(std::atomic<int>& fd)
{
    // The exchange hands the descriptor to one caller only, so a second close cannot hit a number
    // the system has since given to something else.
    const int s = fd.exchange(-1);
    if (s >= 0) close(s);
}

// The sequence number follows the 6 magic bytes and the 2 of kind, low byte first: bytes 0x34,
// 0x12 give 0x1234.
uint16_t seq_of(const uint8_t* pack) { return static_cast<uint16_t>(pack[8] | pack[9] << 8); }

// Prints the wrong-length counts; called outside the ring's lock.
void report_length_faults(bool now)
{
    unsigned cut = 0, dropped = 0;
    {
        std::lock_guard<std::mutex> l(audioMixLock);
        const int64_t t = plat_mono_ms();
        // Counts held back by the one-second limit are kept and added to the next report; now
        // lifts the limit but still prints nothing when both are zero.
        if ((length_faults.cut == 0 && length_faults.dropped == 0) || (!now && t - length_faults.reported_ms < 1000))
            return;
        cut = length_faults.cut;
        dropped = length_faults.dropped;
        length_faults.cut = length_faults.dropped = 0;
        length_faults.reported_ms = t;
    }
    printf("talk audio: %u datagrams longer than %d bytes cut to %d, %u shorter dropped\n", cut, TALK_AUDIO_PACK_LEN,
           TALK_AUDIO_PACK_LEN, dropped);
}

// A cancel is taken here and nowhere else.
void cancel_point()
{
    int old;
    // A cancel sent while cancelling is disabled stays pending, and pthread_testcancel acts on it.
    // The thread then unwinds into its clean-up handler and does not return here, so no caller may
    // hold a mutex at this point.
    pthread_setcancelstate(PTHREAD_CANCEL_ENABLE, &old);
    pthread_testcancel();
    pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &old);
}

void wait_ms(int64_t ms)
{
    plat_sleep_ms(ms);
    cancel_point();
}

// ------------------------------------------------------------ capture side

// The blocks to play from one read of the microphone, written in one go
// after it (one block a read while the thread keeps up).
std::array<int16_t, TALK_AUDIO_BLOCK * kMaxBlocksARead> pending_play{};
int pending_blocks = 0;

void flush_playback()
{
    // The result of the write is not looked at: blocks that could not be played are dropped with
    // the count, so they do not delay newer ones.
    if (pending_blocks > 0 && enc_dev.playback != nullptr)
        alsa_write(enc_dev.playback->handle, reinterpret_cast<unsigned char*>(pending_play.data()),
                   pending_blocks * TALK_AUDIO_BLOCK);
    pending_blocks = 0;
}

void release_enc_devices()
{
    pending_blocks = 0;
    if (enc_dev.capture != nullptr) alsa_read_uninit(enc_dev.capture);
    if (enc_dev.playback != nullptr) alsa_write_uninit(enc_dev.playback);
    // Clearing the pointers makes a second call harmless. There is one on each normal end: enc_run
    // releases the devices, then the clean-up handler runs too.
    enc_dev.capture = nullptr;
    enc_dev.playback = nullptr;
}

// One device at 8 kHz, 16-bit mono, or none (nothing left open).
Alsa_Dev* open_device(Alsa_Dev* (*init)(Alsa_Dev*, int, int), snd_pcm_t* (*open)(const char*, int, int, int),
                      void (*uninit)(Alsa_Dev*))
{
    Alsa_Dev* d = init(nullptr, TALK_AUDIO_RATE, 1);
    if (d == nullptr) return nullptr;
    d->handle = open(d->pcmdev, 16, 0, TALK_AUDIO_RATE);
    if (d->handle == nullptr) {
        uninit(d);
        return nullptr;
    }
    return d;
}

Alsa_Dev* open_capture() { return open_device(alsa_read_init, alsa_open_r, alsa_read_uninit); }
Alsa_Dev* open_playback() { return open_device(alsa_write_init, alsa_open_w, alsa_write_uninit); }

// Waits until a block is there: short of 64 frames, for the missing frames'
// time (at least 1 ms). The frames there, or 0 when the thread is asked to
// stop.
int wait_block(snd_pcm_t* capture)
{
    for (;;) {
        // Looked at before the frames are counted, so a stop is seen even when the microphone
        // always has a block ready.
        if (ToAudioState.get() == AUDIO_STATE_STOP) return 0;
        const int avail = alsa_can_read(capture);
        if (avail >= TALK_AUDIO_BLOCK) return avail;
        // A negative count, as after an overrun, is taken as nothing there. With 40 frames there,
        // 24 are missing and the wait is 3 ms; with 63 the division gives 0, which is raised to 1
        // ms so that the loop does not spin.
        const int missing = TALK_AUDIO_BLOCK - (avail > 0 ? avail : 0);
        wait_ms(std::max<int64_t>(1, static_cast<int64_t>(missing) * 1000 / TALK_AUDIO_RATE));
    }
}

void enc_run()
{
    enc_dev.capture = open_capture();
    if (enc_dev.capture != nullptr) enc_dev.playback = open_playback();
    // The starter has returned 0 by now, so the failure shows only in the state word. Back at
    // IDLE, it lets the next start through, and that start joins this thread.
    if (enc_dev.capture == nullptr || enc_dev.playback == nullptr) {
        release_enc_devices();
        close_fd(SendFD.sock);
        ToAudioState.set(AUDIO_STATE_IDLE);
        return;
    }
    if (!ToAudioState.change(AUDIO_STATE_START, AUDIO_STATE_RUN)) {  // stopped while the devices opened
        release_enc_devices();
        return;
    }
    // Datagrams may have come in while the devices opened. Dropping them here keeps that backlog
    // from becoming a lasting delay, and the ring has to fill to its start level again.
    ReceivePcmDataInit();
    printf("=======qel_TaskProcessEvent_Audio_enc ok======\n");
    fflush(stdout);
    LoadAudioPlaybackVol();
    // This also requests the talk path's power, which the cancel functions take away again.
    LoadAudioCaptureVol();
    // A thread that fell behind (a busy host) reads what waits in one go and
    // still steps block by block, so it catches up instead of overrunning.
    std::array<int16_t, TALK_AUDIO_BLOCK * kMaxBlocksARead> mic{};
    int64_t lag_reported_ms = -1000000;
    for (int avail; (avail = wait_block(enc_dev.capture->handle)) > 0;) {
        // The speaker holds about two periods ahead; a microphone this far
        // behind means the host starved the thread and the speaker may have
        // run dry (it then repeats what its buffer held).
        if (avail >= kLagFrames && plat_mono_ms() - lag_reported_ms >= 1000) {
            lag_reported_ms = plat_mono_ms();
            printf("talk audio: the microphone waited %d ms to be read: the speaker may have run dry\n",
                   avail * 1000 / TALK_AUDIO_RATE);
        }
        // Only whole blocks are read: with 200 frames there, 3 blocks or 192 frames are taken and
        // 8 wait for the next round. Beyond 1024 frames the rest is left to the following rounds
        // as well.
        const int blocks = std::min(avail / TALK_AUDIO_BLOCK, kMaxBlocksARead);
        // A read may return fewer frames than asked for. The loop below also steps through a last
        // partial block, which is then padded with silence: 100 frames give two blocks, the second
        // with 36 samples and 28 zeros.
        mic.fill(0);
        const int n = alsa_read(enc_dev.capture->handle, reinterpret_cast<unsigned char*>(mic.data()),
                                blocks * TALK_AUDIO_BLOCK);
        if (n <= 0) {
            printf("Fail to read samples\n");
            break;
        }
        for (int b = 0; b * TALK_AUDIO_BLOCK < n; b++) SendAudioData(mic.data() + b * TALK_AUDIO_BLOCK);
        // SendAudioData only queues the received blocks; this writes them together, after the
        // datagrams of this read have gone out.
        flush_playback();
    }
    release_enc_devices();
}

void AudioEncCleanup(void*)
{
    printf("AudioEncCleanup\n");
    release_enc_devices();
}

void* qel_TaskProcessEvent_Audio_enc(void*)
{
    plat_sched_event_thread();
    int old;
    // Comes before any device is opened, so that a cancel cannot strike inside alsa-lib; from here
    // on cancel_point alone lets one in.
    pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &old);
    AudioPackHeadReset();
    // Push and pop are macros that open and close one block, so they must stay paired in this
    // function with no return between them. The 1 given to pop runs the handler on a normal end
    // too.
    pthread_cleanup_push(AudioEncCleanup, nullptr);
    enc_run();
    pthread_cleanup_pop(1);
    return nullptr;
}

// ------------------------------------------------------------ receive side

void AudioDecCleanup(void*)
{
    printf("AudioDecCleanup\n");
}

void dec_run()
{
    // The result can be ignored: if a stop came first the word stays at STOP, and the loop below
    // ends before its first wait.
    FromAudioState.change(AUDIO_STATE_START, AUDIO_STATE_RUN);
    const uint32_t own = GetLocalIp();
    // One copy is enough, because the stopper joins this thread before it closes the socket.
    const int fd = auReceive.sock.load();
    std::array<uint8_t, TALK_RECEIVE_MAX> buf{};
    while (FromAudioState.get() != AUDIO_STATE_STOP) {
        pollfd p{fd, POLLIN, 0};
        const int ready = poll(&p, 1, kReceivePollMs);
        cancel_point();
        if (ready <= 0) continue;
        sockaddr_in from{};
        socklen_t from_len = sizeof from;
        // A socket reported as readable may have nothing to give after all, for instance when a
        // datagram fails its checksum. Without MSG_DONTWAIT the call could then block past a stop.
        const ssize_t n = recvfrom(fd, buf.data(), buf.size(), MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &from_len);
        if (n <= 0) continue;
        if (from.sin_addr.s_addr == own) {
            printf("...rec local pack...\n");
            continue;
        }
        // Only the address of the other side is compared, not its port, so it may send from any
        // port.
        if (from.sin_addr.s_addr != auReceive.ip) continue;
        ReceiveAudioData(buf.data(), static_cast<int>(n));
        report_length_faults(false);
    }
}

void* qel_TaskProcessEvent_Audio_dec(void*)
{
    plat_sched_event_thread();
    int old;
    pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &old);
    pthread_cleanup_push(AudioDecCleanup, nullptr);
    dec_run();
    pthread_cleanup_pop(1);
    return nullptr;
}

// ------------------------------------------------------------ test microphone

void* qel_TaskProcessEvent_Audio_enc_test(void*)
{
    test_capture = open_capture();
    if (test_capture == nullptr) {
        ToAudioStateTest.set(AUDIO_STATE_IDLE);
        return nullptr;
    }
    printf("=======qel_TaskProcessEvent_Audio_enc_test ok======\n");
    LoadAudioCaptureVol();
    // Fails when the stop came while the device opened; the loop is then skipped and the device
    // released below.
    if (ToAudioStateTest.change(AUDIO_STATE_START, AUDIO_STATE_RUN)) {
        std::array<int16_t, TALK_AUDIO_BLOCK> mic{};
        // This thread is not cancelled: the stopper only sets the word and joins. Each wait must
        // therefore stay short; the one below is 8 ms at most.
        while (ToAudioStateTest.get() == AUDIO_STATE_RUN) {
            const int avail = alsa_can_read(test_capture->handle);
            if (avail < TALK_AUDIO_BLOCK) {
                plat_sleep_ms(std::max(1, (TALK_AUDIO_BLOCK - std::max(avail, 0)) * 1000 / TALK_AUDIO_RATE));
                continue;
            }
            mic.fill(0);
            if (alsa_read(test_capture->handle, reinterpret_cast<unsigned char*>(mic.data()), TALK_AUDIO_BLOCK) <= 0) {
                printf("Fail to read samples\n");
                break;
            }
            record_audio(reinterpret_cast<const uint8_t*>(mic.data()), TALK_AUDIO_BLOCK * 2);
        }
    }
    alsa_read_uninit(test_capture);
    test_capture = nullptr;
    printf("=======qel_TaskProcessEvent_Audio_enc_test end======\n");
    return nullptr;
}

int open_udp_socket()
{
    const int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s < 0) printf("creating socket failed!\n");
    return s;
}

}  // namespace

// ------------------------------------------------------------ the ring

void ReceivePcmDataInit()
{
    std::lock_guard<std::mutex> l(audioMixLock);
    // The old datagrams stay in their slots, but with a count of 0 nothing reads them.
    receivePcmIndexIn = receivePcmIndexOut = receivePcmIndexCnt = 0;
    receivePcmBuffered = 0;
}

int ReceiveAudioData(const uint8_t* data, int length)
{
    std::lock_guard<std::mutex> l(audioMixLock);
    if (data == nullptr || length < TALK_AUDIO_PACK_LEN) {
        length_faults.dropped++;
        return -1;
    }
    if (length > TALK_AUDIO_PACK_LEN) length_faults.cut++;
    const uint16_t seq = seq_of(data);
    // Walks the held slots from the oldest on. Only datagrams still waiting are compared, and
    // nothing is sorted: blocks are played in the order of their arrival.
    for (int i = 0, at = receivePcmIndexOut; i < receivePcmIndexCnt; i++, at = (at + 1) % TALK_RING_SLOTS)
        if (seq_of(receivePcmbuf[static_cast<size_t>(at)].data()) == seq) return -1;
    // When the ring is full the new datagram is dropped and the older ones are kept; the result is
    // 0 all the same.
    if (receivePcmIndexCnt < TALK_RING_SLOTS) {
        memcpy(receivePcmbuf[static_cast<size_t>(receivePcmIndexIn)].data(), data, TALK_AUDIO_PACK_LEN);
        receivePcmIndexIn = (receivePcmIndexIn + 1) % TALK_RING_SLOTS;
        if (++receivePcmIndexCnt >= TALK_RING_PRIME) receivePcmBuffered = 1;
    }
    return 0;
}

int get_audioMixBuf(int16_t* block)
{
    std::lock_guard<std::mutex> l(audioMixLock);
    int r;
    // Three cases: -1 while the ring fills for the first time, 1 with silence when it has run
    // empty since, and 0 with the oldest datagram decoded and removed.
    if (receivePcmIndexCnt < TALK_RING_PRIME && receivePcmBuffered == 0) {
        r = -1;
    } else if (receivePcmIndexCnt == 0) {
        pcmMixBuf.fill(0);
        r = 1;
    } else {
        audioMixBuf = receivePcmbuf[static_cast<size_t>(receivePcmIndexOut)];
        G711Decoder2(pcmMixBuf.data(), audioMixBuf.data() + kPayload, TALK_AUDIO_BLOCK, G711_ULAW);
        receivePcmIndexOut = (receivePcmIndexOut + 1) % TALK_RING_SLOTS;
        receivePcmIndexCnt--;
        r = 0;
    }
    if (block != nullptr) memcpy(block, pcmMixBuf.data(), sizeof pcmMixBuf);
    return r;
}

int16_t Mix(int16_t a, int16_t b)
{
    const int32_t x = a, y = b;
    // The product term bends the sum so that two loud signals stay in range without hard clipping.
    // For 16384 and 16384 it is 8192, so the result is 24576 rather than 32768; two negative
    // samples mirror this and give -24576.
    const int32_t m = x < 0 && y < 0 ? x + y + x * y / 32767 : x + y - x * y / 32767;
    const auto r = static_cast<int16_t>(static_cast<uint16_t>(m & 0xFFFF));
    // Keeps the result symmetric: -32768 mixed with 0 comes out as -32767.
    return r == -32768 ? static_cast<int16_t>(-32767) : r;
}

// ------------------------------------------------------------ the block step

void AudioPackHeadReset()
{
    au_trs_head = Switch_Pack_Head{};
    au_trs_head.kind = SWITCH_KIND_AUDIO;
    au_trs_head.seq = 1;
}

int AudioPackBuild(const int16_t* mic, uint8_t* out)
{
    au_trs_head.kind = SWITCH_KIND_AUDIO;
    au_trs_head.ts_lo = au_trs_head.ts_hi = 0;
    // Mu-law takes one byte for each sample, so the block size serves as the byte count here and
    // in frag_len.
    au_trs_head.len_lo = TALK_AUDIO_BLOCK;
    au_trs_head.len_hi = 0;
    au_trs_head.frag_count = 1;
    au_trs_head.frag_index = 1;
    au_trs_head.frag_len = TALK_AUDIO_BLOCK;
    au_trs_head.frag_max = SWITCH_FRAG_MAX;
    switch_pack_head_put(au_trs_head, out);
    au_trs_head.seq = static_cast<uint16_t>(au_trs_head.seq + 1);
    // The head already written keeps its number; this prepares the next one. Counting from 1,
    // 0xFFFE is followed by 1, so neither 0xFFFF nor 0 is sent.
    if (au_trs_head.seq == 0xFFFF) au_trs_head.seq = 1;
    G711Encoder2(mic, out + kPayload, TALK_AUDIO_BLOCK, G711_ULAW);
    return TALK_AUDIO_PACK_LEN;
}

// Each microphone block takes exactly one block out of the jitter ring, so the capture clock also
// sets the pace of playback. The recorder gets both voices mixed, while the datagram carries the
// microphone alone; sending the mix would return the other side's voice to it.
int SendAudioData(const int16_t* mic)
{
    std::array<int16_t, TALK_AUDIO_BLOCK> received{};
    const int r = get_audioMixBuf(received.data());
    // While the ring first fills, nothing is queued and the speaker is left alone. Once it has
    // filled, an empty ring queues silence, so the playback device keeps being fed.
    if (r != -1 && enc_dev.playback != nullptr) {
        // Keeps the copy below inside pending_play. enc_run passes at most 16 blocks before it
        // flushes, so this matters to callers that step without flushing.
        if (pending_blocks == kMaxBlocksARead) flush_playback();
        std::copy(received.begin(), received.end(), pending_play.begin() + pending_blocks * TALK_AUDIO_BLOCK);
        pending_blocks++;
    }
    std::array<int16_t, TALK_AUDIO_BLOCK> mixed{};
    for (int i = 0; i < TALK_AUDIO_BLOCK; i++) mixed[static_cast<size_t>(i)] = Mix(mic[i], received[static_cast<size_t>(i)]);
    record_audio(reinterpret_cast<const uint8_t*>(mixed.data()), TALK_AUDIO_BLOCK * 2);
    const int fd = SendFD.sock.load();
    // Without a socket the block has still been queued and recorded; only the datagram is left
    // out, and the sequence number does not move.
    if (fd < 0) return 0;
    std::array<uint8_t, TALK_AUDIO_PACK_LEN> pack{};
    AudioPackBuild(mic, pack.data());
    if (sendto(fd, pack.data(), pack.size(), 0, reinterpret_cast<const sockaddr*>(&SendFD.addr), sizeof SendFD.addr) < 0)
        printf("can not send data from socket! errno:%d,means:%s\n", errno, strerror(errno));
    return 0;
}

// ------------------------------------------------------------ starting and stopping

int api_audio_capture_handle(uint32_t ip, uint16_t remote_port)
{
    std::lock_guard<std::mutex> c(enc_control);
    // A start while the side is not idle returns 0 and changes nothing, so a running talk keeps
    // its first address.
    if (!ToAudioState.change(AUDIO_STATE_IDLE, AUDIO_STATE_START)) return 0;
    enc_worker.join();  // a thread that ended on its own
    close_fd(SendFD.sock);
    SendFD.ip = ip;
    SendFD.port = remote_port;
    // A zero address or port starts the thread without a socket: it captures, plays and records
    // but sends nothing.
    if (ip != 0 && remote_port != 0) {
        const int s = open_udp_socket();
        if (s < 0) {
            ToAudioState.set(AUDIO_STATE_IDLE);
            return -1;
        }
        SendFD.sock.store(s);
    }
    SendFD.addr = sockaddr_in{};
    SendFD.addr.sin_family = AF_INET;
    // Already in network byte order, so it is not swapped here.
    SendFD.addr.sin_port = remote_port;
    SendFD.addr.sin_addr.s_addr = ip;
    if (pthread_create(&enc_worker.thread, nullptr, qel_TaskProcessEvent_Audio_enc, nullptr) != 0) {
        printf("Create task_H264_enc pthread error! \n");
        ToAudioState.set(AUDIO_STATE_IDLE);
        close_fd(SendFD.sock);
        return -1;
    }
    enc_worker.joinable = true;
    return 0;
}

int api_audio_capture_cancel()
{
    std::lock_guard<std::mutex> c(enc_control);
    const int s = ToAudioState.get();
    // The thread may have gone back to IDLE by itself when a device failed to open; it is still
    // joined here so that its resources are given back.
    if (s != AUDIO_STATE_RUN && s != AUDIO_STATE_START) {
        enc_worker.join();
        return 0;
    }
    ToAudioState.set(AUDIO_STATE_STOP);
    api_mic_power_off();
    enc_worker.cancel_and_join();
    // Comes after the join, because the thread may be inside sendto on this socket until then.
    close_fd(SendFD.sock);
    ToAudioState.set(AUDIO_STATE_IDLE);
    return 0;
}

int api_audio_playback_handle(uint32_t ip, uint16_t local_port)
{
    std::lock_guard<std::mutex> c(dec_control);
    if (!FromAudioState.change(AUDIO_STATE_IDLE, AUDIO_STATE_START)) return 0;
    dec_worker.join();
    auReceive.ip = ip;
    auReceive.port = local_port;
    const int s = open_udp_socket();
    if (s < 0) {
        FromAudioState.set(AUDIO_STATE_IDLE);
        return -1;
    }
    // Talk audio arrives on the Wi-Fi interface only, as every other channel
    // of the unit: no other interface reaches the speaker.
    const char* interface = util_net_interface();
    // The length includes the name's closing zero. A failure ends the start rather than leaving
    // the socket open to every interface.
    if (setsockopt(s, SOL_SOCKET, SO_BINDTODEVICE, interface, static_cast<socklen_t>(strlen(interface) + 1)) != 0) {
        printf("talk audio: cannot bind port %u to %s: %s\n", ntohs(local_port), interface, strerror(errno));
        close(s);
        FromAudioState.set(AUDIO_STATE_IDLE);
        return -1;
    }
    sockaddr_in rec_addr{};
    rec_addr.sin_family = AF_INET;
    rec_addr.sin_port = local_port;
    rec_addr.sin_addr.s_addr = htonl(INADDR_ANY);
    if (bind(s, reinterpret_cast<sockaddr*>(&rec_addr), sizeof rec_addr) != 0) {
        perror("______________________________________________________________________bind");
        close(s);
        FromAudioState.set(AUDIO_STATE_IDLE);
        return -1;
    }
    // Stored before the thread is created, since dec_run loads it once at its beginning.
    auReceive.sock.store(s);
    if (pthread_create(&dec_worker.thread, nullptr, qel_TaskProcessEvent_Audio_dec, nullptr) != 0) {
        printf("Create task_Audio_dec pthread error! \n");
        close_fd(auReceive.sock);
        FromAudioState.set(AUDIO_STATE_IDLE);
        return -1;
    }
    dec_worker.joinable = true;
    return 0;
}

int api_audio_playback_cancel()
{
    std::lock_guard<std::mutex> c(dec_control);
    const int s = FromAudioState.get();
    // Unlike the capture side, this returns -1 when there is nothing to stop.
    if (s != AUDIO_STATE_RUN && s != AUDIO_STATE_START) return -1;
    FromAudioState.set(AUDIO_STATE_STOP);
    api_mic_power_off();
    dec_worker.cancel_and_join();
    close_fd(auReceive.sock);
    // The thread is joined, so the counts are final; true prints what the one-second limit still
    // held back.
    report_length_faults(true);
    FromAudioState.set(AUDIO_STATE_IDLE);
    return 0;
}

int api_talk_turn_on()
{
    LoadAudioCode();
    // Works on a copy, so setting_lock is not held during the slow starts below.
    Talk_Setting t;
    GetAudioType(&t);
    if (api_audio_capture_handle(t.ip, t.remote_port) != 0) return -1;
    if (api_audio_playback_handle(t.ip, t.local_port) != 0) {
        api_audio_capture_cancel();  // no half talk
        return -1;
    }
    return 0;
}

int api_talk_turn_off()
{
    printf("api_talk_turn_off\n");
    api_audio_capture_cancel();
    api_audio_playback_cancel();
    return 0;
}

int API_talk_on_by_unicast(uint32_t ip, uint16_t local_port, uint16_t remote_port)
{
    // Set before the start, so get_audio_state already says 1 while sockets and threads are being
    // set up; a failure sets it back to 0.
    audio_state.store(1);
    // The ports come in host order and are swapped here once, for every later use: 25003 is 0x61AB
    // and is stored as the bytes 0x61, 0xAB. The address is already in network order.
    const Talk_Setting t{ip, htons(local_port), htons(remote_port)};
    SetAudioType(&t);
    const uint32_t h = ntohl(ip);
    const int r = api_talk_turn_on();
    printf("talk audio: %s with %u.%u.%u.%u, local port %u, remote port %u\n", r == 0 ? "on" : "failed", h >> 24,
           (h >> 16) & 0xFF, (h >> 8) & 0xFF, h & 0xFF, local_port, remote_port);
    if (r != 0) {
        audio_state.store(0);
        return -1;
    }
    return 0;
}

int API_talk_on()
{
    audio_state.store(1);
    if (api_talk_turn_on() != 0) {
        audio_state.store(0);
        return -1;
    }
    return 0;
}

void API_talk_off()
{
    // Cleared first, so the talk reads as off while the threads are still being joined.
    audio_state.store(0);
    api_talk_turn_off();
}

int get_audio_state() { return audio_state.load() != 0 ? 1 : 0; }

void SetAudioType(const Talk_Setting* setting)
{
    std::lock_guard<std::mutex> l(setting_lock);
    test_data = *setting;
}

void GetAudioType(Talk_Setting* setting)
{
    std::lock_guard<std::mutex> l(setting_lock);
    *setting = test_data;
}

int api_audio_capture_handle_test()
{
    std::lock_guard<std::mutex> c(test_control);
    if (!ToAudioStateTest.change(AUDIO_STATE_IDLE, AUDIO_STATE_START)) return 0;
    test_worker.join();
    if (pthread_create(&test_worker.thread, nullptr, qel_TaskProcessEvent_Audio_enc_test, nullptr) != 0) {
        printf("Create task_H264_enc pthread error! \n");
        ToAudioStateTest.set(AUDIO_STATE_IDLE);
        return 0;
    }
    test_worker.joinable = true;
    return 0;
}

int api_audio_capture_cancel_test()
{
    std::lock_guard<std::mutex> c(test_control);
    // IDLE here can also mean that the device did not open and the thread ended by itself, which
    // still leaves it to be joined.
    if (ToAudioStateTest.get() == AUDIO_STATE_IDLE) {
        test_worker.join();
        return 0;
    }
    ToAudioStateTest.set(AUDIO_STATE_STOP);
    api_mic_power_off();
    test_worker.join();
    ToAudioStateTest.set(AUDIO_STATE_IDLE);
    printf("=======api_audio_capture_cancel_test end======\n");
    return 0;
}

int api_mic_power_on() { return API_PowerRequst(POWER_KIND_TALK, kTalkPowerOn); }
int api_mic_power_off() { return API_PowerRequst(POWER_KIND_TALK, 0); }
void* api_spk_power_on(void* p) { return p; }

uint32_t timeGetTime()
{
    timespec t{};
    if (clock_gettime(CLOCK_MONOTONIC, &t) != 0) return 0;
    return static_cast<uint32_t>(t.tv_sec * 1000 + t.tv_nsec / 1000000);
}

void LoadAudioCode() { audio_code = nullptr; }
void* GetAudioCode() { return audio_code; }

// These functions write the word outright, without the test that change makes, and neither start
// nor end a thread. Setting IDLE while a thread runs would let a new start through, which then
// waits in join for the old thread, so use them only while that side is at rest.
int audio_to_process_state_init() { return ToAudioState.set(AUDIO_STATE_IDLE); }
int audio_fm_process_state_init() { return FromAudioState.set(AUDIO_STATE_IDLE); }
int audio_to_process_state_init_test() { return ToAudioStateTest.set(AUDIO_STATE_IDLE); }
int audio_to_process_state_get() { return ToAudioState.get(); }
int audio_to_process_state_set_idle() { return ToAudioState.set(AUDIO_STATE_IDLE); }
int audio_to_process_state_set_start() { return ToAudioState.set(AUDIO_STATE_START); }
int audio_to_process_state_set_run() { return ToAudioState.set(AUDIO_STATE_RUN); }
int audio_to_process_state_set_stop() { return ToAudioState.set(AUDIO_STATE_STOP); }
int audio_fm_process_state_get() { return FromAudioState.get(); }
int audio_fm_process_state_set_idle() { return FromAudioState.set(AUDIO_STATE_IDLE); }
int audio_fm_process_state_set_start() { return FromAudioState.set(AUDIO_STATE_START); }
int audio_fm_process_state_set_run() { return FromAudioState.set(AUDIO_STATE_RUN); }
int audio_fm_process_state_set_stop() { return FromAudioState.set(AUDIO_STATE_STOP); }
int audio_to_process_state_get_test() { return ToAudioStateTest.get(); }
int audio_to_process_state_set_test(int value) { return ToAudioStateTest.set(value); }
