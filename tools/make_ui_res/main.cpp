// The unit's resource generator, run at build time: writes the resource
// files that ship under /mnt/nand1-2/res into one folder.
//   make_ui_res --font <TrueType file> --mono <TrueType file> --out <folder> [pack...]
//
// - unicode_font1.ttf: a copy of --font, which must open as face 0 with a
//   Unicode charmap (the unit opens it so);
// - wryh1624.bin: the bitmap font, 256 glyphs of 48 bytes (glyph of byte c
//   at 48 x c), 24 rows of 2 bytes, byte 0 holding pixels 0-7, most
//   significant bit leftmost, 1 = ink; ASCII 32-126 rasterised from --mono
//   into the 16 x 24 cells, every other code blank.
// Each language pack named is read as the unit reads it (a UTF-16LE,
// UTF-16BE or UTF-8 mark first) and every character of it must be in the
// font: otherwise the characters missing are named and nothing is written.
#include <ft2build.h>
#include FT_FREETYPE_H

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <set>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

constexpr int kCellW = 16, kCellH = 24, kGlyphBytes = 48;

bool read_file(const std::string& path, std::string& out)
{
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) return false;
    const std::streamoff size = in.tellg();
    if (size < 0) return false;
    out.resize(static_cast<size_t>(size));
    in.seekg(0);
    return static_cast<bool>(in.read(out.data(), size));
}

// Written beside its place and renamed over it, so a build cut short never
// leaves half a file that a later step would take.
bool write_file(const std::string& path, const std::string& data)
{
    const std::string tmp = path + ".tmp";
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        if (!out) return false;
        out.write(data.data(), static_cast<std::streamsize>(data.size()));
        if (!out) return false;
    }
    return rename(tmp.c_str(), path.c_str()) == 0;
}

bool open_unicode_face(FT_Library lib, const std::string& path, FT_Face& face)
{
    FT_Error e = FT_New_Face(lib, path.c_str(), 0, &face);
    if (e != 0) {
        fprintf(stderr, "make_ui_res: %s does not open as a font (FreeType error %d)\n", path.c_str(), e);
        return false;
    }
    if (FT_Select_Charmap(face, FT_ENCODING_UNICODE) != 0) {
        fprintf(stderr, "make_ui_res: %s has no Unicode charmap\n", path.c_str());
        FT_Done_Face(face);
        return false;
    }
    return true;
}

// The largest pixel size at which every printable ASCII glyph's advance and
// the line (ascender to descender) fit the cell.
int fitting_size(FT_Face face)
{
    for (int px = kCellH; px > 4; px--) {
        if (FT_Set_Pixel_Sizes(face, 0, static_cast<FT_UInt>(px)) != 0) continue;
        const long line = (face->size->metrics.ascender - face->size->metrics.descender) >> 6;
        bool fits = line <= kCellH;
        for (int c = 32; c <= 126 && fits; c++)
            if (FT_Load_Char(face, static_cast<FT_ULong>(c), FT_LOAD_DEFAULT) != 0 ||
                (face->glyph->advance.x >> 6) > kCellW)
                fits = false;
        if (fits) return px;
    }
    return -1;
}

bool make_bitmap_font(FT_Face face, std::string& out)
{
    const int px = fitting_size(face);
    if (px < 0) {
        fprintf(stderr, "make_ui_res: the bitmap font's face fits no 16 x 24 cell\n");
        return false;
    }
    FT_Set_Pixel_Sizes(face, 0, static_cast<FT_UInt>(px));
    const long ascender = face->size->metrics.ascender >> 6;
    const long line = (face->size->metrics.ascender - face->size->metrics.descender) >> 6;
    const long baseline = ascender + (kCellH - line) / 2;  // the line centred in the cell's height
    out.assign(256 * kGlyphBytes, '\0');
    for (int c = 32; c <= 126; c++) {
        if (FT_Load_Char(face, static_cast<FT_ULong>(c), FT_LOAD_RENDER | FT_LOAD_TARGET_MONO) != 0) {
            fprintf(stderr, "make_ui_res: glyph of '%c' does not render\n", c);
            return false;
        }
        const FT_GlyphSlot g = face->glyph;
        const FT_Bitmap& b = g->bitmap;
        if (b.pixel_mode != FT_PIXEL_MODE_MONO && b.rows > 0) {
            fprintf(stderr, "make_ui_res: glyph of '%c' is not a mono bitmap\n", c);
            return false;
        }
        const long x0 = (kCellW - (g->advance.x >> 6)) / 2 + g->bitmap_left;
        const long y0 = baseline - g->bitmap_top;
        char* cell = &out[static_cast<size_t>(c) * kGlyphBytes];
        for (unsigned r = 0; r < b.rows; r++)
            for (unsigned col = 0; col < b.width; col++) {
                const uint8_t* row = b.buffer + static_cast<ptrdiff_t>(r) * b.pitch;
                if (!((row[col / 8] >> (7 - col % 8)) & 1)) continue;
                const long x = x0 + col, y = y0 + r;
                if (x < 0 || x >= kCellW || y < 0 || y >= kCellH) continue;
                cell[y * 2 + x / 8] = static_cast<char>(cell[y * 2 + x / 8] | (0x80 >> (x % 8)));
            }
    }
    return true;
}

// The characters of a pack as the unit reads it; false for an unknown mark.
bool pack_characters(const std::string& data, std::vector<uint32_t>& out)
{
    const auto* s = reinterpret_cast<const uint8_t*>(data.data());
    const size_t n = data.size();
    if (n >= 2 && ((s[0] == 0xFF && s[1] == 0xFE) || (s[0] == 0xFE && s[1] == 0xFF))) {
        const bool le = s[0] == 0xFF;
        for (size_t i = 2; i + 1 < n; i += 2) out.push_back(le ? s[i] | s[i + 1] << 8 : s[i] << 8 | s[i + 1]);
        return true;
    }
    if (n >= 3 && s[0] == 0xEF && s[1] == 0xBB && s[2] == 0xBF) {
        for (size_t i = 3; i < n;) {
            const uint8_t b = s[i];
            const size_t len = b < 0x80 ? 1 : (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : 0;
            if (len == 0 || i + len > n) return false;
            uint32_t c = len == 1 ? b : len == 2 ? (b & 0x1Fu) : (b & 0x0Fu);
            for (size_t k = 1; k < len; k++) c = c << 6 | (s[i + k] & 0x3Fu);
            out.push_back(c);
            i += len;
        }
        return true;
    }
    return false;
}

std::string utf8_of(uint32_t c)
{
    std::string s;
    if (c < 0x80) s += static_cast<char>(c);
    else if (c < 0x800) s += {static_cast<char>(0xC0 | c >> 6), static_cast<char>(0x80 | (c & 0x3F))};
    else
        s += {static_cast<char>(0xE0 | c >> 12), static_cast<char>(0x80 | (c >> 6 & 0x3F)),
              static_cast<char>(0x80 | (c & 0x3F))};
    return s;
}

// Every character of every pack is in the font; the missing ones are named.
bool packs_covered(FT_Face face, const std::string& font_path, const std::vector<std::string>& packs)
{
    bool ok = true;
    for (const std::string& pack : packs) {
        std::string data;
        std::vector<uint32_t> chars;
        if (!read_file(pack, data)) {
            fprintf(stderr, "make_ui_res: language pack %s cannot be read: %s\n", pack.c_str(), strerror(errno));
            ok = false;
            continue;
        }
        if (!pack_characters(data, chars)) {
            fprintf(stderr, "make_ui_res: language pack %s: unknown file format (no UTF-16 or UTF-8 mark, or a bad sequence)\n",
                    pack.c_str());
            ok = false;
            continue;
        }
        std::set<uint32_t> missing;
        for (uint32_t c : chars)
            if (c != '\r' && c != '\n' && FT_Get_Char_Index(face, c) == 0) missing.insert(c);
        if (missing.empty()) continue;
        ok = false;
        std::string names;
        for (uint32_t c : missing) {
            char code[16];
            snprintf(code, sizeof code, "U+%04X", c);
            names += std::string(names.empty() ? "" : ", ") + code + (c >= 0x20 ? " '" + utf8_of(c) + "'" : "");
        }
        fprintf(stderr, "make_ui_res: language pack %s holds characters the font %s lacks: %s\n", pack.c_str(),
                font_path.c_str(), names.c_str());
    }
    return ok;
}

int usage(const char* self)
{
    fprintf(stderr, "usage: %s --font <TrueType file> --mono <TrueType file> --out <folder> [language pack...]\n", self);
    return 2;
}

}  // namespace

int main(int argc, char** argv)
{
    std::string font, mono, out;
    std::vector<std::string> packs;
    for (int i = 1; i < argc; i++) {
        const std::string a = argv[i];
        if ((a == "--font" || a == "--mono" || a == "--out") && i + 1 < argc) {
            (a == "--font" ? font : a == "--mono" ? mono : out) = argv[++i];
        } else if (!a.empty() && a[0] != '-') {
            packs.push_back(a);
        } else {
            return usage(argv[0]);
        }
    }
    if (font.empty() || mono.empty() || out.empty()) return usage(argv[0]);

    FT_Library lib;
    if (FT_Init_FreeType(&lib) != 0) {
        fprintf(stderr, "make_ui_res: FreeType does not start\n");
        return 1;
    }
    int status = 1;
    FT_Face text_face = nullptr, mono_face = nullptr;
    std::string font_bytes, bitmap_font;
    if (open_unicode_face(lib, font, text_face) && open_unicode_face(lib, mono, mono_face) &&
        packs_covered(text_face, font, packs) && make_bitmap_font(mono_face, bitmap_font)) {
        if (!read_file(font, font_bytes)) {
            fprintf(stderr, "make_ui_res: %s cannot be read: %s\n", font.c_str(), strerror(errno));
        } else if (mkdir(out.c_str(), 0755) != 0 && errno != EEXIST) {
            fprintf(stderr, "make_ui_res: folder %s cannot be made: %s\n", out.c_str(), strerror(errno));
        } else if (!write_file(out + "/unicode_font1.ttf", font_bytes) ||
                   !write_file(out + "/wryh1624.bin", bitmap_font)) {
            fprintf(stderr, "make_ui_res: %s not written: %s\n", out.c_str(), strerror(errno));
        } else {
            status = 0;
        }
    }
    if (text_face != nullptr) FT_Done_Face(text_face);
    if (mono_face != nullptr) FT_Done_Face(mono_face);
    FT_Done_FreeType(lib);
    return status;
}
