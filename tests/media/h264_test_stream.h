// H.264 streams for the display tests: raw pictures with a numbered band
// (16 blocks at 5/6 of the height, white 1, black 0), encoded by ffmpeg
// with a key frame every 10, cut into access units, with ffmpeg's own
// decode of them to RGB565 at 640 x 480 as the reference.
#pragma once

#include "test_support.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace h264_test {

using namespace std::chrono_literals;

struct Source_Size {
    int type, width, height;
};
inline Source_Size source_size(int type)
{
    return type == 0 ? Source_Size{0, 320, 240} : type == 2 ? Source_Size{2, 640, 480} : Source_Size{1, 480, 272};
}

// A raw planar 4:2:0 picture: a moving gradient above a band of 16 blocks
// carrying number (white 1, black 0) at 5/6 of the height.
inline void draw_picture(std::vector<uint8_t>& out, int w, int h, int k, uint32_t number)
{
    const size_t area = static_cast<size_t>(w) * h;
    out.assign(area * 3 / 2, 128);
    const int band_y = h * 5 / 6, band_h = h / 12, block = w / 16;
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            int v = 40 + ((x * 160 / w + y * 40 / h + 3 * k) % 160);
            if (y >= band_y && y < band_y + band_h)
                v = (number >> (15 - std::min(x / block, 15)) & 1) != 0 ? 235 : 16;
            out[static_cast<size_t>(y) * w + x] = static_cast<uint8_t>(v);
        }
    for (int y = 0; y < h / 2; y++)
        for (int x = 0; x < w / 2; x++) {
            const bool band = y * 2 >= band_y - 1 && y * 2 < band_y + band_h + 1;
            out[area + static_cast<size_t>(y) * (w / 2) + x] = band ? 128 : static_cast<uint8_t>(96 + x * 128 / w);
            out[area * 5 / 4 + static_cast<size_t>(y) * (w / 2) + x] =
                band ? 128 : static_cast<uint8_t>(96 + y * 128 / h);
        }
}

inline std::vector<uint8_t> read_file(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

// The Annex-B stream cut into access units (a new one at an SPS, an AUD, or
// a slice after a slice).
inline std::vector<std::vector<uint8_t>> access_units(const std::vector<uint8_t>& s)
{
    std::vector<size_t> starts;
    for (size_t i = 0; i + 3 < s.size(); i++)
        if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1) starts.push_back(i > 0 && s[i - 1] == 0 ? i - 1 : i);
    std::vector<std::vector<uint8_t>> aus;
    bool slice = false;
    for (size_t n = 0; n < starts.size(); n++) {
        const size_t at = starts[n], end = n + 1 < starts.size() ? starts[n + 1] : s.size();
        const size_t head = s[at + 2] == 1 ? at + 3 : at + 4;
        const int type = s[head] & 0x1F;
        const bool is_slice = type == 1 || type == 5;
        if (aus.empty() || type == 7 || type == 9 || ((is_slice || type == 6) && slice)) {
            aus.emplace_back();
            slice = false;
        }
        if (is_slice) slice = true;
        aus.back().insert(aus.back().end(), s.begin() + static_cast<long>(at), s.begin() + static_cast<long>(end));
    }
    return aus;
}

// An encoded stream of n pictures numbered base + k, a key frame every 10,
// and ffmpeg's own decode of it to RGB565, scaled to the 640 x 480 area.
struct Stream {
    bool ok = false;
    std::string why;
    std::vector<std::vector<uint8_t>> aus;
    std::vector<std::vector<uint16_t>> reference;  // 640 x 480 each
};

inline Stream make_stream(const ut::Temp_Root& root, int type, int n, uint32_t base)
{
    Stream st;
    const Source_Size sz = source_size(type);
    const std::string raw = root.dir() + "/raw.yuv", h264 = root.dir() + "/s.h264", ref = root.dir() + "/ref.rgb";
    {
        std::ofstream f(raw, std::ios::binary);
        std::vector<uint8_t> pic;
        for (int k = 0; k < n; k++) {
            draw_picture(pic, sz.width, sz.height, k, base + static_cast<uint32_t>(k));
            f.write(reinterpret_cast<const char*>(pic.data()), static_cast<std::streamsize>(pic.size()));
        }
    }
    const std::string size = std::to_string(sz.width) + "x" + std::to_string(sz.height);
    ut::Child enc({"/usr/bin/ffmpeg", "-loglevel", "error", "-y", "-f", "rawvideo", "-pix_fmt", "yuv420p", "-s", size,
                   "-r", "20", "-i", raw, "-c:v", "libx264", "-preset", "ultrafast", "-tune", "zerolatency",
                   "-threads", "1", "-bf", "0", "-g", "10", "-crf", "16", "-x264-params",
                   "keyint=10:min-keyint=10:scenecut=0:repeat-headers=1:aud=0", "-f", "h264", h264});
    if (enc.wait_exit(60s) != 0) {
        st.why = "ffmpeg could not encode: " + enc.output();
        return st;
    }
    ut::Child dec({"/usr/bin/ffmpeg", "-loglevel", "error", "-y", "-i", h264, "-sws_flags", "bilinear", "-vf",
                   "scale=640:480", "-pix_fmt", "rgb565le", "-f", "rawvideo", ref});
    if (dec.wait_exit(60s) != 0) {
        st.why = "ffmpeg could not decode: " + dec.output();
        return st;
    }
    st.aus = access_units(read_file(h264));
    const std::vector<uint8_t> rgb = read_file(ref);
    const size_t frame = 640 * 480 * 2;
    for (size_t at = 0; at + frame <= rgb.size(); at += frame) {
        std::vector<uint16_t> px(640 * 480);
        memcpy(px.data(), rgb.data() + at, frame);
        st.reference.push_back(std::move(px));
    }
    st.ok = static_cast<int>(st.aus.size()) == n && static_cast<int>(st.reference.size()) == n;
    if (!st.ok)
        st.why = std::to_string(st.aus.size()) + " access units, " + std::to_string(st.reference.size()) +
                 " reference pictures of " + std::to_string(n);
    return st;
}

inline int luma_bit(uint16_t px)
{
    const int g = (px >> 5) & 0x3F;
    return g > 44 ? 1 : g < 20 ? 0 : -1;
}

// The band's number as a screen of 640 x 480 at 0, 0 shows it (-1: none).
template <typename Pixel>
int64_t band_of(Pixel pixel)
{
    uint32_t number = 0;
    for (int i = 0; i < 16; i++) {
        const int bit = luma_bit(pixel(40 * i + 20, 420));
        if (bit < 0) return -1;
        number = number << 1 | static_cast<uint32_t>(bit);
    }
    return number;
}

}  // namespace h264_test
