// Clips for the playback tests, written by the unit's own recorder in the
// test's process: the camera's picture with its band (numbers first,
// first + 1, ..., the idle source's address), encoded by libx264 as the
// camera's encoder gives it, and a 1 kHz tone as the talk path would give
// it, 128-byte chunks at 8 kHz in the recorder's order.
#pragma once

#include "avi_test_util.h"
#include "media/record/avi_record.h"
#include "platform/camera_shm.h"

#include <cmath>
#include <cstdio>

namespace playback_clip {

using avi_test::Frame;

constexpr int kWidth = 320, kHeight = 240;  // the recorder's resolution 0
constexpr int kToneAmplitude = 12000;

// count frames numbered from first: the camera's picture (its 4:2:2 form
// converted to planar 4:2:0 at 320 x 240), in the encoder's access units.
inline std::vector<Frame> band_frames(const std::string& dir, uint32_t first, int count)
{
    const std::string raw = dir + "/band.yuv", out = dir + "/band.h264";
    FILE* f = fopen(raw.c_str(), "wb");
    if (f == nullptr) return {};
    std::vector<uint8_t> packed(camera_shm::kFrameBytes), planar(static_cast<size_t>(kWidth) * kHeight * 3 / 2);
    for (int i = 0; i < count; i++) {
        camera_shm::draw_picture(packed.data(), first + static_cast<uint32_t>(i), false, 0);
        uint8_t* y = planar.data();
        uint8_t* u = y + kWidth * kHeight;
        uint8_t* v = u + kWidth * kHeight / 4;
        for (int r = 0; r < kHeight; r++)
            for (int c = 0; c < kWidth; c++) {
                const uint8_t* p = packed.data() + static_cast<size_t>(2 * r) * camera_shm::kWidth * 2 + static_cast<size_t>(2 * c) * 2;
                y[r * kWidth + c] = p[0];
                if (r % 2 == 0 && c % 2 == 0) {
                    u[(r / 2) * (kWidth / 2) + c / 2] = p[1];
                    v[(r / 2) * (kWidth / 2) + c / 2] = p[3];
                }
            }
        fwrite(planar.data(), 1, planar.size(), f);
    }
    fclose(f);
    std::string log;
    const int status = avi_test::run(
        {"/usr/bin/ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "rawvideo", "-pix_fmt", "yuv420p", "-s",
         std::to_string(kWidth) + "x" + std::to_string(kHeight), "-r", "20", "-i", raw, "-c:v", "libx264", "-preset",
         "ultrafast", "-tune", "zerolatency", "-threads", "1", "-x264-params",
         "keyint=40:min-keyint=40:scenecut=0:repeat-headers=1:bframes=0", "-f", "h264", out},
        &log);
    remove(raw.c_str());
    if (status != 0) {
        fprintf(stderr, "ffmpeg: status %d: %s\n", status, log.c_str());
        return {};
    }
    return avi_test::split_access_units(avi_test::read_host_file(out));
}

// One 8-ms chunk of the tone (64 samples: eight whole periods).
inline std::vector<uint8_t> tone_chunk()
{
    std::vector<uint8_t> c(AVI_AUDIO_CHUNK);
    for (int i = 0; i < AVI_AUDIO_CHUNK / 2; i++) {
        const auto s = static_cast<int16_t>(std::lround(kToneAmplitude * std::sin(2 * M_PI * 1000.0 * i / 8000.0)));
        c[static_cast<size_t>(2 * i)] = static_cast<uint8_t>(s & 0xFF);
        c[static_cast<size_t>(2 * i + 1)] = static_cast<uint8_t>((s >> 8) & 0xFF);
    }
    return c;
}

// Records "<video dir>/<name>" of the frames with the tone beside them
// (6.25 chunks a frame: 8 kHz against 20 frames a second). True when the
// recorder took it whole.
inline bool record(const std::string& name, const std::vector<Frame>& frames)
{
    // A second beyond the frames, so that the last frame's sound goes in
    // before the end.
    const int seconds = static_cast<int>((frames.size() + AVI_FPS - 1) / AVI_FPS) + 1;
    if (API_RecordStart(name.c_str(), seconds, nullptr) != 0) return false;
    const std::vector<uint8_t> tone = tone_chunk();
    size_t chunks = 0;
    for (size_t i = 0; i < frames.size(); i++) {
        API_Recording(frames[i].data(), static_cast<int>(frames[i].size()));
        for (const size_t due = (i + 1) * 125 / 20; chunks < due; chunks++)
            API_WriteAudio(tone.data(), static_cast<int>(tone.size()));
    }
    return API_RecordEnd() == 0 && API_RecordState() == 0;
}

}  // namespace playback_clip
