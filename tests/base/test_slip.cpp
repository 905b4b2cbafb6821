// SLIP encoder and decoder: the codes, the receive FIFO and the bounds of a
// decoded frame.
#include "base/util/slip.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// The result is cut to the length the encoder returns, so a test compares exact bytes and not the
// spare room behind them.
Bytes encode(const Bytes& in)
{
    // Room for the worst case: an END at each end and two bytes for each payload byte. Three bytes
    // get 9, of which {C0, 01, DB} uses 7.
    Bytes out(2 + 2 * in.size() + 1);
    out.resize(static_cast<size_t>(SetOneSlipFrame(out.data(), in.data(), static_cast<int>(in.size()))));
    return out;
}

Bytes decode(const Bytes& in)
{
    // The extra byte keeps the buffer non-empty when the input is empty, so data() is still a
    // usable pointer.
    Bytes out(in.size() + 1);
    out.resize(static_cast<size_t>(GetOneSlipFrame(out.data(), in.data(), static_cast<int>(in.size()))));
    return out;
}

// Owns one Slip_Frame for the length of a test. The destructor body runs before the unique_ptr
// member is destroyed, so slip_frame_process_exit still gets a live object.
struct Link {
    std::unique_ptr<Slip_Frame> r{new Slip_Frame};
    Link() { EXPECT_EQ(slip_frame_process_init(r.get()), 0); }
    ~Link() { slip_frame_process_exit(r.get()); }
    // The number of bytes taken is dropped here, so callers must push pieces that fit the free
    // room.
    void push(const Bytes& b) { slip_push_fifo(r.get(), b.data(), static_cast<int>(b.size())); }
    // Every frame the FIFO yields now.
    std::vector<Bytes> frames()
    {
        // Each frame is copied out of rec before the next call, which may reuse that buffer. Any
        // result other than 1 ends the loop, be it 0 or -1.
        std::vector<Bytes> out;
        while (SlipRecFrameProcess(r.get()) == 1) out.emplace_back(r->rec, r->rec + r->rec_length);
        return out;
    }
};

TEST(Slip, CodesOfTheLink)
{
    // C0 becomes DB DC, DB becomes DB DD and 01 stays as it is; with an END on each side, 3 bytes
    // become 7.
    EXPECT_EQ(encode({0xC0, 0x01, 0xDB}), (Bytes{0xC0, 0xDB, 0xDC, 0x01, 0xDB, 0xDD, 0xC0}));
    // An empty payload gives no bytes at all, not a pair of ENDs.
    EXPECT_EQ(encode({}), Bytes{});
    EXPECT_EQ(decode({0xDB, 0xDC, 0x01, 0xDB, 0xDD, 0xC0}), (Bytes{0xC0, 0x01, 0xDB}));
    EXPECT_EQ(decode({0xDB, 0x41, 0x42}), Bytes{0x42});  // ESC and an unknown code both go
    EXPECT_EQ(decode({0xC0, 0x01}), Bytes{});            // a frame that starts with END is empty
    EXPECT_EQ(decode({0x01, 0xDB}), Bytes{0x01});        // a lone ESC at the end goes
    // Decoding stops at the first END, so the 03 behind it is not read.
    EXPECT_EQ(decode({0x01, 0x02, 0xC0, 0x03}), (Bytes{0x01, 0x02}));
}

TEST(Slip, EveryByteValueRoundTripsAtTheLargestFrame)
{
    Bytes all(SLIP_MAX_FRAME);
    // 37 is odd, so values repeat only after 256 steps. The pattern starts with END (C0) at i = 0
    // and reaches ESC (DB) at i = 63, so both special codes get escaped.
    for (size_t i = 0; i < all.size(); i++) all[i] = static_cast<uint8_t>(i * 37 + 0xC0);
    Bytes worst(SLIP_MAX_FRAME, SLIP_END);  // every byte escaped: 402 bytes on the line
    for (const Bytes& payload : {all, worst}) {
        Link link;
        link.r->trs_length = static_cast<int32_t>(payload.size());
        memcpy(link.r->trs, payload.data(), payload.size());
        ASSERT_EQ(SlipTrsFrameProcess(link.r.get()), 1);
        // Fatal, because the next line copies enc_length bytes out of enc.
        ASSERT_LE(link.r->enc_length, SLIP_MAX_ENCODED);
        link.push(Bytes(link.r->enc, link.r->enc + link.r->enc_length));
        auto frames = link.frames();
        ASSERT_EQ(frames.size(), 1u);
        EXPECT_EQ(frames[0], payload);
    }
}

TEST(Slip, FramesComeOutOfTheFifoWhateverThePieces)
{
    Link link;
    EXPECT_EQ(SlipRecFrameProcess(link.r.get()), -1) << "empty FIFO";
    // Leading and doubled ENDs, two frames in one push, one split in three.
    link.push({0xC0, 0xC0, 0x01, 0x02, 0xC0, 0xC0, 0x03, 0xC0, 0xC0, 0x04});
    EXPECT_EQ(link.frames(), (std::vector<Bytes>{{0x01, 0x02}, {0x03}}));
    EXPECT_EQ(SlipRecFrameProcess(link.r.get()), -1) << "the partial frame is kept, the FIFO is empty";
    link.push({0xDB});
    EXPECT_TRUE(link.frames().empty());
    // The pushes cut the third frame inside its escape pair: 04, then DB, then DC 05 END. The
    // pending ESC has to survive between calls for DB DC to become C0.
    link.push({0xDC, 0x05, 0xC0});
    EXPECT_EQ(link.frames(), (std::vector<Bytes>{{0x04, 0xC0, 0x05}}));
    link.push({0xC0, 0xC0});
    EXPECT_EQ(SlipRecFrameProcess(link.r.get()), 0) << "only END codes";
}

TEST(Slip, OverLongFramesAreDroppedAndTheNextOneComesThrough)
{
    struct Case {
        const char* what;
        Bytes frame;
    };
    Bytes plain201(SLIP_MAX_FRAME + 1, 0x11);
    Bytes huge(3 * SLIP_ACCUMULATOR_SIZE, 0x22);  // outgrows the accumulator
    const Case cases[] = {{"201 bytes", plain201}, {"far longer than the accumulator", huge}};
    for (const auto& c : cases) {
        Link link;
        // Four bytes more than the frame: the leading END, then END, 33, END. For 201 bytes the
        // line is 205 long and the tail starts at index 202.
        Bytes line(c.frame.size() + 4);
        line[0] = 0xC0;
        std::copy(c.frame.begin(), c.frame.end(), line.begin() + 1);
        const uint8_t tail[3] = {0xC0, 0x33, 0xC0};
        std::copy(tail, tail + 3, line.end() - 3);
        // Through the FIFO in pieces that fit.
        for (size_t i = 0; i < line.size(); i += 500) {
            link.push(Bytes(line.begin() + static_cast<long>(i),
                            line.begin() + static_cast<long>(std::min(line.size(), i + 500))));
            // Draining after each piece frees the FIFO for the next 500 bytes.
            auto f = link.frames();
            for (const auto& one : f) EXPECT_EQ(one, Bytes{0x33}) << c.what;
        }
        // The loop above also passes when no frame comes, so the last received frame is checked
        // here.
        EXPECT_EQ(link.r->rec_length, 1) << c.what << ": the next frame came through";
        EXPECT_EQ(link.r->rec[0], 0x33) << c.what;
    }
}

TEST(Slip, FullFifoKeepsWhatItHas)
{
    Link link;
    // The FIFO holds one byte less than SLIP_FIFO_SIZE.
    Bytes fill(SLIP_FIFO_SIZE - 1, 0x01);
    EXPECT_EQ(slip_push_fifo(link.r.get(), fill.data(), static_cast<int>(fill.size())), SLIP_FIFO_SIZE - 1);
    const uint8_t more[3] = {0x02, 0x03, 0x04};
    EXPECT_EQ(slip_push_fifo(link.r.get(), more, 3), 0);
    int n = 0;
    uint8_t b;
    while (slip_pop_fifo(link.r.get(), &b) == 1) {
        EXPECT_EQ(b, 0x01);
        n++;
    }
    EXPECT_EQ(n, SLIP_FIFO_SIZE - 1);
    // Indexes wrap: the FIFO works on after a full turn.
    link.push({0xC0, 0x07, 0xC0});
    EXPECT_EQ(link.frames(), (std::vector<Bytes>{{0x07}}));
}

TEST(Slip, EncoderRefusesAPayloadBeyondItsField)
{
    Link link;
    for (int bad : {-1, SLIP_MAX_FRAME + 1}) {
        link.r->trs_length = bad;
        // A stale length that the refusal must clear, or a caller would send an old frame.
        link.r->enc_length = 99;
        EXPECT_EQ(SlipTrsFrameProcess(link.r.get()), 0) << bad;
        EXPECT_EQ(link.r->enc_length, 0) << bad;
    }
}

}  // namespace
