// AVI playback: the start, pause, continue and stop of a stored clip, and
// its two threads. The video thread shows each frame on its due time
// (start + n x the frame interval, the time paused left out; a picture is
// drawn into the hidden screen one interval before it shows), so the
// pictures keep the clip's own pace whatever the decode takes; the audio
// thread writes the PCM chunks to the speaker, whose blocking writes pace
// it. The threads meet through the state word and the four side flags; the
// side that finishes second closes the file and sets the state idle.
#include "media/record/avi_play.h"

#include "base/hw/power.h"
#include "media/audio/alsa_dev.h"
#include "media/audio/audio_volume.h"
#include "media/record/avi_parser.h"
#include "media/record/avi_record.h"
#include "media/photo/jpeg_photo.h"
#include "media/video/video_display.h"
#include "platform/board_dev.h"
#include "platform/plat_arena.h"
#include "platform/plat_time.h"
#include "platform/soc_video.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>

pthread_mutex_t aviPlaybackStateLock = PTHREAD_MUTEX_INITIALIZER;

Avi_Play_Hooks avi_play_hooks{};

namespace {

#ifdef __FILE_NAME__
constexpr const char* kFileName = __FILE_NAME__;
#else
constexpr const char* kFileName = "avi_play.cpp";
#endif

constexpr int kProgressFrames = 20;
constexpr int kFramesPerSecond = 20;     // the length handed out: video frames / 20
constexpr int64_t kDefaultFrameUs = 50000;
constexpr int64_t kStateWaitMs = 20;     // a thread waiting to start or paused looks again at least this often
constexpr int64_t kCloseWaitMs = 10;     // the stopper's look while playback is starting
constexpr int64_t kDrainSlackMs = 2000;  // beyond the buffered time, for a card that stalls
constexpr int kSpeakerTop = 10;
constexpr int kPlaybackSprite = 53;
constexpr size_t kWrittenKept = 4096;    // audio chunks remembered for a pause's rewind

// Changes of the state word wake the threads (a pause, a continue, a stop).
pthread_cond_t state_changed;
pthread_once_t state_cond_once = PTHREAD_ONCE_INIT;
void make_state_cond() { plat_cond_init(&state_changed); }

// Start and stop, one at a time.
std::mutex api_lock;
pthread_t video_thread, audio_thread;
bool video_unjoined = false, audio_unjoined = false;
// Set by a stop request: the audio side then ends at once; at the video's
// own end it plays what the card holds first.
std::atomic<bool> close_requested{false};
// Set once the clip's first picture shows (or the video side will show
// none): the sound starts with it.
std::atomic<bool> first_picture{false};
constexpr int64_t kFirstPictureWaitUs = 1000000;

// The video thread's devices and buffer.
VpostObj* vpost = nullptr;
VpeObj* vpe = nullptr;
H264Obj* h264 = nullptr;
uint8_t* video_buffer = nullptr;
// The audio thread's device and buffer.
Alsa_Dev* audio_dev = nullptr;
uint8_t* audio_buffer = nullptr;

struct State_Guard {
    State_Guard() { pthread_mutex_lock(&aviPlaybackStateLock); }
    ~State_Guard() { pthread_mutex_unlock(&aviPlaybackStateLock); }
};

void set_state_locked(int state)
{
    aviParset.state.store(state);
    pthread_cond_broadcast(&state_changed);
}

// Waits until the state is no longer seen, at most ms.
void wait_state_change(int seen, int64_t ms)
{
    State_Guard g;
    if (aviParset.state.load() == seen) plat_cond_wait_ms(&state_changed, &aviPlaybackStateLock, ms);
}

// A side is ready: when the other side is too and playback is starting, it plays.
void side_ready(std::atomic<int>& mine, const std::atomic<int>& other)
{
    State_Guard g;
    mine.store(1);
    if (other.load() != 0 && aviParset.state.load() == PLAYBACK_STARTING) set_state_locked(PLAYBACK_PLAYING);
}

// A side is finished: the second one closes the file and sets the state idle.
void side_finished(std::atomic<int>& mine, const std::atomic<int>& other)
{
    State_Guard g;
    mine.store(1);
    if (other.load() != 0) {
        CloseAviFile();
        set_state_locked(PLAYBACK_IDLE);
    }
}

bool plain_name(const char* name)
{
    return name != nullptr && name[0] != 0 && strchr(name, '/') == nullptr && strcmp(name, ".") != 0 &&
           strcmp(name, "..") != 0;
}

bool starts_with_sps(const uint8_t* f, int n)
{
    return n > 4 && f[0] == 0 && f[1] == 0 && f[2] == 0 && f[3] == 1 && (f[4] & 0x1F) == 7;
}

void join_unjoined()
{
    if (audio_unjoined) pthread_join(audio_thread, nullptr);
    if (video_unjoined) pthread_join(video_thread, nullptr);
    audio_unjoined = video_unjoined = false;
}

void release_video_devices()
{
    if (h264 != nullptr) CloseH264Dec(h264);
    h264 = nullptr;
    if (vpe != nullptr) CloseVpe(&vpe);
    vpe = nullptr;
    if (vpost != nullptr) CloseVpost(vpost);
    vpost = nullptr;
}

bool open_video_devices()
{
    const int width = static_cast<int>(aviParset.avih.width), height = static_cast<int>(aviParset.avih.height);
    if (InitVpost(&vpost) != 0) {
        vpost = nullptr;
        return false;
    }
    uint32_t format = 1;  // playback
    plat_dev_ioctl(vpost->fd, IOCTL_LCD_VIDEO_FORMAT, &format);
    if (InitVpe(&vpe, vpost, width, height) != 0) {
        vpe = nullptr;
        return false;
    }
    if (InitH264Dec(&h264, width, height) != 0) {
        h264 = nullptr;
        return false;
    }
    return true;
}

void play_frames()
{
    const int total = getIndexedVideoFrames();
    const int capacity = static_cast<int>(std::max<uint32_t>(aviParset.max_chunk, 1));
    const int64_t period =
        aviParset.avih.micro_sec_per_frame != 0 ? static_cast<int64_t>(aviParset.avih.micro_sec_per_frame) : kDefaultFrameUs;
    int64_t base = -1;       // the due time of frame 0
    int64_t paused_at = -1;  // when a pause began
    bool sps_seen = false;
    int drawn = 0;  // pictures drawn
    for (int n = 0;;) {
        const int state = aviParset.state.load();
        if (state == PLAYBACK_IDLE || state == PLAYBACK_STOPPING) break;
        if (state != PLAYBACK_PLAYING) {
            if (state == PLAYBACK_PAUSED && paused_at < 0) paused_at = plat_mono_us();
            wait_state_change(state, kStateWaitMs);
            continue;
        }
        const int64_t now = plat_mono_us();
        if (base < 0) base = now;
        if (paused_at >= 0) {
            base += now - paused_at;  // the frames after a pause are due that much later
            paused_at = -1;
        }
        if (n != 0 && (n % kProgressFrames == 0 || n == total) && aviParset.progress != nullptr) aviParset.progress();
        if (n >= total) {
            // The last picture was drawn into the hidden screen: shown for its time too.
            if (sps_seen && h264 != nullptr && vpe != nullptr && FormatConversion(vpe, vpost, h264) != 0) vpe = nullptr;
            const int64_t wait = base + n * period - plat_mono_us();
            if (wait > 0) plat_sleep_us(wait);
            break;
        }
        const int length = getVideoFrame(video_buffer, n, capacity);
        n++;
        if (length > 0 && !sps_seen) sps_seen = starts_with_sps(video_buffer, length);
        if (length > 0 && sps_seen && h264 != nullptr) {
            if (DecodeH264(h264, video_buffer, length) < 0) printf("frame decode FAIL!\n");
            // A failed conversion closed the scaler: the last picture stays.
            if (vpe != nullptr && FormatConversion(vpe, vpost, h264) != 0) vpe = nullptr;
            if (++drawn == 2) {
                // The first picture (frame n - 2, drawn the time before) shows
                // now: the clip's time starts here, whatever its decoding took.
                base = plat_mono_us() - (n - 2) * period;
                first_picture.store(true);
            }
        }
        // A picture drawn now shows at the next one's drawing (the screens
        // swap): frame n - 1 is due when frame n is drawn.
        const int64_t wait = base + (n - 1) * period - plat_mono_us();
        if (wait > 0) plat_sleep_us(wait);
    }
}

// Writes frames to the card; false when it refused them.
bool write_frames(snd_pcm_t* pcm, uint8_t* data, int frames, int frame_bytes)
{
    while (frames > 0) {
        const int r = alsa_write(pcm, data, frames);
        if (r < 0) return r == -EAGAIN;
        data += static_cast<size_t>(r) * static_cast<size_t>(frame_bytes);
        frames -= r;
    }
    return true;
}

// The card plays what it holds, then stops by itself.
void drain(snd_pcm_t* pcm, unsigned rate)
{
    if (alsa_write_end(pcm) < 0 || rate == 0) return;
    int left = alsa_write_pending(pcm);
    const int64_t give_up = plat_mono_ms() + static_cast<int64_t>(left) * 1000 / rate + kDrainSlackMs;
    while ((left = alsa_write_pending(pcm)) > 0 && plat_mono_ms() < give_up && !close_requested.load())
        plat_sleep_ms(std::clamp<int64_t>(static_cast<int64_t>(left) * 1000 / rate, 1, kStateWaitMs));
}

void play_chunks()
{
    const Avi_Wave_Format& wave = aviParset.wave;
    const int frame_bytes = wave.channels * (wave.bits_per_sample / 8);
    const int total = getIndexedAudioFrames();
    const int capacity = static_cast<int>(std::max<uint64_t>(
        std::max<uint64_t>(std::min<uint64_t>(aviParset.audio_strh.suggested_buffer_size, aviParset.file_size),
                           aviParset.max_audio),
        1));
    snd_pcm_t* pcm = audio_dev != nullptr ? audio_dev->handle : nullptr;
    std::deque<int> written;  // frames of the last chunks written, newest last
    bool paused = false;
    int64_t first_wait_until = -1;
    for (int n = 0;;) {
        const int state = aviParset.state.load();
        if (state == PLAYBACK_IDLE || state == PLAYBACK_STOPPING) {
            if (pcm != nullptr && !close_requested.load()) drain(pcm, wave.samples_per_sec);
            return;
        }
        if (state == PLAYBACK_PAUSED && !paused && pcm != nullptr) {
            // What the card holds has not been heard: it is dropped and its
            // chunks are played again after the pause.
            int pending = alsa_write_pending(pcm);
            snd_pcm_drop(pcm);
            snd_pcm_prepare(pcm);
            while (pending > 0 && !written.empty() && n > 0) {
                pending -= written.back();
                written.pop_back();
                n--;
            }
        }
        paused = state == PLAYBACK_PAUSED;
        if (state != PLAYBACK_PLAYING || n >= total) {
            wait_state_change(state, kStateWaitMs);
            continue;
        }
        if (n == 0 && !first_picture.load()) {
            // The sound waits for the first picture (at most a second: a clip
            // may show none).
            const int64_t now = plat_mono_us();
            if (first_wait_until < 0) first_wait_until = now + kFirstPictureWaitUs;
            if (now < first_wait_until && aviParset.video_finished.load() == 0) {
                plat_sleep_us(std::min<int64_t>(2000, first_wait_until - now));
                continue;
            }
        }
        const int frames = getAudioFrame(audio_buffer, n, capacity);
        n++;
        if (frames <= 0 || pcm == nullptr || frame_bytes <= 0) continue;
        if (!write_frames(pcm, audio_buffer, frames, frame_bytes)) {
            printf("playback: the speaker refused the sound; the pictures go on\n");
            pcm = nullptr;
            continue;
        }
        written.push_back(frames);
        if (written.size() > kWrittenKept) written.pop_front();
    }
}

}  // namespace

int GetPlaybackState()
{
    return aviParset.state.load();
}

void SetPlaybackState(int state)
{
    pthread_once(&state_cond_once, make_state_cond);
    State_Guard g;
    set_state_locked(state);
}

void PlaybackStartCleanup(void*)
{
    release_video_devices();
    // Once more open and closed: the screen is cleared.
    VpostObj* clear = nullptr;
    if (InitVpost(&clear) == 0) CloseVpost(clear);
    printf("%s(%d)-<%s> \n", kFileName, __LINE__, __func__);
    side_finished(aviParset.video_finished, aviParset.audio_finished);
}

void PlaybackStart_auCleanup(void*)
{
    if (audio_dev != nullptr) alsa_write_uninit(audio_dev);
    audio_dev = nullptr;
    API_PowerRequst(POWER_KIND_RING, 0);
    if (avi_play_hooks.sprite_close != nullptr) avi_play_hooks.sprite_close(300, 8, kPlaybackSprite);
    side_finished(aviParset.audio_finished, aviParset.video_finished);
}

void* qel_TaskProcessEvent_PlaybackStart(void*)
{
    video_buffer = static_cast<uint8_t*>(plat_dma_alloc(std::max<uint32_t>(aviParset.max_chunk, 1)));
    pthread_cleanup_push(PlaybackStartCleanup, nullptr);
    if (video_buffer == nullptr || !open_video_devices()) {
        printf("playback: the video devices did not open\n");
        release_video_devices();
        SetPlaybackState(PLAYBACK_STOPPING);
    } else {
        side_ready(aviParset.video_ready, aviParset.audio_ready);
        play_frames();
    }
    first_picture.store(true);
    plat_dma_free(video_buffer);
    video_buffer = nullptr;
    SetPlaybackState(PLAYBACK_STOPPING);
    pthread_cleanup_pop(1);
    return nullptr;
}

void* qel_TaskProcessEvent_PlaybackStart_au(void*)
{
    const Avi_Parser& p = aviParset;
    const uint64_t size = std::max<uint64_t>(
        std::max<uint64_t>(std::min<uint64_t>(p.audio_strh.suggested_buffer_size, p.file_size), p.max_audio), 1);
    audio_buffer = static_cast<uint8_t*>(calloc(1, static_cast<size_t>(size)));
    pthread_cleanup_push(PlaybackStart_auCleanup, nullptr);
    if (p.audio_flag != 0 && p.wave.samples_per_sec != 0 && p.wave.channels != 0) {
        audio_dev = alsa_write_init(nullptr, static_cast<int>(p.wave.samples_per_sec), p.wave.channels);
        if (audio_dev != nullptr) {
            audio_dev->handle = alsa_open_w(audio_dev->pcmdev, 16, p.wave.channels == 2,
                                            static_cast<int>(p.wave.samples_per_sec));
            // A pause or a slow writer never plays stale samples from the card's ring.
            if (audio_dev->handle != nullptr) alsa_stop_on_underrun(audio_dev->handle);
        }
        api_spk_volume_set(kSpeakerTop);
    }
    side_ready(aviParset.audio_ready, aviParset.video_ready);
    if (audio_buffer != nullptr) play_chunks();
    free(audio_buffer);
    audio_buffer = nullptr;
    SetPlaybackState(PLAYBACK_STOPPING);
    pthread_cleanup_pop(1);
    return nullptr;
}

int API_PlaybackStart(const char* name, int* seconds, Avi_Progress_Callback progress)
{
    pthread_once(&state_cond_once, make_state_cond);
    std::lock_guard<std::mutex> g(api_lock);
    if (seconds != nullptr) *seconds = 0;
    if (GetPlaybackState() != PLAYBACK_IDLE) return -1;
    join_unjoined();  // threads of an earlier clip that ended by itself
    SetPlaybackState(PLAYBACK_STARTING);
    close_requested.store(false);
    char path[160];
    int parsed = AVI_PARSE_NO_FILE;
    if (plain_name(name) && snprintf(path, sizeof path, "%s/%s", AVI_VIDEO_DIR, name) < static_cast<int>(sizeof path))
        parsed = parseAviFile(path);
    else
        printf("playback: \"%s\" is not a clip's name\n", name != nullptr ? name : "");
    if (seconds != nullptr) *seconds = getTotalVideoFrames() / kFramesPerSecond;
    aviParset.progress = progress;
    aviParset.video_ready = aviParset.audio_ready = 0;
    aviParset.video_finished = aviParset.audio_finished = 0;
    first_picture.store(false);
    const auto fail = [] {
        API_JpegPlaybackStart("-");
        return -1;
    };
    if (parsed != AVI_PARSE_DONE) {
        printf("playback: %s not played (%s)\n", name != nullptr ? name : "",
               parsed == AVI_PARSE_NO_FILE ? "no such file" : "not a clip of this unit's form");
        aviParset.video_finished = aviParset.audio_finished = 1;
        CloseAviFile();
        SetPlaybackState(PLAYBACK_IDLE);
        return fail();
    }
    if (pthread_create(&audio_thread, nullptr, qel_TaskProcessEvent_PlaybackStart_au, nullptr) != 0) {
        printf("Create PlaybackStart pthread error! \n");
        aviParset.video_finished = aviParset.audio_finished = 1;
        CloseAviFile();
        SetPlaybackState(PLAYBACK_IDLE);
        return fail();
    }
    audio_unjoined = true;
    if (pthread_create(&video_thread, nullptr, qel_TaskProcessEvent_PlaybackStart, nullptr) != 0) {
        printf("Create PlaybackStart pthread error! \n");
        // The audio side ends at once and closes the file: a start said to
        // have failed leaves nothing playing.
        close_requested.store(true);
        {
            State_Guard sg;
            aviParset.video_ready = 1;
            set_state_locked(PLAYBACK_STOPPING);
        }
        side_finished(aviParset.video_finished, aviParset.audio_finished);
        return fail();
    }
    video_unjoined = true;
    return 0;
}

int API_PlaybackPause()
{
    State_Guard g;
    if (aviParset.state.load() == PLAYBACK_PLAYING) set_state_locked(PLAYBACK_PAUSED);
    return 0;
}

int API_PlaybackContinue()
{
    State_Guard g;
    if (aviParset.state.load() == PLAYBACK_PAUSED) set_state_locked(PLAYBACK_PLAYING);
    return 0;
}

int API_PlaybackClose()
{
    pthread_once(&state_cond_once, make_state_cond);
    std::lock_guard<std::mutex> g(api_lock);
    for (;;) {
        const int state = GetPlaybackState();
        if (state == PLAYBACK_IDLE) break;
        if (state == PLAYBACK_STARTING) {
            plat_sleep_ms(kCloseWaitMs);
            continue;
        }
        close_requested.store(true);
        SetPlaybackState(PLAYBACK_STOPPING);
        break;
    }
    join_unjoined();
    return 0;
}
