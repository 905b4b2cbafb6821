// The board's 32-bit bus addresses. The SoC's drivers take buffers by
// physical address inside their records (the encoder's plane and output
// words, the capture's frame address, the LCD's screens); on the board such
// an address is the pointer itself. On the host one arena maps them: a
// region of host memory is given an address of its own, and a stand-in that
// finds an address in a record turns it back into host memory, checked
// against the region it lies in.
//
// A buffer the unit hands a driver by address comes from plat_dma_alloc
// (plain zeroed memory on the board). Its regions keep 64 bytes of zeroed
// slack past the end for readers that load whole vector words.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr size_t kArenaSlack = 64;

// Gives host[0, length) an address (never 0). 0 when the arena is full.
uint32_t plat_arena_map(void* host, size_t length);
// Forgets the region that starts at address (nothing when none does).
void plat_arena_unmap(uint32_t address);
// Host memory of [address, address + length), or nullptr unless the range
// lies inside one region.
void* plat_arena_host(uint32_t address, size_t length);
// Bytes from address to the end of its region (0 when it is in none): how
// much a driver may write at an output address.
size_t plat_arena_span(uint32_t address);
// The address of host memory inside a region (0 when it is in none).
uint32_t plat_arena_addr(const void* host);

// A zeroed buffer of length bytes with its address (plat_arena_addr). nullptr
// when memory or the arena runs out.
void* plat_dma_alloc(size_t length);
void plat_dma_free(void* buffer);
