// Text encodings of the screen: every displayed string is UTF-16 (one
// 16-bit unit a character); texts in UTF-8, GB2312, GBK or Big5 are turned
// into it first.
#pragma once

#include <cstdint>

// The encoding argument of the text calls.
enum Text_Encoding : int {
    TEXT_UTF16LE = 0,  // length in bytes, length / 2 characters
    TEXT_GB2312 = 1,
    TEXT_GBK = 2,
    TEXT_BIG5 = 3,
    TEXT_UTF8 = 4,
};

// UTF-8 (1 to 3 bytes a character; continuation bytes are taken as they
// come) into out, which has room for length units (no text yields more).
// The number of characters, or -1 at a leading byte that starts no such
// sequence (a 4-byte sequence among them). A sequence cut by the end of the
// text ends the conversion there; the characters before it count.
int utf82unicode(const char* text, int length, uint16_t* out);

// GB2312, GBK or Big5 (encoding 1, 2 or 3) through iconv into UTF-8, then
// into out as utf82unicode does; out has room for length units. The whole
// length is converted (a NUL inside it is a character). 0 for encoding 0,
// -1 for any other encoding, a text that does not convert or one that
// yields no character ("iconv open error", "iconv convert error",
// "mbstowcs convert error"). A multi-byte character cut by the end of the
// text ends the conversion there.
int iconv2unicode(int encoding, const char* text, int length, uint16_t* out);
