// The sound part: the far side of the board's sound card. The unit's ALSA
// plugin (platform/sound_card/unit_sound.cpp) connects to <root>/dev/sound
// once per open PCM or mixer. This part records every playback stream as a
// WAV file in <root>/sim/audio/ (what the card's pointer played), feeds the
// microphone (tone, WAV file, bursts, silence), keeps the mixer levels and
// injects the faults the unit must recover from.
#include "sim.h"

#include "platform/sound_card/sound_wire.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

using namespace sound_wire;

namespace {

// One mixer element's current value and its inclusive range. on_level and the sound-range command
// both clamp value, so min <= value <= max holds after either of them.
struct Level {
    long value, min, max;
};

// One open PCM, created by its hello message. A closed stream stays in the list with fd -1, so
// sound-rec can still report its recording and the ids of later streams stay unique.
struct Stream {
    int id = 0;
    int card = 0;
    bool playback = true;
    int fd = -1;                 // -1 once closed
    uint32_t rate = 0, period = 0, periods = 0;
    unsigned channels = 0, bits = 0;
    uint64_t start_threshold = 0, stop_threshold = 0;
    int64_t opened_ms = 0;
    int64_t started_ms = -1;     // first start of the pointer
    bool running = false;
    // For playback this counts whole frames received, and wav_header computes the file's sizes
    // from it. For capture it is the total handed out, which the mic command does not reset.
    uint64_t frames = 0;         // played (recorded) or captured
    int starts = 0, xruns = 0, suspends = 0;
    // The index of the next microphone sample for this stream. It is separate from frames because
    // the mic command sets it back to 0 when the sound changes.
    uint64_t mic_pos = 0;        // microphone frames handed out
    std::string file;            // unit path of the recording
    // Open from the first start until close_stream or the stop hook. Null means there is nothing
    // to write to, and each user checks for it.
    FILE* wav = nullptr;
};

// What the microphone plays. Only the fields of the current mode matter: hz and level for a tone,
// those two plus on_ms and period_ms for bursts, samples for a WAV. In kBursts period_ms must be
// at least 1, because mic_sample divides by it; the mic command enforces that.
struct Mic {
    enum Mode { kSilence, kTone, kWav, kBursts } mode = kSilence;
    double hz = 0;
    long level = 8000;
    long on_ms = 0, period_ms = 0;
    std::vector<int16_t> samples;  // mic wav: the first channel
    std::string what = "silence";
};

// All state shared by the socket callbacks and the commands. There is no locking, so they must run
// one at a time. Stream ids start at 1 and equal the index in streams plus 1, which leaves 0 free
// to mark a mixer and means entries must not be erased from the vector.
struct Sound {
    int listen_fd = -1;
    // A connection that has been accepted but has not yet sent its hello has no entry here;
    // on_conn uses that to recognise the first message.
    std::map<int, int> conn;            // fd -> stream id (0: a mixer)
    std::map<int, uint8_t> ctl_card;    // fd -> card of a mixer connection
    std::vector<Stream> streams;
    Level levels[2] = {{255, 0, 255}, {255, 0, 255}};  // card 0 playback, card 1 capture
    // Parameters are refused while the simulation clock is below this time; -1 means no refusal
    // has been asked for.
    int64_t refuse_until[2] = {-1, -1};
    int refused[2] = {0, 0};
    Mic mic;
};
Sound snd;

const char* dir_name(const Stream& s) { return s.playback ? "playback" : "capture"; }

Stream* stream_of(int fd)
{
    auto it = snd.conn.find(fd);
    if (it == snd.conn.end() || it->second == 0) return nullptr;
    return &snd.streams[static_cast<size_t>(it->second - 1)];
}

// WAV fields are little-endian, so the bytes are written one by one, low byte first, whatever the
// host's byte order.
void le16(FILE* f, uint16_t v) { fputc(v & 0xFF, f), fputc(v >> 8, f); }
void le32(FILE* f, uint32_t v) { le16(f, v & 0xFFFF), le16(f, v >> 16); }

// The header of a 16-bit PCM WAV file; rewritten with the sizes as data comes.
void wav_header(Stream& s)
{
    // The size comes from the frame count, not from the file's length. For example, 8000 mono
    // frames give 16000 data bytes, and the RIFF size field then holds 36 + 16000 = 16036, the
    // 44-byte header less its first 8 bytes plus the data.
    const uint32_t bytes = static_cast<uint32_t>(s.frames * s.channels * 2);
    fseek(s.wav, 0, SEEK_SET);
    fputs("RIFF", s.wav);
    le32(s.wav, 36 + bytes);
    fputs("WAVEfmt ", s.wav);
    le32(s.wav, 16);
    le16(s.wav, 1);
    le16(s.wav, static_cast<uint16_t>(s.channels));
    le32(s.wav, s.rate);
    le32(s.wav, s.rate * s.channels * 2);
    le16(s.wav, static_cast<uint16_t>(s.channels * 2));
    le16(s.wav, 16);
    fputs("data", s.wav);
    le32(s.wav, bytes);
    // Back to the end, so that the next fwrite appends samples instead of overwriting the start of
    // the data. The flush makes the file readable while the stream is still playing.
    fseek(s.wav, 0, SEEK_END);
    fflush(s.wav);
}

// MSG_NOSIGNAL keeps a peer that has gone away from killing the simulator with SIGPIPE. A failed
// send is ignored here; the connection is cleaned up when on_conn reads its end.
void send_to(int fd, const std::string& m) { send(fd, m.data(), m.size(), MSG_NOSIGNAL); }

// Computes sample n of the current microphone sound at the stream's own rate. It depends only on n
// and the settings, so consecutive requests join without a jump in phase. A stream without a rate
// yet counts as 8000 Hz, which also avoids a division by zero.
int16_t mic_sample(Stream& s, uint64_t n)
{
    const Mic& m = snd.mic;
    const double t = static_cast<double>(n) / (s.rate != 0 ? s.rate : 8000);
    switch (m.mode) {
    case Mic::kSilence:
        return 0;
    case Mic::kWav:
        // Past the end of the file the microphone is silent; the samples do not loop, and they are
        // not resampled to the stream's rate.
        return n < m.samples.size() ? m.samples[n] : 0;
    case Mic::kBursts: {
        // Silent outside the first on_ms of each period. With 200 ms on in every 1000 ms, sample
        // 12000 at 8000 Hz is at 1500 ms; 1500 % 1000 = 500 is not below 200, so it is 0. The sine
        // runs on beneath the gaps rather than restarting with each burst.
        const int64_t ms = static_cast<int64_t>(n * 1000 / (s.rate != 0 ? s.rate : 8000));
        if (ms % m.period_ms >= m.on_ms) return 0;
        break;
    }
    case Mic::kTone:
        break;
    }
    return static_cast<int16_t>(std::lround(static_cast<double>(m.level) * std::sin(2 * M_PI * m.hz * t)));
}

// Handles a parameters message of at least 14 bytes: rate at 0, channels at 4, bits at 5, period
// at 6 and number of periods at 10. The reply carries 0 or a negative errno as 32 bits. On either
// error the stream keeps the parameters it had.
void on_params(int fd, Stream& s, const uint8_t* p, size_t n)
{
    std::string reply(1, static_cast<char>(kParamsReply));
    if (n < 14) {
        put_u32(reply, static_cast<uint32_t>(-EINVAL));
        send_to(fd, reply);
        return;
    }
    // The card answers first and the log follows: a driver's answer does
    // not wait for anyone's notes.
    const int card = s.card;
    if (sim_now_ms() < snd.refuse_until[card]) {
        snd.refused[card]++;
        put_u32(reply, static_cast<uint32_t>(-EBUSY));
        send_to(fd, reply);
        sim_log("sound", "card %d: parameters of stream %d refused (refusal %d)", card, s.id, snd.refused[card]);
        return;
    }
    s.rate = get_u32(p);
    s.channels = p[4];
    s.bits = p[5];
    s.period = get_u32(p + 6);
    s.periods = get_u32(p + 10);
    put_u32(reply, 0);
    send_to(fd, reply);
    sim_log("sound", "card %d %s stream %d: %u Hz, %u channel%s, %u bits, period %u frames x %u", card, dir_name(s),
            s.id, s.rate, s.channels, s.channels == 1 ? "" : "s", s.bits, s.period, s.periods);
}

// Marks the stream running and, for playback, opens its recording. A later start finds the file
// already open and appends to it, so one stream gives one file however often it restarts; if the
// open failed, the next start tries again.
void on_start(Stream& s)
{
    s.running = true;
    s.starts++;
    // Only the first start is kept, so restarts after an xrun or a suspend do not move the
    // reported start time.
    if (s.started_ms < 0) s.started_ms = sim_now_ms();
    if (s.playback && s.wav == nullptr) {
        // The result is not checked because the directory usually exists already; a real failure
        // shows up in the fopen below.
        mkdir(sim_path("/sim/audio").c_str(), 0755);
        char name[64];
        // The stream id makes the name unique within a run: stream 3 on card 0 becomes
        // play-003-card0.wav. The "w+b" mode replaces a file left by an earlier run.
        snprintf(name, sizeof name, "/sim/audio/play-%03d-card%d.wav", s.id, s.card);
        s.file = name;
        s.wav = fopen(sim_path(s.file).c_str(), "w+b");
        if (s.wav != nullptr) wav_header(s);
        else sim_log("sound", "cannot write %s: %s", s.file.c_str(), strerror(errno));
    }
    sim_log("sound", "card %d %s stream %d %s", s.card, dir_name(s), s.id,
            s.starts == 1 ? (s.playback ? "starts playing" : "starts capturing") : "runs again");
}

// Handles the stop message, which also carries the resume: with kStopResume the stream counts as
// running again, and with any other reason it is halted. The recording stays open in each case. A
// reason outside the table is logged as "stopped".
void on_stop(Stream& s, uint8_t why)
{
    static const char* const reasons[] = {"stopped", "drained", "xrun", "suspended", "resumed"};
    if (why == kStopXrun) s.xruns++;
    if (why == kStopSuspend) s.suspends++;
    s.running = why == kStopResume;
    sim_log("sound", "card %d %s stream %d %s after %llu frames", s.card, dir_name(s), s.id,
            why < 5 ? reasons[why] : "stopped",
            static_cast<unsigned long long>(s.frames));
}

// Finishes the recording and marks the stream closed. Clearing wav and fd keeps the stop hook from
// closing the file twice and the fault command from sending to a descriptor number that may since
// belong to another connection.
void close_stream(Stream& s)
{
    if (s.wav != nullptr) {
        wav_header(s);
        fclose(s.wav);
        s.wav = nullptr;
    }
    sim_log("sound", "card %d %s stream %d closed: %llu frames%s%s", s.card, dir_name(s), s.id,
            static_cast<unsigned long long>(s.frames), s.file.empty() ? "" : " in ", s.file.c_str());
    s.fd = -1;
    s.running = false;
}

// Reads or writes one mixer level. p[0] is the element and also indexes snd.levels, so it is
// checked first; a message that is too short or names another element gets no reply.
void on_level(int fd, const uint8_t* p, size_t n, bool write)
{
    if (n < 1 || p[0] > kElemCapture || (write && n < 5)) return;
    Level& l = snd.levels[p[0]];
    const long before = l.value;
    // The cast through int32_t keeps negative levels negative: 0xFFFFFFF6 becomes -10, not
    // 4294967286. The result is then clamped, so writing 300 to a range of 0..255 stores 255.
    if (write) l.value = std::max(l.min, std::min(l.max, static_cast<long>(static_cast<int32_t>(get_u32(p + 1)))));
    // The reply gives the level actually stored, then min and max, and for a write also the level
    // before it, so the caller can see whether its value was clamped.
    std::string reply(1, static_cast<char>(kLevelReply));
    put_u32(reply, static_cast<uint32_t>(static_cast<int32_t>(l.value)));
    put_u32(reply, static_cast<uint32_t>(static_cast<int32_t>(l.min)));
    put_u32(reply, static_cast<uint32_t>(static_cast<int32_t>(l.max)));
    if (write) put_u32(reply, static_cast<uint32_t>(static_cast<int32_t>(before)));
    send_to(fd, reply);  // the answer first, the log after it
    if (l.value != before)
        sim_log("sound", "card %d PCM %s volume %ld -> %ld (range %ld..%ld)", p[0], p[0] == 0 ? "playback" : "capture",
                before, l.value, l.min, l.max);
}

// The order matters. The stream must be looked up before its map entry goes, and the watch and
// both entries must be gone before close, because the system may give the same descriptor number
// to the next connection, which must start without a stream. It also works for a connection that
// never sent a hello.
void close_conn(int fd)
{
    if (Stream* s = stream_of(fd)) close_stream(*s);
    sim_unwatch_fd(fd);
    snd.conn.erase(fd);
    snd.ctl_card.erase(fd);
    close(fd);
}

// Takes one message per recv: a type byte, then the payload in p and len. The first message on a
// connection must be a hello, which makes it a mixer or a new stream; the later ones are passed to
// the handler for their type.
void on_conn(int fd)
{
    // Shared by all connections, so p is valid only until the next call, and handlers must copy
    // what they want to keep.
    static std::vector<uint8_t> buf(70000);
    // End of connection and receive errors are treated alike. This return also guarantees n >= 1,
    // so buf[0] exists and the n - 1 below cannot wrap around.
    ssize_t n = recv(fd, buf.data(), buf.size(), 0);
    if (n <= 0) {
        close_conn(fd);
        return;
    }
    const uint8_t* p = buf.data() + 1;
    const size_t len = static_cast<size_t>(n) - 1;
    if (snd.conn.count(fd) == 0) {
        // The hello's payload is the card and then the kind of connection. Anything else as a
        // first message closes the connection.
        if (buf[0] != kHello || len < 2 || p[0] > kCardDefault || p[1] > kControl) {
            sim_log("sound", "a connection that is no sound card's: closed");
            close_conn(fd);
            return;
        }
        if (p[1] == kControl) {
            snd.conn[fd] = 0;
            snd.ctl_card[fd] = p[0];
            return;
        }
        Stream s;
        s.id = static_cast<int>(snd.streams.size()) + 1;
        // Reduced to 0 or 1 because card indexes the two-element arrays in snd; an accepted number
        // other than 1, the default card included, counts as card 0.
        s.card = p[0] == 1 ? 1 : 0;
        s.playback = p[1] == kPlayback;
        s.fd = fd;
        s.opened_ms = sim_now_ms();
        snd.streams.push_back(s);
        snd.conn[fd] = s.id;
        sim_log("sound", "card %d %s stream %d opened", s.card, dir_name(s), s.id);
        return;
    }
    // Handled before the stream lookup, because stream_of returns null for a mixer connection and
    // the message would be dropped there.
    if (buf[0] == kLevelRead || buf[0] == kLevelWrite) {
        on_level(fd, p, len, buf[0] == kLevelWrite);
        return;
    }
    Stream* s = stream_of(fd);
    if (s == nullptr) return;
    switch (buf[0]) {
    case kParams:
        on_params(fd, *s, p, len);
        break;
    case kSwParams:
        // Two 64-bit values, hence 16 bytes. They are kept for the sound-rec report; nothing here
        // starts or stops a stream because of them.
        if (len >= 16) {
            s->start_threshold = get_u64(p);
            s->stop_threshold = get_u64(p + 8);
        }
        break;
    case kStart:
        on_start(*s);
        break;
    case kStop:
        if (len >= 1) on_stop(*s, p[0]);
        break;
    case kData:
        // Until parameters have been accepted channels is 0, and the division below would fail.
        if (s->playback && s->channels != 0) {
            if (s->wav != nullptr) fwrite(p, 1, len, s->wav);
            // Samples are taken as 2 bytes each, so 640 bytes of stereo are 640 / 4 = 160 frames.
            s->frames += len / (s->channels * 2);
            // Rewriting the header after each block keeps the sizes right at any moment, so the
            // recording can be read while the stream plays, or after the simulator was killed.
            if (s->wav != nullptr) wav_header(*s);
        }
        break;
    case kMic:
        if (len >= 4 && !s->playback) {
            // Caps one reply at 16384 samples, or 32768 bytes after the type byte. The reply may
            // therefore hold fewer frames than were asked for.
            uint32_t frames = std::min<uint32_t>(get_u32(p), 16384);
            std::string reply(1, static_cast<char>(kMicReply));
            for (uint32_t i = 0; i < frames; i++) {
                const uint16_t v = static_cast<uint16_t>(mic_sample(*s, s->mic_pos + i));
                reply.push_back(static_cast<char>(v & 0xFF));
                reply.push_back(static_cast<char>(v >> 8));
            }
            // Moved on only after the loop, since the loop adds i to the old position.
            s->mic_pos += frames;
            s->frames += frames;
            send_to(fd, reply);
        }
        break;
    default:
        break;
    }
}

// Only watches the new connection. No entry is made in snd.conn, so on_conn will expect a hello
// first.
void on_accept(int fd)
{
    int c = accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (c >= 0) sim_watch_fd(c, on_conn);
}

// A 16-bit PCM WAV file's first channel.
bool load_wav(const std::string& path, std::vector<int16_t>& out, std::string& r)
{
    struct stat st;
    // The whole file is read into memory, hence the size limit; requiring a regular file also
    // keeps out directories and pipes.
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > (64 << 20)) {
        r = "cannot read " + path + " (a WAV file of at most 64 MB)";
        return false;
    }
    std::ifstream f(path, std::ios::binary);
    std::string d((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    auto u32 = [&](size_t at) { return get_u32(reinterpret_cast<const uint8_t*>(d.data()) + at); };
    if (!f && d.empty()) {
        r = "cannot read " + path;
        return false;
    }
    if (d.size() < 12 || d.compare(0, 4, "RIFF") != 0 || d.compare(8, 4, "WAVE") != 0) {
        r = path + " is not a WAV file";
        return false;
    }
    unsigned channels = 0, bits = 0;
    for (size_t at = 12; at + 8 <= d.size();) {
        const uint32_t size = u32(at + 4);
        const size_t body = at + 8;
        // A chunk that claims more bytes than remain ends the search. The subtraction cannot wrap,
        // because the loop condition guarantees body <= d.size().
        if (size > d.size() - body) break;
        if (d.compare(at, 4, "fmt ") == 0 && size >= 16) {
            const auto* b = reinterpret_cast<const uint8_t*>(d.data()) + body;
            // Format tag 1 is plain PCM; any other ends the search and leads to the error below.
            if ((b[0] | b[1] << 8) != 1) break;
            channels = b[2] | b[3] << 8;
            bits = b[14] | b[15] << 8;
        } else if (d.compare(at, 4, "data") == 0 && channels != 0 && bits == 16) {
            out.clear();
            // Steps over whole frames and takes the first two bytes of each. A 10-byte stereo
            // chunk gives two samples, at offsets 0 and 4, and the incomplete last frame is
            // dropped. The casts to uint8_t stop a negative low byte from spreading its sign into
            // the high byte.
            for (size_t i = body; i + 2 * channels <= body + size; i += 2 * channels)
                out.push_back(static_cast<int16_t>(static_cast<uint8_t>(d[i]) | static_cast<uint8_t>(d[i + 1]) << 8));
            return true;
        }
        // RIFF chunks are padded to an even length and the pad byte is not counted in size: a
        // 5-byte chunk takes up 8 + 5 + 1 = 14 bytes.
        at = body + size + (size & 1);
    }
    r = path + ": only 16-bit PCM WAV files can be played into the microphone";
    return false;
}

std::string fmt_threshold(uint64_t v)
{
    return std::to_string(v);
}

// Registers the console commands. Each handler puts its output or its error text in r and returns
// whether it succeeded; a wrong number or form of arguments returns false without adding a text.
void register_commands()
{
    sim_command("sound", "sound", "the open streams (with the time each started) and the mixer levels",
                [](const std::vector<std::string>& a, std::string& r) {
                    if (!a.empty()) return false;
                    char line[256];
                    for (const Stream& s : snd.streams) {
                        if (s.fd < 0) continue;
                        // The temporary string behind c_str() lives until the end of this whole
                        // call, so snprintf can still read it.
                        snprintf(line, sizeof line, "stream %d: card %d %s, %u Hz, %s, started %s\n", s.id, s.card,
                                 dir_name(s), s.rate, s.running ? "running" : "stopped",
                                 s.started_ms < 0 ? "never" : (std::to_string(s.started_ms) + " ms").c_str());
                        r += line;
                    }
                    for (int c = 0; c < 2; c++) {
                        const Level& l = snd.levels[c];
                        snprintf(line, sizeof line, "card %d PCM %s volume %ld (range %ld..%ld)\n", c,
                                 c == 0 ? "playback" : "capture", l.value, l.min, l.max);
                        r += line;
                    }
                    for (int c = 0; c < 2; c++) {
                        snprintf(line, sizeof line, "card %d parameters refused %d times\n", c, snd.refused[c]);
                        r += line;
                    }
                    r += "microphone: " + snd.mic.what + "\n";
                    return true;
                });
    sim_command("sound-rec", "sound-rec",
                "every playback recording: file, card, format, period, buffer, thresholds, start time, frames",
                [](const std::vector<std::string>& a, std::string& r) {
                    if (!a.empty()) return false;
                    char line[512];
                    for (const Stream& s : snd.streams) {
                        // The file name is set at the first start, so playback streams that were
                        // opened but never started are left out. Closed streams are listed too.
                        if (!s.playback || s.file.empty()) continue;
                        // The + 1 drops the leading slash, so the path reads as relative to the
                        // simulator's root. The buffer is in frames: a period of 160 with 4
                        // periods prints 640.
                        snprintf(line, sizeof line,
                                 "%s: card %d, S16_LE %u Hz %u ch, period %u, buffer %u, start %s, stop %s, "
                                 "started %lld ms, frames %llu, xruns %d, suspends %d, %s\n",
                                 s.file.c_str() + 1, s.card, s.rate, s.channels, s.period, s.period * s.periods,
                                 fmt_threshold(s.start_threshold).c_str(), fmt_threshold(s.stop_threshold).c_str(),
                                 static_cast<long long>(s.started_ms), static_cast<unsigned long long>(s.frames),
                                 s.xruns, s.suspends, s.fd < 0 ? "closed" : "open");
                        r += line;
                    }
                    return true;
                });
    sim_command("sound-range", "sound-range <card> <min> <max>",
                "the range of card 0's playback or card 1's capture volume (the level is kept inside it)",
                [](const std::vector<std::string>& a, std::string& r) {
                    long card, lo, hi;
                    if (a.size() != 3) return false;
                    if (!sim_arg_int(a, 0, 0, 1, "card", card, r) ||
                        !sim_arg_int(a, 1, -1000000, 1000000, "min", lo, r) ||
                        !sim_arg_int(a, 2, -1000000, 1000000, "max", hi, r))
                        return false;
                    // An equal min and max is refused as well, so the range always spans at least
                    // one step.
                    if (hi <= lo) {
                        r = "max must be above min";
                        return false;
                    }
                    Level& l = snd.levels[card];
                    l.min = lo;
                    l.max = hi;
                    // With a level of 255, a new range of 0..100 lowers it to 100, and widening
                    // the range later does not bring the old level back. No message goes to open
                    // mixers; they see the change in their next level reply.
                    l.value = std::max(lo, std::min(hi, l.value));
                    sim_log("sound", "card %ld volume range %ld..%ld, volume %ld", card, lo, hi, l.value);
                    return true;
                });
    sim_command("mic", "mic tone <Hz> [level]|wav <file>|bursts <Hz> <on ms> <period ms>|silence",
                "what the microphone hears (level: peak of the 16-bit samples, default 8000)",
                [](const std::vector<std::string>& a, std::string& r) {
                    if (a.empty()) return false;
                    // Built up separately and copied to snd.mic only at the end, so a command that
                    // fails leaves the current sound playing untouched.
                    Mic m;
                    long hz, level = 8000, on, period;
                    if (a[0] == "silence" && a.size() == 1) {
                        m.mode = Mic::kSilence;
                    } else if (a[0] == "tone" && (a.size() == 2 || a.size() == 3)) {
                        if (!sim_arg_int(a, 1, 1, 20000, "Hz", hz, r) ||
                            (a.size() == 3 && !sim_arg_int(a, 2, 0, 32767, "level", level, r)))
                            return false;
                        m.mode = Mic::kTone;
                        m.hz = static_cast<double>(hz);
                        m.level = level;
                        m.what = "tone " + std::to_string(hz) + " Hz level " + std::to_string(level);
                    } else if (a[0] == "bursts" && a.size() == 4) {
                        // The period is parsed before the on time because it is the upper limit
                        // for it. An on time of 0 gives silence, and one equal to the period gives
                        // a continuous tone.
                        if (!sim_arg_int(a, 1, 1, 20000, "Hz", hz, r) ||
                            !sim_arg_int(a, 3, 1, 600000, "period ms", period, r) ||
                            !sim_arg_int(a, 2, 0, period, "on ms", on, r))
                            return false;
                        m.mode = Mic::kBursts;
                        m.hz = static_cast<double>(hz);
                        m.on_ms = on;
                        m.period_ms = period;
                        m.what = "bursts of " + std::to_string(hz) + " Hz, " + std::to_string(on) + " ms every " +
                                 std::to_string(period) + " ms";
                    } else if (a[0] == "wav" && a.size() == 2) {
                        if (!load_wav(a[1], m.samples, r)) return false;
                        m.mode = Mic::kWav;
                        m.what = "wav " + a[1] + " (" + std::to_string(m.samples.size()) + " frames, then silence)";
                    } else {
                        return false;
                    }
                    // Each capture stream hears the new sound from its start.
                    for (Stream& s : snd.streams) s.mic_pos = 0;
                    snd.mic = m;
                    sim_log("sound", "microphone: %s", m.what.c_str());
                    return true;
                });
    sim_command("sound-fault", "sound-fault refuse-params <card> <ms>|xrun <card>|suspend <card>",
                "refuse a card's parameters for a while, or overrun/underrun or suspend its open streams",
                [](const std::vector<std::string>& a, std::string& r) {
                    long card, ms;
                    if (a.empty()) return false;
                    if (a[0] == "refuse-params" && a.size() == 3) {
                        if (!sim_arg_int(a, 1, 0, 1, "card", card, r) ||
                            !sim_arg_int(a, 2, 0, 3600000, "ms", ms, r))
                            return false;
                        // With 0 ms the time is not in the future, so this also ends a refusal
                        // early. The count restarts with each command and remains readable through
                        // "sound" after the refusal is over.
                        snd.refuse_until[card] = sim_now_ms() + ms;
                        snd.refused[card] = 0;
                        sim_log("sound", "card %ld refuses parameters for %ld ms", card, ms);
                        return true;
                    }
                    if ((a[0] != "xrun" && a[0] != "suspend") || a.size() != 2) return false;
                    if (!sim_arg_int(a, 1, 0, 1, "card", card, r)) return false;
                    // A two-byte message: the fault type, then which fault. It is only sent; the
                    // stream's running flag and its xrun and suspend counts change when the other
                    // side reports the stop, in on_stop.
                    const char m[2] = {static_cast<char>(kFault),
                                       static_cast<char>(a[0] == "xrun" ? kFaultXrun : kFaultSuspend)};
                    int n = 0;
                    for (const Stream& s : snd.streams)
                        if (s.fd >= 0 && s.card == card && s.running) {
                            send_to(s.fd, std::string(m, 2));
                            n++;
                        }
                    // Stopped streams are not sent the fault, so having no running one is reported
                    // as an error rather than passing as an injected fault.
                    if (n == 0) {
                        r = "no running stream on card " + std::to_string(card);
                        return false;
                    }
                    sim_log("sound", "card %ld: %s injected into %d stream%s", card, a[0].c_str(), n,
                            n == 1 ? "" : "s");
                    return true;
                });
}

}  // namespace

// Opens the listening socket, then registers the callbacks and commands. If the socket cannot be
// opened it returns early, and the sound commands do not exist either.
void sim_sound_start()
{
    snd.listen_fd = sim_listen_device("sound", kSocket, 16);
    if (snd.listen_fd < 0) return;
    sim_watch_fd(snd.listen_fd, on_accept);
    register_commands();
    // Completes the recordings of streams still open when the simulator stops. Streams that closed
    // earlier were finished by close_stream, and setting wav to null keeps a later close from
    // using the file again.
    sim_at_stop([] {
        for (Stream& s : snd.streams)
            if (s.fd >= 0 && s.wav != nullptr) wav_header(s), fclose(s.wav), s.wav = nullptr;
    });
    sim_log("sound", "serving %s", kSocket);
}
