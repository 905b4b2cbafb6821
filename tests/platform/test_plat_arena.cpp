// The address arena: host memory behind 32-bit addresses, checked against
// the region an address lies in.
#include "platform/plat_arena.h"

#include <cstring>
#include <vector>

TEST(PlatArena, AddressesLeadBackIntoTheirRegionOnly)
{
    std::vector<uint8_t> a(1000), b(300);
    const uint32_t aa = plat_arena_map(a.data(), a.size()), ba = plat_arena_map(b.data(), b.size());
    ASSERT_NE(aa, 0u);
    ASSERT_NE(ba, 0u);
    EXPECT_EQ(plat_arena_host(aa, 1000), a.data());
    EXPECT_EQ(plat_arena_host(aa + 10, 990), a.data() + 10);
    EXPECT_EQ(plat_arena_host(aa + 10, 991), nullptr) << "a range past the region's end";
    EXPECT_EQ(plat_arena_host(ba + 299, 1), b.data() + 299);
    EXPECT_EQ(plat_arena_host(ba - 1, 1), nullptr);
    EXPECT_EQ(plat_arena_host(0, 1), nullptr);
    EXPECT_EQ(plat_arena_span(aa + 100), 900u);
    EXPECT_EQ(plat_arena_addr(b.data() + 7), ba + 7);
    EXPECT_EQ(plat_arena_addr(b.data() + 300), 0u);
    plat_arena_unmap(aa);
    EXPECT_EQ(plat_arena_host(aa, 1), nullptr) << "a forgotten region";
    const uint32_t again = plat_arena_map(a.data(), a.size());
    EXPECT_NE(again, aa) << "a stale address never reaches a newer region";
    plat_arena_unmap(again);
    plat_arena_unmap(ba);
}

TEST(PlatArena, DmaBuffersAreZeroedWithSlack)
{
    auto* p = static_cast<uint8_t*>(plat_dma_alloc(460800));
    ASSERT_NE(p, nullptr);
    const uint32_t at = plat_arena_addr(p);
    ASSERT_NE(at, 0u);
    EXPECT_EQ(plat_arena_span(at), 460800u);
    for (size_t i = 0; i < 460800 + kArenaSlack; i += 4096) EXPECT_EQ(p[i], 0);
    EXPECT_EQ(p[460800 + kArenaSlack - 1], 0) << "the slack is there and zero";
    plat_dma_free(p);
    EXPECT_EQ(plat_arena_host(at, 1), nullptr);
}

// A unit opens its decoder at every remote view: thousands of buffers
// allocated and freed over its life must all get addresses, while the ones
// alive keep theirs and never share them.
TEST(PlatArena, FreedAddressesAreUsedAgainOnceTheSpaceIsUsedUp)
{
    constexpr size_t kFrame = 3u << 20;  // a decoder's picture buffers
    void* kept = plat_dma_alloc(1000);
    ASSERT_NE(kept, nullptr);
    const uint32_t kept_at = plat_arena_addr(kept);
    std::vector<uint8_t> a(kFrame), b(kFrame);
    for (int i = 0; i < 5000; i++) {
        const uint32_t aa = plat_arena_map(a.data(), a.size());
        const uint32_t ba = plat_arena_map(b.data(), b.size());
        ASSERT_NE(aa, 0u) << "open " << i;
        ASSERT_NE(ba, 0u) << "open " << i;
        ASSERT_TRUE(aa + kFrame <= ba || ba + kFrame <= aa) << "open " << i;
        ASSERT_EQ(plat_arena_host(aa + kFrame - 1, 1), a.data() + kFrame - 1);
        ASSERT_EQ(plat_arena_host(ba, 1), b.data());
        plat_arena_unmap(aa);
        plat_arena_unmap(ba);
    }
    EXPECT_EQ(plat_arena_addr(kept), kept_at);
    EXPECT_EQ(plat_arena_host(kept_at, 1000), kept);
    plat_dma_free(kept);
}
