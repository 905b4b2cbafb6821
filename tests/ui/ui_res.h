// The resource files the build generates (tools/make_ui_res), installed
// under a test's root as scripts/prepare-root.sh installs them, and a
// FreeType face of the same font for the test's own measurements.
#pragma once

#include "test_support.h"
#include "ui/language.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace ui_test {

inline std::string res_build_path(const std::string& name)
{
    return ut::build_path("tools/make_ui_res/res/" + name);
}

inline std::string read_host_file(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// The languages the build ships: their pack files as language.ini names them.
inline const std::vector<std::string>& shipped_packs()
{
    static const std::vector<std::string> packs = {"english.txt", "schinese.txt", "tchinese.txt"};
    return packs;
}

// The menu resources the unit reads (the manifest beside them is not one).
inline const std::vector<std::string>& menu_res_files()
{
    static const std::vector<std::string> files = {"res.dat",  "bkgd.idx", "icon.idx", "text.idx",
                                                   "spri.idx", "misc.idx", "menu.dat"};
    return files;
}

// The fonts, language.ini, the language packs, the menu resources and the
// photo viewer's background.jpg into
// <root>/mnt/nand1-2/res/, and the screen caches' folder.
inline void install_ui_res(const ut::Temp_Root& root)
{
    namespace fs = std::filesystem;
    const fs::path res = root.host("/mnt/nand1-2/res");
    fs::create_directories(res);
    fs::create_directories(root.host("/mnt/nand1-2/share"));
    std::vector<std::string> names = {"unicode_font1.ttf", "wryh1624.bin", "language.ini", "background.jpg"};
    names.insert(names.end(), menu_res_files().begin(), menu_res_files().end());
    names.insert(names.end(), shipped_packs().begin(), shipped_packs().end());
    for (const std::string& name : names)
        fs::copy_file(res_build_path(name), res / name, fs::copy_options::overwrite_existing);
}

// The id of the language of that name in the language file read last ("" when
// there is none).
inline std::string language_id(const std::string& name)
{
    for (int i = 0; i < get_total_language_num(); i++) {
        char one[32] = "", id[4] = "";
        get_one_language_pack_name_by_index(i, one);
        if (name == one && get_one_language_id_with_offset(i, id) == 0) return id;
    }
    return "";
}

// The shipped font at a pixel size, measured as the unit measures it:
// default load flags, advance.x >> 6, line height ascender - descender.
class Ref_Face {
public:
    // The shipped font, or the font file given.
    Ref_Face(unsigned width, unsigned height, const std::string& path = res_build_path("unicode_font1.ttf"))
    {
        ok_ = FT_Init_FreeType(&lib_) == 0 && FT_New_Face(lib_, path.c_str(), 0, &face_) == 0 &&
              FT_Select_Charmap(face_, FT_ENCODING_UNICODE) == 0 && FT_Set_Pixel_Sizes(face_, width, height) == 0;
    }
    ~Ref_Face()
    {
        if (face_ != nullptr) FT_Done_Face(face_);
        if (lib_ != nullptr) FT_Done_FreeType(lib_);
    }
    Ref_Face(const Ref_Face&) = delete;
    Ref_Face& operator=(const Ref_Face&) = delete;
    bool ok() const { return ok_; }
    int advance(uint16_t c) const
    {
        if (FT_Load_Glyph(face_, FT_Get_Char_Index(face_, c), FT_LOAD_DEFAULT) != 0) return -1;
        return static_cast<int>(face_->glyph->advance.x >> 6);
    }
    int width(const std::u16string& s) const
    {
        int w = 0;
        for (char16_t c : s) w += advance(static_cast<uint16_t>(c));
        return w;
    }
    // The columns a text's ink spans as the unit draws it (mono glyphs, the
    // first inked column of the first glyph to the last of the last); 0 for
    // none, -1 when a glyph does not load.
    int ink_width(const std::u16string& s) const
    {
        int pen = 0, first = 0, last = -1;
        bool inked = false;
        for (char16_t c : s) {
            if (FT_Load_Glyph(face_, FT_Get_Char_Index(face_, c), FT_LOAD_DEFAULT) != 0) return -1;
            FT_GlyphSlot g = face_->glyph;
            if (g->format != FT_GLYPH_FORMAT_BITMAP && FT_Render_Glyph(g, FT_RENDER_MODE_MONO) != 0) return -1;
            const int w = static_cast<int>(g->bitmap.width);
            if (w > 0) {
                first = inked ? std::min(first, pen + g->bitmap_left) : pen + g->bitmap_left;
                last = inked ? std::max(last, pen + g->bitmap_left + w - 1) : pen + g->bitmap_left + w - 1;
                inked = true;
            }
            pen += static_cast<int>(g->advance.x >> 6);
        }
        return inked ? last - first + 1 : 0;
    }
    int line_height() const
    {
        return static_cast<int>((face_->size->metrics.ascender >> 6) - (face_->size->metrics.descender >> 6));
    }
    bool has(uint32_t c) const { return FT_Get_Char_Index(face_, c) != 0; }

private:
    FT_Library lib_ = nullptr;
    FT_Face face_ = nullptr;
    bool ok_ = false;
};

// The label rows as the generator's manifest lists them ("label ..." lines):
// a built-in text (kind 1, its index in set) or a menu-file label (kind 0,
// its set, number, PNG and text).
struct Manifest_Label {
    int row = -1, page = 0, kind = 0, x = 0, y = 0;
    unsigned colour = 0;
    int set = -1, number = -1;
    std::string png;
};
inline std::vector<Manifest_Label> manifest_labels()
{
    std::istringstream in(read_host_file(res_build_path("manifest/manifest.txt")));
    std::vector<Manifest_Label> out;
    std::string line;
    while (std::getline(in, line)) {
        Manifest_Label l;
        char png[64] = "";
        if (sscanf(line.c_str(), "label %d page %d kind %d at %d %d colour %x text %d", &l.row, &l.page, &l.kind, &l.x,
                   &l.y, &l.colour, &l.set) == 7 ||
            sscanf(line.c_str(), "label %d page %d kind %d at %d %d colour %x set %d number %d %63s", &l.row, &l.page,
                   &l.kind, &l.x, &l.y, &l.colour, &l.set, &l.number, png) == 9) {
            l.png = png;
            out.push_back(l);
        }
    }
    return out;
}

// Where two pictures of the screen differ, if they do ("" when alike).
inline std::string first_difference(const ut::Screen& a, const ut::Screen& b)
{
    for (int y = 0; y < a.height() || y < b.height(); y++)
        for (int x = 0; x < a.width() || x < b.width(); x++)
            if (a.pixel(x, y) != b.pixel(x, y))
                return "pixel " + std::to_string(x) + "," + std::to_string(y) + ": " + std::to_string(a.pixel(x, y)) +
                       " against " + std::to_string(b.pixel(x, y));
    return "";
}

}  // namespace ui_test
