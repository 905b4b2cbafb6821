// The account server's answer on arbitrary bytes: the check and the result
// mapping must hold their promises for any command, exchange result and
// answer length (the codes each command may return, the check word
// verified, no read past the answer).
#include "net/registry/account_server.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 6) return 0;
    const int command = data[0] % 9;             // 0..8: inside and outside 1..6
    const int exchange = (data[1] % 5) - 1;      // -1..3
    uint32_t multiplier;
    memcpy(&multiplier, data + 2, 4);
    // The answer in a buffer of its own size, so that a read past it is seen.
    std::vector<uint8_t> answer(data + 6, data + size);
    int32_t state = 0;
    const int r = account_answer_result(command, exchange, answer.empty() ? nullptr : answer.data(), answer.size(),
                                        multiplier, &state);
    const size_t n = account_record_length(static_cast<uint32_t>(command));
    if (n == 0) {
        if (r != command) abort();
        return 0;
    }
    if (command == 1 || command == 4) {
        if (r != -1 && r != 0 && r != 1) abort();
        if (exchange != 0 && r != -1) abort();
        return 0;
    }
    const int unreachable = command == 6 ? -4 : -5;
    const int bad_check = command == 6 ? -5 : -6;
    if (exchange != 0 || answer.size() != n) {
        if (r != unreachable) abort();
        return 0;
    }
    const bool check_ok =
        calculate_checksum(answer.data(), n - 4, multiplier) ==
        (static_cast<uint32_t>(answer[n - 4]) | static_cast<uint32_t>(answer[n - 3]) << 8 |
         static_cast<uint32_t>(answer[n - 2]) << 16 | static_cast<uint32_t>(answer[n - 1]) << 24);
    if (!check_ok && r != bad_check) abort();
    if (check_ok && r != state) abort();
    // The decoded record agrees with the mapping's reading of the result word.
    Account_Tcp_Record rec;
    if (!account_record_decode(static_cast<uint32_t>(command), answer.data(), answer.size(), &rec)) abort();
    if (rec.result != state) abort();
    return 0;
}
