// MD5 against the RFC 1321 test suite and against md5sum on files whose
// sizes sit around the 512-byte read block and the 64-byte MD5 block.
#include "base/util/md5.h"

#include "test_support.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

using namespace std::chrono_literals;

namespace {

// Turns 16 raw digest bytes into 32 lowercase hex digits, so that they compare as text with the
// table's digests and with what md5sum prints.
std::string hex(const uint8_t* d)
{
    char b[33];
    // The size of 3 covers two digits and a NUL. The next round overwrites that NUL, and the last
    // one lands in b[32], hence the 33 bytes.
    for (int i = 0; i < 16; i++) snprintf(b + 2 * i, 3, "%02x", d[i]);
    return b;
}

std::string md5sum(const std::string& host_path)
{
    ut::Child c({"/usr/bin/md5sum", host_path});
    EXPECT_EQ(c.wait_exit(60s), 0);
    std::string out = c.output();
    // md5sum prints the digest before the file name, so the first 32 characters are the digest.
    return out.substr(0, 32);
}

// Bytes that differ from block to block, so that a block read twice or
// skipped shows.
std::string pattern(size_t n)
{
    std::string s(n, '\0');
    uint32_t x = 12345;
    for (size_t i = 0; i < n; i++) {
        x = x * 1103515245u + 12345u;
        // The low byte of this generator repeats after 256 steps, which would make all 512-byte
        // blocks equal. Bits 16 to 23 repeat only after 2^24 bytes, more than the largest file
        // here.
        s[i] = static_cast<char>(x >> 16);
    }
    return s;
}

TEST(Md5, StringsOfTheRfcTestSuite)
{
    const struct {
        const char* text;
        const char* digest;
    } cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const auto& c : cases) {
        uint8_t d[MD5_DIGEST_SIZE];
        ASSERT_EQ(StringMd5_Calculate(c.text, d), 0);
        EXPECT_EQ(hex(d), c.digest) << '"' << c.text << '"';
    }
    uint8_t d[MD5_DIGEST_SIZE];
    // A null text is an error, while the empty text above has a digest of its own.
    EXPECT_EQ(StringMd5_Calculate(nullptr, d), -1);
}

TEST(Md5, PiecesOfAnySizeGiveTheSameDigest)
{
    const std::string data = pattern(300);
    Md5_Context whole;
    MD5Init(&whole);
    MD5Update(&whole, data.data(), data.size());
    uint8_t expected[MD5_DIGEST_SIZE];
    MD5Final(expected, &whole);
    // Sizes around 64 leave the context's block partly filled in different ways: 65 completes one
    // block and carries 1 byte over. The total stays 300 bytes, four blocks and 44 bytes.
    for (size_t piece : {1u, 3u, 55u, 56u, 63u, 64u, 65u, 127u}) {
        Md5_Context c;
        MD5Init(&c);
        // The last piece is cut to what is left: with 127 the pieces are 127, 127 and 46 bytes.
        for (size_t i = 0; i < data.size(); i += piece) MD5Update(&c, data.data() + i, std::min(piece, data.size() - i));
        uint8_t d[MD5_DIGEST_SIZE];
        MD5Final(d, &c);
        EXPECT_EQ(hex(d), hex(expected)) << "pieces of " << piece;
    }
}

TEST(Md5, FilesMatchMd5sum)
{
    ut::Temp_Root root;
    // Around the read block and the padding edges, and one large file.
    for (size_t size : {0u, 55u, 56u, 64u, 511u, 512u, 513u, 1024u, (3u << 20) + 7u}) {
        const std::string path = "/mnt/nand1-2/f" + std::to_string(size);
        root.write(path, pattern(size));
        uint8_t d[MD5_DIGEST_SIZE];
        ASSERT_EQ(FileMd5_Calculate(path.c_str(), d), 0) << size;
        // The code under test gets the unit path, md5sum the matching host path.
        EXPECT_EQ(hex(d), md5sum(root.host(path))) << size << " bytes";
    }
}

TEST(Md5, FileThatCannotBeReadIsAFailure)
{
    ut::Temp_Root root;
    uint8_t d[MD5_DIGEST_SIZE];
    EXPECT_EQ(FileMd5_Calculate("/mnt/nand1-2/missing.bin", d), -1);
    EXPECT_EQ(FileMd5_Calculate("/mnt/nand1-2", d), -1) << "a folder is no file";
}

}  // namespace
