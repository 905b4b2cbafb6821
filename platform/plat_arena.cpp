// The address arena: host memory given 32-bit addresses for the drivers'
// records (platform/plat_arena.h).
#include "platform/plat_arena.h"

#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>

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
    uint8_t* host = nullptr;
    bool owned = false;  // made by plat_dma_alloc
};

constexpr size_t kRegions = 128;
constexpr uint32_t kFirst = 0x10000000;
constexpr uint32_t kAlign = 0x10000;

struct Arena {
    std::mutex lock;
    std::array<Region, kRegions> regions;
    uint64_t next = kFirst;
};
Arena arena;

// Addresses only grow, so a stale address never reaches a newer region.
uint32_t add(uint8_t* host, size_t length, bool owned)
{
    std::lock_guard<std::mutex> guard(arena.lock);
    const uint64_t span = (static_cast<uint64_t>(length) + kArenaSlack + kAlign - 1) / kAlign * kAlign;
    if (arena.next + span > 0xFFFF0000ull) return 0;
    for (Region& r : arena.regions) {
        if (r.address != 0) continue;
        r.address = static_cast<uint32_t>(arena.next);
        r.length = length;
        r.host = host;
        r.owned = owned;
        arena.next += span;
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
        if (r.address != 0 && r.address == address) r = Region{};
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
            if (r.address != 0 && r.owned && r.host == buffer) r = Region{};
    }
    std::free(buffer);
}

#endif
