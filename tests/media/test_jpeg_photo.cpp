// Photos in the unit's own process: the capture of a frame into a photo file
// (its EXIF block read by libexif, its thumbnail and picture by libjpeg),
// the names, folders and engine states that refuse a capture, the photo room
// the call records keep, and photos shown on the screen (the frame buffer's
// shared file, as a person sees it).
#include "jpeg_test_util.h"

#include "base/runtime/vdp_task.h"
#include "base/hw/sundry.h"
#include "call/call_record.h"
#include "media/photo/jpeg_photo.h"
#include "media/photo/photo.h"
#include "platform/board_dev.h"
#include "platform/hook.h"
#include "platform/plat_time.h"
#include "platform/unit_root.h"
#include "stdout_capture.h"
#include "test_support.h"

#include <gtest/gtest.h>
#include <libexif/exif-data.h>

#include <atomic>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>

namespace {

// SetUp puts this back to zero, so each test reads only the calls made during its own run.
std::atomic<int> done_calls{0};
void on_done() { done_calls++; }

time_t local(int y, int mo, int d, int h, int mi, int s)
{
    struct tm t{};
    // struct tm counts years from 1900 and months from 0: 2026-03-04 becomes tm_year 126, tm_mon
    // 2, tm_mday 4.
    t.tm_year = y - 1900;
    t.tm_mon = mo - 1;
    t.tm_mday = d;
    t.tm_hour = h;
    t.tm_min = mi;
    t.tm_sec = s;
    // A negative flag lets mktime decide whether summer time holds at that local time. The zero
    // left by the initialiser would claim standard time and could shift the result by an hour.
    t.tm_isdst = -1;
    return mktime(&t);
}

// A left-to-right luma ramp: the picture's orientation shows.
int ramp(int x, int) { return 16 + x * 200 / VIDEO_SENSOR_WIDTH; }

// The EXIF block as it must stand, byte for byte: the date twice and the
// thumbnail's offset (from the TIFF header) and length.
std::string exif_block(const std::string& date, uint32_t thumb_offset, uint32_t thumb_length)
{
    std::string b;
    // Low byte first, the byte order that the "II" of the header announces: 0x0132 is written as
    // 32 01. u32 builds on this by writing its low half first.
    const auto u16 = [&](uint32_t v) { b += static_cast<char>(v & 0xFF); b += static_cast<char>(v >> 8 & 0xFF); };
    const auto u32 = [&](uint32_t v) { u16(v & 0xFFFF); u16(v >> 16); };
    // One directory entry takes 12 bytes: tag, type, count, then either the value itself or, when
    // the value is longer than four bytes, its offset from the TIFF header.
    const auto entry = [&](uint32_t tag, uint32_t type, uint32_t count, uint32_t value) {
        u16(tag); u16(type); u32(count); u32(value);
    };
    // The length is given because the literal holds two zero bytes; built from the pointer alone,
    // the string would end after "Exif".
    b += std::string("Exif\0\0II", 8);
    u16(42); u32(8);
    // Offsets count from the "II". The header takes 8 bytes and this directory 2 + 2 * 12 + 4 =
    // 30, so the first date lies at 38 and, 20 bytes later, the next directory at 58. The closing
    // 96 is where the thumbnail's directory starts.
    u16(2); entry(0x0132, 2, 20, 38); entry(0x8769, 4, 1, 58); u32(96);
    b += date; b += '\0';
    // This directory starts at 58 and takes 2 + 12 + 4 = 18 bytes, so its date lies at 76 and ends
    // at 96, the offset promised above.
    u16(1); entry(0x9003, 2, 20, 76); u32(0);
    b += date; b += '\0';
    // From 96 this takes 30 bytes and ends at 126. With the six bytes of "Exif\0\0" in front, the
    // whole block is 132 bytes, provided that the date has its 19 characters.
    u16(2); entry(0x0201, 4, 1, thumb_offset); entry(0x0202, 4, 1, thumb_length); u32(0);
    return b;
}

// What libexif reads: the two dates and the thumbnail the offset and length
// tags name.
struct Exif_Read {
    // A field stays empty when the file has no such entry, so a missing tag shows up as a failed
    // comparison and not as a crash.
    std::string date, original;
    std::string thumbnail;
};

std::string text_value(ExifData* ed, ExifIfd ifd, ExifTag tag)
{
    // The entry belongs to ed and is only borrowed here, so it is not released; it must not be
    // used after ed is gone.
    ExifEntry* e = exif_content_get_entry(ed->ifd[ifd], tag);
    if (e == nullptr) return "";
    char v[64] = "";
    exif_entry_get_value(e, v, sizeof v);
    return v;
}

Exif_Read read_exif(const std::string& file)
{
    Exif_Read r;
    ExifData* ed = exif_data_new_from_data(reinterpret_cast<const unsigned char*>(file.data()),
                                           static_cast<unsigned>(file.size()));
    if (ed == nullptr) return r;
    r.date = text_value(ed, EXIF_IFD_0, EXIF_TAG_DATE_TIME);
    r.original = text_value(ed, EXIF_IFD_EXIF, EXIF_TAG_DATE_TIME_ORIGINAL);
    // The thumbnail's bytes belong to ed, so they are copied out before the unref below frees
    // them.
    if (ed->data != nullptr) r.thumbnail.assign(reinterpret_cast<const char*>(ed->data), ed->size);
    exif_data_unref(ed);
    return r;
}

struct Photo : ::testing::Test {
    ut::Temp_Root root;

    void SetUp() override
    {
        hook_set_quiet(true);
        done_calls = 0;
        // The capture calls take no handle, so their state is shared by the whole process and has
        // to be set up anew for each test, while the root is new with each fixture.
        jpegState_lock_init();
    }
    std::string photo(const std::string& name) { return root.read(std::string(JPEG_PHOTO_DIR) + "/" + name); }
};

TEST_F(Photo, AFrameBecomesAPhotoWithItsDateAndThumbnailOncePerArming)
{
    ASSERT_EQ(plat_set_wall_time(local(2026, 3, 4, 5, 6, 7)), 0);
    const std::vector<uint8_t> frame = jpeg_test::packed_frame(ramp);
    // The second argument goes with the layout of the frame: 1 with the packed frame here, 0 with
    // the planar picture of the next test.
    EXPECT_EQ(API_JpegCaptureing(frame.data(), 1, 640, 480), -1) << "not armed";
    ASSERT_EQ(API_JpegCaptureStart("260304_050607.jpg", on_done), 0);
    EXPECT_EQ(jpegState_lock_get(), JPEG_ARMED);
    // The refused call must leave the first arming as it was: the photo is looked for below under
    // the first name.
    EXPECT_EQ(API_JpegCaptureStart("other.jpg", on_done), -1) << "armed already";
    // The coding is done within this call. The callback's count and the idle state are checked
    // right after it, with no waiting.
    ASSERT_EQ(API_JpegCaptureing(frame.data(), 1, 640, 480), 0);
    // The photo's date is the clock's when the frame was taken: on a slow
    // host (ThreadSanitizer) the coding may take the clock into a later
    // second.
    const time_t taken_by = static_cast<time_t>(plat_wall_us() / 1000000);
    EXPECT_EQ(done_calls.load(), 1);
    EXPECT_EQ(jpegState_lock_get(), JPEG_IDLE);
    EXPECT_EQ(API_JpegCaptureing(frame.data(), 1, 640, 480), -1) << "one frame per arming";
    EXPECT_EQ(done_calls.load(), 1);

    const std::string file = photo("260304_050607.jpg");
    ASSERT_GT(file.size(), 1000u);
    const auto* b = reinterpret_cast<const uint8_t*>(file.data());
    // The start of the picture is followed at once by the APP1 marker, with no other segment
    // between them. Bytes 4 and 5 are that segment's length, which is why the EXIF text is looked
    // for at byte 6.
    EXPECT_EQ(std::vector<uint8_t>(b, b + 4), (std::vector<uint8_t>{0xFF, 0xD8, 0xFF, 0xE1}));
    EXPECT_EQ(file.substr(6, 6), std::string("Exif\0\0", 6));

    const Exif_Read x = read_exif(file);
    std::string date = "2026:03:04 05:06:07";
    // Tries each second from the one set to the one read after the capture, and stops at the first
    // that equals the photo's date. If the clock went from 05:06:07 to 05:06:09, the candidates
    // are 07, 08 and 09. When none fits, date keeps the last candidate and the check below fails.
    for (time_t t = local(2026, 3, 4, 5, 6, 7); t <= taken_by && x.date != date; t++) {
        char text[32];
        struct tm tm;
        localtime_r(&t, &tm);
        strftime(text, sizeof text, "%Y:%m:%d %H:%M:%S", &tm);
        date = text;
    }
    EXPECT_EQ(x.date, date) << "a second from the clock's setting to the frame's taking";
    EXPECT_EQ(x.original, date);
    ASSERT_GT(x.thumbnail.size(), 100u) << "libexif finds the thumbnail the tags name";
    // Byte 140 is 6 bytes of markers and length, the 132 of the EXIF block and 2 of padding.
    EXPECT_EQ(file.substr(140, x.thumbnail.size()), x.thumbnail) << "the thumbnail at output byte 140";
    // A length tag that is too short or too long would move the last two bytes away from the end
    // marker.
    EXPECT_EQ(x.thumbnail.substr(x.thumbnail.size() - 2), "\xFF\xD9") << "the thumbnail ends at its EOI";
    const uint32_t thumb_length = static_cast<uint32_t>(x.thumbnail.size());
    // The offset tag counts from the TIFF header, which stands at file byte 12 (6 + the 6 of
    // "Exif\0\0"), so byte 140 is written as 128. The length comes from libexif's own reading, so
    // this comparison cannot prove it right; the end marker above and the decoding below do that.
    EXPECT_EQ(file.substr(6, JPEG_EXIF_BLOCK_SIZE), exif_block(date, 128, thumb_length));
    EXPECT_EQ(file.substr(6 + JPEG_EXIF_BLOCK_SIZE, 2), std::string(2, '\0'));
    const jpeg_test::Picture thumb = jpeg_test::decode(x.thumbnail);
    ASSERT_TRUE(thumb.ok);
    EXPECT_EQ(thumb.width, 320);
    EXPECT_EQ(thumb.height, 240);
    // The APP1 segment holds the block and the thumbnail.
    const size_t app1_end = 4 + (static_cast<size_t>(b[4]) << 8 | b[5]);
    // The segment's length is stored high byte first, unlike the numbers inside the EXIF block,
    // and counts its own two bytes. The end is therefore the field's position, 4, plus the length.
    // Bytes after the thumbnail are allowed.
    EXPECT_GE(app1_end, 140 + thumb_length);

    const jpeg_test::Picture p = jpeg_test::decode(file);
    ASSERT_TRUE(p.ok);
    EXPECT_EQ(p.width, 640);
    EXPECT_EQ(p.height, 480);
    // Grey of the camera's video range (16 to 235) in the picture's full range.
    const auto grey = [](int luma) { return (luma - 16) * 255 / 219; };
    // The two samples lie 20 pixels from either edge, so a mirrored picture would fail both. Luma
    // 16 becomes 0, 126 becomes 110 * 255 / 219 = 128 and 235 becomes 255; the tolerance of 6
    // leaves room for the coding's loss.
    EXPECT_NEAR(p.at(20, 240, 1), grey(ramp(20, 0)), 6) << "the frame's left";
    EXPECT_NEAR(p.at(620, 240, 1), grey(ramp(620, 0)), 6) << "the frame's right";
}

// The camera view's decoded picture: a photo of 800 x 480 with a half-size
// thumbnail; a picture the engine cannot take leaves the capture armed.
TEST_F(Photo, ACameraViewPictureIsStoredAt800x480AndAFailedOneStaysArmed)
{
    // A full path directly in /tmp is taken as it stands, whereas a bare name goes to the photo
    // folder.
    ASSERT_EQ(API_JpegCaptureStart("/tmp/view.jpg", on_done), 0);
    // The size is 320 * 240 bytes of luma and half as many of chroma, 115200 in all. Chroma stays
    // at 128, which is neutral, so only the luma written below makes the picture.
    std::vector<uint8_t> planar(320 * 240 * 3 / 2, 128);
    for (int y = 0; y < 240; y++)
        for (int x = 0; x < 320; x++) planar[static_cast<size_t>(y) * 320 + x] = static_cast<uint8_t>(16 + x * 200 / 320);
    // An odd width is refused, yet the arming survives and nobody is called back, so the next
    // picture can still use it.
    EXPECT_EQ(API_JpegCaptureing(planar.data(), 0, 321, 240), -1);
    EXPECT_EQ(jpegState_lock_get(), JPEG_ARMED);
    EXPECT_EQ(done_calls.load(), 0);
    ASSERT_EQ(API_JpegCaptureing(planar.data(), 0, 320, 240), 0);
    EXPECT_EQ(done_calls.load(), 1);
    const std::string file = root.read("/tmp/view.jpg");
    const jpeg_test::Picture p = jpeg_test::decode(file);
    ASSERT_TRUE(p.ok);
    EXPECT_EQ(p.width, 800);
    EXPECT_EQ(p.height, 480);
    const jpeg_test::Picture thumb = jpeg_test::decode(read_exif(file).thumbnail);
    ASSERT_TRUE(thumb.ok);
    // Half of the 320 x 240 that came in, not of the 800 x 480 that is stored; the 640 x 480 frame
    // of the test above gives 320 x 240 by the same rule.
    EXPECT_EQ(thumb.width, 160);
    EXPECT_EQ(thumb.height, 120);
}

TEST_F(Photo, BadNamesAMissingFolderAndABusyEngineRefuseTheCapture)
{
    setenv("UNIT_TIME_SCALE", "100", 1);  // the engine's open retries
    // A bare name may hold no folder and may not be a dot name, and a full path must name a file
    // directly in /tmp. "/tmp/../x.jpg" begins in the right folder but leaves it again, and the
    // last name is refused for its length.
    for (const char* name : {"", "../x.jpg", "a/b.jpg", ".", "..", "/tmp/../x.jpg", "/tmp/a/b.jpg", "/mnt/x.jpg",
                             "/tmp/", "a234567890123456789012345678901234567890123456789012.jpg"}) {
        EXPECT_EQ(API_JpegCaptureStart(name, on_done), -1) << name;
        EXPECT_EQ(jpegState_lock_get(), JPEG_IDLE) << name;
    }
    EXPECT_EQ(API_JpegCaptureStart(nullptr, on_done), -1);
    EXPECT_FALSE(root.exists("/tmp/x.jpg"));

    // The stop disarms without calling back; a second stop has nothing to do.
    ASSERT_EQ(API_JpegCaptureStart("a.jpg", on_done), 0);
    EXPECT_EQ(API_JpegCaputureStop(), 0);
    EXPECT_EQ(API_JpegCaputureStop(), -1);
    EXPECT_EQ(API_JpegCaputureStopInner(), -1);
    EXPECT_EQ(done_calls.load(), 0);
    ASSERT_EQ(API_JpegCaptureStart("a.jpg", on_done), 0);
    // Unlike the plain stop, the inner one calls back when it disarms a capture. With nothing
    // armed, as checked above, both return -1 and stay silent.
    EXPECT_EQ(API_JpegCaputureStopInner(), 0);
    EXPECT_EQ(done_calls.load(), 1);

    // The photo folder is a file: it cannot be made.
    ASSERT_EQ(rename(root.host(JPEG_PHOTO_DIR).c_str(), root.host("/mnt/nand1-2/kept").c_str()), 0);
    root.write(JPEG_PHOTO_DIR, "not a folder");
    // A folder that cannot be made has its own result, -3, so a caller can tell it from a bad name
    // or a busy engine, which give -1.
    EXPECT_EQ(API_JpegCaptureStart("b.jpg", on_done), -3);
    // From here nothing stands at the folder's path, and the arming with b.jpg further down still
    // succeeds: arming makes the folder itself.
    ASSERT_EQ(unlink(root.host(JPEG_PHOTO_DIR).c_str()), 0);

    // Someone else holds the engine: 100 tries, then "busy".
    const int held = plat_dev_open("/dev/video1", O_RDWR);
    ASSERT_GE(held, 0);
    {
        ut::Stdout_Capture out;
        EXPECT_EQ(API_JpegCaptureStart("b.jpg", on_done), -1);
        EXPECT_NE(out.text().find("JPEG open times=100"), std::string::npos) << out.text();
        EXPECT_NE(out.text().find("JPEG Engine is busy"), std::string::npos);
    }
    EXPECT_EQ(jpegState_lock_get(), JPEG_IDLE);
    plat_dev_close(held);
    ASSERT_EQ(API_JpegCaptureStart("b.jpg", on_done), 0) << "free again";
    EXPECT_EQ(API_JpegCaputureStop(), 0);

    // Without the engine's node the capture unit is asked, and it has no engine.
    ASSERT_EQ(rmdir(root.host("/sys/class/video4linux/video1").c_str()), 0);
    EXPECT_EQ(API_JpegCaptureStart("c.jpg", on_done), -1);
    EXPECT_EQ(jpegState_lock_get(), JPEG_IDLE);
}

TEST_F(Photo, ArmingDropsTheTwentyOldestOfMoreThan119PhotoRecords)
{
    init_vdp_common_queue(&vdp_sundry_mesg_queue, SUNDRY_MSG_QUEUE_SIZE, nullptr, &task_sundry);
    ASSERT_EQ(api_load_call_record(), 0);
    // 120 is the first count above 119, so the very next arming has to drop records.
    for (int i = 0; i < 120; i++) {
        char name[24];
        snprintf(name, sizeof name, "p%03d.jpg", i);
        root.write(std::string(JPEG_PHOTO_DIR) + "/" + name, "photo");
        Call_Record r{};
        r.event_type = 1;
        r.sub_type = 2;
        snprintf(r.input, sizeof r.input, "---");
        snprintf(r.name, sizeof r.name, "cam");
        // The relation field holds the photo's name, which ties a record to the file that goes
        // with it.
        snprintf(r.relation, sizeof r.relation, "%s", name);
        ASSERT_EQ(api_register_one_call_record(&r), 0);
    }
    ASSERT_EQ(API_JpegCaptureStart("new.jpg", on_done), 0);
    for (int i = 0; i < 120; i++) {
        char name[48];
        snprintf(name, sizeof name, "%s/p%03d.jpg", JPEG_PHOTO_DIR, i);
        // The check comes before a frame is handed in, so it is the arming that removes the files.
        // p000 to p019 are gone, while p020 to p119 stay.
        EXPECT_EQ(root.exists(name), i >= 20) << name;
    }
    const std::vector<uint8_t> frame = jpeg_test::packed_frame(ramp);
    ASSERT_EQ(API_JpegCaptureing(frame.data(), 1, 640, 480), 0);
    EXPECT_TRUE(root.exists(std::string(JPEG_PHOTO_DIR) + "/new.jpg"));
}

// ---- photos on the screen ----

struct Show : Photo {
    // The screen's top-left equals the picture in RGB565 within one step.
    ::testing::AssertionResult shows(const jpeg_test::Picture& p)
    {
        const ut::Screen s = ut::Screen::shared_file(root);
        if (!s.ok()) return ::testing::AssertionFailure() << s.error();
        // The bounds cut the comparison to the 800 x 480 screen, so a larger picture is judged by
        // the part that fits. The first pixel that differs ends the walk and is named in the
        // failure.
        for (int y = 0; y < std::min(p.height, 480); y++)
            for (int x = 0; x < std::min(p.width, 800); x++) {
                const uint16_t want = jpeg_test::rgb565(p.at(x, y, 0), p.at(x, y, 1), p.at(x, y, 2));
                if (!jpeg_test::near565(s.pixel(x, y), want))
                    return ::testing::AssertionFailure()
                           << "pixel " << x << "," << y << " is " << s.pixel(x, y) << ", not " << want;
            }
        return ::testing::AssertionSuccess();
    }
};

// Squares of 40 pixels change colour with the parity of column plus row: (0,0) gives 0, (40,0)
// gives 1 and (40,40) gives 2, which is the first colour again.
uint32_t checker(int x, int y) { return ((x / 40 + y / 40) % 2) != 0 ? 0xE0C020 : 0x2040A0; }

TEST_F(Show, APhotoAMissingOneAndASecondOneShowUntilTheStop)
{
    root.write(std::string(JPEG_PHOTO_DIR) + "/a.jpg", jpeg_test::make(640, 480, false, checker));
    // The ramp repeats every 256 pixels and looks nothing like the checker, so the screen tells
    // which of the two files is shown.
    root.write("/mnt/nand1-2/res/background.jpg", jpeg_test::make(800, 480, false, [](int x, int) {
                   return static_cast<uint32_t>(x % 256) << 8;
               }));
    EXPECT_EQ(API_jpegPlaybackStop(), -1) << "nothing shown";
    ASSERT_EQ(API_JpegPlaybackStart("a.jpg"), 0);
    EXPECT_EQ(jpegState_lock_get(), JPEG_SHOWN);
    EXPECT_TRUE(shows(jpeg_test::decode(root.read(std::string(JPEG_PHOTO_DIR) + "/a.jpg"))));
    EXPECT_EQ(API_JpegCaptureStart("b.jpg", on_done), -1) << "arming while a photo is shown";
    {
        ut::Stdout_Capture out;
        // A second start needs no stop before it, unlike a capture, which is refused while a photo
        // is shown. A missing photo still returns 0, with the background picture on the screen in
        // its place.
        ASSERT_EQ(API_JpegPlaybackStart("missing.jpg"), 0);
        EXPECT_NE(out.text().find("JPG  PlayBack Success222"), std::string::npos);
    }
    EXPECT_TRUE(shows(jpeg_test::decode(root.read("/mnt/nand1-2/res/background.jpg"))));
    // One stop ends the showing although two starts came before it; the next stop finds nothing
    // and returns -1.
    ASSERT_EQ(API_jpegPlaybackStop(), 0);
    EXPECT_EQ(jpegState_lock_get(), JPEG_IDLE);
    EXPECT_TRUE(ut::Screen::shared_file(root).all(0, 0, 800, 480, 0)) << "the stop clears it";
    EXPECT_EQ(API_jpegPlaybackStop(), -1);
}

// Streams the engine cannot show fail and leave the display closed.
TEST_F(Show, ProgressiveCorruptAndOversizedFilesAreRefused)
{
    const std::string good = jpeg_test::make(640, 480, false, checker);
    std::string corrupt = good;
    for (size_t i = corrupt.size() / 2; i < corrupt.size() - 2; i++) corrupt[i] = static_cast<char>(0xFF);
    // A good stream with 4 MiB behind it: more than the engine's buffer holds.
    const std::string big = good + std::string(4u << 20, '\0');
    root.write(std::string(JPEG_PHOTO_DIR) + "/prog.jpg", jpeg_test::make(640, 480, true, checker));
    // Only the first 600 bytes are written, so the stream breaks off before its picture is
    // complete.
    root.write(std::string(JPEG_PHOTO_DIR) + "/corrupt.jpg", corrupt.substr(0, 600));
    root.write(std::string(JPEG_PHOTO_DIR) + "/big.jpg", big);
    root.write(std::string(JPEG_PHOTO_DIR) + "/text.jpg", "not a picture");
    // The last two names hold a path and fail with the same result and the same idle state as the
    // bad streams.
    for (const char* name : {"prog.jpg", "corrupt.jpg", "big.jpg", "text.jpg", "../photo/prog.jpg", "a/b"}) {
        ut::Stdout_Capture out;
        EXPECT_EQ(API_JpegPlaybackStart(name), -1) << name;
        EXPECT_EQ(jpegState_lock_get(), JPEG_IDLE) << name;
        if (std::string(name) == "big.jpg") EXPECT_NE(out.text().find("not shown"), std::string::npos) << out.text();
    }
    // The engine and the display were given back: a good photo shows.
    root.write(std::string(JPEG_PHOTO_DIR) + "/good.jpg", good);
    // Succeeds only if each of the six refusals above released what it had opened.
    EXPECT_EQ(API_JpegPlaybackStart("good.jpg"), 0);
    EXPECT_EQ(API_jpegPlaybackStop(), 0);
}

// A frame buffer that cannot be mapped fails the show; the unit goes on.
TEST_F(Show, AFrameBufferThatCannotBeMappedFailsTheShowOnly)
{
    root.write(std::string(JPEG_PHOTO_DIR) + "/a.jpg", jpeg_test::make(640, 480, false, checker));
    setenv("UNIT_FAIL_POINT", "fb_mmap", 1);
    {
        ut::Stdout_Capture out;
        EXPECT_EQ(API_JpegPlaybackStart("a.jpg"), -1);
        EXPECT_NE(out.text().find("LCD Video Map Failed!"), std::string::npos) << out.text();
    }
    EXPECT_EQ(jpegState_lock_get(), JPEG_IDLE);
    // The environment is the process's, so the fail point has to be taken away before the second
    // try, which shows that the failed one kept nothing.
    unsetenv("UNIT_FAIL_POINT");
    EXPECT_EQ(API_JpegPlaybackStart("a.jpg"), 0);
    EXPECT_EQ(API_jpegPlaybackStop(), 0);
}

// ---- the size of a picture from its header ----

TEST(Parsing_Jpeg, FindsTheBaselineFrameHeaderAndRefusesTheRest)
{
    const std::string baseline = jpeg_test::make(64, 48, false, checker);
    const std::string progressive = jpeg_test::make(64, 48, true, checker);
    // The height stands before the width: 01 E0 is 480 and 02 80 is 640. The segment claims 17
    // bytes, but the nine up to the width are enough; cut to eight, the same header is refused.
    const std::string sof0 = std::string("\xFF\xC0\x00\x11\x08\x01\xE0\x02\x80", 9);  // 640 x 480
    // The length 0x43 is 67: its own two bytes, one for the table's number and 64 values. In
    // dqt_bad below, 0x42 leaves room for only 63 values.
    const std::string dqt1 = std::string("\xFF\xDB\x00\x43", 4) + std::string(65, '\x01');
    const std::string dqt_bad = std::string("\xFF\xDB\x00\x42", 4) + std::string(64, '\x01');
    // The length 9 covers itself and seven bytes of sof0. A search for the marker alone would stop
    // at this false header and read 480 as its height; a walk by segment lengths passes over it to
    // the real one, whose 00 10 and 00 20 give 32 x 16.
    const std::string app_hiding = std::string("\xFF\xE1\x00\x09", 4) + sof0.substr(0, 7);  // an SOF inside APP1
    struct Case {
        const char* what;
        std::string bytes;
        int result, width, height;
    };
    // Literals with a zero byte inside carry their length, since they would otherwise be cut at
    // that byte. Width and height count only where the result is 0.
    const Case cases[] = {
        {"a baseline file", baseline, 0, 64, 48},
        {"a progressive file", progressive, -1, 0, 0},
        {"bare SOF0", sof0, 0, 640, 480},
        {"SOI, one 8-bit table, SOF0", "\xFF\xD8" + dqt1 + sof0, 0, 640, 480},
        {"a table that is not whole", "\xFF\xD8" + dqt_bad + sof0, -1, 0, 0},
        {"an SOF inside an APP1 is skipped", "\xFF\xD8" + app_hiding + std::string("\xFF\xC0\x00\x11\x08\x00\x10\x00\x20", 9), 0, 32, 16},
        {"SOF3", std::string("\xFF\xC3\x00\x11\x08\x01\xE0\x02\x80", 9), -1, 0, 0},
        {"SOF0 cut short", sof0.substr(0, 8), -1, 0, 0},
        {"the file's first half", baseline.substr(0, 100), -1, 0, 0},
        {"nothing", "", -1, 0, 0},
        {"a lone marker byte", "\xFF", -1, 0, 0},
        {"a segment length past the end", std::string("\xFF\xD8\xFF\xE0\xFF\xFF", 6) + sof0, -1, 0, 0},
    };
    for (const Case& c : cases) {
        // Zeroed for each case, so sizes left by an earlier one cannot make a later one pass.
        int w = 0, h = 0;
        EXPECT_EQ(ParsingJPEG(reinterpret_cast<const uint8_t*>(c.bytes.data()), c.bytes.size(), &w, &h), c.result)
            << c.what;
        if (c.result == 0) EXPECT_EQ(std::make_pair(w, h), std::make_pair(c.width, c.height)) << c.what;
    }
}

}  // namespace
