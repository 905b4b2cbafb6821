// Ring fit, wrap mark and purge rules.
#include "base/runtime/os_queue.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

// Storage and head of one ring, with messages of a single repeated byte so that mixed-up or
// overwritten data shows. The size given may not exceed the 512 bytes of the buffer.
struct Ring {
    alignas(4) uint8_t buffer[512];
    Os_Q_Head head;
    explicit Ring(uint32_t size) { OS_Q_Create(&head, buffer, size); }
    int put(int len, uint8_t fill)
    {
        std::vector<uint8_t> m(static_cast<size_t>(len), fill);
        return OS_Q_Put(&head, m.data(), len);
    }
    // Takes the oldest message, checks its fill, releases it.
    int take(uint8_t* fill)
    {
        uint8_t* p = nullptr;
        int len = OS_Q_GetPtrTimed(&head, &p, 1);
        if (len > 0) {
            *fill = p[0];
            for (int i = 0; i < len; i++) EXPECT_EQ(p[i], *fill);
            // Released only after the check, because the bytes are read in place and a later put
            // may reuse them.
            OS_Q_Purge(&head);
        }
        // On an empty ring this is 0 and the caller's fill keeps its old value.
        return len;
    }
};

struct Fit_Case {
    uint32_t ring;
    int len;
    int result;
};

TEST(OsQueue, EmptyRingTakesUpToSizeMinusFour)
{
    // A message takes 4 bytes more for its length: 96 + 4 fills a ring of 100, while 97 would need
    // 101. Length 0 is refused too, as a stored 0 marks the wrap.
    const Fit_Case cases[] = {{100, 96, 0}, {100, 97, 1}, {100, 1, 0}, {100, 0, 1}, {8, 4, 0}, {8, 5, 1}};
    for (const auto& c : cases) {
        Ring r(c.ring);
        EXPECT_EQ(r.put(c.len, 1), c.result) << "ring " << c.ring << " len " << c.len;
    }
}

TEST(OsQueue, ThirdMessageWrapsBehindMarkAfterPurge)
{
    Ring r(100);
    EXPECT_EQ(r.put(40, 1), 0);
    EXPECT_EQ(r.put(40, 2), 0);
    EXPECT_EQ(r.put(40, 3), 1);  // 88 bytes used, 12 left at the end, none in front
    uint8_t fill = 0;
    EXPECT_EQ(r.take(&fill), 40);
    EXPECT_EQ(fill, 1);
    EXPECT_EQ(r.put(40, 3), 0);
    // The offset is where the newest entry starts, not the next free byte, which would be 44.
    EXPECT_EQ(r.head.write_offset, 0u);
    int32_t mark;
    // Two entries of 44 bytes end at 88, so the mark telling the reader to go back to the front
    // lies there.
    memcpy(&mark, r.head.buffer + 88, 4);
    EXPECT_EQ(mark, 0);
    EXPECT_EQ(r.take(&fill), 40);
    EXPECT_EQ(fill, 2);
    EXPECT_EQ(r.take(&fill), 40);
    EXPECT_EQ(fill, 3);
    EXPECT_EQ(r.head.count, 0u);
}

TEST(OsQueue, FourBytesLeftAtEndNeedNoMark)
{
    // 100-byte ring: 48 + 48 leaves exactly 4 bytes at the end.
    Ring r(100);
    EXPECT_EQ(r.put(44, 1), 0);
    EXPECT_EQ(r.put(44, 2), 0);
    memset(r.head.buffer + 96, 0xEE, 4);  // whatever lies there must not be read as a length
    uint8_t fill = 0;
    EXPECT_EQ(r.take(&fill), 44);
    EXPECT_EQ(r.put(40, 3), 0);
    EXPECT_EQ(r.head.write_offset, 0u);
    uint8_t end[4];
    memcpy(end, r.head.buffer + 96, 4);
    EXPECT_EQ(end[0], 0xEE);  // no wrap mark written
    EXPECT_EQ(r.take(&fill), 44);
    EXPECT_EQ(fill, 2);
    // The reader went to the front by itself; had it read the length at 96 it would have met the
    // 0xEE bytes.
    EXPECT_EQ(r.head.read_offset, 0u);
    EXPECT_EQ(r.take(&fill), 40);
    EXPECT_EQ(fill, 3);
}

TEST(OsQueue, FreeSpaceBetweenNewestAndOldest)
{
    Ring r(100);
    ASSERT_EQ(r.put(40, 1), 0);  // 0..43
    ASSERT_EQ(r.put(40, 2), 0);  // 44..87
    uint8_t fill;
    r.take(&fill);
    ASSERT_EQ(r.put(36, 3), 0);  // wraps to 0..39, in front of the oldest at 44
    EXPECT_EQ(r.put(1, 4), 1);   // 40..43 holds 4 bytes, an entry needs 8
    r.take(&fill);
    EXPECT_EQ(fill, 2);
    // 52 + 4 = 56 bytes fill 40..95 exactly.
    EXPECT_EQ(r.put(52, 5), 0);  // 40..95 now free
    r.take(&fill);
    EXPECT_EQ(fill, 3);
    r.take(&fill);
    EXPECT_EQ(fill, 5);
}

TEST(OsQueue, OrderKeptOverManyWraps)
{
    Ring r(64);
    int next_in = 0, next_out = 0;
    for (int round = 0; round < 500; round++) {
        // Lengths run from 1 to 29 and so vary the place of the wrap in the 64-byte ring.
        int len = 1 + (round * 7) % 29;
        while (r.put(len, static_cast<uint8_t>(next_in)) == 0) next_in++;
        uint8_t fill;
        int n = r.take(&fill);
        ASSERT_GT(n, 0);
        // The fill is the message number modulo 256, so both sides are cut to a byte.
        EXPECT_EQ(fill, static_cast<uint8_t>(next_out));
        next_out++;
    }
    uint8_t fill;
    while (r.take(&fill) > 0) {
        EXPECT_EQ(fill, static_cast<uint8_t>(next_out));
        next_out++;
    }
    EXPECT_EQ(next_in, next_out);
}

TEST(OsQueue, TimedGetReturnsZeroWhenEmpty)
{
    Ring r(100);
    uint8_t* p = nullptr;
    EXPECT_EQ(OS_Q_GetPtrTimed(&r.head, &p, 20), 0);
}

}  // namespace
