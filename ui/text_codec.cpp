// Text encodings of the screen: UTF-8 decoding and the iconv conversions of
// GB2312, GBK and Big5.
#include "ui/text_codec.h"

#include <cerrno>
#include <cstdio>
#include <iconv.h>
#include <vector>

int utf82unicode(const char* text, int length, uint16_t* out)
{
    if (text == nullptr || out == nullptr || length <= 0) return 0;
    const auto* s = reinterpret_cast<const uint8_t*>(text);
    int count = 0;
    int i = 0;
    while (i < length) {
        const uint8_t b0 = s[i];
        int need;
        uint16_t c;
        if (b0 < 0x80) {
            need = 1;
            c = b0;
        } else if ((b0 & 0xE0) == 0xC0) {
            need = 2;
            c = 0;
        } else if ((b0 & 0xF0) == 0xE0) {
            need = 3;
            c = 0;
        } else {
            return -1;
        }
        if (length - i < need) break;  // cut by the end of the text
        if (need == 2) c = static_cast<uint16_t>((b0 & 0x1F) << 6 | (s[i + 1] & 0x3F));
        else if (need == 3) c = static_cast<uint16_t>((b0 & 0x0F) << 12 | (s[i + 1] & 0x3F) << 6 | (s[i + 2] & 0x3F));
        out[count++] = c;
        i += need;
    }
    return count;
}

int iconv2unicode(int encoding, const char* text, int length, uint16_t* out)
{
    const char* from;
    switch (encoding) {
    case TEXT_UTF16LE: return 0;
    case TEXT_GB2312: from = "gb2312"; break;
    case TEXT_GBK: from = "gbk"; break;
    case TEXT_BIG5: from = "big5"; break;
    default: return -1;
    }
    if (text == nullptr || out == nullptr || length < 0) return -1;
    iconv_t cd = iconv_open("utf-8", from);
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        printf("iconv open error\n");
        return -1;
    }
    // One input byte gives at most two bytes of UTF-8 (a 2-byte character
    // three, a 4-byte one no more than four).
    std::vector<char> utf8(static_cast<size_t>(length) * 2 + 4);
    char* in = const_cast<char*>(text);
    size_t in_left = static_cast<size_t>(length);
    char* o = utf8.data();
    size_t out_left = utf8.size();
    size_t r = iconv(cd, &in, &in_left, &o, &out_left);
    int err = errno;
    iconv_close(cd);
    if (r == static_cast<size_t>(-1) && err != EINVAL) {
        printf("iconv convert error\n");
        return -1;
    }
    int count = utf82unicode(utf8.data(), static_cast<int>(o - utf8.data()), out);
    if (count <= 0) {
        printf("mbstowcs convert error\n");
        return -1;
    }
    return count;
}
