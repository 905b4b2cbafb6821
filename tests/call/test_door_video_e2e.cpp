// The door station's camera on the door call road: indoor_app on the simulated
// board, door station 1 calls over the bus; its picture shows on the screen
// from the ring on with the camera powered, and goes with the call. With
// automatic recording on, the call's clip holds the camera's frames, and a
// unit killed mid-clip leaves a clip that reads to its last whole chunk and
// is finished whole when the unit starts again.
#include "camera_band.h"
#include "media/record/avi_record.h"
#include "ring_tunes.h"
#include "sim_expect.h"
#include "tests/base/io_files.h"
#include "tests/media/avi_test_util.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

using namespace std::chrono_literals;
using camera_band::Band;

constexpr int kVideoPower = 20;
constexpr int kClipWidth = 320, kClipHeight = 240;  // video resolution 0, the factory value

struct Door_Video : ::testing::Test {
    ut::Temp_Root root;
    std::map<std::string, std::string> env = {{"UNIT_ROOT", root.dir()}, {"UNIT_TIME_SCALE", "5"}};
    std::unique_ptr<ut::Child> sim;
    ut::Sim_Control ctl{root};
    std::unique_ptr<ut::Child> unit;

    // The unit on its board, with automatic recording on or off.
    void start(bool record)
    {
        io_test::install_default(root);
        root.write(IO_DATA_TABLE_FILE,
                   io_test::with_value(io_test::default_text(), ID_175_AUTO_RECORD_ENABLE, record ? "1" : "0"));
        ut::install_ring_tunes(root, {{1, "/mnt/nand1-2/rings/one.wav", "One",
                                       ut::wav_file(8000, 1, ut::pcm_noise(8000, 1, 1))}});
        sim = ut::start_sim(root, {}, env);
        ASSERT_NE(sim, nullptr);
        ASSERT_TRUE(ctl.connect());
        cmd("sd-card free 1000000");  // a card with room for clips, whatever the host has
        unit = std::make_unique<ut::Child>(std::vector<std::string>{ut::build_path("base/indoor_app")}, env);
        ASSERT_GE(sim->wait_line("unit -> bus stack start", 20s), 0);
        ASSERT_GE(unit->wait_line("camera list loaded", 20s), 0) << "the control task takes messages";
        ASSERT_GE(unit->wait_line("clock: ", 20s), 0);
    }
    std::string cmd(const std::string& line) { return ut::sim_ok(ctl, line); }
    int out(int nr) { return atoi(cmd("get " + std::to_string(nr)).c_str()); }
    bool wait_out(int nr, int value)
    {
        return ut::wait_until([&] { return out(nr) == value; }, 20s);
    }
    bool camera_says(const std::string& text)
    {
        return ut::wait_until([&] { return cmd("camera").find(text) != std::string::npos; }, 20s);
    }
    bool unit_says(const std::string& text, size_t from)
    {
        return unit->wait_line(text, 30s, from) >= 0;
    }
    // The band on the screen once it shows the source at address.
    Band band_of(uint32_t address, uint32_t after)
    {
        Band b;
        ut::wait_until(
            [&] {
                b = camera_band::screen_band(root);
                return b.ok && b.address == address && b.number > after;
            },
            20s);
        return b;
    }
    // The name of the clip the memo opened (from its line).
    std::string clip_name(size_t from)
    {
        const int at = unit->wait_line("-------filename:", 30s, from);
        if (at < 0) return "";
        std::string line = unit->lines()[static_cast<size_t>(at)];
        line = line.substr(line.find("filename:") + 9);
        return line.substr(0, line.find('-'));
    }
    std::string clip_path(const std::string& name) { return root.host(std::string(AVI_VIDEO_DIR) + "/" + name); }
};

// Each decoded picture of a clip's video track, by its band.
std::vector<Band> clip_bands(const std::string& clip, const std::string& dir)
{
    const std::string raw = dir + "/clip.gray";
    if (avi_test::run({"/usr/bin/ffmpeg", "-nostdin", "-v", "error", "-y", "-i", clip, "-map", "0:v", "-f", "rawvideo",
                       "-pix_fmt", "gray", raw}) != 0)
        return {};
    const std::string pictures = avi_test::read_host_file(raw);
    const size_t size = static_cast<size_t>(kClipWidth) * kClipHeight;
    std::vector<Band> bands;
    for (size_t at = 0; at + size <= pictures.size(); at += size)
        bands.push_back(camera_band::in_picture(reinterpret_cast<const uint8_t*>(pictures.data() + at), kClipWidth,
                                                kClipHeight));
    return bands;
}

// Every picture is door station 1's, in the camera's order.
void expect_door1_frames(const std::vector<Band>& bands)
{
    ASSERT_FALSE(bands.empty());
    for (size_t i = 0; i < bands.size(); i++) {
        ASSERT_TRUE(bands[i].ok) << "picture " << i << " has no band";
        EXPECT_EQ(bands[i].address, 52u) << "picture " << i;
        if (i > 0) EXPECT_GT(bands[i].number, bands[i - 1].number) << "picture " << i;
    }
}

TEST_F(Door_Video, ADoorCallShowsTheDoorStationsCameraUntilItEnds)
{
    ASSERT_NO_FATAL_FAILURE(start(false));
    EXPECT_TRUE(camera_says("capture closed")) << "no view before the call";
    size_t from = unit->line_count();
    cmd("bus-call door1");
    ASSERT_TRUE(unit_says("[post] API_add_Inform_to_VideoMenu_queue 28", from));
    // Ringing: door station 1's picture, the frame numbers rising, the camera powered.
    const Band first = band_of(52, 0);
    ASSERT_TRUE(first.ok) << "no picture of door station 1 on the screen";
    const Band later = band_of(52, first.number + 3);
    EXPECT_TRUE(later.ok) << "the picture stands still at frame " << first.number;
    EXPECT_TRUE(camera_says("source: door1 (0x34)"));
    EXPECT_EQ(out(kVideoPower), 1);

    // The door station hangs up: the view closes and the power goes.
    from = unit->line_count();
    cmd("bus-hang-up door1");
    EXPECT_TRUE(unit_says("[post] API_add_Inform_to_VideoMenu_queue 29", from));
    EXPECT_TRUE(camera_says("capture closed"));
    EXPECT_TRUE(wait_out(kVideoPower, 0));
    EXPECT_TRUE(camera_says("source: idle"));
}

TEST_F(Door_Video, ADoorCallsClipHoldsTheCamerasFrames)
{
    ASSERT_NO_FATAL_FAILURE(start(true));
    size_t from = unit->line_count();
    cmd("bus-call door1");
    const std::string name = clip_name(from);
    ASSERT_FALSE(name.empty()) << unit->output();
    // Answered, so that the ring's limit does not end the clip early; the clip
    // ends after its 10 s.
    cmd("call-answer");
    EXPECT_TRUE(unit_says("[post] API_add_Inform_with_data_to_VideoMenu_queue 8 len=1 data=00", from))
        << "the clip is done";
    from = unit->line_count();
    cmd("call-hang-up");
    EXPECT_TRUE(unit_says("[post] API_add_Inform_to_VideoMenu_queue 29", from));
    const int at = unit->wait_line("call record: row 1 ", 30s, from);
    ASSERT_GE(at, 0);
    EXPECT_NE(unit->lines()[static_cast<size_t>(at)].find(name), std::string::npos) << "the call's record names the clip";

    const std::string clip = clip_path(name);
    EXPECT_EQ(avi_test::probe(clip, "v:0", "codec_name,width,height,r_frame_rate,nb_frames"),
              "h264\n320\n240\n20/1\n200");
    const std::vector<Band> bands = clip_bands(clip, root.dir() + "/sim");
    EXPECT_EQ(bands.size(), 200u);
    expect_door1_frames(bands);
}

TEST_F(Door_Video, AUnitKilledMidClipLeavesAClipThatReadsToItsLastWholeChunk)
{
    ASSERT_NO_FATAL_FAILURE(start(true));
    size_t from = unit->line_count();
    cmd("bus-call door1");
    const std::string name = clip_name(from);
    ASSERT_FALSE(name.empty()) << unit->output();
    cmd("call-answer");  // the ring's limit does not end the clip before the kill
    const std::string clip = clip_path(name);
    ASSERT_TRUE(ut::wait_until(
        [&] {
            struct stat st;
            return stat(clip.c_str(), &st) == 0 && st.st_size > 64 * 1024;
        },
        30s))
        << "the clip grows";
    unit->signal(SIGKILL);
    EXPECT_EQ(unit->wait_exit(20s), 128 + SIGKILL);

    const std::string b = avi_test::read_host_file(clip);
    EXPECT_EQ(avi_test::le32(b, 4), 0xFFFFFFFFu) << "sizes unfinished";
    const avi_test::Walk w = avi_test::walk(b);
    EXPECT_FALSE(w.index);
    ASSERT_GT(w.video(), 5);
    EXPECT_EQ(avi_test::probe(clip, "v:0", "nb_read_packets", true), std::to_string(w.video()));
    EXPECT_EQ(avi_test::probe(clip, "a:0", "nb_read_packets", true), std::to_string(w.audio()));
    const std::vector<Band> bands = clip_bands(clip, root.dir() + "/sim");
    EXPECT_EQ(static_cast<int>(bands.size()), w.video());
    expect_door1_frames(bands);

    // A record of an earlier call whose clip the card lost with another kill.
    const char* table = "/mnt/nand1-2/call_record_table.csv";
    const std::string lost = "251230_120000.avi";
    auto pad = [](const std::string& t, size_t width) { return "/" + std::string(width - 1 - t.size(), ' ') + t; };
    std::string records = root.read(table);
    ASSERT_NE(records.find("value=,03,"), std::string::npos) << records;
    records += "value=,00,01,00,0140,0000," + pad("---", 9) + "," + pad("DS-1", 21) + ",25/12/30 12:00," +
               pad(lost, 40) + "\r\n";
    root.write(table, records);

    // The unit starts again: the clip is finished whole, the record names
    // only clips the card holds.
    unit = std::make_unique<ut::Child>(std::vector<std::string>{ut::build_path("base/indoor_app")}, env);
    EXPECT_TRUE(unit_says("avi: /mnt/sdcard/video/" + name + " was cut short while recording: finished with its index (" +
                              std::to_string(w.video()) + " video",
                          0))
        << unit->output();
    EXPECT_TRUE(unit_says("call record: row 1 names the clip \"" + lost + "\", which is not on the card", 0));
    ASSERT_GE(unit->wait_line("camera list loaded", 20s), 0);
    const std::string mended = avi_test::read_host_file(clip);
    EXPECT_EQ(avi_test::le32(mended, 4), mended.size() - 8) << "sizes final";
    const avi_test::Walk m = avi_test::walk(mended);
    EXPECT_TRUE(m.index);
    EXPECT_EQ(m.video(), w.video());
    EXPECT_EQ(avi_test::probe(clip, "v:0", "nb_frames"), std::to_string(w.video()));
    const std::vector<Band> again = clip_bands(clip, root.dir() + "/sim");
    ASSERT_EQ(again.size(), bands.size());
    for (size_t i = 0; i < bands.size(); i++) EXPECT_EQ(again[i].number, bands[i].number) << "frame " << i;
    records = root.read(table);
    EXPECT_EQ(records.find(lost), std::string::npos) << records;
    EXPECT_NE(records.find(",25/12/30 12:00," + pad("-", 40)), std::string::npos) << "the call stays" << records;
}

}  // namespace
