// The labels the page definitions name, as menu.dat's label sets and the
// unit's label table (labels.h). A label set is 8 bytes {id, 0, count, width
// in units of 12 pixels, 0, 0, 0, 0}, then its labels one after another, each
// 16 rows of a 1-bit bitmap, most significant bit first, 1 = ink, each row
// ((width x 12 + 31) / 32) x 4 bytes. The labels are lettered with the art
// font in monochrome, as large as 16 rows hold, the line centred in them.
//
// A row of the table places one label: a built-in bitmap-font text of the
// unit (kind 1, one of the eight of IntlabelPointerTab) or a menu-file label
// (kind 0, its set and number in EXT_LABEL_INDEX_TAB), at a place of the page
// that names it, in a colour; LabelPageTab gives that page (0: none), whose
// own drawing shows its rows. Rows past the list are unused: kind 0 with no
// reference (nothing is drawn).
#include "tools/make_ui_res/labels.h"

#include "tools/unit_sim/screen_view.h"
#include "ui/osd_label.h"
#include "ui/menu_resource.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <vector>

namespace {

constexpr int kRows = 16, kUnit = 12, kScreenW = 800, kScreenH = 480;
constexpr uint8_t kNoReference = 0xFF;
constexpr uint16_t kWhite = 0xFFFF, kLight = 0xC618;

// A label a page's definition names: the page that draws it, the item of its
// definition it is placed against (0: the page's origin) and its offset from
// that item's top left, its colour, and what it shows: one of the built-in
// texts (kind 1), or a text lettered into label set `set` (kind 0).
struct Label_Use {
    int page;
    int item;
    int dx, dy;
    uint16_t colour;
    int builtin;  // 0..7: IntlabelPointerTab's text; -1: a menu-file label
    int set;
    const char* text;
};

// The rows of LabelAttrTab in their order. The eight built-in texts ("DS-1"
// .. "CM-4") come first and no page places them; then the pages' labels.
const Label_Use kLabels[] = {
    {0, 0, 0, 0, kWhite, 0, 0, nullptr},
    {0, 0, 0, 0, kWhite, 1, 0, nullptr},
    {0, 0, 0, 0, kWhite, 2, 0, nullptr},
    {0, 0, 0, 0, kWhite, 3, 0, nullptr},
    {0, 0, 0, 0, kWhite, 4, 0, nullptr},
    {0, 0, 0, 0, kWhite, 5, 0, nullptr},
    {0, 0, 0, 0, kWhite, 6, 0, nullptr},
    {0, 0, 0, 0, kWhite, 7, 0, nullptr},
    // Page 39, the DIP-switch help: its help lines under the title band.
    {39, 0, 40, 96, kLight, -1, 0, "DIP switches 1-5: the unit's address on the bus"},
    {39, 0, 40, 128, kLight, -1, 0, "(1 is the lowest bit, ON adds its value)."},
    {39, 0, 40, 160, kLight, -1, 0, "DIP switch 6: the end of the bus line (ON: terminated)."},
    {39, 0, 40, 192, kLight, -1, 0, "Change a switch or touch Back to leave."},
};
static_assert(std::size(kLabels) <= LABEL_COUNT, "LabelAttrTab has 147 rows");

bool fail(const std::string& what)
{
    fprintf(stderr, "make_ui_res: %s\n", what.c_str());
    return false;
}

struct Bitmap {
    int w = 0;                // pixels
    std::vector<uint8_t> px;  // w x kRows, 1 = ink
};

class Label_Font {
public:
    ~Label_Font()
    {
        if (face_ != nullptr) FT_Done_Face(face_);
        if (lib_ != nullptr) FT_Done_FreeType(lib_);
    }
    bool open(const std::string& path)
    {
        if (FT_Init_FreeType(&lib_) != 0) return fail("FreeType does not start");
        if (FT_New_Face(lib_, path.c_str(), 0, &face_) != 0) return fail(path + " does not open as a font");
        // The largest size whose line fits the label's rows.
        for (px_ = kRows; px_ > 6; px_--) {
            FT_Set_Pixel_Sizes(face_, 0, static_cast<FT_UInt>(px_));
            if (((face_->size->metrics.ascender - face_->size->metrics.descender) >> 6) <= kRows) break;
        }
        return true;
    }
    bool letter(const std::string& text, Bitmap& out)
    {
        const int ascender = static_cast<int>(face_->size->metrics.ascender >> 6);
        const int line = static_cast<int>((face_->size->metrics.ascender - face_->size->metrics.descender) >> 6);
        const int top = (kRows - line) / 2;
        int w = 1;
        for (unsigned char c : text) {
            if (FT_Load_Char(face_, c, FT_LOAD_TARGET_MONO) != 0)
                return fail("the art font does not letter label text \"" + text + "\"");
            w += static_cast<int>(face_->glyph->advance.x >> 6);
        }
        out.w = w + 1;
        out.px.assign(static_cast<size_t>(out.w) * kRows, 0);
        int pen = 1;
        for (unsigned char c : text) {
            if (FT_Load_Char(face_, c, FT_LOAD_RENDER | FT_LOAD_TARGET_MONO) != 0) continue;
            const FT_GlyphSlot g = face_->glyph;
            for (unsigned r = 0; r < g->bitmap.rows; r++)
                for (unsigned col = 0; col < g->bitmap.width; col++) {
                    const uint8_t* row = g->bitmap.buffer + static_cast<ptrdiff_t>(r) * g->bitmap.pitch;
                    const int x = pen + g->bitmap_left + static_cast<int>(col);
                    const int y = top + ascender - g->bitmap_top + static_cast<int>(r);
                    if (((row[col / 8] >> (7 - col % 8)) & 1) && x >= 0 && x < out.w && y >= 0 && y < kRows)
                        out.px[static_cast<size_t>(y) * out.w + x] = 1;
                }
            pen += static_cast<int>(g->advance.x >> 6);
        }
        return true;
    }

private:
    FT_Library lib_ = nullptr;
    FT_Face face_ = nullptr;
    int px_ = kRows;
};

int pitch_of(int units) { return (units * kUnit + 31) / 32 * 4; }

// A label's 16 rows at the set's width.
std::string label_bits(const Bitmap& b, int units)
{
    const int pitch = pitch_of(units);
    std::string s(static_cast<size_t>(pitch) * kRows, '\0');
    for (int y = 0; y < kRows; y++)
        for (int x = 0; x < b.w && x < units * kUnit; x++)
            if (b.px[static_cast<size_t>(y) * b.w + x])
                s[static_cast<size_t>(y * pitch + x / 8)] |= static_cast<char>(0x80 >> (x % 8));
    return s;
}

void set32(std::string& s, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; i++) s[at + static_cast<size_t>(i)] = static_cast<char>(v >> (8 * i) & 0xFF);
}

std::string two(int n)
{
    char b[8];
    snprintf(b, sizeof b, "%02d", n);
    return b;
}

struct Label_Set {
    int id = 0;                      // the page whose labels it holds
    std::vector<std::string> texts;  // its labels in number order
    std::vector<Bitmap> bitmaps;
    int units = 0;
};

bool write_if_changed(const std::string& path, const std::string& text)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream was;
    was << in.rdbuf();
    if (in && was.str() == text) return true;
    const std::string tmp = path + ".tmp";
    {
        std::ofstream o(tmp, std::ios::binary | std::ios::trunc);
        o << text;
        if (!o) return fail(tmp + " cannot be written: " + strerror(errno));
    }
    if (rename(tmp.c_str(), path.c_str()) != 0) return fail(path + " cannot be written: " + strerror(errno));
    return true;
}

std::string hex4(unsigned v)
{
    char b[8];
    snprintf(b, sizeof b, "0x%04X", v);
    return b;
}

}  // namespace

bool make_label_sets(const std::string& art_font, const std::string& out, const Label_Item_Place& item_at,
                     std::string& menu, size_t block, std::string& manifest, const std::string& table_path)
{
    Label_Font font;
    if (!font.open(art_font)) return false;

    // The sets and each label's number in its set, a text lettered once a set.
    std::map<int, Label_Set> sets;
    struct Row {
        uint8_t kind = 0, reference = kNoReference, page = 0;
        int x = 0, y = 0;
        uint16_t colour = 0;
        int set = -1, number = -1;
    };
    std::vector<Row> rows(LABEL_COUNT);
    std::vector<std::pair<int, int>> ext;  // EXT_LABEL_INDEX_TAB: set, number
    for (size_t r = 0; r < std::size(kLabels); r++) {
        const Label_Use& u = kLabels[r];
        Row& row = rows[r];
        int x = 0, y = 0;
        if (u.page != 0 && !item_at(u.page, u.item, x, y))
            return fail("label row " + std::to_string(r) + ": page " + std::to_string(u.page) + " has no item " +
                        std::to_string(u.item));
        row.page = static_cast<uint8_t>(u.page);
        row.x = x + u.dx;
        row.y = y + u.dy;
        row.colour = u.colour;
        if (u.builtin >= 0) {
            row.kind = 1;
            row.reference = static_cast<uint8_t>(u.builtin);
            continue;
        }
        if (u.set < 0 || u.set >= MENU_DAT_LABEL_SET_MAX)
            return fail("label row " + std::to_string(r) + ": no label set " + std::to_string(u.set));
        Label_Set& s = sets[u.set];
        if (s.texts.empty()) s.id = u.page;
        int number = 0;
        while (number < static_cast<int>(s.texts.size()) && s.texts[static_cast<size_t>(number)] != u.text) number++;
        if (number == static_cast<int>(s.texts.size())) {
            Bitmap b;
            if (!font.letter(u.text, b)) return false;
            s.texts.push_back(u.text);
            s.bitmaps.push_back(b);
            s.units = std::max(s.units, (b.w + kUnit - 1) / kUnit);
        }
        row.set = u.set;
        row.number = number;
        row.reference = static_cast<uint8_t>(ext.size());
        ext.emplace_back(u.set, number);
    }
    for (size_t r = 0; r < std::size(kLabels); r++) {
        const Row& row = rows[r];
        const int w = row.kind == 1 ? 4 * 16 : sets[row.set].units * kUnit, h = row.kind == 1 ? 24 : kRows;
        if (row.page != 0 && (row.x < 0 || row.y < 0 || row.x + w > kScreenW || row.y + h > kScreenH))
            return fail("label row " + std::to_string(r) + " of page " + std::to_string(row.page) +
                        " does not fit the screen");
    }

    // menu.dat: the sets after the definitions, their offsets in block 0.
    manifest +=
        "# label-set <number> id <page> count <labels> width <units of 12 pixels>\n"
        "# label <row> page <page, 0 none> kind <0 menu file|1 built-in> at <x> <y> colour <rgb565> "
        "<set <set> number <number> <png> \"<text>\"|text <built-in text>>\n";
    for (auto& [n, s] : sets) {
        set32(menu, block + 432 + 4 * static_cast<size_t>(n), static_cast<uint32_t>(menu.size()));
        menu += static_cast<char>(s.id);
        menu += '\0';
        menu += static_cast<char>(s.texts.size());
        menu += static_cast<char>(s.units);
        menu += std::string(4, '\0');
        manifest += "label-set " + std::to_string(n) + " id " + std::to_string(s.id) + " count " +
                    std::to_string(s.texts.size()) + " width " + std::to_string(s.units) + "\n";
        for (size_t i = 0; i < s.bitmaps.size(); i++) {
            const Bitmap& b = s.bitmaps[i];
            menu += label_bits(b, s.units);
            Screen_Image img;
            img.width = s.units * kUnit;
            img.height = kRows;
            img.pixels.assign(static_cast<size_t>(img.width) * kRows, 0);
            for (int y = 0; y < kRows; y++)
                for (int x = 0; x < b.w; x++)
                    if (b.px[static_cast<size_t>(y) * b.w + x]) img.pixels[static_cast<size_t>(y) * img.width + x] = kWhite;
            std::string why;
            const std::string png = "label-" + two(n) + "-" + two(static_cast<int>(i)) + ".png";
            if (!screen_png_write(out + "/manifest/" + png, img, why)) return fail(png + ": " + why);
        }
    }
    for (size_t r = 0; r < std::size(kLabels); r++) {
        const Row& row = rows[r];
        manifest += "label " + std::to_string(r) + " page " + std::to_string(row.page) + " kind " +
                    std::to_string(row.kind) + " at " + std::to_string(row.x) + " " + std::to_string(row.y) +
                    " colour " + hex4(row.colour);
        if (row.kind == 1)
            manifest += " text " + std::to_string(row.reference) + "\n";
        else
            manifest += " set " + std::to_string(row.set) + " number " + std::to_string(row.number) + " label-" +
                        two(row.set) + "-" + two(row.number) + ".png \"" +
                        sets[row.set].texts[static_cast<size_t>(row.number)] + "\"\n";
    }
    if (table_path.empty()) return true;

    // The unit's table.
    std::string t =
        "// The label rows of the unit (ui/osd_label.h), written by tools/make_ui_res\n"
        "// from the labels the page definitions name (tools/make_ui_res/labels.cpp),\n"
        "// beside the label sets of menu.dat that the menu-file rows point at. Made\n"
        "// at every build: change the generator's list, not this file.\n"
        "#include \"ui/osd_label.h\"\n\n"
        "// kind, x, y, colour, reference\n"
        "const std::array<Label_Attr, LABEL_COUNT> LabelAttrTab = {{\n";
    for (const Row& row : rows)
        t += "    {" + std::to_string(row.kind) + ", " + std::to_string(row.x) + ", " + std::to_string(row.y) + ", " +
             hex4(row.colour) + ", " + std::to_string(row.reference) + "},\n";
    t += "}};\n\n// label set, label number\nconst std::array<Ext_Label_Index, LABEL_COUNT> EXT_LABEL_INDEX_TAB = {{\n";
    for (int i = 0; i < LABEL_COUNT; i++) {
        const bool used = i < static_cast<int>(ext.size());
        t += "    {" + std::to_string(used ? ext[static_cast<size_t>(i)].first : kNoReference) + ", " +
             std::to_string(used ? ext[static_cast<size_t>(i)].second : 0) + "},\n";
    }
    t += "}};\n\n// the page that draws each row (0: none)\nconst std::array<uint8_t, LABEL_COUNT> LabelPageTab = {{\n";
    for (size_t i = 0; i < rows.size(); i++)
        t += std::string(i % 16 == 0 ? "    " : " ") + std::to_string(rows[i].page) + "," +
             (i % 16 == 15 || i + 1 == rows.size() ? "\n" : "");
    t += "}};\n";
    return write_if_changed(table_path, t);
}
