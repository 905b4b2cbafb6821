// Picture adjustment in this process: the parameter server, a client task
// whose thread steps the picture as the pages' thread does, and the
// simulated board's camera behind the capture. Judged on the parameter file,
// the sensor controls the camera lists and the answers a request gets.
#include "media/video/picture_adjust.h"

#include "../base/io_server_harness.h"
#include "media/video/video_capture.h"
#include "media/video/video_format.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>

namespace {

using namespace std::chrono_literals;

// Steps contrast, brightness and colour through the client task and checks that the request's
// answer, the saved parameter file and the camera's sensor controls agree. SetUp needs its order:
// the parameter server runs before the client task, and the board answers before the camera state
// is initialised. Tests change a step with on_task(), then read it back with stored() and
// camera_shows(). The sensor follows only while the capture is open, so tests that look at it call
// open_capture() first.
struct Picture_Adjust : ::testing::Test {
    ut::Temp_Root root;
    std::unique_ptr<ut::Child> sim;
    std::unique_ptr<ut::Sim_Control> ctl;
    std::unique_ptr<io_test::Client_Task> client;

    void SetUp() override
    {
        io_test::install_default(root);
        io_test::start_server();
        client = std::make_unique<io_test::Client_Task>();
        sim = ut::start_sim(root);
        ASSERT_NE(sim, nullptr);
        ctl = std::make_unique<ut::Sim_Control>(root);
        ASSERT_TRUE(ctl->connect());
        camera_process_state_init();
    }
    // Runs for tests that never opened the capture too, and while the simulator and the client are
    // still alive, since members are destroyed only afterwards.
    void TearDown() override { close_video_capture_device(CAPTURE_USER_LOCAL); }

    // The camera's "controls:" line.
    std::string controls()
    {
        const std::string r = ctl->cmd("camera");
        const size_t at = r.find("controls:");
        // Without a "controls:" line the whole reply is returned, so a failure message shows what
        // the board said. If no newline follows, substr stops at the end of the reply.
        return at == std::string::npos ? r : r.substr(at, r.find('\n', at) - at);
    }
    bool camera_shows(const std::string& part)
    {
        // Polls for up to 20 s, because the board may list a new value later than the call that
        // set it returns.
        return ut::wait_until([&] { return controls().find(part) != std::string::npos; }, 20s);
    }
    // The three parameters as the saved file holds them.
    std::string stored()
    {
        // The save comes first, so the file read next holds the current steps and not those of an
        // earlier save.
        client->save();
        const std::string file = root.read(IO_DATA_TABLE_FILE);
        std::string out;
        for (int index : {ID_96_CONTRAST, ID_42_VIDEO_DISPLAY_BRIGHT, ID_43_VIDEO_DISPLAY_COLOR}) {
            const std::string v = io_test::value_in(file, index);
            // Base 0 lets strtol take decimal or 0x values, so the text compared does not depend
            // on how the file writes them. A missing parameter shows as "?" instead of passing for
            // 0.
            out += (out.empty() ? "" : ",") + (v.empty() ? "?" : std::to_string(strtol(v.c_str(), nullptr, 0)));
        }
        return out;
    }
    uint32_t on_task(std::function<uint32_t()> f) { return client->run(std::move(f)); }
    void open_capture()
    {
        ASSERT_NE(open_video_capture_device(CAPTURE_USER_LOCAL), 0u);
        // Waits for the board to report the capture open, so that a step made next finds a running
        // sensor.
        ASSERT_TRUE(ut::wait_until([&] { return ctl->cmd("camera").find("capture open") != std::string::npos; }, 20s));
    }
};

uint32_t pack(int contrast, int bright, int color)
{
    // Contrast is in the low byte, then brightness, then colour: pack(5, 9, 5) is 0x050905. The
    // step functions return this layout, so their results compare directly.
    return static_cast<uint32_t>(contrast) | static_cast<uint32_t>(bright) << 8 | static_cast<uint32_t>(color) << 16;
}

TEST_F(Picture_Adjust, StepsWrapUseTheStandardsTablesAndAreStoredAndApplied)
{
    ASSERT_NO_FATAL_FAILURE(open_capture());
    struct Case {
        const char* what;
        int standard;                     // 0 PAL, 1 NTSC
        uint32_t from;                    // contrast, brightness, colour packed
        std::function<uint32_t()> step;
        uint32_t to;
        const char* stored;               // parameters 96, 42, 43
        const char* sensor;               // what the camera lists
    };
    // Sensor values do not rise with the step: brightness steps 0 and 2 both write 176, while 6
    // writes 0. The sensor alone cannot prove a wrap, so the returned and stored steps are checked
    // as well. Colour step 5 appears under both standards to show that the table changes, 0xc000c0
    // against 0xa000a0. The comma ending each sensor text keeps a longer number from matching.
    const Case cases[] = {
        {"brightness up from 9 wraps to 0", 0, pack(5, 9, 5), SetImageBrightInc, pack(5, 0, 5), "5,0,5",
         "brightness 176,"},
        {"brightness step 2 writes 176 too", 0, pack(5, 3, 5), SetImageBrightDec, pack(5, 2, 5), "5,2,5",
         "brightness 176,"},
        {"brightness step 6 writes 0", 0, pack(5, 5, 5), SetImageBrightInc, pack(5, 6, 5), "5,6,5", "brightness 0,"},
        {"colour down from 0 wraps to 9", 0, pack(5, 5, 0), SetImageColorDec, pack(5, 5, 9), "5,5,9",
         "colour 0xf800f8,"},
        {"colour step 5 under PAL", 0, pack(5, 5, 4), SetImageColorInc, pack(5, 5, 5), "5,5,5", "colour 0xc000c0,"},
        {"colour step 5 under NTSC", 1, pack(5, 5, 4), SetImageColorInc, pack(5, 5, 5), "5,5,5", "colour 0xa000a0,"},
        {"contrast up from 9 wraps to 0", 1, pack(9, 5, 5), SetImageContrastInc, pack(0, 5, 5), "0,5,5",
         "contrast 48,"},
        {"contrast down from 0 wraps to 9", 0, pack(0, 5, 5), SetImageContrastDec, pack(9, 5, 5), "9,5,5",
         "contrast 192,"},
    };
    for (const Case& c : cases) {
        // The standard is set, and seen on the camera, before the step, because it selects the
        // table the step is looked up in.
        ASSERT_EQ(API_ChangeVideoFormat(c.standard), 0) << c.what;
        EXPECT_TRUE(camera_shows(std::string("standard ") + std::to_string(c.standard))) << c.what;
        const uint32_t f = c.from;
        // Sets all three steps anew, so a case does not depend on the one before. For 0x050905 the
        // shifts give 5, 9 and 5; colour needs no mask because the top byte is 0.
        ASSERT_EQ(on_task([f] { return SetImageAllValue(f & 0xFF, (f >> 8) & 0xFF, f >> 16); }), f) << c.what;
        EXPECT_EQ(on_task(c.step), c.to) << c.what;
        EXPECT_EQ(stored(), c.stored) << c.what;
        EXPECT_TRUE(camera_shows(c.sensor)) << c.what << ": " << controls();
        // 99 lies outside the steps 0..9, so a getter that returned 0 without filling these in
        // would fail below.
        uint8_t bright = 99, colour = 99;
        EXPECT_EQ(API_GetImagePara(&bright, &colour), 0);
        EXPECT_EQ(bright, (c.to >> 8) & 0xFF) << c.what;
        EXPECT_EQ(colour, c.to >> 16) << c.what;
    }
}

// With the capture closed a step is stored but not written to the sensor;
// the next capture start applies the stored steps with the tables of the
// standard in force then.
TEST_F(Picture_Adjust, WithTheCaptureClosedOnlyTheParametersChangeUntilTheNextStart)
{
    ASSERT_EQ(API_ChangeVideoFormat(1), 0);
    ASSERT_NO_FATAL_FAILURE(open_capture());
    // No step has been set yet, so these are the default steps, 5 each, as the stepped results
    // 5,6,5 and 5,6,4 below confirm.
    ASSERT_TRUE(camera_shows("brightness 224, contrast 128, colour 0xa000a0")) << "NTSC, step 5: " << controls();
    close_video_capture_device(CAPTURE_USER_LOCAL);
    // The steps below must come after the board reports the capture closed, or one could still
    // reach the sensor and spoil the check.
    ASSERT_TRUE(ut::wait_until([&] { return ctl->cmd("camera").find("capture closed") != std::string::npos; }, 20s));

    EXPECT_EQ(on_task(SetImageBrightInc), pack(5, 6, 5));
    EXPECT_EQ(on_task(SetImageColorDec), pack(5, 6, 4));
    EXPECT_EQ(stored(), "5,6,4");
    EXPECT_NE(controls().find("brightness 224, contrast 128, colour 0xa000a0"), std::string::npos)
        << "the sensor unchanged while closed: " << controls();
    // Changed while the capture is closed, so the next start has both new steps and a new standard
    // to apply.
    ASSERT_EQ(API_ChangeVideoFormat(0), 0);
    EXPECT_TRUE(camera_shows("standard 0 (PAL)")) << "the standard is programmed at once";
    EXPECT_NE(controls().find("colour 0xa000a0"), std::string::npos) << "the colour waits for the capture";

    ASSERT_NO_FATAL_FAILURE(open_capture());
    // Brightness step 6 gives 0 and colour step 4 under PAL gives 0xb000b0. The old 0xa000a0 would
    // mean that the start had not applied the stored colour.
    EXPECT_TRUE(camera_shows("brightness 0, contrast 128, colour 0xb000b0")) << "PAL tables, stored steps: "
                                                                              << controls();
    EXPECT_EQ(API_ChangeVideoFormat(2), -1) << "neither PAL nor NTSC";
    // The refused value leaves the standard at PAL, set above.
    EXPECT_EQ(pal0_ntst1.load(), 0);
}

// The server side's operations on one record each: what bytes 8..10 hold
// after, byte 11 kept, and what is stored.
TEST_F(Picture_Adjust, RequestsOfAWatchingUnitAreServedByOperationAndItem)
{
    // A known start for the table below. The capture is not opened in this test, so only the
    // parameters and the answers are judged.
    ASSERT_EQ(on_task([] { return SetImageAllValue(3, 4, 7); }), pack(3, 4, 7));
    struct Case {
        const char* what;
        uint32_t operation, item;
        uint8_t c, b, col;
        int result;
        uint32_t steps;  // in bytes 8..10 after
    };
    // The rows build on each other, so their order matters: 3,4,7 becomes 3,5,7, then 3,5,6, then
    // 4,5,6. Operation 0 reads, 1 sets, 2 steps down and 3 steps up; items 0, 1 and 2 are
    // contrast, brightness and colour, and 3 is all three. The first row sends 9,9,9 and gets
    // 3,4,7 back, so a read overwrites what was sent. The refused set likewise returns the steps
    // in force, not its own 12.
    const Case cases[] = {
        {"read all three", 0, 3, 9, 9, 9, 0, pack(3, 4, 7)},
        {"brightness up", 3, 1, 0, 0, 0, 0, pack(3, 5, 7)},
        {"colour down", 2, 2, 0, 0, 0, 0, pack(3, 5, 6)},
        {"contrast up", 3, 0, 0, 0, 0, 0, pack(4, 5, 6)},
        {"set all three", 1, 3, 1, 2, 8, 0, pack(1, 2, 8)},
        {"set with a step out of 0..9 is refused", 1, 3, 12, 2, 8, -1, pack(1, 2, 8)},
        {"read of one item changes nothing", 0, 1, 0, 0, 0, 0, pack(1, 2, 8)},
        {"an unknown operation changes nothing", 7, 1, 0, 0, 0, 0, pack(1, 2, 8)},
    };
    for (const Case& c : cases) {
        Image_Adjust_Req r{c.operation, c.item, c.c, c.b, c.col, 0x77, 0};
        // The task returns an unsigned value, so -1 travels as 0xFFFFFFFF and the outer cast
        // restores it. Capturing r by reference works because run() hands back the result, by
        // which time the request has been served.
        EXPECT_EQ(static_cast<int>(on_task([&r] { return static_cast<uint32_t>(api_camera_server_adjust(&r)); })),
                  c.result)
            << c.what;
        EXPECT_EQ(pack(r.contrast, r.bright, r.color), c.steps) << c.what;
        EXPECT_EQ(r.reserved, 0x77) << c.what;
    }
    EXPECT_EQ(stored(), "1,2,8");
    // Serving no video, a request is refused before it is looked at.
    Image_Adjust_Req r{3, 1, 0, 0, 0, 0, 0};
    EXPECT_EQ(api_video_s_service_adjust(&r, 0x0100007F), -1);
    // The request was a brightness step up, so 3 here would mean it had been carried out despite
    // the -1.
    EXPECT_EQ(image_para_in_force().bright, 2);
    // The watching unit's side without a video link fails at once.
    EXPECT_EQ(api_video_c_service_adjust_bright_apply(1), -1);
    uint8_t b = 0, col = 0;
    EXPECT_EQ(api_video_c_service_getpara_apply(&b, &col), -1);
}

}  // namespace
