// udp_peer's resource-transfer client (put, get, check), on the request
// function of the peer: every pack is a request answered by the unit.
#include "tools/udp_peer/rs_client.h"

#include "base/util/md5.h"
#include "tools/udp_peer/peer_text.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

namespace {

// Moves files to and from a unit as a chain of requests, each sent through one requester function
// that returns only with an answer or a failure. put announces size, pack size, MD5 and name,
// sends the packs and then an end request; get asks for that description, collects the packs in
// memory and writes the file last; check lists the state of several resources. A failed opening or
// pack request ends a transfer at once. rs_client_init must set both pointers before
// rs_client_command runs.
Rs_Requester request = nullptr;
Rs_Out out = nullptr;

using Bytes = std::vector<uint8_t>;

// High byte first: 0x1234 is appended as 12 34, and bits above the low sixteen are dropped.
void put16(Bytes& b, unsigned v)
{
    b.push_back(static_cast<uint8_t>(v >> 8));
    b.push_back(static_cast<uint8_t>(v));
}
void put32(Bytes& b, uint32_t v)
{
    put16(b, v >> 16);
    put16(b, v & 0xFFFF);
}
// Neither reader checks bounds, so the callers compare the answer's size with the highest offset
// they use before reading.
unsigned get16(const Bytes& b, size_t at) { return static_cast<unsigned>(b[at] << 8 | b[at + 1]); }
uint32_t get32(const Bytes& b, size_t at) { return static_cast<uint32_t>(get16(b, at)) << 16 | get16(b, at + 2); }

// An absent option counts as success and leaves *v alone, so the caller's default survives; false
// means the option is there but is no number up to max.
bool option_number(const std::map<std::string, std::string>& o, const char* key, unsigned long max, long* v)
{
    auto it = o.find(key);
    if (it == o.end()) return true;
    unsigned long n = 0;
    if (!parse_number(it->second, max, &n)) return false;
    *v = static_cast<long>(n);
    return true;
}

std::string md5_hex(const Bytes& data)
{
    Md5_Context c;
    uint8_t d[MD5_DIGEST_SIZE];
    MD5Init(&c);
    MD5Update(&c, data.data(), data.size());
    MD5Final(d, &c);
    return hex(d, MD5_DIGEST_SIZE);
}

// The result byte of an answer (after the RID), or -1 when it is short.
int result_of(const Bytes& answer, size_t at = 2) { return answer.size() > at ? answer[at] : -1; }

void put(uint32_t ip, const std::vector<std::string>& words, const std::map<std::string, std::string>& o)
{
    unsigned long rid = 0, pack_size = 1024;
    if (words.size() < 3 || !parse_number(words[1], 0xFFFF, &rid) ||
        (words.size() > 3 && !parse_number(words[3], 0xFFFF, &pack_size))) {
        out("error: usage: put RID FILE [pack-size] [name] [from=N] [skip=N] [repeat=N] [stop=N] [sum=HEX] "
            "[name-hex=HEX]");
        return;
    }
    // Opened at the end so that tellg gives the size, which is why the code seeks back before
    // reading. A failed open and a short read both leave the stream false and meet in the one test
    // below; an empty file passes.
    std::ifstream in(words[2], std::ios::binary | std::ios::ate);
    Bytes file;
    if (in) {
        // Read whole in one go: the file is ready before the first request.
        file.resize(static_cast<size_t>(std::max<std::streamoff>(0, in.tellg())));
        in.seekg(0);
        in.read(reinterpret_cast<char*>(file.data()), static_cast<std::streamsize>(file.size()));
    }
    if (!in) {
        out("error: cannot read %s", words[2].c_str());
        return;
    }
    // -1 equals no pack index, so skip, repeat and stop do nothing unless they are given.
    long from = 0, skip = -1, repeat = -1, stop = -1;
    Bytes sum, name;
    if (!option_number(o, "from", 0xFFFF, &from) || !option_number(o, "skip", 0xFFFF, &skip) ||
        !option_number(o, "repeat", 0xFFFF, &repeat) || !option_number(o, "stop", 0xFFFF, &stop)) {
        out("error: bad pack number");
        return;
    }
    if (words.size() > 4) name.assign(words[4].begin(), words[4].end());
    // parse_hex clears its target first, so name-hex replaces a name given as a word.
    if (o.count("name-hex") != 0 && !parse_hex(o.at("name-hex"), &name)) {
        out("error: bad name-hex");
        return;
    }
    // The file's real MD5 is always the one printed, even when sum= puts another into the request.
    const std::string md5 = md5_hex(file);
    if (!parse_hex(o.count("sum") != 0 ? o.at("sum") : md5, &sum) || sum.size() != MD5_DIGEST_SIZE) {
        out("error: sum is 16 bytes in hex");
        return;
    }
    // Rounds up: 2500 bytes in packs of 1024 give 3523 / 1024 = 3 packs. A pack size of 0 must not
    // reach the division; it gives no packs, and the opening and end requests are still sent.
    const size_t packs = pack_size == 0 ? 0 : (file.size() + pack_size - 1) / pack_size;
    out("put rid=%lu bytes=%zu packs=%zu pack-size=%lu md5=%s", rid, file.size(), packs, pack_size, md5.c_str());
    Bytes req, answer;
    // The opening request is the RID (2 bytes), file size (4), pack size (2), MD5 (16) and then
    // the name, which runs to the end without a terminator.
    put16(req, static_cast<unsigned>(rid));
    put32(req, static_cast<uint32_t>(file.size()));
    put16(req, static_cast<unsigned>(pack_size));
    req.insert(req.end(), sum.begin(), sum.end());
    req.insert(req.end(), name.begin(), name.end());
    if (!request(ip, 0x3001, req, &answer) || result_of(answer) != 0) {
        out("put-refused rid=%lu step=request result=%d", rid, result_of(answer));
        return;
    }
    for (size_t p = static_cast<size_t>(from); p < packs; p++) {
        // Tested before skip, and returns without the end request, so the unit is left with an
        // unfinished transfer.
        if (static_cast<long>(p) == stop) {
            out("put-stopped rid=%lu at=%zu", rid, p);
            return;
        }
        if (static_cast<long>(p) == skip) continue;
        Bytes pack;
        const size_t at = p * pack_size;
        // The last pack takes what is left: with 2500 bytes, pack 2 starts at 2048 and holds 452.
        const size_t n = std::min<size_t>(pack_size, file.size() - at);
        put16(pack, static_cast<unsigned>(rid));
        put16(pack, static_cast<unsigned>(p));
        put16(pack, static_cast<unsigned>(n));
        pack.insert(pack.end(), file.begin() + static_cast<long>(at), file.begin() + static_cast<long>(at + n));
        // The repeated pack goes out twice with the same bytes, and both answers must carry result
        // 0.
        for (int times = static_cast<long>(p) == repeat ? 2 : 1; times > 0; times--) {
            if (!request(ip, 0x3002, pack, &answer)) {
                out("put-failed rid=%lu pack=%zu no-rsp", rid, p);
                return;
            }
            if (result_of(answer) != 0) {
                out("put-refused rid=%lu step=pack pack=%zu result=%d", rid, p, result_of(answer));
                return;
            }
        }
    }
    Bytes end;
    put16(end, static_cast<unsigned>(rid));
    if (!request(ip, 0x3003, end, &answer)) {
        out("put-failed rid=%lu step=end no-rsp", rid);
        return;
    }
    // Any result the unit gives to the end request is printed here, zero or not; only a missing
    // answer takes the branch above.
    out("put-end rid=%lu result=%d", rid, result_of(answer));
}

void get(uint32_t ip, const std::vector<std::string>& words, const std::map<std::string, std::string>& o)
{
    unsigned long rid = 0;
    long stop = -1;
    if (words.size() < 3 || !parse_number(words[1], 0xFFFF, &rid) || !option_number(o, "stop", 0xFFFF, &stop)) {
        out("error: usage: get RID FILE [stop=N]");
        return;
    }
    Bytes req, answer;
    put16(req, static_cast<unsigned>(rid));
    // 25 bytes is the fixed part: RID (2), result (1), length (4), pack size (2) and MD5 (16).
    // What follows is the name, which may be empty.
    if (!request(ip, 0x3101, req, &answer) || result_of(answer) != 0 || answer.size() < 25) {
        out("get-refused rid=%lu result=%d", rid, result_of(answer));
        return;
    }
    const uint32_t length = get32(answer, 3);
    const unsigned pack_size = get16(answer, 7);
    const std::string md5 = hex(answer.data() + 9, MD5_DIGEST_SIZE);
    const std::string name(answer.begin() + 25, answer.end());
    out("get rid=%lu bytes=%u pack-size=%u md5=%s name=%s", rid, length, pack_size, md5.c_str(), name.c_str());
    Bytes file;
    const size_t packs = pack_size == 0 ? 0 : (length + pack_size - 1) / pack_size;
    for (size_t p = 0; p < packs; p++) {
        // Returns before the output file is opened, so a stopped get leaves FILE untouched.
        if (static_cast<long>(p) == stop) {
            out("get-stopped rid=%lu at=%zu", rid, p);
            return;
        }
        Bytes pack;
        put16(pack, static_cast<unsigned>(rid));
        put16(pack, static_cast<unsigned>(p));
        if (!request(ip, 0x3102, pack, &answer) || result_of(answer) != 0 || answer.size() < 7) {
            out("get-failed rid=%lu pack=%zu result=%d", rid, p, result_of(answer));
            return;
        }
        // The pack's own byte count sits at offset 5 and its data at 7. Taking the smaller of that
        // count and the bytes present keeps the copy inside the answer.
        const size_t n = std::min<size_t>(get16(answer, 5), answer.size() - 7);
        file.insert(file.end(), answer.begin() + 7, answer.begin() + 7 + static_cast<long>(n));
    }
    Bytes end;
    put16(end, static_cast<unsigned>(rid));
    request(ip, 0x3103, end, &answer);
    std::ofstream f(words[2], std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
    f.close();
    // Computed over the bytes collected in memory, not read back from disk; both strings come from
    // hex(), so they compare in the same lower-case form.
    const std::string got = md5_hex(file);
    out("get-end rid=%lu bytes=%zu md5=%s %s", rid, file.size(), got.c_str(), got == md5 ? "match" : "mismatch");
}

void check(uint32_t ip, const std::vector<std::string>& words)
{
    Bytes req, answer;
    req.push_back(static_cast<uint8_t>(words.size() - 1));
    for (size_t i = 1; i < words.size(); i++) {
        unsigned long rid = 0;
        if (!parse_number(words[i], 0xFFFF, &rid)) {
            out("error: usage: check RID...");
            return;
        }
        put16(req, static_cast<unsigned>(rid));
    }
    if (!request(ip, 0x3105, req, &answer)) {
        out("check-failed no-rsp");
        return;
    }
    const size_t end = answer.size();
    size_t at = 1;
    const unsigned count = end > 0 ? answer[0] : 0;
    out("check count=%u", count);
    // Ends at the announced count or at the end of the answer, whichever comes first, so a cut
    // answer prints fewer entries than its count.
    for (unsigned i = 0; i < count && at + 3 <= end; i++) {
        const unsigned rid = get16(answer, at);
        const int result = answer[at + 2];
        at += 3;
        // Entries vary in size: one with result 0 takes 3 + 16 + 4 = 23 bytes, while any other
        // result is followed directly by the next entry, three bytes on.
        if (result != 0 || at + MD5_DIGEST_SIZE + 4 > end) {
            out("check rid=%u result=%d", rid, result);
            continue;
        }
        out("check rid=%u result=0 md5=%s time=%u", rid, hex(answer.data() + at, MD5_DIGEST_SIZE).c_str(),
            get32(answer, at + MD5_DIGEST_SIZE));
        at += MD5_DIGEST_SIZE + 4;
    }
}

}  // namespace

const char* kRsClientUsage =
    "  put [IP] RID FILE [pack-size] [name] [from=N] [skip=N] [repeat=N] [stop=N] [sum=HEX] [name-hex=HEX]\n"
    "                                  send a file as resource RID in packs (1024 by default)\n"
    "  get [IP] RID FILE [stop=N]      fetch resource RID into FILE\n"
    "  check [IP] RID...               MD5 and arrival time of resources\n";

void rs_client_init(Rs_Requester r, Rs_Out o)
{
    request = r;
    out = o;
}

bool rs_client_command(uint32_t ip, const std::vector<std::string>& words,
                       const std::map<std::string, std::string>& options)
{
    // words[0] is the command, the IP already taken out.
    if (words[0] == "put") put(ip, words, options);
    else if (words[0] == "get") get(ip, words, options);
    else if (words[0] == "check") check(ip, words);
    else return false;
    return true;
}
