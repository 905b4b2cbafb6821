// The ring-tone player: one tune of the play list on the speaker, played by
// a thread of its own from start to end, stopped by cancel and join.
#include "media/audio/wave_player.h"

#include "base/hw/play_list.h"
#include "base/supervise/debug_sbu.h"
#include "base/util/wav_header.h"
#include "media/audio/alsa_dev.h"
#include "platform/plat_time.h"
#include "platform/plat_trace.h"
#include "platform/unit_root.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

#ifdef __FILE_NAME__
constexpr const char* kFileName = __FILE_NAME__;
#else
constexpr const char* kFileName = "wave_player.cpp";
#endif

// The file is read in blocks of up to 8 KiB (whole frames), and each block
// is written as the card's buffer makes room: few calls into alsa-lib, so
// the writer keeps ahead of the card.
constexpr int kReadBytes = 8192;
constexpr int kLogCodeRing = 10;
constexpr int kStopWaitMs = 200;
constexpr int kFullWaitMs = 20;        // the card's buffer is full: wait that long
constexpr int kEndWaitMs = 20;         // at most this long between looks at the end
constexpr int kEndSlackMs = 2000;      // beyond the buffered time, for a card that stalls

// The open tune. Written by the ring thread only; a new thread starts only
// after the previous one was joined, so a raw file finds the previous
// tune's format here.
struct Wave_Data {
    int fd = -1;
    unsigned rate = 0;
    unsigned channels = 0;
    long data_offset = 0;
    unsigned samplesize = 0;
    uint16_t bits = 0;
    uint8_t raw = 0;
    uint32_t data_len = 0;  // bytes of the data chunk; 0: to the end of the file
};

std::mutex WavePlayerApi_Lock;          // start and stop, one at a time
std::atomic<int> AudioRingState{0};     // 1: a tune thread was started and not stopped
std::atomic<uint8_t> TuneID{0};
std::atomic<int> sounding{0};           // 1 until the started tune ended, failed or was stopped
Wave_Data wave_data;
Alsa_Dev* ring_alsa = nullptr;
pthread_t ring_thread;

// The thread takes a cancel only here.
void cancellable_sleep_ms(int ms)
{
    int old = 0;
    pthread_setcancelstate(PTHREAD_CANCEL_ENABLE, &old);
    plat_sleep_ms(ms);
    pthread_setcancelstate(old, nullptr);
}

// Writes frames, waiting (cancellable) while the card's buffer has no room:
// a write never blocks inside alsa-lib. False when the card refused them.
bool write_frames(snd_pcm_t* pcm, uint8_t* data, int frames, unsigned frame_bytes)
{
    while (frames > 0) {
        snd_pcm_sframes_t room = snd_pcm_avail(pcm);
        if (room == -EPIPE || room == -ESTRPIPE) room = frames;  // alsa_write recovers
        else if (room < 0) return false;
        if (room == 0) {
            cancellable_sleep_ms(kFullWaitMs);
            continue;
        }
        int r = alsa_write(pcm, data, static_cast<int>(std::min<snd_pcm_sframes_t>(room, frames)));
        if (r < 0) return false;
        data += static_cast<size_t>(r) * frame_bytes;
        frames -= r;
    }
    return true;
}

// After the last write: the card plays what it holds and stops by itself;
// wait (cancellable) until it did.
void wait_played(snd_pcm_t* pcm, unsigned rate)
{
    if (alsa_write_end(pcm) < 0) return;
    int left = alsa_write_pending(pcm);
    if (left <= 0 || rate == 0) return;
    const int64_t give_up = plat_mono_ms() + static_cast<int64_t>(left) * 1000 / rate + kEndSlackMs;
    while ((left = alsa_write_pending(pcm)) > 0 && plat_mono_ms() < give_up)
        cancellable_sleep_ms(std::clamp(static_cast<int>(static_cast<int64_t>(left) * 1000 / rate), 1, kEndWaitMs));
}

// Takes the format from a valid header, or marks the file raw (keeping the
// previous tune's format).
void read_format(const char* path)
{
    Wave_Data& d = wave_data;
    Wav_Header h;
    if (ms_read_wav_header_from_fd(&h, d.fd) != -1 && h.format_chunk.channel != 0) {
        d.rate = h.format_chunk.rate;
        d.channels = h.format_chunk.channel;
        d.bits = h.format_chunk.bitpspl;
        d.samplesize = h.format_chunk.blockalign / h.format_chunk.channel;
        d.raw = 0;
        d.data_offset = static_cast<long>(lseek(d.fd, 0, SEEK_CUR));
        // The samples end with the data chunk (chunks after it are no
        // sound); a chunk that gives no size plays to the end of the file.
        d.data_len = memcmp(h.data_chunk.id, "data", 4) == 0 ? h.data_chunk.len : 0;
        // A header's length is bounded by the file: a tune ends with its
        // samples, whatever the header says.
        struct stat st;
        if (d.data_offset >= 0 && fstat(d.fd, &st) == 0) {
            const uint64_t in_file = st.st_size > d.data_offset ? static_cast<uint64_t>(st.st_size - d.data_offset) : 0;
            if (d.data_len > in_file) {
                printf("%s: header says %u data bytes, the file holds %llu: played as the file holds\n", path,
                       static_cast<unsigned>(d.data_len), static_cast<unsigned long long>(in_file));
                d.data_len = static_cast<uint32_t>(in_file);
            }
        }
        return;
    }
    lseek(d.fd, 0, SEEK_SET);
    d.data_offset = 0;
    d.raw = 1;
    d.data_len = 0;
    if (strstr(path, ".wav") != nullptr)
        printf("File %s has .wav extension but wav header could be found.\n", path);
}

void play_tune()
{
    plat_trace("ring-thread", "tune %d", TuneID.load());
    char path[PLAY_LIST_PATH_MAX + 1] = {};
    PlayList_GetFileName(path, TuneID.load());
    wave_data.fd = play_list_path_in_tunes(path) ? plat_open_regular(path, O_RDONLY | O_CLOEXEC) : -1;
    if (wave_data.fd < 0) {
        printf("Failed to open %s\n", path);
        API_add_log_item(kLogCodeRing, "S_RING", "open file wrong");
        return;
    }
    read_format(path);
    Wave_Data& d = wave_data;
    printf("%s opened: rate=%i,channel=%i,d->samplesize=%i\n", path, static_cast<int>(d.rate),
           static_cast<int>(d.channels), static_cast<int>(d.samplesize));
    plat_trace("ring-file", "%s", path);
    ring_alsa = alsa_write_init(nullptr, static_cast<int>(d.rate), static_cast<int>(d.channels));
    if (ring_alsa == nullptr) return;
    ring_alsa->handle = alsa_open_w(ring_alsa->pcmdev, d.bits, d.channels == 2, static_cast<int>(d.rate));
    const unsigned frame_bytes = d.channels * (d.bits / 8u);
    if (ring_alsa->handle == nullptr || frame_bytes == 0) return;
    // A tune never plays stale samples: should the writer fall behind, the
    // card stops where the written samples end and starts again with the
    // next ones.
    alsa_stop_on_underrun(ring_alsa->handle);
    plat_trace("ring-card", "open");

    uint8_t buf[kReadBytes];
    uint64_t left = d.data_len;
    for (;;) {
        size_t want = sizeof buf / frame_bytes * frame_bytes;
        if (d.data_len != 0) want = static_cast<size_t>(std::min<uint64_t>(want, left));
        if (want == 0) break;
        ssize_t n = read(d.fd, buf, want);
        if (n <= 0) break;
        if (d.data_len != 0) left -= static_cast<uint64_t>(n);
        if (!write_frames(ring_alsa->handle, buf, static_cast<int>(static_cast<unsigned>(n) / frame_bytes), frame_bytes))
            return;
    }
    wait_played(ring_alsa->handle, d.rate);
}

}  // namespace

void AudioRingCleanup(void*)
{
    printf(" AudioRingCleanup \n ");
    if (ring_alsa != nullptr) {
        alsa_write_uninit(ring_alsa);
        ring_alsa = nullptr;
    }
    if (wave_data.fd >= 0) {
        close(wave_data.fd);
        wave_data.fd = -1;
    }
}

void* qel_TaskProcessEvent_Ring(void*)
{
    // Cancelled only at the thread's own waits (cancellable_sleep_ms).
    pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, nullptr);
    ring_alsa = nullptr;
    wave_data.fd = -1;
    pthread_cleanup_push(AudioRingCleanup, nullptr);
    play_tune();
    pthread_cleanup_pop(1);
    sounding.store(0);
    return nullptr;
}

void api_RingPlay(uint8_t tune)
{
    if (AudioRingState.load() != 0) return;
    TuneID.store(tune);
    AudioRingState.store(1);
    sounding.store(1);
    int r = pthread_create(&ring_thread, nullptr, qel_TaskProcessEvent_Ring, nullptr);
    if (r != 0) {
        // No tune thread: nothing is marked, so the next play tries again.
        printf("Create task_Audio_dec pthread error! %s\n", strerror(r));
        sounding.store(0);
        AudioRingState.store(0);
        return;
    }
    printf("%s(%d)-<%s> \n", kFileName, __LINE__, __func__);
}

int api_WavePlayer_Stop(int value)
{
    if (AudioRingState.load() != 1) return value;
    pthread_cancel(ring_thread);
    int r = pthread_join(ring_thread, nullptr);
    sounding.store(0);
    AudioRingState.store(0);
    return r;
}

int API_WavePlayer_Play(int tune)
{
    std::lock_guard<std::mutex> g(WavePlayerApi_Lock);
    audio_state.store(2);
    api_RingPlay(static_cast<uint8_t>(tune));
    return 0;
}

int API_WavePlayer_Stop()
{
    std::lock_guard<std::mutex> g(WavePlayerApi_Lock);
    audio_state.store(0);
    api_WavePlayer_Stop(0);
    plat_sleep_ms(kStopWaitMs);
    return 0;
}

int API_WavePlayer_IsSounding() { return sounding.load(); }

int API_PlayList_GetUsingLength_ms(int tune, int* ms) { return PlayList_GetUsingLength_ms(tune, ms); }
