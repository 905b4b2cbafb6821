// The OSD layers on the frame-buffer stand-in, judged on the picture a
// person would see (the shared file through the simulator's composition).
#include "ui/osd_layers.h"

#include "platform/board_dev.h"
#include "platform/fb_shm.h"
#include "stdout_capture.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <sys/mman.h>

namespace {

// Draws into numbered on-screen layers through the osd calls, sends them out with an update, and
// then compares pixels of the resulting picture or counts the updates that went out. A draw
// changes only a layer, and UpdateOsdLayerBuf or UpdateOsdLayerBuf2 has to follow before it can be
// seen. The tests set up a temporary root before osd_Initial, since the shared frame-buffer file
// is looked up under that root. Where a test repeats a step on the same screen, it clears or
// updates first so that old ink cannot satisfy the next check.
constexpr int kW = 800, kH = 480;
// RGB565 values: red fills the top five bits, green the middle six, blue the low five. None of
// them is 0, because 0 in a layer means see-through.
constexpr uint16_t kRed = 0xF800, kGreen = 0x07E0, kBlue = 0x001F, kGrey = 0x8410, kWhite = 0xFFFF;

// A screen brought up as the menu loader does it.
struct Screen_Up {
    // A member is built before the constructor body runs, so the root is in place when osd_Initial
    // is called.
    ut::Temp_Root root;
    Screen_Up() { EXPECT_EQ(osd_Initial(), 0); }
    ut::Screen screen() const
    {
        ut::Screen s = ut::Screen::shared_file(root);
        EXPECT_TRUE(s.ok()) << s.error();
        return s;
    }
    // Tests take this count before a step and compare the difference, so whatever start-up itself
    // adds does not matter.
    uint32_t updates() const
    {
        fb_shm::Snapshot shot;
        std::string why;
        EXPECT_TRUE(fb_shm::read_snapshot(root.host(fb_shm::kUnitPath), shot, why)) << why;
        return shot.word(fb_shm::W_UPDATES);
    }
};

// A sprite whose every pixel tells its place: column i, row j.
constexpr int kSpriteW = 20, kSpriteH = 10;
// The row goes in the high byte and the column in the low one, each plus 1, so that no pixel is 0
// and see-through. The first pixel is 0x0101 and the last, column 19 of row 9, is 0x0A14; a
// picture shifted by one row or column therefore fails.
uint16_t sprite_px(int i, int j) { return static_cast<uint16_t>((j + 1) << 8 | (i + 1)); }
std::vector<uint8_t> sprite()
{
    std::vector<uint8_t> p;
    for (int j = 0; j < kSpriteH; j++)
        for (int i = 0; i < kSpriteW; i++) {
            // Low byte first, two bytes a pixel, row by row without padding: 400 bytes in all.
            p.push_back(static_cast<uint8_t>(sprite_px(i, j)));
            p.push_back(static_cast<uint8_t>(sprite_px(i, j) >> 8));
        }
    return p;
}

TEST(OsdLayers, RectanglesAreCutAtEveryEdgeOfTheScreen)
{
    Screen_Up up;
    const auto spr = sprite();
    struct Case {
        const char* what;
        std::function<int()> draw;
        // Passed on uncut, even when negative or too large, so the update has to cut the rectangle
        // just as the draw does.
        int ux, uy, uw, uh;             // the update the caller sends
        int result;                     // of the draw
        // Already cut by hand: a 20 wide sprite at x 790 leaves 10 columns, and one at -5,-3
        // leaves 15 by 7 from the corner. All zeros means no pixel counts as inside.
        int vx, vy, vw, vh;             // where ink must be, nothing elsewhere
        // Takes screen positions, so a sprite case subtracts its origin: with the sprite at -5,-3
        // the screen's corner must show column 5 of row 3, 0x0406. It may be null where the
        // visible size is 0, as it is then never called.
        std::function<uint16_t(int, int)> ink;  // by screen position
    } cases[] = {
        {"a sprite across the right edge keeps its row shape",
         [&] { return WriteOneOsdLayer(1, 790, 100, kSpriteW, kSpriteH, spr.data()); }, 790, 100, kSpriteW,
         kSpriteH, 0, 790, 100, 10, kSpriteH, [](int x, int y) { return sprite_px(x - 790, y - 100); }},
        {"a sprite across the bottom edge", [&] { return WriteOneOsdLayer(1, 300, 475, kSpriteW, kSpriteH, spr.data()); },
         300, 475, kSpriteW, kSpriteH, 0, 300, 475, kSpriteW, 5, [](int x, int y) { return sprite_px(x - 300, y - 475); }},
        {"a sprite left of and above the screen draws its visible part",
         [&] { return WriteOneOsdLayer(1, -5, -3, kSpriteW, kSpriteH, spr.data()); }, -5, -3, kSpriteW, kSpriteH, 0, 0,
         0, 15, 7, [](int x, int y) { return sprite_px(x + 5, y + 3); }},
        {"a rectangle reaching below the screen is cut",
         [] { return SetOneOsdLayerRectColor(1, 100, 470, 50, 30, kRed); }, 100, 470, 50, 30, 0, 100, 470, 50, 10,
         [](int, int) { return kRed; }},
        {"a rectangle at negative x and y", [] { return SetOneOsdLayerRectColor(3, -10, -20, 30, 25, kGreen); }, -10,
         -20, 30, 25, 0, 0, 0, 20, 5, [](int, int) { return kGreen; }},
        {"a rectangle wider and taller than the screen fills it",
         [] { return SetOneOsdLayerRectColor(2, -100, -100, 1000, 700, kGrey); }, -100, -100, 1000, 700, 0, 0, 0, kW,
         kH, [](int, int) { return kGrey; }},
        {"a sprite wholly right of the screen changes nothing",
         [&] { return WriteOneOsdLayer(1, 800, 10, kSpriteW, kSpriteH, spr.data()); }, 800, 10, kSpriteW, kSpriteH, -1,
         0, 0, 0, 0, nullptr},
        {"a rectangle wholly above the screen changes nothing",
         [] { return SetOneOsdLayerRectColor(1, 10, -30, 10, 30, kRed); }, 10, -30, 10, 30, -1, 0, 0, 0, 0, nullptr},
        {"an empty rectangle changes nothing", [] { return SetOneOsdLayerRectColor(1, 10, 10, 0, 5, kRed); }, 10, 10,
         0, 5, -1, 0, 0, 0, 0, nullptr},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        ClearOsdLayerScreen();
        // Sends the emptied layers out, so that ink of the previous case is gone from the picture
        // as well.
        ASSERT_EQ(UpdateOsdLayerBuf(), 0);
        // Read after the clearing update, which would otherwise be counted too.
        const uint32_t before = up.updates();
        EXPECT_EQ(c.draw(), c.result);
        int sent = UpdateOsdLayerBuf2(c.ux, c.uy, c.uw, c.uh);
        // A rectangle with nothing visible must not cost a write, so the count stays put when the
        // draw was refused.
        EXPECT_EQ(up.updates(), before + (c.result == 0 ? 1u : 0u));
        EXPECT_EQ(sent, c.result);
        ut::Screen s = up.screen();
        for (int y = 0; y < kH; y++)
            for (int x = 0; x < kW; x++) {
                bool inside = x >= c.vx && x < c.vx + c.vw && y >= c.vy && y < c.vy + c.vh;
                uint16_t want = inside ? c.ink(x, y) : 0;
                if (s.pixel(x, y) != want) {
                    ADD_FAILURE() << "pixel " << x << "," << y << " is " << s.pixel(x, y) << ", not " << want;
                    // Ends the outer loop as well, so a bad case reports its first wrong pixel and
                    // not thousands.
                    y = kH;
                    break;
                }
            }
    }
}

TEST(OsdLayers, TheLogWindowStaysWhenAPageIsClearedAndRedrawn)
{
    Screen_Up up;
    SetOneOsdLayerRectColor(4, 10, 400, 300, 60, kBlue);   // the log window
    SetOneOsdLayerRectColor(1, 500, 100, 100, 100, kRed);  // an item of the old page
    UpdateOsdLayerBuf();
    // Empties the page's layers but leaves layer 4, which is what keeps the log window up without
    // redrawing it.
    ClearOsdLayerScreen();
    SetOneOsdLayerColor(0, kGrey);  // the new page's background
    SetOneOsdLayerRectColor(1, 20, 20, 50, 50, kGreen);
    UpdateOsdLayerBuf();
    ut::Screen s = up.screen();
    std::string why;
    EXPECT_TRUE(s.all(10, 400, 300, 60, kBlue, &why)) << why;
    // Grey and not 0: with layer 1 empty here, the new background in layer 0 shows through.
    EXPECT_TRUE(s.all(500, 100, 100, 100, kGrey, &why)) << "the old item is gone: " << why;
    EXPECT_TRUE(s.all(20, 20, 50, 50, kGreen, &why)) << why;
}

TEST(OsdLayers, ZeroInALayerShowsWhatLiesBeneath)
{
    Screen_Up up;
    // The video plane holds a pattern, written through the mapping.
    int fd = plat_dev_open("/dev/fb0", O_RDWR);
    ASSERT_GE(fd, 0);
    const size_t screen = static_cast<size_t>(kW) * kH * 2;
    void* map = plat_dev_mmap(fd, screen, PROT_READ | PROT_WRITE, MAP_SHARED, 0);
    ASSERT_NE(map, MAP_FAILED);
    auto* video = static_cast<uint8_t*>(map);
    // A checkerboard of 8 by 8 squares, 0x0801 and 0x4801. Neither is 0, so the video can be told
    // from a cleared plane.
    auto pattern = [](int x, int y) { return static_cast<uint16_t>(0x0801 + ((x / 8 + y / 8) % 2) * 0x4000); };
    for (int y = 0; y < kH; y++)
        for (int x = 0; x < kW; x++) {
            uint16_t v = pattern(x, y);
            video[(static_cast<size_t>(y) * kW + x) * 2] = static_cast<uint8_t>(v);
            video[(static_cast<size_t>(y) * kW + x) * 2 + 1] = static_cast<uint8_t>(v >> 8);
        }
    // Layer 0 covers the left half; layer 1 a box; layer 2 a band with a hole
    // over both and a hole over the uncovered video.
    SetOneOsdLayerRectColor(0, 0, 0, 400, kH, kGrey);
    SetOneOsdLayerRectColor(1, 100, 100, 100, 100, kRed);
    SetOneOsdLayerRectColor(2, 0, 120, kW, 40, kWhite);
    // Drawing with colour 0 cuts a hole into the white band; it does not paint black.
    SetOneOsdLayerRectColor(2, 140, 130, 20, 20, 0);  // over layer 1
    SetOneOsdLayerRectColor(2, 300, 130, 20, 20, 0);  // over layer 0 only
    SetOneOsdLayerRectColor(2, 600, 130, 20, 20, 0);  // over nothing: the video
    UpdateOsdLayerBuf();
    ut::Screen s = up.screen();
    std::string why;
    EXPECT_TRUE(s.all(140, 130, 20, 20, kRed, &why)) << why;
    EXPECT_TRUE(s.all(300, 130, 20, 20, kGrey, &why)) << why;
    EXPECT_TRUE(s.all(400, 120, 200, 10, kWhite, &why)) << why;
    // The squares do not line up with the hole, so the expected pixels are worked out one by one:
    // 600,130 gives 75 + 16, odd, thus 0x4801.
    std::vector<uint16_t> expect;
    for (int y = 130; y < 150; y++)
        for (int x = 600; x < 620; x++) expect.push_back(pattern(x, y));
    EXPECT_TRUE(s.equals(600, 130, 20, 20, expect, &why)) << why;
    EXPECT_EQ(s.pixel(700, 400), pattern(700, 400));

    // Clears the video plane alone. The layers keep their ink, so the grey seen through the hole
    // at 300,130 must survive.
    clearbkscreen();
    s = up.screen();
    EXPECT_TRUE(s.all(600, 130, 20, 20, 0, &why)) << "black once the video plane is cleared: " << why;
    EXPECT_TRUE(s.all(400, 200, 400, 280, 0, &why)) << why;
    EXPECT_TRUE(s.all(300, 130, 20, 20, kGrey, &why)) << why;
    munmap(map, screen);
    plat_dev_close(fd);
}

TEST(OsdLayers, DisabledUpdatesThenOneEnableGiveOneFullScreenWrite)
{
    Screen_Up up;
    const uint32_t before = up.updates();
    DisableUpdate();
    for (int i = 0; i < 5; i++) {
        // As a page drawing its rows does: a draw and its own update.
        SetOneOsdLayerRectColor(2, 20, 20 + 40 * i, 200, 30, kWhite);
        // Returns 0 although nothing goes out, so a caller cannot tell from the result; only the
        // update count shows it.
        EXPECT_EQ(UpdateOsdLayerBuf2(20, 20 + 40 * i, 200, 30), 0);
    }
    EXPECT_EQ(UpdateOsdLayerBuf(), 0);
    EXPECT_EQ(up.updates(), before);
    EXPECT_FALSE(up.screen().has_ink(0, 0, kW, kH, kWhite)) << "nothing reaches the screen while disabled";
    EnableUpdate();
    EXPECT_EQ(UpdateOsdLayerBuf(), 0);
    // One write for enabling and updating together: the held-back updates are not replayed one by
    // one.
    EXPECT_EQ(up.updates(), before + 1);
    fb_shm::Snapshot shot;
    std::string why;
    ASSERT_TRUE(fb_shm::read_snapshot(up.root.host(fb_shm::kUnitPath), shot, why)) << why;
    // The recent rectangles form a ring of four words each: x, y, width, height. Counting from 0,
    // the update just made has the number held in before, so its slot is that number modulo the
    // ring's size.
    const size_t last = fb_shm::W_RECTS + 4 * ((before) % fb_shm::kRecentRects);
    EXPECT_EQ(shot.word(last), 0u);
    EXPECT_EQ(shot.word(last + 1), 0u);
    EXPECT_EQ(shot.word(last + 2), static_cast<uint32_t>(kW));
    EXPECT_EQ(shot.word(last + 3), static_cast<uint32_t>(kH));
    ut::Screen s = up.screen();
    // Draws made while updates were disabled still reached the layer, so all five rows appear at
    // once.
    for (int i = 0; i < 5; i++) EXPECT_TRUE(s.all(20, 20 + 40 * i, 200, 30, kWhite, &why)) << why;
}

// The layers' cache files give back the rectangle they took, cut alike.
TEST(OsdLayers, ACacheFileRestoresTheRectangleItTook)
{
    Screen_Up up;
    const auto spr = sprite();
    ASSERT_EQ(WriteOneOsdLayer(3, 790, 470, kSpriteW, kSpriteH, spr.data()), 0);
    FILE* f = tmpfile();
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(ReadOneOsdLayer_to_file(3, 790, 470, kSpriteW, kSpriteH, f), 0);
    // 200 bytes: each row is stored 10 pixels wide, without filler for the part beyond the edge.
    EXPECT_EQ(ftell(f), 10 * 10 * 2) << "only the visible rows, cut at the edge";
    // Without this the restored check would pass on the sprite that was still in the layer.
    ClearOneOsdLayer(3);
    // Writing left the position at the end of the file, and C also asks for a reposition between
    // writing and reading one stream.
    rewind(f);
    // Must be given the same place and size as when the file was taken, because the rows in it are
    // already cut to that visible width.
    ASSERT_EQ(WriteOneOsdLayer_fm_file(3, 790, 470, kSpriteW, kSpriteH, f), 0);
    fclose(f);
    UpdateOsdLayerBuf();
    std::vector<uint16_t> expect;
    for (int j = 0; j < 10; j++)
        for (int i = 0; i < 10; i++) expect.push_back(sprite_px(i, j));
    std::string why;
    EXPECT_TRUE(up.screen().equals(790, 470, 10, 10, expect, &why)) << why;
}

TEST(OsdLayers, WithoutAFrameBufferTheUnitSaysSoOnceAndSkipsEveryDraw)
{
    ut::Temp_Root root;
    // Has to be set before osd_Initial; Screen_Up is not used here because it expects that call to
    // succeed.
    setenv("UNIT_FB", "0", 1);
    ut::Stdout_Capture out;
    EXPECT_EQ(osd_Initial(), -1);
    EXPECT_EQ(osd_Initial(), -1);
    EXPECT_EQ(SetOneOsdLayerRectColor(1, 0, 0, 10, 10, kRed), -1);
    // Updates report 0 even without a screen, whereas draws report -1.
    EXPECT_EQ(UpdateOsdLayerBuf2(0, 0, 10, 10), 0);
    EXPECT_EQ(UpdateOsdLayerBuf(), 0);
    clearbkscreen();
    std::string text = out.text();
    size_t first = text.find("the unit has no screen");
    ASSERT_NE(first, std::string::npos) << text;
    EXPECT_EQ(text.find("the unit has no screen", first + 1), std::string::npos) << text;
    EXPECT_FALSE(root.exists(fb_shm::kUnitPath));
}

// The calls nothing in the unit makes yet: a rectangle read back, cut as
// it was written; one layer's rectangle cleared; every layer cleared, the
// log window's too; whether updates go out.
TEST(OsdLayers, ARectangleReadsBackAndClearsAndAllLayersClearWithTheLogWindow)
{
    Screen_Up up;
    const auto spr = sprite();
    ASSERT_EQ(WriteOneOsdLayer(3, 790, 470, kSpriteW, kSpriteH, spr.data()), 0);
    // The filler reads as 0xAAAA, which no sprite pixel equals, so any write beyond the visible
    // part would show.
    std::vector<uint8_t> back(spr.size(), 0xAA);
    ASSERT_EQ(ReadOneOsdLayer(3, 790, 470, kSpriteW, kSpriteH, back.data()), 0);
    for (int j = 0; j < kSpriteH; j++)
        for (int i = 0; i < kSpriteW; i++) {
            // Rows in the caller's buffer stay 20 pixels apart even though only 10 are visible:
            // row 1 starts at byte 40. The cache file, by contrast, packs the cut rows.
            const size_t at = (static_cast<size_t>(j) * kSpriteW + i) * 2;
            const uint16_t got = static_cast<uint16_t>(back[at] | back[at + 1] << 8);
            // Inside the screen the sprite; beyond its edges the buffer untouched.
            EXPECT_EQ(got, i < 10 && j < 10 ? sprite_px(i, j) : 0xAAAA) << i << "," << j;
        }
    EXPECT_EQ(ReadOneOsdLayer(3, kW, 0, 10, 10, back.data()), -1);
    EXPECT_EQ(ReadOneOsdLayer(3, 0, 0, 10, 10, nullptr), -1);

    SetOneOsdLayerColor(0, kGrey);
    SetOneOsdLayerRectColor(1, 100, 100, 200, 100, kRed);
    SetOneOsdLayerRectColor(4, 10, 400, 300, 60, kBlue);
    EXPECT_EQ(ClearOneOsdLayer2(1, 150, 120, 50, 40), 0);
    EXPECT_EQ(ClearOneOsdLayer2(1, kW, kH, 5, 5), -1);
    UpdateOsdLayerBuf();
    ut::Screen s = up.screen();
    std::string why;
    EXPECT_TRUE(s.all(150, 120, 50, 40, kGrey, &why)) << "the hole shows layer 0: " << why;
    EXPECT_TRUE(s.all(100, 100, 50, 100, kRed, &why)) << why;
    EXPECT_TRUE(s.all(10, 400, 300, 60, kBlue, &why)) << why;

    EXPECT_EQ(IsUpdateEnable(), 1);
    DisableUpdate();
    EXPECT_EQ(IsUpdateEnable(), 0);
    EnableUpdate();
    // Unlike ClearOsdLayerScreen, this empties layer 4 too. Updates were enabled again just
    // before, as the cleared picture would not go out otherwise.
    ClearAllOsdLayers();
    UpdateOsdLayerBuf();
    s = up.screen();
    EXPECT_TRUE(s.all(0, 0, kW, kH, 0, &why)) << "the log window went too: " << why;
}

// The frame buffer's memory cannot be mapped: the unit says so and ends.
TEST(OsdLayers, AFailedMappingOfTheVideoPlaneEndsTheUnitWithItsMessage)
{
    ut::Temp_Root root;
    const std::string log = root.host("/tmp/osd.log");
    // Run in a child because osd_Initial ends the whole process here, which would take the test
    // program with it.
    const int status = ut::in_child([&] {
        setenv("UNIT_FAIL_POINT", "fb_mmap", 1);
        if (freopen(log.c_str(), "w", stdout) == nullptr) _exit(3);
        osd_Initial();
        // The codes 2 and 3 differ from 0, so a status of 0 can only come from the unit ending
        // itself.
        _exit(2);  // not reached: the unit ends with status 0
    });
    EXPECT_EQ(status, 0);
    const std::string said = root.read("/tmp/osd.log");
    EXPECT_NE(said.find("LCD Video Map failed!"), std::string::npos) << said;
    EXPECT_EQ(said.find("osd_layer init ok!"), std::string::npos) << "no layers made: " << said;
}

}  // namespace
