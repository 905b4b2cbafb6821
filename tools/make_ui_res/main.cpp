// The unit's resource generator, run at build time: writes the resource
// files that ship under /mnt/nand1-2/res into one folder.
//   make_ui_res --font <TrueType file> --mono <TrueType file> --out <folder>
//               [--art <TrueType file> [--label-table <C++ file>]]
//               [--lang id,name,pack file,encoding,invert,text table]... [pack...]
//
// - unicode_font1.ttf: a copy of --font, which must open as face 0 with a
//   Unicode charmap (the unit opens it so);
// - wryh1624.bin: the bitmap font, 256 glyphs of 48 bytes (glyph of byte c
//   at 48 x c), 24 rows of 2 bytes, byte 0 holding pixels 0-7, most
//   significant bit leftmost, 1 = ink; ASCII 32-126 rasterised from --mono
//   into the 16 x 24 cells, every other code blank.
// - with --art, the menu resources lettered with that font (res.dat, the
//   five index files, menu.dat and their manifest; tools/make_ui_res/menu_art.h),
//   and with --label-table the unit's label table as C++ (labels.h);
// - background.jpg: the photo viewer's picture for a missing photo, a
//   baseline 800 x 480 JPEG (tools/make_ui_res/background.h);
// - language.ini and one language pack per --lang (the first is the default
//   and current language): see "Languages" below.
// Each language pack written or named is read as the unit reads it (a UTF-16LE,
// UTF-16BE or UTF-8 mark first) and every character of it must be in the
// font: otherwise the characters missing are named and nothing is written.
#include "background.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <set>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "tools/make_ui_res/menu_art.h"
#include "ui/mesg_text.h"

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
struct Pack {
    std::string name;
    std::string data;
};

bool packs_covered(FT_Face face, const std::string& font_path, const std::vector<Pack>& packs)
{
    bool ok = true;
    for (const auto& [pack, data] : packs) {
        std::vector<uint32_t> chars;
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

// ---- Languages ---------------------------------------------------------------
//
// Each --lang gives a language: a 3-character id, its name, its pack's file
// name under the resource folder, the pack's encoding (utf16le, utf16be or
// utf8, written with its mark), its invert flag (1: right to left) and its
// text table. A text table is UTF-8, one entry a line: a message name or a
// 3-digit item text code, a tab, the text; "#" lines and empty lines are
// comments. The first language is the default and current one and is
// complete: its pack has a MESG_TEXT_ line for every message (its table's
// text, else the built-in English default), and its item texts are the
// sources of every pack's ICON_TEXT_ lines. Every other table translates
// every message and every item text code of the first, and its pack has a
// line for each.
//
// The build fails on: an unknown message name, a message or item code a
// translating table lacks (all of them named), an item code the first
// language lacks, a text with a CR or LF or ending in a
// blank (the unit drops trailing blanks), an item source with a comma, a
// pack line over 300 bytes, a character outside the BMP, ids that are not
// 3 letters or digits, repeat, or occur in another language's line, and
// name, file and invert lines over 30, 60 and 9 characters.

struct Language {
    std::string id, name, file, encoding, table;
    int invert = 0;
    std::vector<std::pair<std::string, std::string>> messages;  // name, text (UTF-8)
    std::vector<std::pair<int, std::string>> items;             // code, text (UTF-8)
};

bool fail(const std::string& what)
{
    fprintf(stderr, "make_ui_res: %s\n", what.c_str());
    return false;
}

bool parse_lang_arg(const std::string& arg, Language& l)
{
    std::vector<std::string> f;
    size_t start = 0;
    for (size_t comma; (comma = arg.find(',', start)) != std::string::npos; start = comma + 1)
        f.push_back(arg.substr(start, comma - start));
    f.push_back(arg.substr(start));
    if (f.size() != 6 || (f[3] != "utf16le" && f[3] != "utf16be" && f[3] != "utf8") || (f[4] != "0" && f[4] != "1"))
        return fail("--lang " + arg + ": want id,name,pack file,utf16le|utf16be|utf8,0|1,text table");
    l.id = f[0];
    l.name = f[1];
    l.file = f[2];
    l.encoding = f[3];
    l.invert = f[4] == "1";
    l.table = f[5];
    return true;
}

const Mesg_Text_Row* message_row(const std::string& name)
{
    for (const Mesg_Text_Row* r = global_mesg_text_tab; r->id != MESG_TEXT_END_ID; r++)
        if (name == r->name + strlen(MESG_TEXT_PREFIX)) return r;
    return nullptr;
}

bool check_text(const std::string& where, const std::string& text)
{
    if (text.find_first_of("\r\n") != std::string::npos) return fail(where + ": the text holds a line end");
    if (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        return fail(where + ": the text ends in a blank, which the unit drops");
    return true;
}

bool read_table(Language& l)
{
    std::string data;
    if (!read_file(l.table, data)) return fail("text table " + l.table + " cannot be read: " + strerror(errno));
    size_t start = 0;
    for (int line_no = 1; start < data.size(); line_no++) {
        size_t end = data.find('\n', start);
        if (end == std::string::npos) end = data.size();
        std::string line = data.substr(start, end - start);
        start = end + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == '#') continue;
        const std::string where = l.table + ":" + std::to_string(line_no);
        const size_t tab = line.find('\t');
        if (tab == std::string::npos) return fail(where + ": want a name or item code, a tab, the text");
        const std::string key = line.substr(0, tab), text = line.substr(tab + 1);
        if (!check_text(where, text)) return false;
        if (key.size() == 3 && std::all_of(key.begin(), key.end(), [](char c) { return c >= '0' && c <= '9'; })) {
            const int code = std::stoi(key);
            for (const auto& [c, t] : l.items)
                if (c == code) return fail(where + ": item text " + key + " given twice");
            l.items.emplace_back(code, text);
        } else if (message_row(key) == nullptr) {
            return fail(where + ": no message is named " + key);
        } else {
            for (const auto& [n, t] : l.messages)
                if (n == key) return fail(where + ": message " + key + " given twice");
            l.messages.emplace_back(key, text);
        }
    }
    return true;
}

// UTF-8 (BMP only) into UTF-16 units.
bool utf16_of(const std::string& where, const std::string& text, std::u16string& out)
{
    std::vector<uint32_t> chars;
    if (!pack_characters("\xEF\xBB\xBF" + text, chars)) return fail(where + ": not UTF-8 within the BMP");
    for (uint32_t c : chars) out += static_cast<char16_t>(c);
    return true;
}

std::string encode(const std::u16string& units, const std::string& encoding)
{
    std::string out;
    for (char16_t c : units) {
        if (encoding == "utf8") out += utf8_of(c);
        else if (encoding == "utf16le") out += {static_cast<char>(c & 0xFF), static_cast<char>(c >> 8)};
        else out += {static_cast<char>(c >> 8), static_cast<char>(c & 0xFF)};
    }
    return out;
}

bool add_pack_line(const Language& l, const std::string& line_utf8, std::string& pack)
{
    std::u16string units;
    if (!utf16_of(l.file + ": " + line_utf8, line_utf8 + "\r\n", units)) return false;
    const std::string bytes = encode(units, l.encoding);
    if (bytes.size() > 300)
        return fail(l.file + ": the line " + line_utf8 + " is " + std::to_string(bytes.size()) +
                    " bytes, more than 300");
    pack += bytes;
    return true;
}

// "no text for message X" or "no text for 3 messages: X, Y, Z".
std::string missing_text(const char* what, const std::vector<std::string>& names)
{
    std::string s = std::string("no text for ") +
                    (names.size() == 1 ? what : std::to_string(names.size()) + " " + what + "s:");
    for (size_t i = 0; i < names.size(); i++) s += (i == 0 ? " " : ", ") + names[i];
    return s;
}

// A translating table lacks none of the messages or item text codes: all
// that are missing are named at once.
bool table_complete(const Language& l, const Language& first)
{
    std::vector<std::string> messages, codes;
    for (const Mesg_Text_Row* r = global_mesg_text_tab; r->id != MESG_TEXT_END_ID; r++) {
        const std::string name = r->name + strlen(MESG_TEXT_PREFIX);
        if (std::none_of(l.messages.begin(), l.messages.end(), [&](const auto& m) { return m.first == name; }))
            messages.push_back(name);
    }
    for (const auto& item : first.items)
        if (std::none_of(l.items.begin(), l.items.end(), [&](const auto& i) { return i.first == item.first; })) {
            char key[8];
            snprintf(key, sizeof key, "%03d", item.first);
            codes.push_back(key);
        }
    if (!messages.empty()) fail(l.table + ": " + missing_text("message", messages));
    if (!codes.empty()) fail(l.table + ": " + missing_text("item text code", codes));
    return messages.empty() && codes.empty();
}

bool make_pack(const Language& l, const Language& first, Pack& out)
{
    out.name = l.file;
    out.data = l.encoding == "utf8" ? "\xEF\xBB\xBF" : l.encoding == "utf16le" ? "\xFF\xFE" : "\xFE\xFF";
    const bool complete = &l == &first;
    if (!complete && !table_complete(l, first)) return false;
    for (const Mesg_Text_Row* r = global_mesg_text_tab; r->id != MESG_TEXT_END_ID; r++) {
        const std::string name = r->name + strlen(MESG_TEXT_PREFIX);
        const std::string* text = nullptr;
        for (const auto& [n, t] : l.messages)
            if (n == name) text = &t;
        std::string fallback;
        if (text == nullptr && complete) {
            fallback = r->text;
            // A default ending in a blank would lose it in a pack line: the
            // built-in default shows it whole.
            if (!fallback.empty() && fallback.back() == ' ') continue;
            text = &fallback;
        }
        if (text != nullptr && !add_pack_line(l, r->name + ("," + *text), out.data)) return false;
    }
    for (const auto& [code, source] : first.items) {
        if (source.find(',') != std::string::npos)
            return fail(first.table + ": item text " + std::to_string(code) + " holds a comma");
        const std::string* text = nullptr;
        for (const auto& [c, t] : l.items)
            if (c == code) text = &t;
        char key[32];
        snprintf(key, sizeof key, "ICON_TEXT_%03d", code);
        if (text == nullptr) return fail(l.table + ": " + missing_text("item text code", {key + 10}));
        if (!add_pack_line(l, std::string(key) + "," + source + "," + *text, out.data)) return false;
    }
    for (const auto& [c, t] : l.items) {
        bool known = false;
        for (const auto& [fc, ft] : first.items) known = known || fc == c;
        if (!known) return fail(l.table + ": item text code " + std::to_string(c) + " unknown to " + first.table);
    }
    return true;
}

// language.ini in the unit's own form (what set_cur_language_id writes).
bool make_language_ini(const std::vector<Language>& langs, std::string& out)
{
    std::vector<std::string> names, files, inverts;
    for (size_t i = 0; i < langs.size(); i++) {
        const Language& l = langs[i];
        if (l.id.size() != 3 || !std::all_of(l.id.begin(), l.id.end(), [](char c) { return isalnum(static_cast<unsigned char>(c)); }))
            return fail("language id " + l.id + " is not 3 letters or digits");
        if (l.file.empty() || l.file.find('/') != std::string::npos || l.file == "language.ini")
            return fail("language " + l.id + ": pack file " + l.file + " is no plain file name");
        names.push_back(l.id + "=" + l.name);
        files.push_back(l.id + "=" + l.file);
        inverts.push_back(l.id + "=" + (l.invert ? "1" : "0"));
        if (names.back().size() > 30 || files.back().size() > 60)
            return fail("language " + l.id + ": its name line holds more than 30 or its file line more than 60 characters");
    }
    if (langs.size() > 64) return fail("more than 64 languages");
    for (const Language& l : langs)
        for (const std::vector<std::string>* list : {&names, &files, &inverts})
            for (const std::string& line : *list)
                if (line.compare(0, 4, l.id + "=") != 0 && line.find(l.id) != std::string::npos)
                    return fail("language id " + l.id + " occurs in the line " + line);
    out = "[language flag]\r\n";
    out += "def = " + langs[0].id + "\r\n";
    out += "total = " + std::to_string(langs.size()) + "\r\n";
    out += "cur = " + langs[0].id + "\r\n";
    for (const Language& l : langs) out += "enable = " + l.id + "\r\n";
    const std::pair<const char*, const std::vector<std::string>*> sections[] = {
        {"\r\n[language name]\r\n", &names}, {"\r\n[language file]\r\n", &files}, {"\r\n[invert flag]\r\n", &inverts}};
    for (const auto& [head, lines] : sections) {
        out += head;
        for (const std::string& line : *lines) out += line + "\r\n";
    }
    return true;
}

bool make_languages(std::vector<Language>& langs, std::string& ini, std::vector<Pack>& packs)
{
    if (langs.empty()) return true;
    for (Language& l : langs)
        if (!read_table(l)) return false;
    for (size_t i = 0; i < langs.size(); i++)
        for (size_t k = 0; k < i; k++)
            if (langs[i].id == langs[k].id || langs[i].file == langs[k].file)
                return fail("languages " + langs[k].id + " and " + langs[i].id + " share an id or a pack file");
    for (const Language& l : langs) {
        Pack p;
        if (!make_pack(l, langs[0], p)) return false;
        packs.push_back(std::move(p));
    }
    return make_language_ini(langs, ini);
}

int usage(const char* self)
{
    fprintf(stderr,
            "usage: %s --font <TrueType file> --mono <TrueType file> --out <folder> [--art <TrueType file>]\n"
            "       [--label-table <C++ file>]\n"
            "       [--lang id,name,pack file,utf16le|utf16be|utf8,0|1,text table]... [language pack...]\n",
            self);
    return 2;
}

}  // namespace

int main(int argc, char** argv)
{
    std::string font, mono, out, art, label_table;
    std::vector<std::string> pack_paths;
    std::vector<Language> langs;
    for (int i = 1; i < argc; i++) {
        const std::string a = argv[i];
        if ((a == "--font" || a == "--mono" || a == "--out" || a == "--art") && i + 1 < argc) {
            (a == "--font" ? font : a == "--mono" ? mono : a == "--art" ? art : out) = argv[++i];
        } else if (a == "--label-table" && i + 1 < argc) {
            label_table = argv[++i];
        } else if (a == "--lang" && i + 1 < argc) {
            langs.emplace_back();
            if (!parse_lang_arg(argv[++i], langs.back())) return 2;
        } else if (!a.empty() && a[0] != '-') {
            pack_paths.push_back(a);
        } else {
            return usage(argv[0]);
        }
    }
    if (font.empty() || mono.empty() || out.empty()) return usage(argv[0]);
    std::string language_ini;
    std::vector<Pack> made, checked;
    if (!make_languages(langs, language_ini, made)) return 1;
    checked = made;
    for (const std::string& path : pack_paths) {
        checked.push_back({path, {}});
        if (!read_file(path, checked.back().data)) {
            fprintf(stderr, "make_ui_res: language pack %s cannot be read: %s\n", path.c_str(), strerror(errno));
            return 1;
        }
    }

    FT_Library lib;
    if (FT_Init_FreeType(&lib) != 0) {
        fprintf(stderr, "make_ui_res: FreeType does not start\n");
        return 1;
    }
    int status = 1;
    FT_Face text_face = nullptr, mono_face = nullptr;
    std::string font_bytes, bitmap_font;
    if (open_unicode_face(lib, font, text_face) && open_unicode_face(lib, mono, mono_face) &&
        packs_covered(text_face, font, checked) && make_bitmap_font(mono_face, bitmap_font)) {
        if (!read_file(font, font_bytes)) {
            fprintf(stderr, "make_ui_res: %s cannot be read: %s\n", font.c_str(), strerror(errno));
        } else if (mkdir(out.c_str(), 0755) != 0 && errno != EEXIST) {
            fprintf(stderr, "make_ui_res: folder %s cannot be made: %s\n", out.c_str(), strerror(errno));
        } else if (!write_file(out + "/unicode_font1.ttf", font_bytes) ||
                   !write_file(out + "/wryh1624.bin", bitmap_font)) {
            fprintf(stderr, "make_ui_res: %s not written: %s\n", out.c_str(), strerror(errno));
        } else {
            status = 0;
            for (const Pack& p : made)
                if (status == 0 && !write_file(out + "/" + p.name, p.data)) status = 1;
            if (status == 0 && !langs.empty() && !write_file(out + "/language.ini", language_ini)) status = 1;
            std::string background;
            if (status == 0 && (!make_background_jpeg(background) || !write_file(out + "/background.jpg", background)))
                status = 1;
            if (status != 0) fprintf(stderr, "make_ui_res: %s not written: %s\n", out.c_str(), strerror(errno));
            if (status == 0 && !art.empty()) {
                std::set<int> codes;
                if (!langs.empty())
                    for (const auto& item : langs[0].items) codes.insert(item.first);
                if (!make_menu_resources(art, out, langs.empty() ? nullptr : &codes, label_table)) status = 1;
            }
        }
    }
    if (text_face != nullptr) FT_Done_Face(text_face);
    if (mono_face != nullptr) FT_Done_Face(mono_face);
    FT_Done_FreeType(lib);
    return status;
}
