// The talk path's pieces that need no peer: the G.711 coders judged against
// ffmpeg's mu-law decoder and the coding steps, the mix, the datagram head
// and its numbering, and the jitter ring's take and store steps.
#include "media/audio/g711.h"
#include "media/audio/switch_pack.h"
#include "media/audio/talk_audio.h"

#include "stdout_capture.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <unistd.h>
#include <vector>

using namespace std::chrono_literals;

namespace {

// The quantisation step of the segment a mu-law or A-law code lies in.
int ulaw_step(unsigned char code) { return 8 << ((~code & 0x70) >> 4); }
int alaw_step(unsigned char code)
{
    const int seg = ((code ^ 0x55) & 0x70) >> 4;
    return seg < 2 ? 16 : 16 << (seg - 1);
}

}  // namespace

TEST(Talk_Codec, UlawDecodesAsFfmpegDoes)
{
    const std::string ffmpeg = "/usr/bin/ffmpeg";
    if (access(ffmpeg.c_str(), X_OK) != 0) GTEST_SKIP() << "no ffmpeg (scripts/install-deps.sh)";
    ut::Temp_Root root;
    std::string codes;
    for (int c = 0; c < 256; c++) codes.push_back(static_cast<char>(c));
    root.write("/tmp/codes.ul", codes);
    ut::Child ff({ffmpeg, "-hide_banner", "-loglevel", "error", "-y", "-f", "mulaw", "-ar", "8000", "-ac", "1", "-i",
                  root.host("/tmp/codes.ul"), "-f", "s16le", "-acodec", "pcm_s16le", root.host("/tmp/codes.raw")});
    ASSERT_EQ(ff.wait_exit(30s), 0) << ff.output();
    const std::string pcm = root.read("/tmp/codes.raw");
    ASSERT_EQ(pcm.size(), 512u);
    std::array<unsigned char, 256> in{};
    for (int c = 0; c < 256; c++) in[static_cast<size_t>(c)] = static_cast<unsigned char>(c);
    std::array<int16_t, 256> ours{};
    G711Decoder2(ours.data(), in.data(), 256, G711_ULAW);
    for (int c = 0; c < 256; c++) {
        const auto theirs = static_cast<int16_t>(static_cast<uint8_t>(pcm[2 * c]) | static_cast<uint8_t>(pcm[2 * c + 1]) << 8);
        EXPECT_EQ(ours[static_cast<size_t>(c)], theirs) << "code 0x" << std::hex << c;
    }
}

// Every 16-bit value codes to a level at most one step of its segment away,
// and coding keeps the order of the values, in both laws.
TEST(Talk_Codec, EveryValueCodesWithinOneStep)
{
    struct Law {
        int law;
        int (*step)(unsigned char);
    };
    for (const Law& l : {Law{G711_ULAW, ulaw_step}, Law{G711_ALAW, alaw_step}}) {
        SCOPED_TRACE(l.law == G711_ULAW ? "mu-law" : "A-law");
        int worst = 0, previous = -65536, faults = 0;
        for (int v = -32768; v <= 32767; v++) {
            const int16_t s = static_cast<int16_t>(v);
            unsigned char code;
            int16_t back;
            G711Encoder2(&s, &code, 1, l.law);
            G711Decoder2(&back, &code, 1, l.law);
            const int error = std::abs(back - v);
            if (error > l.step(code) || back < previous) {
                if (faults++ < 5) ADD_FAILURE() << v << " -> code " << int{code} << " -> " << back;
            }
            worst = std::max(worst, error);
            previous = back;
        }
        EXPECT_EQ(faults, 0);
        EXPECT_LE(worst, 1024);
    }
    // The largest magnitudes take the largest code of their sign.
    EXPECT_EQ(_af_linear2ulaw(32767), 0x80);
    EXPECT_EQ(_af_linear2ulaw(-32768), 0x00);
    EXPECT_EQ(_af_linear2ulaw(0), 0xFF);
}

TEST(Talk_Codec, MixTable)
{
    struct Row {
        int16_t a, b, mix;
    };
    const Row rows[] = {
        {-32768, -32768, -32767}, {16384, 16384, 24576}, {0, 0, 0},      {1000, 0, 1000},
        {-16384, -16384, -24576}, {32767, 32767, 32767}, {32767, -32768, 32767}, {-1000, 1000, 30},
    };
    for (const Row& r : rows) EXPECT_EQ(Mix(r.a, r.b), r.mix) << r.a << " with " << r.b;
}

// The head is byte-exact; the numbers run 1 .. 0xFFFE, then 1 again.
TEST(Talk_Codec, DatagramHeadAndNumbering)
{
    std::array<int16_t, TALK_AUDIO_BLOCK> mic{};
    for (int i = 0; i < TALK_AUDIO_BLOCK; i++) mic[static_cast<size_t>(i)] = static_cast<int16_t>(i * 300 - 9000);
    std::array<uint8_t, TALK_AUDIO_PACK_LEN> pack{};
    AudioPackHeadReset();
    ASSERT_EQ(AudioPackBuild(mic.data(), pack.data()), 90);
    const uint8_t head[26] = {'S', 'W', 'I', 'T', 'C', 'H', 1, 0, 1, 0, 0, 0, 0, 0, 64, 0, 0, 0, 1, 0, 1, 0, 64, 0, 0xB0, 0x04};
    EXPECT_EQ(std::vector<uint8_t>(pack.begin(), pack.begin() + 26), std::vector<uint8_t>(head, head + 26));
    for (int i = 0; i < TALK_AUDIO_BLOCK; i++) EXPECT_EQ(pack[26 + static_cast<size_t>(i)], _af_linear2ulaw(mic[static_cast<size_t>(i)]));

    std::vector<uint16_t> seqs;
    for (int n = 2; n <= 0xFFFE + 2; n++) {
        AudioPackBuild(mic.data(), pack.data());
        const uint16_t seq = switch_pack_head_get(pack.data()).seq;
        if (n >= 0xFFFD) seqs.push_back(seq);
        ASSERT_NE(seq, 0);
        ASSERT_NE(seq, 0xFFFF);
    }
    EXPECT_EQ(seqs, (std::vector<uint16_t>{0xFFFD, 0xFFFE, 1, 2}));
    AudioPackHeadReset();
    AudioPackBuild(mic.data(), pack.data());
    EXPECT_EQ(switch_pack_head_get(pack.data()).seq, 1);
}

namespace {

// A datagram of the given seq whose 64 samples all decode from one code.
std::vector<uint8_t> pack_of(uint16_t seq, uint8_t code, size_t length = TALK_AUDIO_PACK_LEN)
{
    std::vector<uint8_t> p(length, code);
    Switch_Pack_Head h;
    h.kind = SWITCH_KIND_AUDIO;
    h.seq = seq;
    switch_pack_head_put(h, p.data());
    return p;
}

int store(uint16_t seq, uint8_t code, size_t length = TALK_AUDIO_PACK_LEN)
{
    const auto p = pack_of(seq, code, length);
    return ReceiveAudioData(p.data(), static_cast<int>(p.size()));
}

// The next take: its result and the one value of its block (the first
// sample; the test packets are constant).
std::pair<int, int16_t> take()
{
    std::array<int16_t, TALK_AUDIO_BLOCK> b{};
    const int r = get_audioMixBuf(b.data());
    for (int16_t s : b) EXPECT_EQ(s, b[0]);
    return {r, b[0]};
}

int16_t value_of(uint8_t code) { return static_cast<int16_t>(_af_ulaw2linear(code)); }

}  // namespace

// The ring plays nothing until 10 were held, then in arrival order; it drops
// a seq it holds but takes one it played, drops what comes with 50 held, and
// plays silence once primed and empty.
TEST(Talk_Ring, HoldsTakesAndDrops)
{
    ut::Stdout_Capture out;
    ReceivePcmDataInit();
    EXPECT_EQ(take().first, -1);
    for (uint16_t s = 1; s <= 9; s++) ASSERT_EQ(store(s, static_cast<uint8_t>(0x80 + s)), 0);
    EXPECT_EQ(store(5, 0x99), -1);                // held already
    EXPECT_EQ(store(40, 0x99, 89), -1);           // short: dropped
    EXPECT_EQ(take().first, -1);                  // 9 held: nothing plays
    ASSERT_EQ(store(10, 0x8A, 200), 0);           // long: its first 90 bytes
    for (uint16_t s = 1; s <= 10; s++) EXPECT_EQ(take(), std::make_pair(0, value_of(static_cast<uint8_t>(0x80 + s)))) << s;
    EXPECT_EQ(take(), std::make_pair(1, int16_t{0}));  // primed and empty: silence
    EXPECT_EQ(store(3, 0xA3), 0);                 // played before: taken again
    EXPECT_EQ(take(), std::make_pair(0, value_of(0xA3)));

    // 50 held; the 51st is dropped until a take makes room.
    for (uint16_t s = 100; s < 150; s++) ASSERT_EQ(store(s, static_cast<uint8_t>(s - 100)), 0);
    EXPECT_EQ(store(150, 0xC0), 0);
    EXPECT_EQ(take(), std::make_pair(0, value_of(0)));
    EXPECT_EQ(store(151, 0xC1), 0);
    for (uint16_t s = 101; s < 150; s++) EXPECT_EQ(take(), std::make_pair(0, value_of(static_cast<uint8_t>(s - 100)))) << s;
    EXPECT_EQ(take(), std::make_pair(0, value_of(0xC1)));  // 150 never came in
    EXPECT_EQ(take().first, 1);

    // A new talk empties the ring and waits for 10 again.
    EXPECT_EQ(store(7, 0x87), 0);
    ReceivePcmDataInit();
    EXPECT_EQ(take().first, -1);
}
