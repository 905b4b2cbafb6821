// Playback's pace: indoor_app on the simulated board plays a 60-s clip of
// the unit's own recorder (20 frames a second, the camera band's numbers in
// its pictures, a 1 kHz tone as its PCM sound). From the first picture on
// the screen: the time the pictures take against the clip's frame times
// (goal: 60 s +- 0.5 %, none out of order, at most 1 in 600 never seen),
// and from the first sound in the speaker's recording: the sound's end
// against the pictures' end (goal: within 40 ms). The baseline in the same
// run is ffprobe's timing of the same file (its video duration) and the
// length of its audio as ffmpeg decodes it.
// Argument: the unit time scale (1 by default).
#include "playback_clip.h"
#include "playback_watch.h"
#include "sound_rec.h"
#include "tests/base/io_files.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr uint32_t kFirst = 1;
constexpr int kFrames = 1200;
constexpr double kFrameS = 0.05;

double host_s(Clock::time_point t) { return std::chrono::duration<double>(t.time_since_epoch()).count(); }

// This program's clock (s) at the simulator's time 0.
double sim_origin(ut::Sim_Control& ctl)
{
    const double before = host_s(Clock::now());
    const std::string now = ctl.cmd("now");
    const double after = host_s(Clock::now());
    return (before + after) / 2 - std::atof(now.c_str()) / 1000.0;
}

double started_s(const std::string& line)
{
    const size_t at = line.find("started ");
    return at == std::string::npos ? -1 : std::atof(line.c_str() + at + 8) / 1000.0;
}

}  // namespace

int main(int argc, char** argv)
{
    const int scale = argc > 1 ? std::max(1, atoi(argv[1])) : 1;
    ut::Temp_Root root;
    const auto frames = playback_clip::band_frames(root.dir() + "/sim", kFirst, kFrames);
    if (frames.size() != static_cast<size_t>(kFrames) || !playback_clip::record("bench.avi", frames)) {
        fprintf(stderr, "bench_playback: the clip was not made\n");
        return 1;
    }
    const std::string clip = root.host("/mnt/sdcard/video/bench.avi");
    const double probe_video = std::atof(avi_test::probe(clip, "v:0", "duration").c_str());
    const double audio_s = static_cast<double>(avi_test::decoded_audio(clip, root.dir() + "/sim").size()) / 8000;

    std::map<std::string, std::string> env = {{"UNIT_ROOT", root.dir()}, {"UNIT_TIME_SCALE", std::to_string(scale)}};
    io_test::install_default(root);
    auto sim = ut::start_sim(root, {}, env);
    ut::Sim_Control ctl(root);
    if (sim == nullptr || !ctl.connect()) return 1;
    ut::Child unit({ut::build_path("base/indoor_app")}, env);
    if (unit.wait_line("clock: ", 30s) < 0) return 1;
    const double origin = sim_origin(ctl);

    playback_watch::Screen_Watch watch(root);
    const size_t from = unit.line_count();
    ctl.cmd("playback bench.avi");
    if (unit.wait_line("page input: playback bench.avi: 0", 30s, from) < 0 ||
        unit.wait_line("<PlaybackStartCleanup>", std::chrono::seconds(60 / scale + 60), from) < 0) {
        fprintf(stderr, "bench_playback: the clip did not play\n%s", unit.output().c_str());
        return 1;
    }
    watch.stop();
    const auto shown = watch.shown();
    std::vector<ut::Recording> recs;
    ut::wait_until([&] { return !(recs = ut::sound_recordings(ctl)).empty() && recs[0].closed; }, 30s);
    if (shown.size() < 2 || recs.empty()) {
        fprintf(stderr, "bench_playback: no pictures (%zu) or no sound\n", shown.size());
        return 1;
    }
    const ut::Wav w = ut::read_wav(root.host(recs[0].file));

    int out_of_order = 0, skipped = 0;
    for (size_t i = 1; i < shown.size(); i++) {
        if (shown[i].number <= shown[i - 1].number) out_of_order++;
        else skipped += static_cast<int>(shown[i].number - shown[i - 1].number - 1);
    }
    skipped += static_cast<int>(shown.front().number - kFirst) + static_cast<int>(kFirst + kFrames - 1 - shown.back().number);
    // Unit seconds: the pictures from the first one's showing to the last one's
    // end (its 50 ms), the sound from its start to its last sample.
    const double pictures_start = host_s(shown.front().at);
    const double pictures =
        (host_s(shown.back().at) - pictures_start) * scale +
        (static_cast<double>(kFirst + kFrames - shown.back().number) - (shown.front().number - kFirst)) * kFrameS;
    const double sound_start = origin + started_s(recs[0].line) / scale;
    const double sound = static_cast<double>(w.frames()) / 8000;
    const double pictures_end = (pictures_start - sound_start) * scale + pictures;  // from the first sound
    // Against the file's own difference of the two streams' lengths.
    const double drift_ms = (sound - pictures_end - (audio_s - probe_video)) * 1000;
    const double pace = pictures / (kFrames * kFrameS);

    printf("bench_playback: 60-s clip of the recorder (%d frames, 20 fps, 8 kHz PCM), unit time x%d\n", kFrames, scale);
    printf("  baseline ffprobe/ffmpeg: video %.3f s, audio %.3f s as decoded\n", probe_video, audio_s);
    printf("  pictures: %.3f s from the first on the screen (ratio to ffprobe %.4f, goal 1 +- 0.005)\n", pictures,
           pictures / probe_video);
    printf("  pace against the clip's frame times: %.4f; %d out of order (goal 0), %d of %d never seen (goal <= %d)\n",
           pace, out_of_order, skipped, kFrames, kFrames / 600);
    printf("  sound: %.3f s recorded, starting %.0f ms before the first picture; its end against the pictures' end, "
           "less the file's own difference, %+.0f ms (goal within 40 ms)\n",
           sound, (pictures_start - sound_start) * scale * 1000, drift_ms);
    const bool met = std::fabs(pictures / probe_video - 1) <= 0.005 && out_of_order == 0 && skipped <= kFrames / 600 &&
                     std::fabs(drift_ms) <= 40;
    printf("  goals %s\n", met ? "met" : "not met");
    return 0;
}
