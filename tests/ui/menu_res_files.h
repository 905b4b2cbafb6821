// The menu resource files as their tables give them, written and read by the
// tests byte by byte (little-endian): 16-byte index records, menu.dat's head
// and block 0, 970-byte definitions with items at 16 + 12 i and texts at
// 496 + 12 i. Independent of the generator and of the unit's loader.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace menu_test {

inline uint32_t get16(const std::string& s, size_t at)
{
    return static_cast<uint8_t>(s[at]) | static_cast<uint32_t>(static_cast<uint8_t>(s[at + 1])) << 8;
}
inline uint32_t get32(const std::string& s, size_t at) { return get16(s, at) | get16(s, at + 2) << 16; }
inline void put16(std::string& s, uint32_t v)
{
    s += static_cast<char>(v & 0xFF);
    s += static_cast<char>(v >> 8 & 0xFF);
}
inline void put32(std::string& s, uint32_t v)
{
    put16(s, v & 0xFFFF);
    put16(s, v >> 16);
}
inline void set16(std::string& s, size_t at, uint32_t v)
{
    s[at] = static_cast<char>(v & 0xFF);
    s[at + 1] = static_cast<char>(v >> 8 & 0xFF);
}
inline void set32(std::string& s, size_t at, uint32_t v)
{
    set16(s, at, v & 0xFFFF);
    set16(s, at + 2, v >> 16);
}

struct Idx {
    uint32_t offset = 0xFFFFFFFF, select = 0xFFFFFFFF;
    uint32_t w = 0, h = 0, language = 0, next = 0xFFFF;
    bool unused() const { return offset == 0xFFFFFFFF && select == 0xFFFFFFFF && w == 0 && h == 0 && next == 0xFFFF; }
};

inline std::string idx_bytes(const std::vector<Idx>& records)
{
    std::string s;
    for (const Idx& r : records) {
        put32(s, r.offset);
        put32(s, r.select);
        put16(s, r.w);
        put16(s, r.h);
        s += '\0';
        s += static_cast<char>(r.language);
        put16(s, r.next);
    }
    return s;
}

inline std::vector<Idx> idx_records(const std::string& file)
{
    std::vector<Idx> out;
    for (size_t at = 0; at + 16 <= file.size(); at += 16)
        out.push_back({get32(file, at), get32(file, at + 4), get16(file, at + 8), get16(file, at + 10),
                       static_cast<uint8_t>(file[at + 13]), get16(file, at + 14)});
    return out;
}

struct Item {
    uint32_t tab, code, x1, y1, x2, y2;
};
struct Text {
    uint32_t align, code, x, y;
};
struct Def {
    uint32_t bkgd = 0, bkgd_x = 0;
    std::vector<Item> items;
    std::vector<Text> texts;  // as many as items
};

// A definition; more than 40 items are written past the 40 slots' room
// only as the count (the slots hold the first 40).
inline std::string def_bytes(const Def& d, uint32_t count)
{
    std::string s(970, '\0');
    set16(s, 2, d.bkgd);
    set16(s, 4, d.bkgd_x);
    set16(s, 14, count);
    for (size_t i = 0; i < d.items.size() && i < 40; i++) {
        const Item& it = d.items[i];
        const size_t a = 16 + 12 * i;
        set16(s, a, it.tab);
        set16(s, a + 2, it.code);
        set16(s, a + 4, it.x1);
        set16(s, a + 6, it.y1);
        set16(s, a + 8, it.x2);
        set16(s, a + 10, it.y2);
        if (i < d.texts.size()) {
            const Text& t = d.texts[i];
            const size_t b = 496 + 12 * i;
            s[b] = static_cast<char>(t.align);
            set16(s, b + 2, t.code);
            set16(s, b + 4, t.x);
            if (i < 39) set16(s, b + 6, t.y);
        }
    }
    return s;
}

inline Def def_of(const std::string& menu, uint32_t at)
{
    Def d;
    d.bkgd = get16(menu, at + 2);
    d.bkgd_x = get16(menu, at + 4);
    const uint32_t n = get16(menu, at + 14);
    for (uint32_t i = 0; i < n && i < 40; i++) {
        const size_t a = at + 16 + 12 * i, b = at + 496 + 12 * i;
        d.items.push_back({get16(menu, a), get16(menu, a + 2), get16(menu, a + 4), get16(menu, a + 6),
                           get16(menu, a + 8), get16(menu, a + 10)});
        d.texts.push_back({static_cast<uint8_t>(menu[b]), get16(menu, b + 2), get16(menu, b + 4),
                           i < 39 ? get16(menu, b + 6) : 0});
    }
    return d;
}

// Offset of definition m in block 0 (0: none).
inline uint32_t def_offset(const std::string& menu, int m) { return get32(menu, 128 + 32 + 4 * static_cast<size_t>(m)); }

// menu.dat: zero head, block 0 in use, the definitions given by page number,
// and label sets (their bytes) by set number.
struct Menu_File {
    std::string bytes = std::string(640, '\0');
    Menu_File() { bytes[128] = 1; }
    uint32_t add_def(int page, const Def& d, uint32_t count)
    {
        const uint32_t at = static_cast<uint32_t>(bytes.size());
        set32(bytes, 128 + 32 + 4 * static_cast<size_t>(page), at);
        bytes += def_bytes(d, count);
        return at;
    }
    void add_def(int page, const Def& d) { add_def(page, d, static_cast<uint32_t>(d.items.size())); }
    void add_labels(int set, const std::string& label_set)
    {
        set32(bytes, 128 + 432 + 4 * static_cast<size_t>(set), static_cast<uint32_t>(bytes.size()));
        bytes += label_set;
    }
};

// Images one after another (RGB565 little-endian rows).
struct Res_Dat {
    std::string bytes;
    uint32_t add(int w, int h, const std::function<uint16_t(int, int)>& px)
    {
        const uint32_t at = static_cast<uint32_t>(bytes.size());
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++) put16(bytes, px(x, y));
        return at;
    }
    uint32_t solid(int w, int h, uint16_t c)
    {
        return add(w, h, [c](int, int) { return c; });
    }
    std::vector<uint16_t> image(uint32_t at, int w, int h) const
    {
        std::vector<uint16_t> out;
        for (int i = 0; i < w * h; i++) out.push_back(static_cast<uint16_t>(get16(bytes, at + 2 * static_cast<size_t>(i))));
        return out;
    }
};

}  // namespace menu_test
