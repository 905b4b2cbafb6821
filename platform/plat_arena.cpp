// The address arena: host memory given 32-bit addresses for the drivers'
// records (platform/plat_arena.h).
#include "platform/plat_arena.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#ifdef UNIT_BOARD

uint32_t plat_arena_map(void* host, size_t) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(host)); }
void plat_arena_unmap(uint32_t) {}
void* plat_arena_host(uint32_t address, size_t) { return reinterpret_cast<void*>(static_cast<uintptr_t>(address)); }
size_t plat_arena_span(uint32_t) { return SIZE_MAX; }
uint32_t plat_arena_addr(const void* host) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(host)); }
void* plat_dma_alloc(size_t length) { return std::calloc(1, length); }
void plat_dma_free(void* buffer) { std::free(buffer); }

#else

namespace {

struct Region {
    uint32_t address = 0;  // 0: slot free
    size_t length = 0;
    uint64_t span = 0;     // the addresses it takes (aligned, with the slack)
    uint8_t* host = nullptr;
    bool owned = false;  // made by plat_dma_alloc
};

constexpr size_t kRegions = 128;
constexpr uint32_t kFirst = 0x10000000;
constexpr uint32_t kAlign = 0x10000;
constexpr uint64_t kEnd = 0xFFFF0000ull;

struct Free_Span {
    uint64_t address, span;
};

struct Arena {
    std::mutex lock;
    std::array<Region, kRegions> regions;
    uint64_t next = kFirst;           // above every address handed out
    std::vector<Free_Span> freed;     // address order, neighbours merged
};
Arena arena;

// Takes span addresses: new ones above every address handed out while the
// 32-bit space lasts (so a stale address finds no region for as long as
// possible), then the lowest freed range that holds them. 0 when none is
// left. Under the lock.
uint64_t take_addresses(uint64_t span)
{
    if (arena.next + span <= kEnd) {
        const uint64_t at = arena.next;
        arena.next += span;
        return at;
    }
    for (size_t i = 0; i < arena.freed.size(); i++) {
        Free_Span& f = arena.freed[i];
        if (f.span < span) continue;
        const uint64_t at = f.address;
        f.address += span;
        f.span -= span;
        if (f.span == 0) arena.freed.erase(arena.freed.begin() + static_cast<std::ptrdiff_t>(i));
        return at;
    }
    return 0;
}

// Gives a region's addresses back, merged with freed neighbours. Under the
// lock.
void give_back(uint64_t address, uint64_t span)
{
    auto it = std::lower_bound(arena.freed.begin(), arena.freed.end(), address,
                               [](const Free_Span& f, uint64_t a) { return f.address < a; });
    it = arena.freed.insert(it, Free_Span{address, span});
    if (it + 1 != arena.freed.end() && it->address + it->span == (it + 1)->address) {
        it->span += (it + 1)->span;
        arena.freed.erase(it + 1);
    }
    if (it != arena.freed.begin() && (it - 1)->address + (it - 1)->span == it->address) {
        (it - 1)->span += it->span;
        arena.freed.erase(it);
    }
}

void release(Region& r)
{
    give_back(r.address, r.span);
    r = Region{};
}

// Freed regions' addresses are used again once the space is used up (a
// unit opens and closes its decoder at every remote view); a region is
// never given addresses that a live one holds.
uint32_t add(uint8_t* host, size_t length, bool owned)
{
    std::lock_guard<std::mutex> guard(arena.lock);
    const uint64_t span = (static_cast<uint64_t>(length) + kArenaSlack + kAlign - 1) / kAlign * kAlign;
    for (Region& r : arena.regions) {
        if (r.address != 0) continue;
        const uint64_t at = take_addresses(span);
        if (at == 0) return 0;
        r.address = static_cast<uint32_t>(at);
        r.length = length;
        r.span = span;
        r.host = host;
        r.owned = owned;
        return r.address;
    }
    return 0;
}

}  // namespace

uint32_t plat_arena_map(void* host, size_t length)
{
    if (host == nullptr) return 0;
    return add(static_cast<uint8_t*>(host), length, false);
}

void plat_arena_unmap(uint32_t address)
{
    std::lock_guard<std::mutex> guard(arena.lock);
    for (Region& r : arena.regions)
        if (r.address != 0 && r.address == address) release(r);
}

void* plat_arena_host(uint32_t address, size_t length)
{
    std::lock_guard<std::mutex> guard(arena.lock);
    for (const Region& r : arena.regions) {
        if (r.address == 0 || address < r.address) continue;
        const uint64_t at = address - r.address;
        if (at + length <= r.length) return r.host + at;
    }
    return nullptr;
}

size_t plat_arena_span(uint32_t address)
{
    std::lock_guard<std::mutex> guard(arena.lock);
    for (const Region& r : arena.regions) {
        if (r.address == 0 || address < r.address) continue;
        const uint64_t at = address - r.address;
        if (at < r.length) return static_cast<size_t>(r.length - at);
    }
    return 0;
}

uint32_t plat_arena_addr(const void* host)
{
    const auto* p = static_cast<const uint8_t*>(host);
    std::lock_guard<std::mutex> guard(arena.lock);
    for (const Region& r : arena.regions)
        if (r.address != 0 && p >= r.host && p < r.host + r.length)
            return r.address + static_cast<uint32_t>(p - r.host);
    return 0;
}

void* plat_dma_alloc(size_t length)
{
    auto* p = static_cast<uint8_t*>(std::calloc(1, length + kArenaSlack));
    if (p == nullptr) return nullptr;
    if (add(p, length, true) == 0) {
        std::free(p);
        return nullptr;
    }
    return p;
}

void plat_dma_free(void* buffer)
{
    if (buffer == nullptr) return;
    {
        std::lock_guard<std::mutex> guard(arena.lock);
        for (Region& r : arena.regions)
            if (r.address != 0 && r.owned && r.host == buffer) release(r);
    }
    std::free(buffer);
}

#endif
