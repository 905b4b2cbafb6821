// The MD5 message digest (RFC 1321), for files and strings.
//
// What callers may rely on: the digest is the standard 16-byte MD5, the same
// as md5sum prints in hex; a context may be fed in pieces of any size; the
// functions keep no state between calls and may run on several threads at
// once on different contexts.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr int MD5_DIGEST_SIZE = 16;

struct Md5_Context {
    uint32_t state[4];   // A, B, C, D
    uint32_t count[2];   // message length in bits, low word first
    uint8_t buffer[64];  // bytes of the block not yet digested
};

void MD5Init(Md5_Context* context);
void MD5Update(Md5_Context* context, const void* input, size_t length);
// Pads, writes the digest and clears the context.
void MD5Final(uint8_t digest[MD5_DIGEST_SIZE], Md5_Context* context);

// The MD5 of the whole file at a unit path, read in blocks of 512 bytes.
// 0, or -1 when the file cannot be opened or a read fails before the file's
// size is reached (digest then unspecified).
int FileMd5_Calculate(const char* path, uint8_t digest[MD5_DIGEST_SIZE]);

// The MD5 of the NUL-terminated text (without the NUL). 0, or -1 for null.
int StringMd5_Calculate(const char* text, uint8_t digest[MD5_DIGEST_SIZE]);
