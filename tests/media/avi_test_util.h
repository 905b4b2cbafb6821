// Clips for the recorder's tests: H.264 access units made by ffmpeg with
// libx264 (as the camera's encoder gives them: one slice a frame, the
// sequence headers before every key frame), a walk over an AVI file's
// chunks as a reader sees them, and ffprobe/ffmpeg as the judges.
#pragma once

#include "test_support.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace avi_test {

using namespace std::chrono_literals;
using Frame = std::vector<uint8_t>;

inline uint32_t le32(const std::string& b, size_t at)
{
    if (at + 4 > b.size()) return 0;
    return static_cast<uint32_t>(static_cast<uint8_t>(b[at])) | static_cast<uint32_t>(static_cast<uint8_t>(b[at + 1])) << 8 |
           static_cast<uint32_t>(static_cast<uint8_t>(b[at + 2])) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(b[at + 3])) << 24;
}
inline uint16_t le16(const std::string& b, size_t at)
{
    return static_cast<uint16_t>(static_cast<uint8_t>(b[at]) | static_cast<uint8_t>(b[at + 1]) << 8);
}

// A whole file of the host ("" when it cannot be read).
inline std::string read_host_file(const std::string& path)
{
    std::string data;
    FILE* f = fopen(path.c_str(), "rb");
    if (f == nullptr) return data;
    char buf[65536];
    for (size_t n; (n = fread(buf, 1, sizeof buf, f)) > 0;) data.append(buf, n);
    fclose(f);
    return data;
}

// Runs a program to its end: its exit status, and its output (both streams).
inline int run(const std::vector<std::string>& argv, std::string* output = nullptr)
{
    ut::Child c(argv);
    const int status = c.wait_exit(120s);
    if (output != nullptr) *output = c.output();
    return status;
}

// Splits an Annex B stream into access units (single-slice frames): a unit
// ends before the sequence headers, an SEI or a slice that follows its slice.
inline std::vector<Frame> split_access_units(const std::string& es)
{
    std::vector<size_t> starts;  // positions of start codes (3-byte form's first 0)
    for (size_t i = 0; i + 3 <= es.size(); i++)
        if (es[i] == 0 && es[i + 1] == 0 && es[i + 2] == 1) {
            starts.push_back(i > 0 && es[i - 1] == 0 ? i - 1 : i);
            i += 2;
        }
    std::vector<Frame> frames;
    Frame cur;
    bool has_slice = false;
    for (size_t k = 0; k < starts.size(); k++) {
        const size_t from = starts[k], to = k + 1 < starts.size() ? starts[k + 1] : es.size();
        size_t hdr = from;
        while (es[hdr] == 0) hdr++;
        const int type = static_cast<uint8_t>(es[hdr + 1]) & 0x1F;
        const bool vcl = type == 1 || type == 5;
        if (has_slice && (vcl || type == 6 || type == 7 || type == 9)) {
            frames.push_back(cur);
            cur.clear();
            has_slice = false;
        }
        if (cur.empty() && es[from + 2] == 1) cur.push_back(0);  // every unit starts 00 00 00 01
        cur.insert(cur.end(), es.begin() + static_cast<long>(from), es.begin() + static_cast<long>(to));
        has_slice = has_slice || vcl;
    }
    if (!cur.empty()) frames.push_back(cur);
    return frames;
}

// count frames of a moving test picture at w x h, 20 frames a second, a key
// frame (led by its sequence parameter set) every 40th.
inline std::vector<Frame> h264_frames(const std::string& dir, int w, int h, int count)
{
    const std::string out = dir + "/camera.h264";
    std::string log;
    const int status =
        run({"/usr/bin/ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
             "testsrc=size=" + std::to_string(w) + "x" + std::to_string(h) + ":rate=20", "-frames:v",
             std::to_string(count), "-c:v", "libx264", "-preset", "ultrafast", "-tune", "zerolatency", "-threads",
             "1", "-x264-params", "keyint=40:min-keyint=40:scenecut=0:repeat-headers=1:bframes=0", "-f", "h264", out},
            &log);
    if (status != 0) {
        fprintf(stderr, "ffmpeg: status %d: %s\n", status, log.c_str());
        return {};
    }
    return split_access_units(read_host_file(out));
}

inline bool sps_led(const Frame& f)
{
    return f.size() > 4 && f[0] == 0 && f[1] == 0 && f[2] == 0 && f[3] == 1 && (f[4] & 0x1F) == 7;
}

struct Chunk {
    std::string id;
    uint32_t size;
    size_t at;  // offset of the chunk's id in the file
};

// The chunks of the movi list as a reader walks them from byte 326: every
// whole one, up to the index or to where the file was cut.
struct Walk {
    std::vector<Chunk> chunks;
    bool index = false;  // "idx1" reached
    size_t index_at = 0;
    int video() const
    {
        int n = 0;
        for (const auto& c : chunks) n += c.id == "00dc";
        return n;
    }
    int audio() const
    {
        int n = 0;
        for (const auto& c : chunks) n += c.id == "01wb";
        return n;
    }
};

inline Walk walk(const std::string& file)
{
    Walk w;
    size_t at = 326;
    while (at + 8 <= file.size()) {
        const std::string id = file.substr(at, 4);
        const uint32_t size = le32(file, at + 4);
        if (id == "idx1") {
            w.index = true;
            w.index_at = at;
            break;
        }
        const size_t end = at + 8 + size + (size & 1u);
        if (end > file.size()) break;  // cut inside this chunk
        w.chunks.push_back({id, size, at});
        at = end;
    }
    return w;
}

// ffprobe's value of one entry of a stream (v:0 or a:0), "" when missing.
inline std::string probe(const std::string& file, const std::string& stream, const std::string& entry,
                         bool count_packets = false)
{
    std::vector<std::string> argv = {"/usr/bin/ffprobe", "-v", "error", "-select_streams", stream};
    if (count_packets) argv.push_back("-count_packets");
    for (const char* a : {"-show_entries"}) argv.push_back(a);
    argv.push_back("stream=" + entry);
    for (const char* a : {"-of", "default=nw=1:nk=1"}) argv.push_back(a);
    argv.push_back(file);
    std::string out;
    if (run(argv, &out) != 0) return "error: " + out;
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}

// The audio as ffmpeg decodes it: 16-bit samples.
inline std::vector<int16_t> decoded_audio(const std::string& file, const std::string& dir)
{
    const std::string pcm = dir + "/decoded.s16";
    if (run({"/usr/bin/ffmpeg", "-nostdin", "-v", "error", "-y", "-i", file, "-map", "0:a", "-f", "s16le", "-acodec", "pcm_s16le", pcm}) != 0)
        return {};
    const std::string raw = read_host_file(pcm);
    std::vector<int16_t> s(raw.size() / 2);
    memcpy(s.data(), raw.data(), s.size() * 2);
    return s;
}

// Video packets ffprobe marks as key frames, in order (1 key, 0 not).
inline std::vector<int> key_flags(const std::string& file)
{
    std::string out;
    if (run({"/usr/bin/ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries", "packet=flags", "-of", "csv=p=0",
             file},
            &out) != 0)
        return {};
    std::vector<int> flags;
    size_t at = 0;
    while (at < out.size()) {
        size_t end = out.find('\n', at);
        if (end == std::string::npos) end = out.size();
        std::string line = out.substr(at, end - at);
        if (!line.empty()) flags.push_back(line[0] == 'K' ? 1 : 0);
        at = end + 1;
    }
    return flags;
}

}  // namespace avi_test
