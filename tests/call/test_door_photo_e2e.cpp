// A visitor's photo on the door call road: indoor_app on the simulated board,
// automatic recording on and no SD card; door station 1 calls over the bus.
// The unit stores one photo of the camera's picture in the NAND flash, named
// after its clock, shows the recording indicator meanwhile and keeps the
// photo in the call's record. Judged by real tools: exiftool reads its tags
// and thumbnail, djpeg decodes both pictures, and the picture holds door
// station 1's camera band.
#include "camera_band.h"
#include "ring_tunes.h"
#include "sim_expect.h"
#include "tests/base/io_files.h"
#include "tests/media/avi_test_util.h"

#include <gtest/gtest.h>

#include <ctime>

namespace {

using namespace std::chrono_literals;

// A binary PNM (P5 grey or P6 colour) of djpeg: its size and samples.
struct Pnm {
    bool ok = false;
    int width = 0, height = 0, channels = 0;
    std::string samples;
};

Pnm read_pnm(const std::string& path)
{
    Pnm p;
    const std::string b = avi_test::read_host_file(path);
    int maxval = 0, used = 0;
    char kind = 0;
    if (sscanf(b.c_str(), "P%c %d %d %d%n", &kind, &p.width, &p.height, &maxval, &used) != 4 || maxval != 255)
        return p;
    p.channels = kind == '5' ? 1 : kind == '6' ? 3 : 0;
    p.samples = b.substr(static_cast<size_t>(used) + 1);
    p.ok = p.channels != 0 && p.samples.size() == static_cast<size_t>(p.width) * p.height * p.channels;
    return p;
}

// The picture of a JPEG file as djpeg decodes it (grey when asked).
Pnm djpeg(const std::string& jpeg, const std::string& out, bool grey)
{
    std::vector<std::string> argv = {"/usr/bin/djpeg", "-pnm"};
    if (grey) argv.push_back("-grayscale");
    argv.insert(argv.end(), {"-outfile", out, jpeg});
    std::string text;
    if (avi_test::run(argv, &text) != 0) {
        ADD_FAILURE() << "djpeg " << jpeg << ": " << text;
        return {};
    }
    return read_pnm(out);
}

std::string exiftool(const std::vector<std::string>& args)
{
    std::vector<std::string> argv = {"/usr/bin/exiftool"};
    argv.insert(argv.end(), args.begin(), args.end());
    std::string out;
    EXPECT_EQ(avi_test::run(argv, &out), 0) << out;
    return out;
}

struct Door_Photo : ::testing::Test {
    ut::Temp_Root root;
    std::map<std::string, std::string> env = {{"UNIT_ROOT", root.dir()}, {"UNIT_TIME_SCALE", "5"}};
    std::unique_ptr<ut::Child> sim;
    ut::Sim_Control ctl{root};
    std::unique_ptr<ut::Child> unit;

    void SetUp() override
    {
        io_test::install_default(root);
        root.write(IO_DATA_TABLE_FILE, io_test::with_value(io_test::default_text(), ID_175_AUTO_RECORD_ENABLE, "1"));
        ut::install_ring_tunes(root, {{1, "/mnt/nand1-2/rings/one.wav", "One",
                                       ut::wav_file(8000, 1, ut::pcm_noise(8000, 1, 1))}});
        ut::set_unit_clock(root, local(2026, 5, 6, 7, 8, 9));
        sim = ut::start_sim(root, {}, env);
        ASSERT_NE(sim, nullptr);
        ASSERT_TRUE(ctl.connect());
        cmd("sd-card remove");
        unit = std::make_unique<ut::Child>(std::vector<std::string>{ut::build_path("base/indoor_app")}, env);
        ASSERT_GE(sim->wait_line("unit -> bus stack start", 20s), 0);
        ASSERT_GE(unit->wait_line("camera list loaded", 20s), 0) << "the control task takes messages";
        ASSERT_GE(unit->wait_line("clock: ", 20s), 0);
    }
    static time_t local(int y, int mo, int d, int h, int mi, int s)
    {
        struct tm t{};
        t.tm_year = y - 1900;
        t.tm_mon = mo - 1;
        t.tm_mday = d;
        t.tm_hour = h;
        t.tm_min = mi;
        t.tm_sec = s;
        t.tm_isdst = -1;
        return mktime(&t);
    }
    std::string cmd(const std::string& line) { return ut::sim_ok(ctl, line); }
    size_t count(const std::string& text, size_t from)
    {
        size_t n = 0;
        const auto lines = unit->lines();
        for (size_t i = from; i < lines.size(); i++) n += lines[i].find(text) != std::string::npos;
        return n;
    }
};

TEST_F(Door_Photo, ADoorCallWithoutACardStoresOnePhotoOfTheCameraWithItsDateAndThumbnail)
{
    size_t from = unit->line_count();
    cmd("bus-call door1");
    const int at = unit->wait_line("-------filename:", 30s, from);
    ASSERT_GE(at, 0) << unit->output();
    std::string name = unit->lines()[static_cast<size_t>(at)];
    name = name.substr(name.find("filename:") + 9);
    name = name.substr(0, name.find('-'));
    ASSERT_EQ(name.size(), 17u) << name;
    EXPECT_EQ(name.substr(0, 7), "260506_") << "yymmdd_hhmmss by the unit's clock";
    EXPECT_EQ(name.substr(13), ".jpg");
    EXPECT_GE(unit->wait_line("[post] API_add_Inform_with_data_to_VideoMenu_queue 8 len=1 data=01", 30s, from), 0)
        << "the indicator shows";
    ASSERT_GE(unit->wait_line("Please check /mnt/nand1-2/photo/" + name, 30s, from), 0) << unit->output();
    EXPECT_GE(unit->wait_line("[post] API_add_Inform_with_data_to_VideoMenu_queue 8 len=1 data=00", 30s, from), 0)
        << "and hides";
    // More frames pass while the call rings: still one photo.
    const uint32_t shown = camera_band::screen_band(root).number;
    EXPECT_TRUE(ut::wait_until(
        [&] {
            const camera_band::Band b = camera_band::screen_band(root);
            return b.ok && b.number > shown + 5;
        },
        20s));
    from = unit->line_count();
    cmd("bus-hang-up door1");
    const int rec = unit->wait_line("call record: row 1 ", 30s, from);
    ASSERT_GE(rec, 0);
    EXPECT_NE(unit->lines()[static_cast<size_t>(rec)].find(name), std::string::npos) << "the call's record names the photo";
    EXPECT_EQ(count("JPG Start Captureing", 0), 1u) << "one frame per arming";

    const std::string file = root.host("/mnt/nand1-2/photo/" + name);
    // The tags (tag 0x0132, DateTime, is exiftool's ModifyDate): the date as
    // the unit's clock had it when the photo was named (or the second
    // after), and no complaint.
    const std::string date = "20" + name.substr(0, 2) + ":" + name.substr(2, 2) + ":" + name.substr(4, 2) + " " +
                             name.substr(7, 2) + ":" + name.substr(9, 2) + ":";
    const std::string tags = exiftool({"-s", "-s", "-s", "-ModifyDate", "-DateTimeOriginal", file});
    const int sec = atoi(name.substr(11, 2).c_str());
    EXPECT_TRUE(tags == date + name.substr(11, 2) + "\n" + date + name.substr(11, 2) + "\n" ||
                (sec < 59 && tags.find(date) == 0))
        << tags;
    EXPECT_EQ(tags.substr(0, 19), tags.substr(20, 19)) << tags;
    EXPECT_EQ(exiftool({"-a", "-s", "-Warning", "-Error", file}), "") << "exiftool finds nothing wrong";

    const std::string dir = root.dir() + "/sim";
    exiftool({"-b", "-ThumbnailImage", "-w", dir + "/%f_thumb.jpg", file});
    const Pnm thumb = djpeg(dir + "/" + name.substr(0, 13) + "_thumb.jpg", dir + "/thumb.ppm", false);
    ASSERT_TRUE(thumb.ok);
    EXPECT_EQ(std::make_pair(thumb.width, thumb.height), std::make_pair(320, 240));
    const Pnm primary = djpeg(file, dir + "/primary.pgm", true);
    ASSERT_TRUE(primary.ok);
    EXPECT_EQ(std::make_pair(primary.width, primary.height), std::make_pair(640, 480));
    const camera_band::Band band = camera_band::in_picture(
        reinterpret_cast<const uint8_t*>(primary.samples.data()), primary.width, primary.height);
    EXPECT_TRUE(band.ok) << "the camera's band in the photo";
    EXPECT_EQ(band.address, 52u) << "door station 1's picture";
}

}  // namespace
