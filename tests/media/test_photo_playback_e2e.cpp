// Photos shown on the screen: indoor_app on the simulated board shows a
// stored photo through the playback input. Judged as a person sees it: the
// screen's top-left equals djpeg's decode of the file in RGB565 (within one
// step a channel), a missing photo shows the background picture, a
// progressive one is refused, and the stop clears the screen.
#include "sim_expect.h"
#include "tests/base/io_files.h"
#include "../ui/ui_res.h"
#include "avi_test_util.h"
#include "jpeg_test_util.h"

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;

// Runs the unit as a child process against the simulated board and checks what reaches the screen.
// The test first writes its photos with cjpeg, then start() installs the files, brings up the
// board and launches the unit. play() sends a playback command over the control link and reads the
// result from the unit's own output. screen_shows() compares the shared screen file with djpeg's
// decode of the same photo, and black() tells whether the picture is gone.
struct Photo_Show : ::testing::Test {
    ut::Temp_Root root;
    // Built from root, as ctl is, so root must stay declared above both. Members are destroyed in
    // reverse order, so the unit goes before the simulator and the directory goes last.
    std::map<std::string, std::string> env = {{"UNIT_ROOT", root.dir()}, {"UNIT_TIME_SCALE", "5"}};
    std::unique_ptr<ut::Child> sim;
    ut::Sim_Control ctl{root};
    std::unique_ptr<ut::Child> unit;

    void start()
    {
        io_test::install_default(root);
        // The background picture alone: no menu over the photo.
        root.write("/mnt/nand1-2/res/background.jpg", avi_test::read_host_file(ui_test::res_build_path("background.jpg")));
        // The board comes up and answers on the control link before the unit starts, since the
        // unit runs on that board. The two waits below then keep a test from sending a command too
        // early.
        sim = ut::start_sim(root, {}, env);
        ASSERT_NE(sim, nullptr);
        ASSERT_TRUE(ctl.connect());
        unit = std::make_unique<ut::Child>(std::vector<std::string>{ut::build_path("base/indoor_app")}, env);
        ASSERT_GE(unit->wait_line("camera list loaded", 20s), 0) << "the control task takes messages";
        ASSERT_GE(unit->wait_line("clock: ", 20s), 0);
    }
    int play(const std::string& command)
    {
        // The search begins at the output's present end, so an earlier answer to the same command,
        // such as a previous playback-stop, is not taken for this one.
        const size_t from = unit->line_count();
        ut::sim_ok(ctl, command);
        const int at = unit->wait_line("page input: " + command + ": ", 30s, from);
        // No answer within 30 s gives -99, which stays distinct from the unit's own refusal, -1.
        if (at < 0) return -99;
        const std::string line = unit->lines()[static_cast<size_t>(at)];
        // The result follows the last colon: "page input: playback progressive.jpg: -1" leaves "
        // -1", and atoi skips the blank and gives -1.
        return atoi(line.substr(line.rfind(':') + 1).c_str());
    }
    // A photo cjpeg made of a 640 x 480 checkerboard (extra options given).
    void cjpeg(const std::string& name, const std::vector<std::string>& options)
    {
        std::string ppm = "P6\n640 480\n255\n";
        for (int y = 0; y < 480; y++)
            for (int x = 0; x < 640; x++) {
                // Tiles are 32 x 24 pixels, 20 across and 20 down; x = 32, y = 0 gives 1 and a
                // bright tile. In dark tiles red runs from 30 to 109 and blue from 20 to 139, so
                // no value overflows its byte.
                const bool on = ((x / 32 + y / 24) % 2) != 0;
                ppm += static_cast<char>(on ? 230 : 30 + x / 8);
                ppm += static_cast<char>(on ? 190 : 60);
                ppm += static_cast<char>(on ? 40 : 20 + y / 4);
            }
        const std::string in = root.dir() + "/sim/" + name + ".ppm";
        root.write("/sim/" + name + ".ppm", ppm);
        std::vector<std::string> argv = {"/usr/bin/cjpeg"};
        argv.insert(argv.end(), options.begin(), options.end());
        argv.insert(argv.end(), {"-outfile", root.host("/mnt/nand1-2/photo/" + name), in});
        std::string out;
        ASSERT_EQ(avi_test::run(argv, &out), 0) << out;
    }
    // djpeg's decode of a unit file in RGB565, and the screen within one step of it.
    ::testing::AssertionResult screen_shows(const std::string& unit_path, int w, int h)
    {
        const std::string ppm = root.dir() + "/sim/ref.ppm";
        std::string out;
        if (avi_test::run({"/usr/bin/djpeg", "-pnm", "-outfile", ppm, root.host(unit_path)}, &out) != 0)
            return ::testing::AssertionFailure() << "djpeg: " << out;
        const std::string b = avi_test::read_host_file(ppm);
        int pw = 0, ph = 0, max = 0, used = 0;
        // %n is not counted by sscanf, hence 3 and not 4. For "P6\n640 480\n255\n" used is 14, and
        // the one whitespace byte after 255 puts the first pixel at 15. A larger decode is
        // accepted, so rows must step by pw and not by w.
        if (sscanf(b.c_str(), "P6 %d %d %d%n", &pw, &ph, &max, &used) != 3 || pw < w || ph < h)
            return ::testing::AssertionFailure() << "djpeg gave no picture of " << w << "x" << h;
        const auto* rgb = reinterpret_cast<const uint8_t*>(b.data() + used + 1);
        std::string why;
        bool same = false;
        ut::wait_until(
            [&] {
                // The screen is read afresh on each try, and a try ends at its first wrong pixel.
                // After a timeout why therefore names the mismatch of the last try.
                const ut::Screen s = ut::Screen::shared_file(root);
                for (int y = 0; y < h; y++)
                    for (int x = 0; x < w; x++) {
                        const uint8_t* p = rgb + (static_cast<size_t>(y) * pw + x) * 3;
                        const uint16_t want = jpeg_test::rgb565(p[0], p[1], p[2]);
                        if (!jpeg_test::near565(s.pixel(x, y), want)) {
                            why = "pixel " + std::to_string(x) + "," + std::to_string(y) + " is " +
                                  std::to_string(s.pixel(x, y)) + ", not " + std::to_string(want);
                            return false;
                        }
                    }
                return same = true;
            },
            10s);
        if (same) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << why;
    }
    bool black() { return ut::Screen::shared_file(root).all(0, 0, 800, 480, 0); }
};

TEST_F(Photo_Show, APhotoShowsAsDjpegDecodesItAMissingOneShowsTheBackgroundAndTheStopClears)
{
    // cjpeg writes straight into this directory, so it has to exist before the photos are made.
    mkdir(root.host("/mnt/nand1-2/photo").c_str(), 0755);
    cjpeg("260101_120000.jpg", {"-quality", "90"});
    cjpeg("progressive.jpg", {"-progressive"});
    ASSERT_NO_FATAL_FAILURE(start());

    ASSERT_EQ(play("playback 260101_120000.jpg"), 0);
    EXPECT_TRUE(screen_shows("/mnt/nand1-2/photo/260101_120000.jpg", 640, 480));
    ASSERT_EQ(play("playback-stop"), 0);
    EXPECT_TRUE(ut::wait_until([&] { return black(); }, 10s)) << "the stop clears it";

    // A missing photo still answers 0, unlike the progressive one below, so only the picture on
    // the screen tells the fallback from a photo that was shown.
    ASSERT_EQ(play("playback 251231_235958.jpg"), 0) << "a missing photo";
    EXPECT_TRUE(screen_shows("/mnt/nand1-2/res/background.jpg", 800, 480));
    ASSERT_EQ(play("playback-stop"), 0);
    EXPECT_TRUE(ut::wait_until([&] { return black(); }, 10s));

    EXPECT_EQ(play("playback progressive.jpg"), -1);
    // One look without waiting: the stop above already left the screen black, and the refused
    // photo must not have changed that.
    EXPECT_TRUE(black()) << "nothing shown";
    EXPECT_EQ(play("playback 260101_120000.jpg"), 0) << "the viewer is free again";
    EXPECT_EQ(play("playback-stop"), 0);
}

}  // namespace
