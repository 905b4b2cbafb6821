// The SLIP decoder on arbitrary serial bytes: pushed in pieces whose sizes
// the input chooses, every frame must fit its field and survive a round
// trip through the encoder.
#include "base/util/slip.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

void check_round_trip(const uint8_t* frame, int length)
{
    static uint8_t encoded[SLIP_MAX_ENCODED];
    int n = SetOneSlipFrame(encoded, frame, length);
    if (n < 2 || n > SLIP_MAX_ENCODED || encoded[0] != SLIP_END || encoded[n - 1] != SLIP_END) abort();
    uint8_t back[SLIP_MAX_ENCODED];
    if (GetOneSlipFrame(back, encoded + 1, n - 1) != length || memcmp(back, frame, static_cast<size_t>(length)) != 0)
        abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // The decoder's diagnostics (a line per dropped frame) would drown the
    // fuzzer's own output.
    if (freopen("/dev/null", "w", stdout) == nullptr) return 0;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static std::unique_ptr<Slip_Frame> link;
    if (!link) {
        link.reset(new Slip_Frame);
        if (slip_frame_process_init(link.get()) != 0) abort();
    }
    // A fresh state for every input.
    link->fifo_read = link->fifo_write = 0;
    link->acc_length = 0;
    link->acc_overflow = 0;

    // Direct decoding never grows the data.
    if (size > 0) {
        std::unique_ptr<uint8_t[]> out(new uint8_t[size]);
        int n = GetOneSlipFrame(out.get(), data, static_cast<int>(size));
        if (n < 0 || static_cast<size_t>(n) > size) abort();
    }

    size_t i = 0;
    while (i < size) {
        size_t piece = 1 + data[i] % 64;
        i++;
        if (piece > size - i) piece = size - i;
        slip_push_fifo(link.get(), data + i, static_cast<int>(piece));
        i += piece;
        int r;
        while ((r = SlipRecFrameProcess(link.get())) == 1) {
            if (link->rec_length < 1 || link->rec_length > SLIP_MAX_FRAME) abort();
            check_round_trip(link->rec, link->rec_length);
        }
        if (link->acc_length < 0 || link->acc_length > SLIP_ACCUMULATOR_SIZE) abort();
    }
    return 0;
}
