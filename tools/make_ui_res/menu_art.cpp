// The menu resources the generator writes: every image is drawn here from
// rectangles, circles and triangles and lettered with the art font through
// FreeType, so the set is the project's own. Layout of the files (all
// little-endian, written byte by byte):
// - res.dat: the images one after another, rows of RGB565 pixels. In item,
//   text and sprite images 0 is transparent, so black is drawn as the
//   near-black kNearBlack; backgrounds are opaque but where the video shows.
// - bkgd.idx, icon.idx, text.idx, spri.idx, misc.idx: 16-byte records
//   {offset, selected offset, width, height, 0, language 0, next 0xFFFF}
//   up to the highest number used; a number without an image has
//   {0xFFFFFFFF, 0xFFFFFFFF, 0, 0, 0, 0, 0xFFFF}; a text record may hold a
//   width and height without an image (the room of its text). misc.idx
//   holds one unused record (no variants).
// - menu.dat: 128 zero bytes, block 0 (in use, named "English", every page
//   definition's offset, the label sets' offsets), then the 970-byte
//   definitions, then the label sets (labels.h: the labels the pages name).
// - manifest/manifest.txt with the images as PNGs beside it: every
//   definition's items and texts and every image, for tests and documents
//   (the unit never reads them; they do not ship).
//
// Until a page's own definition comes, a page is a placeholder: a title band
// bearing its number and name, list rows 7-11 at y 105 + 65 x row, previous
// page 202, next page 201 and back 200 in the left column, all clear of the
// title at (273, 20) and the scroll bar at x 770. Sub-layouts (6-10, 17, 18,
// 31, 32) have their band and no items; 23 and 24 (page 4's lists) have
// their rows and paging keys and no band.
#include "tools/make_ui_res/menu_art.h"

#include "tools/make_ui_res/labels.h"

#include "tools/unit_sim/screen_view.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

constexpr int kScreenW = 800;
constexpr uint16_t kNearBlack = 0x0001;
constexpr int kTransparent = -1;

// Colours (RGB565).
constexpr uint16_t kBand = 0x2128, kBandLine = 0x4A69, kWhite = 0xFFFF, kRowFill = 0x18C3, kRowLine = 0x52AA,
                   kRowSel = 0x1A9A, kKey = 0x3186, kKeySel = 0x1A9A, kGreen = 0x2E86, kGrey = 0x6B4D,
                   kLight = 0xC618, kPanel = 0x3A0B, kBlack = 0x0000;

// The placeholder's places.
constexpr int kBandH = 64;
constexpr int kRowX = 273, kRowY = 105, kRowStep = 65, kRowW = 480, kRowH = 56;
constexpr int kKeyX = 60, kKeyW = 120, kKeyH = 56, kKeyTextX = 40, kKeyTextW = 160, kKeyTextH = 40;
struct Nav_Item {
    int code, tab, y;
};
constexpr Nav_Item kNav[] = {{202, 6, 150}, {201, 7, 270}, {200, 8, 390}};

// The names of the pages (the page table's rows; sub-layouts by their use).
const char* const kPageNames[70] = {
    "",                   "Home",               "Monitor",            "Intercom",          "Call record",
    "Call scene",         "Call tune tab",      "General tab",        "Installer tab",     "Wireless tab",
    "About tab",          "Settings",           "Public setting",     "Calling",           "Name list",
    "WLAN setting",       "Wi-Fi information",  "Keyboard letters",   "Keyboard digits",   "Keypad",
    "Page 20",            "Page 21",            "Page 22",            "Call record list",  "Video record list",
    "Call record detail", "Playback",           "Call",               "Monitor view",      "Date and time",
    "Shortcut setting",   "Call view",          "Monitor view bar",   "Master devices",    "Master register",
    "Slave information",  "Add phone",          "Delete phone",       "SIP configuration", "DIP help",
    "SD card information", "Page 41",           "Page 42",            "Page 43",           "Video adjust",
    "SD card",            "Restore",            "Phone manage",       "Doorbell",          "Production test",
    "Firmware upgrade",   "Movement test",      "System setting",     "Divert",            "IP camera setting",
    "IP camera login",    "IP camera monitor",  "IP camera list",     "IP camera manage",  "Monitor list manage",
    "IP camera searching", "SIP tools",         "SIP call test",      "SIP state",         "SIP log view",
    "Internet time",      "Remote menu list",   "Remote menu",        "Upgrade server",    "Software upgrade"};
// Backgrounds 11, 14 and 15 are the movement test's full-screen ones (page
// 51): the bands of pages 11, 14 and 15 are 111, 114 and 115.
int band_of(int page) { return page == 11 || page == 14 || page == 15 ? 100 + page : page; }

bool is_sub_layout(int page)
{
    return (page >= 6 && page <= 10) || page == 17 || page == 18 || page == 31 || page == 32;
}

bool fail(const std::string& what)
{
    fprintf(stderr, "make_ui_res: %s\n", what.c_str());
    return false;
}

// ---- Drawing ------------------------------------------------------------------

struct Image {
    int w = 0, h = 0;
    std::vector<int> px;  // RGB565, or kTransparent
    Image(int width, int height, int fill) : w(width), h(height), px(static_cast<size_t>(width) * height, fill) {}
    void set(int x, int y, int c)
    {
        if (x >= 0 && y >= 0 && x < w && y < h) px[static_cast<size_t>(y) * w + x] = c;
    }
    void rect(int x, int y, int rw, int rh, int c)
    {
        for (int j = y; j < y + rh; j++)
            for (int i = x; i < x + rw; i++) set(i, j, c);
    }
    void frame(int x, int y, int rw, int rh, int c)
    {
        rect(x, y, rw, 1, c);
        rect(x, y + rh - 1, rw, 1, c);
        rect(x, y, 1, rh, c);
        rect(x + rw - 1, y, 1, rh, c);
    }
    void disc(int cx, int cy, int r, int c, int inner = 0)
    {
        for (int j = -r; j <= r; j++)
            for (int i = -r; i <= r; i++) {
                const int d = i * i + j * j;
                if (d <= r * r && d >= inner * inner) set(cx + i, cy + j, c);
            }
    }
    // A triangle pointing up (dir 0), down (1) or left (2), centred in its box.
    void arrow(int x, int y, int bw, int bh, int dir, int c)
    {
        for (int j = 0; j < bh; j++)
            for (int i = 0; i < bw; i++) {
                const double u = (i + 0.5) / bw, v = (j + 0.5) / bh;
                const bool in = dir == 0 ? std::fabs(u - 0.5) <= v / 2 : dir == 1 ? std::fabs(u - 0.5) <= (1 - v) / 2
                                                                                   : std::fabs(v - 0.5) <= u / 2;
                if (in) set(x + i, y + j, c);
            }
    }
};

class Letterer {
public:
    bool open(const std::string& path)
    {
        if (FT_Init_FreeType(&lib_) != 0) return fail("FreeType does not start");
        if (FT_New_Face(lib_, path.c_str(), 0, &face_) != 0) return fail(path + " does not open as a font");
        return true;
    }
    ~Letterer()
    {
        if (face_ != nullptr) FT_Done_Face(face_);
        if (lib_ != nullptr) FT_Done_FreeType(lib_);
    }
    int width(const std::string& text, int px)
    {
        FT_Set_Pixel_Sizes(face_, 0, static_cast<FT_UInt>(px));
        int w = 0;
        for (unsigned char c : text)
            if (FT_Load_Char(face_, c, FT_LOAD_DEFAULT) == 0) w += static_cast<int>(face_->glyph->advance.x >> 6);
        return w;
    }
    // The height of a line of the font at px pixels (ascender - descender),
    // as the unit lays its rows out.
    int line_height(int px)
    {
        FT_Set_Pixel_Sizes(face_, 0, static_cast<FT_UInt>(px));
        return static_cast<int>((face_->size->metrics.ascender - face_->size->metrics.descender) >> 6);
    }
    // ASCII text in mono glyphs with its line's top at y; centred in [x, x + box) when box > 0.
    void draw(Image& img, const std::string& text, int px, int x, int y, int c, int box = 0)
    {
        if (box > 0) x += (box - width(text, px)) / 2;
        FT_Set_Pixel_Sizes(face_, 0, static_cast<FT_UInt>(px));
        const int ascender = static_cast<int>(face_->size->metrics.ascender >> 6);
        for (unsigned char ch : text) {
            if (FT_Load_Char(face_, ch, FT_LOAD_RENDER | FT_LOAD_TARGET_MONO) != 0) continue;
            const FT_GlyphSlot g = face_->glyph;
            for (unsigned r = 0; r < g->bitmap.rows; r++)
                for (unsigned col = 0; col < g->bitmap.width; col++) {
                    const uint8_t* row = g->bitmap.buffer + static_cast<ptrdiff_t>(r) * g->bitmap.pitch;
                    if ((row[col / 8] >> (7 - col % 8)) & 1)
                        img.set(x + g->bitmap_left + static_cast<int>(col), y + ascender - g->bitmap_top + static_cast<int>(r), c);
                }
            x += static_cast<int>(g->advance.x >> 6);
        }
    }

private:
    FT_Library lib_ = nullptr;
    FT_Face face_ = nullptr;
};

// ---- The files ----------------------------------------------------------------

void put16(std::string& s, uint32_t v)
{
    s += static_cast<char>(v & 0xFF);
    s += static_cast<char>(v >> 8 & 0xFF);
}
void put32(std::string& s, uint32_t v)
{
    put16(s, v & 0xFFFF);
    put16(s, v >> 16);
}
void set32(std::string& s, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; i++) s[at + static_cast<size_t>(i)] = static_cast<char>(v >> (8 * i) & 0xFF);
}

struct Idx_Entry {
    uint32_t offset = 0xFFFFFFFF, select = 0xFFFFFFFF;
    int w = 0, h = 0;
};

struct Item {
    int tab, code, x1, y1, x2, y2;
    int text_align, text_code, text_x, text_y;  // text_code 0: none
};

struct Definition {
    int number;
    std::string name;
    int bkgd, bkgd_x;
    std::vector<Item> items;
};

struct Res_Set {
    std::string dat;
    std::map<int, Idx_Entry> bkgd, icon, text, spri;
    std::vector<std::string> manifest_images;
    std::string out;
    bool ok = true;

    // The image into res.dat (and its PNG beside the manifest); its offset.
    uint32_t add(const Image& img, bool opaque, const std::string& png_name)
    {
        const uint32_t offset = static_cast<uint32_t>(dat.size());
        Screen_Image shown;
        shown.width = img.w;
        shown.height = img.h;
        for (int p : img.px) {
            uint16_t v = p == kTransparent ? 0 : static_cast<uint16_t>(p);
            if (p != kTransparent && v == kBlack && !opaque) v = kNearBlack;
            put16(dat, v);
            shown.pixels.push_back(v);
        }
        std::string why;
        if (!screen_png_write(out + "/manifest/" + png_name, shown, why)) ok = fail(png_name + ": " + why);
        return offset;
    }
};

std::string idx_file(const std::map<int, Idx_Entry>& entries)
{
    std::string s;
    const int top = entries.empty() ? 0 : entries.rbegin()->first;
    for (int n = 0; n <= top; n++) {
        const auto it = entries.find(n);
        const Idx_Entry e = it == entries.end() ? Idx_Entry{} : it->second;
        put32(s, e.offset);
        put32(s, e.select);
        put16(s, static_cast<uint32_t>(e.w));
        put16(s, static_cast<uint32_t>(e.h));
        s += '\0';
        s += '\0';
        put16(s, 0xFFFF);
    }
    return s;
}

std::string definition_bytes(const Definition& d)
{
    std::string s(970, '\0');
    auto at16 = [&](size_t at, uint32_t v) {
        s[at] = static_cast<char>(v & 0xFF);
        s[at + 1] = static_cast<char>(v >> 8 & 0xFF);
    };
    at16(2, static_cast<uint32_t>(d.bkgd));
    at16(4, static_cast<uint32_t>(d.bkgd_x));
    at16(14, static_cast<uint32_t>(d.items.size()));
    for (size_t i = 0; i < d.items.size(); i++) {
        const Item& it = d.items[i];
        const size_t a = 16 + 12 * i, t = 496 + 12 * i;
        at16(a, static_cast<uint32_t>(it.tab));
        at16(a + 2, static_cast<uint32_t>(it.code));
        at16(a + 4, static_cast<uint32_t>(it.x1));
        at16(a + 6, static_cast<uint32_t>(it.y1));
        at16(a + 8, static_cast<uint32_t>(it.x2));
        at16(a + 10, static_cast<uint32_t>(it.y2));
        s[t] = static_cast<char>(it.text_align);
        at16(t + 2, static_cast<uint32_t>(it.text_code));
        at16(t + 4, static_cast<uint32_t>(it.text_x));
        at16(t + 6, static_cast<uint32_t>(it.text_y));
    }
    return s;
}

bool write_out(const std::string& path, const std::string& data)
{
    const std::string tmp = path + ".tmp";
    {
        std::ofstream o(tmp, std::ios::binary | std::ios::trunc);
        if (!o) return fail(tmp + " cannot be written: " + strerror(errno));
        o.write(data.data(), static_cast<std::streamsize>(data.size()));
        if (!o) return fail(tmp + " cannot be written: " + strerror(errno));
    }
    if (rename(tmp.c_str(), path.c_str()) != 0) return fail(path + " cannot be written: " + strerror(errno));
    return true;
}

std::string num3(int n)
{
    char b[8];
    snprintf(b, sizeof b, "%03d", n);
    return b;
}

// ---- The art ------------------------------------------------------------------

void add_sprite(Res_Set& set, int n, const Image& img)
{
    set.spri[n] = {set.add(img, false, "spri-" + num3(n) + ".png"), 0xFFFFFFFF, img.w, img.h};
}

Image panel(Letterer& l, int w, int h, const std::string& text, int px)
{
    Image img(w, h, kPanel);
    img.frame(0, 0, w, h, kLight);
    l.draw(img, text, px, 0, (h - px * 5 / 4) / 2, kWhite, w);
    return img;
}

void engine_sprites(Res_Set& set, Letterer& l)
{
    // The clock's sprites sit 14 pixels apart, the date row 30 pixels above
    // the time row: each is 14 wide (AM and PM stand last) and 28 high.
    for (int d = 0; d <= 9; d++) {
        Image img(14, 28, kTransparent);
        l.draw(img, std::string(1, static_cast<char>('0' + d)), 22, 0, 0, kWhite, 14);
        add_sprite(set, d, img);
    }
    Image colon(14, 28, kTransparent);
    colon.rect(5, 8, 4, 4, kWhite);
    colon.rect(5, 18, 4, 4, kWhite);
    add_sprite(set, 10, colon);
    Image dash(14, 28, kTransparent);
    dash.rect(2, 13, 10, 3, kWhite);
    add_sprite(set, 11, dash);
    const char* ampm[] = {"AM", "PM"};
    for (int i = 0; i < 2; i++) {
        Image img(34, 28, kTransparent);
        l.draw(img, ampm[i], 16, 0, 6, kWhite, 34);
        add_sprite(set, 12 + i, img);
    }
    const char* prompts[] = {"Please wait", "No answer", "Line busy", "Wrong address"};
    for (int i = 0; i < 4; i++) add_sprite(set, 65 + i, panel(l, 400, 120, prompts[i], 28));
    Image mark(24, 24, kTransparent);
    mark.disc(12, 12, 10, kGreen);
    add_sprite(set, 84, mark);
    Image bar(12, 330, kGrey);
    bar.frame(0, 0, 12, 330, kLight);
    add_sprite(set, 88, bar);
    Image thumb(10, 60, kLight);
    add_sprite(set, 89, thumb);
    add_sprite(set, 100, panel(l, 180, 90, "OK", 40));
    if (set.spri.count(101) == 0) add_sprite(set, 101, panel(l, 150, 56, "Confirm", 22));
    Image busy(40, 40, kTransparent);
    busy.disc(20, 20, 18, kLight, 12);
    busy.rect(18, 0, 4, 10, kGreen);
    add_sprite(set, 106, busy);
    // The reboot's confirmation mark beside the installer tab's row.
    add_sprite(set, 101, panel(l, 120, 44, "Sure?", 20));
    Image cover(160, 40, kBand);
    add_sprite(set, 126, cover);
    const char* tabs[] = {"Call tune", "General", "Installer", "Wireless"};
    for (int i = 0; i < 4; i++) add_sprite(set, 127 + i, panel(l, 240, 60, tabs[i], 24));
}

void item_images(Res_Set& set)
{
    for (int code = 7; code <= 11; code++) {
        Image normal(kRowW, kRowH, kRowFill), selected(kRowW, kRowH, kRowSel);
        normal.frame(0, 0, kRowW, kRowH, kRowLine);
        selected.frame(0, 0, kRowW, kRowH, kLight);
        const uint32_t a = set.add(normal, false, "icon-" + num3(code) + ".png");
        const uint32_t b = set.add(selected, false, "icon-" + num3(code) + "-selected.png");
        set.icon[code] = {a, b, kRowW, kRowH};
    }
    for (const Nav_Item& n : kNav) {
        const int dir = n.code == 202 ? 0 : n.code == 201 ? 1 : 2;
        Image normal(kKeyW, kKeyH, kKey), selected(kKeyW, kKeyH, kKeySel);
        for (Image* img : {&normal, &selected}) {
            img->frame(0, 0, kKeyW, kKeyH, kLight);
            img->arrow((kKeyW - 36) / 2, (kKeyH - 36) / 2, 36, 36, dir, kWhite);
        }
        const uint32_t a = set.add(normal, false, "icon-" + num3(n.code) + ".png");
        const uint32_t b = set.add(selected, false, "icon-" + num3(n.code) + "-selected.png");
        set.icon[n.code] = {a, b, kKeyW, kKeyH};
        // The text under the key has a box and no image: the pack gives it.
        set.text[n.code] = {0xFFFFFFFF, 0xFFFFFFFF, kKeyTextW, kKeyTextH};
    }
}

// List rows 7-11, tab orders 1-5.
void add_list_rows(Definition& d)
{
    for (int r = 0; r < 5; r++) {
        const int y = kRowY + kRowStep * r;
        d.items.push_back({r + 1, 7 + r, kRowX, y, kRowX + kRowW - 1, y + kRowH - 1, 0, 0, 0, 0});
    }
}

Definition placeholder(Res_Set& set, Letterer& l, int page)
{
    Definition d{page, kPageNames[page], band_of(page), 0, {}};
    if (page == 6 || page == 7) {
        // Backgrounds 6 and 7 are the keypads'; a sub-layout's own is never drawn.
        d.bkgd = 0;
        return d;
    }
    Image band(kScreenW, kBandH, kBand);
    band.rect(0, kBandH - 2, kScreenW, 2, kBandLine);
    l.draw(band, std::to_string(page) + " " + d.name, 22, 16, 18, kWhite);
    set.bkgd[d.bkgd] = {set.add(band, true, "bkgd-" + num3(d.bkgd) + ".png"), 0xFFFFFFFF, kScreenW, kBandH};
    if (is_sub_layout(page)) return d;
    add_list_rows(d);
    for (const Nav_Item& n : kNav)
        d.items.push_back({n.tab, n.code, kKeyX, n.y, kKeyX + kKeyW - 1, n.y + kKeyH - 1, 0, n.code, kKeyTextX,
                           n.y + kKeyH + 4});
    return d;
}

// ---- Home page (1) and shortcut page (30) -------------------------------------

// Function items 1-6 (monitor, intercom, call records, light, call scene,
// settings) in a 3 x 2 grid, the four shortcut slot boxes 214-217 at the left,
// back 213 top right and the status-bar items 219-223 over the places of
// their sprites; the bar's sprites themselves are drawn by the page.
constexpr int kHomeFnX = 250, kHomeFnY = 50, kHomeFnW = 170, kHomeFnImgH = 130, kHomeFnStepX = 180,
              kHomeFnStepY = 175, kHomeFnTextH = 40;
constexpr int kSlotBoxX = 20, kSlotBoxW = 200, kSlotBoxUp = 48, kSlotBoxH = 83;
constexpr int kHomeSlotY[4] = {91, 175, 259, 343};
constexpr int kBarTop = 415;
constexpr uint16_t kBarFill = 0x2104, kAmber = 0xFD20, kRed = 0xE8E4, kSky = 0x3D7F;
struct Bar_Item {
    int code, x1, x2;
};
constexpr Bar_Item kBarItems[] = {{219, 0, 160}, {220, 167, 290}, {221, 295, 415}, {222, 421, 543}, {223, 548, 790}};

// A function item's glyph, one per item, in white on its panel.
void home_glyph(Image& img, int code)
{
    const int cx = img.w / 2, cy = img.h / 2;
    switch (code) {
    case 1:  // monitor: a screen on a stand
        img.frame(cx - 40, cy - 32, 80, 54, kWhite);
        img.rect(cx - 4, cy + 22, 8, 10, kWhite);
        img.rect(cx - 20, cy + 32, 40, 4, kWhite);
        break;
    case 2:  // intercom: two heads
        img.disc(cx - 20, cy - 12, 12, kWhite);
        img.disc(cx + 20, cy - 12, 12, kWhite);
        img.rect(cx - 38, cy + 6, 36, 26, kWhite);
        img.rect(cx + 2, cy + 6, 36, 26, kWhite);
        break;
    case 3:  // call records: a list
        for (int r = 0; r < 4; r++) img.rect(cx - 36, cy - 30 + 16 * r, 72, 8, kWhite);
        break;
    case 4:  // light: a bulb
        img.disc(cx, cy - 8, 26, kAmber);
        img.rect(cx - 10, cy + 18, 20, 14, kWhite);
        break;
    case 5:  // call scene: a bell
        img.disc(cx, cy - 4, 28, kWhite);
        img.rect(cx - 34, cy + 14, 68, 8, kWhite);
        img.disc(cx, cy + 28, 6, kWhite);
        break;
    default:  // settings: a gear
        img.disc(cx, cy, 30, kWhite, 14);
        for (int k = 0; k < 4; k++) img.rect(cx - 5 + (k % 2 == 0 ? (k == 0 ? -34 : 28) : 0),
                                             cy - 5 + (k % 2 == 1 ? (k == 1 ? -34 : 28) : 0), 10, 10, kWhite);
        break;
    }
}

// An item's two looks into res.dat and icon.idx.
void add_item(Res_Set& set, int code, const Image& normal, const Image& selected)
{
    const uint32_t a = set.add(normal, false, "icon-" + num3(code) + ".png");
    const uint32_t b = set.add(selected, false, "icon-" + num3(code) + "-selected.png");
    set.icon[code] = {a, b, normal.w, normal.h};
}

// A box item: its frame, doubled in the selected look.
void add_box_item(Res_Set& set, int code, int w, int h, int fill, int fill_sel, uint16_t line, uint16_t line_sel)
{
    Image normal(w, h, fill), selected(w, h, fill_sel);
    normal.frame(0, 0, w, h, line);
    selected.frame(0, 0, w, h, line_sel);
    selected.frame(1, 1, w - 2, h - 2, line_sel);
    add_item(set, code, normal, selected);
}

void home_items(Res_Set& set)
{
    for (int code = 1; code <= 6; code++) {
        Image normal(kHomeFnW, kHomeFnImgH, kPanel), selected(kHomeFnW, kHomeFnImgH, kRowSel);
        for (Image* img : {&normal, &selected}) {
            img->frame(0, 0, kHomeFnW, kHomeFnImgH, kLight);
            home_glyph(*img, code);
        }
        add_item(set, code, normal, selected);
        set.text[code] = {0xFFFFFFFF, 0xFFFFFFFF, kHomeFnW, kHomeFnTextH};
    }
    for (int code = 214; code <= 217; code++)
        add_box_item(set, code, kSlotBoxW, kSlotBoxH, kTransparent, kTransparent, kRowLine, kLight);
    Image back(100, 44, kKey), back_sel(100, 44, kKeySel);
    for (Image* img : {&back, &back_sel}) {
        img->frame(0, 0, 100, 44, kLight);
        img->arrow(34, 6, 32, 32, 2, kWhite);
    }
    add_item(set, 213, back, back_sel);
}

// The status-bar sprites (48 x 48 at y 419) and the slot marks 131, 132.
void home_sprites(Res_Set& set, Letterer& l)
{
    auto badge = [&](const std::string& text, uint16_t colour) {
        Image img(48, 48, kBarFill);
        img.frame(0, 0, 48, 48, colour);
        l.draw(img, text, text.size() > 2 ? 14 : 22, 0, text.size() > 2 ? 16 : 10, colour, 48);
        return img;
    };
    Image missed = badge("", kRed);
    missed.rect(10, 18, 28, 12, kWhite);  // a handset
    missed.rect(10, 14, 8, 20, kWhite);
    missed.rect(30, 14, 8, 20, kWhite);
    missed.disc(38, 10, 6, kRed);
    add_sprite(set, 90, missed);
    Image moon = badge("", kSky);
    moon.disc(24, 24, 16, kSky);
    moon.disc(30, 18, 14, kBarFill);
    add_sprite(set, 91, moon);
    Image divert = badge("", kGreen);
    divert.rect(8, 22, 24, 5, kGreen);
    divert.arrow(28, 12, 14, 24, 1, kGreen);
    add_sprite(set, 92, divert);
    // Wi-Fi: bars of the level; the second set (no internet) in amber.
    auto wifi = [&](int bars, uint16_t colour, bool cross) {
        Image img(48, 48, kBarFill);
        for (int b = 0; b < 4; b++) {
            const int h = 8 + 8 * b;
            img.rect(6 + 10 * b, 42 - h, 7, h, b < bars ? colour : kGrey);
        }
        if (cross)
            for (int k = 0; k < 40; k++) {
                img.rect(4 + k, 4 + k, 3, 3, kRed);
                img.rect(41 - k, 4 + k, 3, 3, kRed);
            }
        return img;
    };
    add_sprite(set, 93, wifi(0, kGrey, true));
    for (int q = 0; q < 4; q++) {
        add_sprite(set, 94 + q, wifi(q + 1, kWhite, false));
        add_sprite(set, 156 + q, wifi(q + 1, kAmber, false));
    }
    add_sprite(set, 105, badge("OFF", kGrey));
    add_sprite(set, 116, badge("SIP", kGreen));
    add_sprite(set, 117, badge("SIP", kGrey));
    add_sprite(set, 118, badge("401", kRed));
    add_sprite(set, 119, badge("M", kGreen));
    add_sprite(set, 120, badge("-M", kGrey));
    add_sprite(set, 121, badge("M", kRed));
    Image star(40, 40, kTransparent);
    star.disc(20, 20, 16, kAmber);
    star.disc(20, 20, 8, kTransparent);
    add_sprite(set, 131, star);
    Image camera(40, 40, kTransparent);
    camera.rect(4, 12, 24, 18, kSky);
    camera.arrow(26, 10, 12, 22, 2, kSky);
    add_sprite(set, 132, camera);
}

// No background (the video plane shows through where nothing is drawn): the
// status bar's fill is the images of its items, so a switch to the home page
// draws no full-screen picture.
Definition home_page(Res_Set& set)
{
    Definition d{1, kPageNames[1], 0, 0, {}};
    for (int code = 1; code <= 6; code++) {
        const int x = kHomeFnX + kHomeFnStepX * ((code - 1) % 3), y = kHomeFnY + kHomeFnStepY * ((code - 1) / 3);
        d.items.push_back({code, code, x, y, x + kHomeFnW - 1, y + kHomeFnImgH + kHomeFnTextH - 1, 0, code, x,
                           y + kHomeFnImgH + 4});
    }
    for (int i = 0; i < 4; i++) {
        const int y = kHomeSlotY[i] - kSlotBoxUp;
        d.items.push_back({7 + i, 214 + i, kSlotBoxX, y, kSlotBoxX + kSlotBoxW - 1, y + kSlotBoxH - 1, 0, 0, 0, 0});
    }
    d.items.push_back({0, 213, 690, 2, 789, 45, 0, 0, 0, 0});
    for (const Bar_Item& b : kBarItems) {
        d.items.push_back({0, b.code, b.x1, kBarTop, b.x2, 479, 0, 0, 0, 0});
        Image fill(b.x2 - b.x1 + 1, 480 - kBarTop, kBarFill);
        fill.rect(0, 0, fill.w, 2, kBandLine);
        const uint32_t a = set.add(fill, false, "icon-" + num3(b.code) + ".png");
        set.icon[b.code] = {a, a, fill.w, fill.h};
    }
    return d;
}

// Page 30: the option rows 7-11, the four slots 229-232 (their texts the
// slot's name) at the left, previous, next and back along the bottom.
constexpr int kSetSlotY = 90, kSetSlotStep = 70, kSetSlotW = 200, kSetSlotH = 56;
constexpr int kSetNavY = 424;
constexpr int kSetNavX[3] = {273, 413, 553};  // 202, 201, 200

void shortcut_items(Res_Set& set)
{
    for (int code = 229; code <= 232; code++) {
        add_box_item(set, code, kSetSlotW, kSetSlotH, kKey, kKeySel, kLight, kWhite);
        set.text[code] = {0xFFFFFFFF, 0xFFFFFFFF, kSetSlotW, 40};
    }
}

Definition shortcut_page(Res_Set& set, Letterer& l)
{
    Definition d = placeholder(set, l, 30);
    d.items.clear();
    for (int r = 0; r < 5; r++) {
        const int y = kRowY + kRowStep * r;
        d.items.push_back({r + 1, 7 + r, kRowX, y, kRowX + kRowW - 1, y + kRowH - 1, 0, 0, 0, 0});
    }
    for (int i = 0; i < 4; i++) {
        const int y = kSetSlotY + kSetSlotStep * i;
        d.items.push_back({6 + i, 229 + i, 20, y, 20 + kSetSlotW - 1, y + kSetSlotH - 1, 0, 229 + i, 20, y + 12});
    }
    const int nav[3] = {202, 201, 200};
    for (int k = 0; k < 3; k++)
        d.items.push_back({10 + k, nav[k], kSetNavX[k], kSetNavY, kSetNavX[k] + kKeyW - 1, kSetNavY + kKeyH - 1, 0,
                           0, 0, 0});
    return d;
}

// The settings frame's tabs: boxes lettered by the pack (their text rooms).
constexpr int kTabW = 100, kTabH = 34, kTabY = 68, kTabX0 = 230, kTabStep = 108;

void settings_tab_items(Res_Set& set)
{
    for (int code = 24; code <= 28; code++) {
        add_box_item(set, code, kTabW, kTabH, kKey, kKeySel, kLight, kWhite);
        set.text[code] = {0xFFFFFFFF, 0xFFFFFFFF, kTabW, kTabH - 4};
    }
}

Item tab_item(int code, int tab, int x, int y) { return {tab, code, x, y, x + kTabW - 1, y + kTabH - 1, 0, code, x, y + 2}; }

// Page 29 (date and time): the option rows 7-11, the general tab 25 (its text
// the tab's name) marked at the left as the tab the page belongs to, previous,
// next and back along the bottom as on page 30.
constexpr int kDateTabY = 90;

// Page 11 (settings): the five tab items 24-28 (their texts the tabs' names,
// in the settings tabs' one look) down the left, the list rows 7-11 every tab
// shares, and previous 202 and next 201 at the title band's left and back
// 200 at its right as on page 38, so that the strip under the rows stays
// clear for the wireless tab's state line and the installer's reboot notice
// at (273, 430); the band bears no lettering behind the keys. Its
// sub-layouts 6-10 add nothing: each tab draws its own texts over the same
// items (a tab switched in place keeps the items the page was drawn with).
constexpr int kSetTabY = 76, kSetTabStep = 64;

Definition settings_page(Res_Set& set, Letterer& l)
{
    Definition d = placeholder(set, l, 11);
    Image band(kScreenW, kBandH, kBand);
    band.rect(0, kBandH - 2, kScreenW, 2, kBandLine);
    set.bkgd[11] = {set.add(band, true, "bkgd-011.png"), 0xFFFFFFFF, kScreenW, kBandH};
    d.items.clear();
    add_list_rows(d);
    for (int i = 0; i < 5; i++) d.items.push_back(tab_item(24 + i, 6 + i, 20, kSetTabY + kSetTabStep * i));
    d.items.push_back({11, 202, 10, 4, 10 + kKeyW - 1, 4 + kKeyH - 1, 0, 0, 0, 0});
    d.items.push_back({12, 201, 140, 4, 140 + kKeyW - 1, 4 + kKeyH - 1, 0, 0, 0, 0});
    d.items.push_back({13, 200, 600, 4, 600 + kKeyW - 1, 4 + kKeyH - 1, 0, 0, 0, 0});
    return d;
}

Definition date_time_page(Res_Set& set, Letterer& l)
{
    Definition d = placeholder(set, l, 29);
    d.items.clear();
    add_list_rows(d);
    d.items.push_back(tab_item(25, 6, 20, kDateTabY));
    const int nav[3] = {202, 201, 200};
    for (int k = 0; k < 3; k++)
        d.items.push_back({7 + k, nav[k], kSetNavX[k], kSetNavY, kSetNavX[k] + kKeyW - 1, kSetNavY + kKeyH - 1, 0,
                           0, 0, 0});
    return d;
}

// ---- The SIP configuration page (38) ------------------------------------------

// Page 38: the list rows 7-11 at the right; the five settings tabs in a strip
// under the title band; previous 202 and next 201 at the band's left, back
// 200 at its right (clear of the title at (273, 20) and the busy sprite at
// (750, 20)); the QR code's white box at (0, 150), 218 x 330, where the
// page draws the account's code; the status line stays clear at (273, 430).
constexpr int kQrBoxX = 0, kQrBoxY = 150, kQrBoxW = 218, kQrBoxH = 330;

Definition sip_config_page(Res_Set& set, Letterer& l)
{
    Definition d = placeholder(set, l, 38);
    Image bg(kScreenW, 480, 0x0841);
    bg.rect(0, 0, kScreenW, kBandH, kBand);
    bg.rect(0, kBandH - 2, kScreenW, 2, kBandLine);
    bg.rect(kQrBoxX, kQrBoxY, kQrBoxW, kQrBoxH, kWhite);
    set.bkgd[38] = {set.add(bg, true, "bkgd-038.png"), 0xFFFFFFFF, kScreenW, 480};
    d.items.clear();
    add_list_rows(d);
    d.items.push_back({6, 202, 10, 4, 10 + kKeyW - 1, 4 + kKeyH - 1, 0, 0, 0, 0});
    d.items.push_back({7, 201, 140, 4, 140 + kKeyW - 1, 4 + kKeyH - 1, 0, 0, 0, 0});
    d.items.push_back({8, 200, 600, 4, 600 + kKeyW - 1, 4 + kKeyH - 1, 0, 0, 0, 0});
    for (int i = 0; i < 5; i++) d.items.push_back(tab_item(24 + i, 9 + i, kTabX0 + kTabStep * i, kTabY));
    return d;
}

// ---- The Wi-Fi pages (15, 16) ---------------------------------------------------

// The signal sprites: 80-83 beside a listed network at (723, y - 5), 107-110
// on the wireless tab's state line at (273, 419); one to four bars lit, on a
// transparent ground.
void wifi_signal_sprites(Res_Set& set)
{
    auto bars = [](int lit, int size, uint16_t colour) {
        Image img(size, size, kTransparent);
        const int step = size / 5, w = step - 2;
        for (int b = 0; b < 4; b++) {
            const int h = size / 5 + b * size / 6;
            img.rect(step / 2 + step * b + 2, size - 4 - h, w, h, b < lit ? colour : kGrey);
        }
        return img;
    };
    for (int q = 0; q < 4; q++) {
        add_sprite(set, 80 + q, bars(q + 1, 44, kGreen));
        add_sprite(set, 107 + q, bars(q + 1, 48, kWhite));
    }
}

// Page 15 (the networks found) and page 16 (one network): the rows 7-11, the
// wireless tab 27 (its text the tab's name) at the left as the tab the pages
// belong to, and the keys in the left column as on a placeholder, clear of
// the status line at (273, 430) and of the band's right end, where a list of
// one screen shows sprite 126; page 16 is one screen of four rows (7-10)
// and has back alone.
Definition wifi_page(Res_Set& set, Letterer& l, int page)
{
    if (set.spri.count(80) == 0) wifi_signal_sprites(set);
    Definition d = placeholder(set, l, page);
    d.items.clear();
    add_list_rows(d);
    if (page == 16) d.items.pop_back();  // four rows
    // The tabs count on from the rows without a gap: the touch is matched
    // over tabs 1 to the item count.
    int tab = static_cast<int>(d.items.size()) + 1;
    d.items.push_back(tab_item(27, tab++, 20, kDateTabY));
    for (const Nav_Item& n : kNav)
        if (page == 15 || n.code == 200)
            d.items.push_back({tab++, n.code, kKeyX, n.y, kKeyX + kKeyW - 1, n.y + kKeyH - 1, 0, n.code, kKeyTextX,
                               n.y + kKeyH + 4});
    return d;
}

// Pages 50 and 68 (the installer's upgrade and its source) and 69 (the user's
// software update): the rows 7-11, the tab the page belongs to at the left
// (installer 26, about 28; its text the tab's name), previous, next and back
// along the bottom as on page 30.
Definition upgrade_page(Res_Set& set, Letterer& l, int page)
{
    Definition d = placeholder(set, l, page);
    d.items.clear();
    add_list_rows(d);
    const int tab = page == 69 ? 28 : 26;
    d.items.push_back(tab_item(tab, 6, 20, kDateTabY));
    const int nav[3] = {202, 201, 200};
    for (int k = 0; k < 3; k++)
        d.items.push_back({7 + k, nav[k], kSetNavX[k], kSetNavY, kSetNavX[k] + kKeyW - 1, kSetNavY + kKeyH - 1, 0,
                           0, 0, 0});
    return d;
}

// ---- The option picker (page 12) and the keypad (page 19, keyboards 17, 18) --


// A key: item code, its label (the character it types, or its command's
// word), its slot on the keyboard's grid.
struct Key {
    int code;
    const char* label;
    int row, slot, slots;
};
constexpr int kPadX = 4, kPadSlot = 80, kPadKeyW = 72, kPadKeyH = 52, kPadTop = 240, kPadRowStep = 60;
constexpr uint16_t kPadText = 0x18E3, kPadNum = 0x1010, kPadArea = 0x0841;

// The text keypad reads as a keyboard: q..p, a..l half a key in, caps z..m
// backspace, then numbers , . blank new line; the highlight item (180),
// cancel and confirm close the last row on both keypads.
const Key kTextKeys[] = {
    {101, "q", 0, 0, 1}, {102, "w", 0, 1, 1}, {103, "e", 0, 2, 1}, {104, "r", 0, 3, 1}, {105, "t", 0, 4, 1},
    {106, "y", 0, 5, 1}, {107, "u", 0, 6, 1}, {108, "i", 0, 7, 1}, {109, "o", 0, 8, 1}, {110, "p", 0, 9, 1},
    {111, "a", 1, 0, 1}, {112, "s", 1, 1, 1}, {113, "d", 1, 2, 1}, {114, "f", 1, 3, 1}, {115, "g", 1, 4, 1},
    {116, "h", 1, 5, 1}, {117, "j", 1, 6, 1}, {118, "k", 1, 7, 1}, {119, "l", 1, 8, 1}, {120, "Caps", 2, 0, 1},
    {121, "z", 2, 1, 1}, {122, "x", 2, 2, 1}, {123, "c", 2, 3, 1}, {124, "v", 2, 4, 1}, {125, "b", 2, 5, 1},
    {126, "n", 2, 6, 1}, {127, "m", 2, 7, 1}, {128, "Del", 2, 8, 2}, {129, "123", 3, 0, 1}, {130, ",", 3, 1, 1},
    {131, ".", 3, 2, 1}, {132, "", 3, 3, 3}, {133, "Enter", 3, 6, 1}, {134, "Cancel", 3, 8, 1},
    {135, "OK", 3, 9, 1}};
const Key kNumKeys[] = {
    {136, "1", 0, 0, 1}, {137, "2", 0, 1, 1}, {138, "3", 0, 2, 1}, {139, "4", 0, 3, 1}, {140, "5", 0, 4, 1},
    {141, "6", 0, 5, 1}, {142, "7", 0, 6, 1}, {143, "8", 0, 7, 1}, {144, "9", 0, 8, 1}, {145, "0", 0, 9, 1},
    {146, "_", 1, 0, 1}, {147, "\\", 1, 1, 1}, {148, "|", 1, 2, 1}, {149, "~", 1, 3, 1}, {150, "<", 1, 4, 1},
    {151, ">", 1, 5, 1}, {152, "$", 1, 6, 1}, {153, ".", 1, 7, 1}, {154, "/", 1, 8, 1}, {155, "@", 1, 9, 1},
    {156, "%", 2, 0, 1}, {157, ":", 2, 1, 1}, {158, "\"", 2, 2, 1}, {159, "'", 2, 3, 1}, {160, "?", 2, 4, 1},
    {161, "!", 2, 5, 1}, {162, "[", 2, 6, 1}, {163, "]", 2, 7, 1}, {164, "&", 2, 8, 1}, {165, "#", 2, 9, 1},
    {166, "abc", 3, 0, 1}, {167, "+", 3, 1, 1}, {168, "-", 3, 2, 1}, {169, "=", 3, 3, 1}, {170, "*", 3, 4, 1},
    {171, "", 3, 5, 1}, {172, "Del", 3, 6, 1}, {173, "Cancel", 3, 8, 1}, {174, "OK", 3, 9, 1}};
const Key kHighlightKey = {180, "All", 3, 7, 1};

int key_x(const Key& k) { return kPadX + kPadSlot * k.slot + (k.row == 1 && k.code < 136 ? kPadSlot / 2 : 0); }
int key_y(const Key& k) { return kPadTop + kPadRowStep * k.row; }
int key_w(const Key& k) { return kPadKeyW + kPadSlot * (k.slots - 1); }

void key_image(Res_Set& set, Letterer& l, const Key& k)
{
    const int w = key_w(k);
    Image normal(w, kPadKeyH, kKey), selected(w, kPadKeyH, kKeySel);
    const int px = strlen(k.label) == 1 ? 30 : 18;
    for (Image* img : {&normal, &selected}) {
        img->frame(0, 0, w, kPadKeyH, kLight);
        l.draw(*img, k.label, px, 0, (kPadKeyH - px * 5 / 4) / 2, kWhite, w);
        if (k.label[0] == '\0') img->rect(w / 4, kPadKeyH - 16, w / 2, 3, kWhite);  // the blank
    }
    const uint32_t a = set.add(normal, false, "icon-" + num3(k.code) + ".png");
    const uint32_t b = set.add(selected, false, "icon-" + num3(k.code) + "-selected.png");
    set.icon[k.code] = {a, b, w, kPadKeyH};
}

Item key_item(const Key& k, int tab)
{
    return {tab, k.code, key_x(k), key_y(k), key_x(k) + key_w(k) - 1, key_y(k) + kPadKeyH - 1, 0, 0, 0, 0};
}

// The keypads' backgrounds: 6 text, 7 numeric, the text rows' area framed
// (rows at y 46 + 30 r from x 40), the keys below it.
void keypad_backgrounds(Res_Set& set)
{
    for (int n : {6, 7}) {
        Image bg(kScreenW, 480, n == 6 ? kPadText : kPadNum);
        bg.rect(34, 42, 732, 188, kPadArea);
        bg.frame(34, 42, 732, 188, kBandLine);
        set.bkgd[n] = {set.add(bg, true, "bkgd-" + num3(n) + ".png"), 0xFFFFFFFF, kScreenW, 480};
    }
}

Definition picker_or_keypad(Res_Set& set, Letterer& l, int page)
{
    Definition d{page, kPageNames[page], 0, 0, {}};
    if (page == 12) {
        // Full-screen ground, a top band for the title; header item 218 over the
        // place of the header sprites (0, 85); rows and the navigation keys as on
        // every list page.
        Image bg(kScreenW, 480, 0x0841);
        bg.rect(0, 0, kScreenW, kBandH, kPanel);
        bg.rect(0, kBandH - 2, kScreenW, 2, kBandLine);
        set.bkgd[12] = {set.add(bg, true, "bkgd-012.png"), 0xFFFFFFFF, kScreenW, 480};
        d.bkgd = 12;
        Image normal(240, 60, kKey), selected(240, 60, kKeySel);
        normal.frame(0, 0, 240, 60, kLight);
        selected.frame(0, 0, 240, 60, kLight);
        set.icon[218] = {set.add(normal, false, "icon-218.png"), set.add(selected, false, "icon-218-selected.png"),
                         240, 60};
        for (int r = 0; r < 5; r++) {
            const int y = kRowY + kRowStep * r;
            d.items.push_back({r + 1, 7 + r, kRowX, y, kRowX + kRowW - 1, y + kRowH - 1, 0, 0, 0, 0});
        }
        for (const Nav_Item& n : kNav)
            d.items.push_back({n.tab, n.code, kKeyX, n.y, kKeyX + kKeyW - 1, n.y + kKeyH - 1, 0, n.code, kKeyTextX,
                               n.y + kKeyH + 4});
        d.items.push_back({0, 218, 0, 85, 239, 144, 0, 0, 0, 0});
        return d;
    }
    if (page == 19) {
        d.bkgd = 6;
        key_image(set, l, kHighlightKey);
        d.items.push_back(key_item(kHighlightKey, 0));
        return d;
    }
    int tab = 1;
    const bool text = page == 17;
    const Key* keys = text ? kTextKeys : kNumKeys;
    const size_t n = text ? std::size(kTextKeys) : std::size(kNumKeys);
    for (size_t i = 0; i < n; i++) {
        key_image(set, l, keys[i]);
        d.items.push_back(key_item(keys[i], tab++));
    }
    return d;
}

Definition service_page(Res_Set& set, Letterer& l, int page);
Definition master_slave_page(Res_Set& set, Letterer& l, int page);
Definition ipc_page(Res_Set& set, int page);
Definition movement_test_page(Res_Set& set, Letterer& l);
Definition system_and_sip_page(Res_Set& set, Letterer& l, int page);
Definition ipc_camera_page(Res_Set& set, Letterer& l, int page);
Definition time_and_remote_menu_page(Res_Set& set, Letterer& l, int page);

Definition page_definition(Res_Set& set, Letterer& l, int page)
{
    switch (page) {
    case 39: case 40: case 44: case 45: case 46: case 48: case 49: return service_page(set, l, page);
    case 1: return home_page(set);
    case 11: return settings_page(set, l);
    case 15: case 16: return wifi_page(set, l, page);
    case 29: return date_time_page(set, l);
    case 30: return shortcut_page(set, l);
    case 38: return sip_config_page(set, l);
    case 50: case 68: case 69: return upgrade_page(set, l, page);
    case 33: case 34: case 35: case 36: case 37: case 47: return master_slave_page(set, l, page);
    case 54: case 57: case 59: return ipc_page(set, page);
    case 51: return movement_test_page(set, l);
    case 52: case 53: case 61: case 62: case 63: case 64: return system_and_sip_page(set, l, page);
    case 55: case 56: case 58: case 60: return ipc_camera_page(set, l, page);
    case 65: case 66: case 67: return time_and_remote_menu_page(set, l, page);
    case 12: case 17: case 18: case 19: return picker_or_keypad(set, l, page);
    default: return placeholder(set, l, page);
    }
}

// ---- The call pages -------------------------------------------------------------
// Page 27 (a door call over its video), its views 31 (the fish-eye regions)
// and 32 (picture and volume steps), page 13 (intercom and inner calls) and
// page 3 (the intercom launcher), with their sprites.

constexpr uint16_t kCallRed = 0xC986, kBlue = 0x2B3F;
constexpr int kBarX = 650, kBarW = 140, kBarH = 58, kBarStep = 66, kBarY = 12;
constexpr int kVideoW = 640, kVideoH = 480;

// A button: its images (normal and selected) and, when text_box, the room of
// its pack text.
void add_button(Res_Set& set, int code, int w, int h, uint16_t fill, bool text_box = true)
{
    Image normal(w, h, fill), selected(w, h, kKeySel);
    normal.frame(0, 0, w, h, kLight);
    selected.frame(0, 0, w, h, kWhite);
    const uint32_t a = set.add(normal, false, "icon-" + num3(code) + ".png");
    const uint32_t b = set.add(selected, false, "icon-" + num3(code) + "-selected.png");
    set.icon[code] = {a, b, w, h};
    if (text_box) set.text[code] = {0xFFFFFFFF, 0xFFFFFFFF, w, 40};
}

Image plain_band()
{
    Image band(kScreenW, kBandH, kBand);
    band.rect(0, kBandH - 2, kScreenW, 2, kBandLine);
    return band;
}

void call_sprites(Res_Set& set, Letterer& l)
{
    Image rec(24, 24, kTransparent);
    rec.disc(12, 12, 10, kCallRed);
    add_sprite(set, 52, rec);
    Image talk(24, 24, kTransparent);
    talk.disc(12, 12, 10, kGreen);
    talk.rect(7, 10, 10, 4, kWhite);
    add_sprite(set, 53, talk);
    for (const auto& [n, digit] : {std::pair<int, const char*>{54, "1"}, {115, "2"}}) {
        Image key(24, 24, kTransparent);
        key.disc(12, 12, 11, kAmber);
        l.draw(key, digit, 16, 0, 2, kNearBlack, 24);
        add_sprite(set, n, key);
    }
    const char* prompts[] = {"Master offline", "No answer", "Not reachable", "Calling..."};
    for (int i = 0; i < 4; i++) add_sprite(set, 111 + i, panel(l, 180, 90, prompts[i], 20));
    // The fish-eye marks: a direction arrow each, the centre's whole-picture
    // mark (134) and its way back (143).
    const struct {
        int n, dir;
    } arrows[] = {{135, 0}, {136, 1}, {137, 2}, {138, 3}};
    for (const auto& a : arrows) {
        Image img(40, 40, kTransparent);
        if (a.dir < 3) img.arrow(4, 4, 32, 32, a.dir, kWhite);
        else
            for (int x = 0; x < 32; x++)  // right: the left arrow mirrored
                for (int y = 0; y < 32; y++) {
                    const double u = (x + 0.5) / 32, v = (y + 0.5) / 32;
                    if (std::fabs(v - 0.5) <= (1 - u) / 2) img.set(4 + x, 4 + y, kWhite);
                }
        add_sprite(set, a.n, img);
    }
    const struct {
        int n, cx, cy;
    } corners[] = {{139, 6, 6}, {140, 6, 33}, {141, 33, 6}, {142, 33, 33}};
    for (const auto& c : corners) {
        Image img(40, 40, kTransparent);
        img.disc(c.cx, c.cy, 6, kWhite);
        img.rect(c.cx < 20 ? c.cx : 14, c.cy - 1, 20, 3, kWhite);
        img.rect(c.cx - 1, c.cy < 20 ? c.cy : 14, 3, 20, kWhite);
        add_sprite(set, c.n, img);
    }
    Image whole(40, 40, kTransparent);
    whole.frame(4, 4, 32, 32, kWhite);
    whole.frame(5, 5, 30, 30, kWhite);
    add_sprite(set, 134, whole);
    Image back(40, 40, kTransparent);
    back.disc(20, 20, 16, kWhite, 12);
    add_sprite(set, 143, back);
    // The mode: a 3 x 3 grid with the part in view lit (all of it in mode 0).
    for (int mode = 0; mode <= 9; mode++) {
        Image img(48, 48, kTransparent);
        for (int cell = 0; cell < 9; cell++) {
            const int x = 2 + (cell % 3) * 15, y = 2 + (cell / 3) * 15;
            const bool lit = mode == 0 || cell == mode - 1;
            img.rect(x, y, 14, 14, lit ? kGreen : kGrey);
        }
        add_sprite(set, 144 + mode, img);
    }
}

void call_pages(Res_Set& set, Letterer& l, std::vector<Definition>& defs)
{
    call_sprites(set, l);
    // Page 27: transparent where the video shows, the button bar on the right.
    Image bg(kScreenW, kVideoH, kTransparent);
    bg.rect(kVideoW, 0, kScreenW - kVideoW, kVideoH, kBand);
    bg.rect(kVideoW, 0, 2, kVideoH, kBandLine);
    set.bkgd[27] = {set.add(bg, true, "bkgd-027.png"), 0xFFFFFFFF, kScreenW, kVideoH};
    Definition d27{27, kPageNames[27], 27, 0, {}};
    const struct {
        int code;
        uint16_t fill;
    } bar[] = {{211, kGreen}, {209, kAmber}, {210, kAmber}, {208, kCallRed}, {233, kBlue}, {207, kBlue}, {212, kCallRed}};
    // A button's centred text (font 0, 16 px, one line) in the middle of its height.
    const int text_dy = (kBarH - l.line_height(16)) / 2;
    int tab = 1;
    for (const auto& b : bar) {
        const int y = kBarY + kBarStep * (tab - 1);
        add_button(set, b.code, kBarW, kBarH, b.fill);
        d27.items.push_back({tab++, b.code, kBarX, y, kBarX + kBarW - 1, y + kBarH - 1, 0, b.code, kBarX, y + text_dy});
    }
    defs[26] = d27;
    // View 31: the picture as 3 x 3 regions; corners one item, sides two, the centre four.
    Definition d31{31, kPageNames[31], 31, 0, {}};
    const int cw = kVideoW / 3, ch = kVideoH / 3;
    auto region = [&](int code, int col, int row, int part_x, int parts_x, int part_y, int parts_y) {
        const int x1 = col * cw + part_x * cw / parts_x, x2 = col * cw + (part_x + 1) * cw / parts_x - 1;
        const int y1 = row * ch + part_y * ch / parts_y, y2 = row * ch + (part_y + 1) * ch / parts_y - 1;
        d31.items.push_back({0, code, x1, y1, x2, y2, 0, 0, 0, 0});
    };
    region(238, 0, 0, 0, 1, 0, 1);
    region(239, 2, 0, 0, 1, 0, 1);
    region(240, 0, 2, 0, 1, 0, 1);
    region(241, 2, 2, 0, 1, 0, 1);
    region(242, 1, 0, 0, 2, 0, 1);
    region(243, 1, 0, 1, 2, 0, 1);
    region(244, 1, 2, 0, 2, 0, 1);
    region(245, 1, 2, 1, 2, 0, 1);
    region(246, 0, 1, 0, 1, 0, 2);
    region(247, 0, 1, 0, 1, 1, 2);
    region(248, 2, 1, 0, 1, 0, 2);
    region(249, 2, 1, 0, 1, 1, 2);
    region(250, 1, 1, 0, 2, 0, 2);
    region(251, 1, 1, 1, 2, 0, 2);
    region(252, 1, 1, 0, 2, 1, 2);
    region(253, 1, 1, 1, 2, 1, 2);
    defs[30] = d31;
    // View 32: colour, brightness and volume, each with its digit at + (108, 25).
    Definition d32{32, kPageNames[32], 32, 0, {}};
    for (int i = 0; i < 3; i++) {
        const int code = 234 + i, x = 440, y = 110 + 100 * i;
        add_button(set, code, 160, 90, kPanel, false);
        set.text[code] = {0xFFFFFFFF, 0xFFFFFFFF, 100, 40};
        d32.items.push_back({0, code, x, y, x + 159, y + 89, 1, code, x + 8, y + 25});
    }
    defs[31] = d32;
    // Page 13: a plain band, talk and hang-up.
    set.bkgd[13] = {set.add(plain_band(), true, "bkgd-013.png"), 0xFFFFFFFF, kScreenW, kBandH};
    Definition d13{13, kPageNames[13], 13, 0, {}};
    add_button(set, 258, 180, 80, kGreen);
    add_button(set, 257, 180, 80, kCallRed);
    const int d13_text_y = 360 + (80 - l.line_height(16)) / 2;
    d13.items.push_back({1, 258, 200, 360, 379, 439, 0, 258, 200, d13_text_y});
    d13.items.push_back({2, 257, 420, 360, 599, 439, 0, 257, 420, d13_text_y});
    defs[12] = d13;
    // Page 3: a plain band (the page draws its title), the list rows, its
    // tab 204 and back.
    set.bkgd[3] = {set.add(plain_band(), true, "bkgd-003.png"), 0xFFFFFFFF, kScreenW, kBandH};
    Definition d3{3, kPageNames[3], 3, 0, {}};
    add_list_rows(d3);
    add_button(set, 204, kKeyW, kKeyH, kKey);
    d3.items.push_back({6, 204, kKeyX, 150, kKeyX + kKeyW - 1, 150 + kKeyH - 1, 0, 204, kKeyX, 150 + 8});
    d3.items.push_back({7, 200, kKeyX, 390, kKeyX + kKeyW - 1, 390 + kKeyH - 1, 0, 200, kKeyTextX, 390 + kKeyH + 4});
    defs[2] = d3;
}

// ---- The monitor pages ------------------------------------------------------------
// Page 2 (the monitor list: its rows, the paging and back keys, the watch and
// rename modes 203 and 256 in the band, left of the title) and page 28 (the monitor view: the
// call page's button bar over the video, the same sub-layouts 31 and 32).

constexpr int kMonModeX = 20, kMonModeY = 4, kMonModeW = 110, kMonModeH = 56, kMonModeStep = 120;
constexpr uint16_t kMonModeFill = 0x2A69;

void monitor_pages(Res_Set& set, std::vector<Definition>& defs)
{
    set.bkgd[2] = {set.add(plain_band(), true, "bkgd-002.png"), 0xFFFFFFFF, kScreenW, kBandH};
    Definition d2{2, kPageNames[2], 2, 0, {}};
    add_list_rows(d2);
    for (const Nav_Item& n : kNav)
        d2.items.push_back({n.tab, n.code, kKeyX, n.y, kKeyX + kKeyW - 1, n.y + kKeyH - 1, 0, n.code, kKeyTextX,
                            n.y + kKeyH + 4});
    const int modes[2] = {203, 256};
    for (int i = 0; i < 2; i++) {
        const int x = kMonModeX + kMonModeStep * i;
        add_button(set, modes[i], kMonModeW, kMonModeH, kMonModeFill);
        d2.items.push_back({9 + i, modes[i], x, kMonModeY, x + kMonModeW - 1, kMonModeY + kMonModeH - 1, 0, modes[i],
                            x, kMonModeY + 8});
    }
    defs[1] = d2;
    // Page 28: page 27's bar and background (the same buttons, the same texts).
    set.bkgd[28] = set.bkgd[27];
    Definition d28 = defs[26];
    d28.number = 28;
    d28.name = kPageNames[28];
    d28.bkgd = 28;
    defs[27] = d28;
}

// ---- The call scene page (5) and the name list page (14) ---------------------------
// Page 5: the mode rows, its tab 205, the SIP test item 340 (the page draws
// its text beside it, the test's state at (273, 430)) and back. Page 14: the
// name rows, paging and back, the call and rename modes 206 and 256 in the
// band, left of the title.

void scene_and_name_pages(Res_Set& set, std::vector<Definition>& defs)
{
    set.bkgd[5] = {set.add(plain_band(), true, "bkgd-005.png"), 0xFFFFFFFF, kScreenW, kBandH};
    Definition d5{5, kPageNames[5], 5, 0, {}};
    add_list_rows(d5);
    add_button(set, 205, kKeyW, kKeyH, kKey);
    d5.items.push_back({6, 205, kKeyX, 150, kKeyX + kKeyW - 1, 150 + kKeyH - 1, 0, 205, kKeyX, 150 + 8});
    add_button(set, 340, 48, 48, kPanel, false);
    d5.items.push_back({7, 340, 20, 280, 20 + 47, 280 + 47, 0, 0, 0, 0});
    d5.items.push_back({8, 200, kKeyX, 390, kKeyX + kKeyW - 1, 390 + kKeyH - 1, 0, 200, kKeyTextX, 390 + kKeyH + 4});
    defs[4] = d5;

    set.bkgd[band_of(14)] = {set.add(plain_band(), true, "bkgd-" + num3(band_of(14)) + ".png"), 0xFFFFFFFF,
                             kScreenW, kBandH};
    Definition d14{14, kPageNames[14], band_of(14), 0, {}};
    add_list_rows(d14);
    for (const Nav_Item& n : kNav)
        d14.items.push_back({n.tab, n.code, kKeyX, n.y, kKeyX + kKeyW - 1, n.y + kKeyH - 1, 0, n.code, kKeyTextX,
                             n.y + kKeyH + 4});
    const int modes[2] = {206, 256};
    for (int i = 0; i < 2; i++) {
        const int x = kMonModeX + kMonModeStep * i;
        if (set.icon.count(modes[i]) == 0) add_button(set, modes[i], kMonModeW, kMonModeH, kMonModeFill);
        d14.items.push_back({9 + i, modes[i], x, kMonModeY, x + kMonModeW - 1, kMonModeY + kMonModeH - 1, 0,
                             modes[i], x, kMonModeY + 8});
    }
    defs[13] = d14;
}

// ---- The call record pages (4, 23, 24, 25) and the playback page (26) ------------
// Page 4: a plain band (the lists draw their titles), the tabs 16-19 along
// the bottom and back; its sub-layouts 23 and 24 add the record rows and the
// paging keys (no key order of their own: page 4's keys move over its tabs).
// Page 25: the detail lines at the rows' places and back. Page 26: page 27's
// background (the picture shows at the left), its four keys in the right
// column, the delete confirmation (sprite 101) below them.

constexpr int kRecTabX = 210, kRecTabStep = 145, kRecTabY = 428, kRecTabW = 140, kRecTabH = 48;

void record_pages(Res_Set& set, Letterer& l, std::vector<Definition>& defs)
{
    set.bkgd[4] = {set.add(plain_band(), true, "bkgd-004.png"), 0xFFFFFFFF, kScreenW, kBandH};
    Definition d4{4, kPageNames[4], 4, 0, {}};
    for (int i = 0; i < 4; i++) {
        const int code = 16 + i, x = kRecTabX + kRecTabStep * i;
        add_button(set, code, kRecTabW, kRecTabH, kMonModeFill);
        d4.items.push_back({i + 1, code, x, kRecTabY, x + kRecTabW - 1, kRecTabY + kRecTabH - 1, 0, code, x, kRecTabY + 4});
    }
    d4.items.push_back({5, 200, kKeyX, 390, kKeyX + kKeyW - 1, 390 + kKeyH - 1, 0, 200, kKeyTextX, 390 + kKeyH + 4});
    defs[3] = d4;
    for (int page : {23, 24}) {
        Definition d{page, kPageNames[page], 0, 0, {}};
        add_list_rows(d);
        for (Item& it : d.items) it.tab = 0;
        for (const Nav_Item& n : kNav)
            if (n.code != 200)
                d.items.push_back({0, n.code, kKeyX, n.y, kKeyX + kKeyW - 1, n.y + kKeyH - 1, 0, n.code, kKeyTextX,
                                   n.y + kKeyH + 4});
        defs[static_cast<size_t>(page - 1)] = d;
    }
    set.bkgd[25] = {set.add(plain_band(), true, "bkgd-025.png"), 0xFFFFFFFF, kScreenW, kBandH};
    Definition d25{25, kPageNames[25], 25, 0, {}};
    add_list_rows(d25);
    d25.items.push_back({6, 200, kKeyX, 390, kKeyX + kKeyW - 1, 390 + kKeyH - 1, 0, 200, kKeyTextX, 390 + kKeyH + 4});
    defs[24] = d25;

    set.bkgd[26] = set.bkgd[27];
    Definition d26{26, kPageNames[26], 26, 0, {}};
    const struct {
        int code;
        uint16_t fill;
    } keys[] = {{228, kBlue}, {227, kBlue}, {226, kCallRed}, {225, kAmber}};
    const int text_dy = (kBarH - l.line_height(16)) / 2;
    int tab = 1;
    for (const auto& k : keys) {
        const int y = kBarY + kBarStep * (tab - 1);
        add_button(set, k.code, kBarW, kBarH, k.fill);
        d26.items.push_back({tab++, k.code, kBarX, y, kBarX + kBarW - 1, y + kBarH - 1, 0, k.code, kBarX, y + text_dy});
    }
    defs[25] = d26;
    add_sprite(set, 101, panel(l, 130, 90, "Delete?", 20));
}

std::string manifest_of(const std::vector<Definition>& defs, const Res_Set& set)
{
    std::string m =
        "# The menu resources as generated (the unit never reads this file).\n"
        "# page <number> <name>: background <number> at x <x>, <count> items\n"
        "# item <code> tab <order> rect <x1> <y1> <x2> <y2> text <code> <left|centred> at <x> <y>\n"
        "# image <bkgd|icon|text|spri> <number> <width>x<height> <png in this folder, or -> [<selected png>]\n";
    for (const Definition& d : defs) {
        m += "page " + std::to_string(d.number) + " " + d.name + ": background " + std::to_string(d.bkgd) +
             " at x " + std::to_string(d.bkgd_x) + ", " + std::to_string(d.items.size()) + " items\n";
        for (const Item& it : d.items) {
            char line[160];
            snprintf(line, sizeof line, "item %d tab %d rect %d %d %d %d text %d %s at %d %d\n", it.code, it.tab,
                     it.x1, it.y1, it.x2, it.y2, it.text_code, it.text_align == 1 ? "left" : "centred", it.text_x,
                     it.text_y);
            m += line;
        }
    }
    const std::pair<const char*, const std::map<int, Idx_Entry>*> kinds[] = {
        {"bkgd", &set.bkgd}, {"icon", &set.icon}, {"text", &set.text}, {"spri", &set.spri}};
    for (const auto& [kind, entries] : kinds)
        for (const auto& [n, e] : *entries) {
            std::string png = e.offset == 0xFFFFFFFF ? "-" : std::string(kind) + "-" + num3(n) + ".png";
            m += std::string("image ") + kind + " " + std::to_string(n) + " " + std::to_string(e.w) + "x" +
                 std::to_string(e.h) + " " + png;
            if (e.select != 0xFFFFFFFF) m += std::string(" ") + kind + "-" + num3(n) + "-selected.png";
            m += "\n";
        }
    return m;
}

// ---- Small settings and service pages (39, 40, 44-46, 48, 49) -------------------
// The list pages of the general tab (40 SD information, 45 SD card, 46
// restore) as page 29: rows 7-11, tab 25, previous, next and back along the
// bottom; page 44 the same rows without the tab. Page 39 is the DIP-switch
// help (its lines are labels it names, labels.cpp) with back 224; page 48 the ringing
// doorbell with back 200; page 49 the production test with install 255 and
// leave 254. The restore's confirmation sprite 101 sits right of its row.

void lettered_button(Res_Set& set, Letterer& l, int code, int w, int h, const std::string& label, uint16_t fill)
{
    Image normal(w, h, fill), selected(w, h, kKeySel);
    for (Image* img : {&normal, &selected}) {
        img->frame(0, 0, w, h, kLight);
        l.draw(*img, label, 22, 0, (h - 28) / 2, kWhite, w);
    }
    add_item(set, code, normal, selected);
}

Image text_background(Letterer& l, int page, const std::vector<std::string>& lines)
{
    Image bg(kScreenW, 480, 0x0841);
    bg.rect(0, 0, kScreenW, kBandH, kBand);
    bg.rect(0, kBandH - 2, kScreenW, 2, kBandLine);
    l.draw(bg, std::to_string(page) + " " + kPageNames[page], 22, 16, 18, kWhite);
    for (size_t i = 0; i < lines.size(); i++) l.draw(bg, lines[i], 20, 40, 90 + 40 * static_cast<int>(i), kLight);
    return bg;
}

Definition service_page(Res_Set& set, Letterer& l, int page)
{
    if (page == 39) {
        Definition d{39, kPageNames[39], 39, 0, {}};
        const Image bg = text_background(l, 39, {});
        set.bkgd[39] = {set.add(bg, true, "bkgd-039.png"), 0xFFFFFFFF, kScreenW, 480};
        if (set.icon.count(224) == 0) lettered_button(set, l, 224, kKeyW, kKeyH, "Back", kKey);
        d.items.push_back({1, 224, kSetNavX[2], kSetNavY, kSetNavX[2] + kKeyW - 1, kSetNavY + kKeyH - 1, 0, 0, 0, 0});
        return d;
    }
    if (page == 48) {
        Definition d{48, kPageNames[48], 48, 0, {}};
        Image bg = text_background(l, 48, {"The doorbell rings."});
        bg.disc(400, 260, 70, kWhite);
        bg.rect(320, 300, 160, 16, kWhite);
        bg.disc(400, 340, 14, kWhite);
        set.bkgd[48] = {set.add(bg, true, "bkgd-048.png"), 0xFFFFFFFF, kScreenW, 480};
        d.items.push_back({1, 200, kSetNavX[2], kSetNavY, kSetNavX[2] + kKeyW - 1, kSetNavY + kKeyH - 1, 0, 0, 0, 0});
        return d;
    }
    if (page == 49) {
        Definition d{49, kPageNames[49], 49, 0, {}};
        const Image bg = text_background(l, 49, {"The SD card holds the production-test files.",
                                                 "Install them, or leave to the home page."});
        set.bkgd[49] = {set.add(bg, true, "bkgd-049.png"), 0xFFFFFFFF, kScreenW, 480};
        if (set.icon.count(255) == 0) lettered_button(set, l, 255, 200, kKeyH, "Install", kGreen);
        if (set.icon.count(254) == 0) lettered_button(set, l, 254, 200, kKeyH, "Leave", kKey);
        d.items.push_back({1, 255, 180, 300, 379, 300 + kKeyH - 1, 0, 0, 0, 0});
        d.items.push_back({2, 254, 420, 300, 619, 300 + kKeyH - 1, 0, 0, 0, 0});
        return d;
    }
    Definition d = placeholder(set, l, page);
    d.items.clear();
    add_list_rows(d);
    int tab = 6;
    if (page != 44)
        d.items.push_back({tab++, 25, 20, kDateTabY, 20 + kSetSlotW - 1, kDateTabY + kSetSlotH - 1, 0, 25, 20,
                           kDateTabY + 12});
    const int nav[3] = {202, 201, 200};
    for (int k = 0; k < 3; k++)
        d.items.push_back({tab++, nav[k], kSetNavX[k], kSetNavY, kSetNavX[k] + kKeyW - 1, kSetNavY + kKeyH - 1, 0,
                           0, 0, 0});
    return d;
}

// ---- Master and slave pages (33-37, 47) -------------------------------------------
// The wireless tab's pages: rows 7-11, the wireless tab 27 (its text the tab's
// name) at the left as on page 29, back 200 along the bottom, and on the two
// lists (33 the registered units, 47 the phones) previous 202 and next 201
// beside it. Page 34 (pairing) draws its lines on the ground and has one
// panel, item 9, 25 px left of and 20 px above its applicant line at (273,
// 235), where the page shows the applicant's ID at the item's place + (25, 20).
constexpr int kApplicantX = 248, kApplicantY = 215;

Definition master_slave_page(Res_Set& set, Letterer& l, int page)
{
    Definition d = placeholder(set, l, page);
    d.items.clear();
    int tab = 1;
    if (page == 34) {
        d.items.push_back({tab++, 9, kApplicantX, kApplicantY, kApplicantX + kRowW - 1, kApplicantY + kRowH - 1, 0, 0,
                           0, 0});
    } else {
        add_list_rows(d);
        tab = 6;
    }
    d.items.push_back(tab_item(27, tab++, 20, kDateTabY));
    const bool list = page == 33 || page == 47;
    for (int k = list ? 0 : 2; k < 3; k++) {
        const int code = k == 0 ? 202 : k == 1 ? 201 : 200;
        d.items.push_back({tab++, code, kSetNavX[k], kSetNavY, kSetNavX[k] + kKeyW - 1, kSetNavY + kKeyH - 1, 0, 0, 0,
                           0});
    }
    return d;
}

// ---- The IP camera pages (54, 57) and the monitor list's own page (59) ----------
// A plain band each (the pages draw their titles) and the rows 7-11. Page 57
// as page 2: the paging and back keys in the left column, the edit and delete
// modes 266 and 267 in the band, left of the title. Pages 54 and 59 as page
// 50: the installer tab 26 (54) or the page's own item 269, the monitor list
// (59), at the left, previous, next and back along the bottom.

Definition ipc_page(Res_Set& set, int page)
{
    set.bkgd[page] = {set.add(plain_band(), true, "bkgd-" + num3(page) + ".png"), 0xFFFFFFFF, kScreenW, kBandH};
    Definition d{page, kPageNames[page], page, 0, {}};
    add_list_rows(d);
    if (page == 57) {
        for (const Nav_Item& n : kNav)
            d.items.push_back({n.tab, n.code, kKeyX, n.y, kKeyX + kKeyW - 1, n.y + kKeyH - 1, 0, n.code, kKeyTextX,
                               n.y + kKeyH + 4});
        const int modes[2] = {266, 267};
        for (int i = 0; i < 2; i++) {
            const int x = kMonModeX + kMonModeStep * i;
            if (set.icon.count(modes[i]) == 0) add_button(set, modes[i], kMonModeW, kMonModeH, kMonModeFill);
            d.items.push_back({9 + i, modes[i], x, kMonModeY, x + kMonModeW - 1, kMonModeY + kMonModeH - 1, 0,
                               modes[i], x, kMonModeY + 8});
        }
        return d;
    }
    if (page == 54) {
        d.items.push_back(tab_item(26, 6, 20, kDateTabY));
    } else {
        if (set.icon.count(269) == 0) {
            add_box_item(set, 269, kSetSlotW, kSetSlotH, kKey, kKeySel, kLight, kWhite);
            set.text[269] = {0xFFFFFFFF, 0xFFFFFFFF, kSetSlotW, 40};
        }
        d.items.push_back({6, 269, 20, kDateTabY, 20 + kSetSlotW - 1, kDateTabY + kSetSlotH - 1, 0, 269, 20,
                           kDateTabY + 12});
    }
    const int nav[3] = {202, 201, 200};
    for (int k = 0; k < 3; k++)
        d.items.push_back({7 + k, nav[k], kSetNavX[k], kSetNavY, kSetNavX[k] + kKeyW - 1, kSetNavY + kKeyH - 1, 0,
                           0, 0, 0});
    return d;
}

// ---- System setting, divert and SIP tools pages (52, 53, 61-64) -------------
// Page 52 (the installer's system settings) as page 50: rows 7-11, the
// installer tab 26, previous, next and back along the bottom; the SIP tools
// pages 61-64 the same with the wireless tab 27 (the rows' values at the
// right up to the scroll bar, page 63's and 62's status line at (273, 430)
// left clear). Page 53 (a door call diverted) holds the log window's item
// 341 and the divert's end 342, wide keys whose texts the page draws at the
// item + (70, 18) up to x 730, clear of the unlock sprite at (305, 8) and
// the take-back sprite at (310, 193).
constexpr int kDivertKeyX = 200, kDivertKeyW = 400, kDivertKeyH = 70;
constexpr int kDivertKeyY[2] = {300, 390};

Definition system_and_sip_page(Res_Set& set, Letterer& l, int page)
{
    Definition d = placeholder(set, l, page);
    d.items.clear();
    if (page == 53) {
        const struct {
            int code;
            uint16_t fill;
        } keys[] = {{341, kBlue}, {342, kCallRed}};
        for (int i = 0; i < 2; i++) {
            Image normal(kDivertKeyW, kDivertKeyH, keys[i].fill), selected(kDivertKeyW, kDivertKeyH, kKeySel);
            for (Image* img : {&normal, &selected}) {
                img->frame(0, 0, kDivertKeyW, kDivertKeyH, kLight);
                if (i == 0)
                    for (int r = 0; r < 3; r++) img->rect(18, 18 + 13 * r, 34, 6, kWhite);  // the log's lines
                else
                    for (int k = 0; k < 30; k++) {  // the divert's end: a cross
                        img->rect(20 + k, 20 + k, 4, 4, kWhite);
                        img->rect(49 - k, 20 + k, 4, 4, kWhite);
                    }
            }
            if (set.icon.count(keys[i].code) == 0) add_item(set, keys[i].code, normal, selected);
            const int y = kDivertKeyY[i];
            d.items.push_back({i + 1, keys[i].code, kDivertKeyX, y, kDivertKeyX + kDivertKeyW - 1,
                               y + kDivertKeyH - 1, 0, 0, 0, 0});
        }
        return d;
    }
    add_list_rows(d);
    d.items.push_back(tab_item(page == 52 ? 26 : 27, 6, 20, kDateTabY));
    const int nav[3] = {202, 201, 200};
    for (int k = 0; k < 3; k++)
        d.items.push_back({7 + k, nav[k], kSetNavX[k], kSetNavY, kSetNavX[k] + kKeyW - 1, kSetNavY + kKeyH - 1, 0,
                           0, 0, 0});
    return d;
}

// ---- The IP camera pages that talk to cameras (55, 56, 58, 60) ------------------
// Pages 55 (the login), 58 (the camera logged in to) and 60 (the search) as
// page 54: a plain band, the rows 7-11, the installer tab 26 at the left and
// along the bottom back 200, on page 60 previous 202 and next 201 before it.
// Page 56 is the camera's view: transparent over the left 640 x 480 where the
// picture shows, the button bar on the right with the zoom 237 (the page draws
// sprite 162 "Zoom out" or 161 "Zoom in" over it), record 208 and back 212.
// Sprite 160 marks a stream larger than the 640 x 480 the unit shows.

Definition ipc_camera_page(Res_Set& set, Letterer& l, int page)
{
    if (page == 56) {
        Image bg(kScreenW, kVideoH, kTransparent);
        bg.rect(kVideoW, 0, kScreenW - kVideoW, kVideoH, kBand);
        bg.rect(kVideoW, 0, 2, kVideoH, kBandLine);
        set.bkgd[56] = {set.add(bg, true, "bkgd-056.png"), 0xFFFFFFFF, kScreenW, kVideoH};
        Definition d{56, kPageNames[56], 56, 0, {}};
        // 208 and 212 look as on the call pages (their images are the call pages').
        add_button(set, 237, kBarW, kBarH, kBlue, false);
        const int text_dy = (kBarH - l.line_height(16)) / 2;
        const struct {
            int code, slot, text;
        } bar[] = {{237, 0, 0}, {208, 1, 208}, {212, 6, 200}};
        int tab = 1;
        for (const auto& b : bar) {
            const int y = kBarY + kBarStep * b.slot;
            d.items.push_back({tab++, b.code, kBarX, y, kBarX + kBarW - 1, y + kBarH - 1, 0, b.text, kBarX,
                               y + text_dy});
        }
        const char* zoom[2] = {"Zoom in", "Zoom out"};
        for (int i = 0; i < 2; i++) {
            Image img(kBarW, kBarH, kBlue);
            img.frame(0, 0, kBarW, kBarH, kWhite);
            img.disc(22, kBarH / 2 - 3, 12, kWhite, 9);
            img.rect(30, kBarH / 2 + 5, 10, 4, kWhite);
            img.rect(16, kBarH / 2 - 4, 13, 3, kWhite);
            if (i == 0) img.rect(21, kBarH / 2 - 9, 3, 13, kWhite);
            l.draw(img, zoom[i], 16, 44, (kBarH - l.line_height(16)) / 2, kWhite);
            add_sprite(set, 161 + i, img);
        }
        Image large(120, 80, kCallRed);
        large.frame(0, 0, 120, 80, kWhite);
        l.draw(large, "Too large", 18, 0, (80 - l.line_height(18)) / 2, kWhite, 120);
        add_sprite(set, 160, large);
        return d;
    }
    set.bkgd[page] = {set.add(plain_band(), true, "bkgd-" + num3(page) + ".png"), 0xFFFFFFFF, kScreenW, kBandH};
    Definition d{page, kPageNames[page], page, 0, {}};
    add_list_rows(d);
    d.items.push_back(tab_item(26, 6, 20, kDateTabY));
    int tab = 7;
    for (int k = page == 60 ? 0 : 2; k < 3; k++) {
        const int code = k == 0 ? 202 : k == 1 ? 201 : 200;
        d.items.push_back({tab++, code, kSetNavX[k], kSetNavY, kSetNavX[k] + kKeyW - 1, kSetNavY + kKeyH - 1, 0, 0, 0,
                           0});
    }
    return d;
}

// ---- The movement test and the aging (page 51) -----------------------------------
// No items (the test takes keys only); its three full-screen backgrounds:
// 11 the test's ground, 14 the same with the video showing at the left
// 640 x 480 (the monitor step on), 15 the aging's, also over the video. The
// page writes its labels at x 30 and its results at x 500, y 100 to 300,
// its prompts at y 60 and 340. The LCD test's full-screen sprites 154
// (colour bars) and 155 (a grey ramp under a grid) have no transparent
// pixel, so the screen shows them alone.

constexpr uint16_t kTestGround = 0x0841;

Image test_panel_background(Letterer& l, const std::string& title, bool video)
{
    Image bg(kScreenW, kVideoH, video ? kTransparent : kTestGround);
    const int panel_x = video ? kVideoW : 0;
    bg.rect(panel_x, 0, kScreenW - panel_x, kVideoH, kTestGround);
    if (video) bg.rect(kVideoW, 0, 2, kVideoH, kBandLine);
    bg.rect(video ? kVideoW : 0, kVideoH - 40, video ? kScreenW - kVideoW : kScreenW, 40, kBand);
    l.draw(bg, title, 18, video ? kVideoW + 8 : 16, kVideoH - 32, kWhite);
    return bg;
}

Definition movement_test_page(Res_Set& set, Letterer& l)
{
    const struct {
        int number;
        const char* title;
        bool video;
    } grounds[] = {{11, "51 Movement test", false}, {14, "Monitor step", true}, {15, "Aging", true}};
    for (const auto& g : grounds)
        set.bkgd[g.number] = {set.add(test_panel_background(l, g.title, g.video), true, "bkgd-" + num3(g.number) + ".png"),
                              0xFFFFFFFF, kScreenW, kVideoH};
    const uint16_t bars[8] = {0xFFFF, 0xFFE0, 0x07FF, 0x07E0, 0xF81F, 0xF800, 0x001F, kNearBlack};
    Image colour_bars(kScreenW, kVideoH, kNearBlack);
    for (int i = 0; i < 8; i++) colour_bars.rect(i * kScreenW / 8, 0, kScreenW / 8, kVideoH, bars[i]);
    add_sprite(set, 154, colour_bars);
    Image ramp(kScreenW, kVideoH, kNearBlack);
    for (int x = 0; x < kScreenW; x++) {
        const int level = x * 31 / (kScreenW - 1);
        const int grey = level << 11 | (level * 2) << 5 | level;
        ramp.rect(x, 0, 1, kVideoH, grey == 0 ? kNearBlack : grey);
    }
    for (int x = 0; x < kScreenW; x += 50) ramp.rect(x, 0, 1, kVideoH, kWhite);
    for (int y = 0; y < kVideoH; y += 48) ramp.rect(0, y, kScreenW, 1, kWhite);
    add_sprite(set, 155, ramp);
    return Definition{51, kPageNames[51], 11, 0, {}};
}

// Pages 65 (internet time, under the general tab 25) and 66 (the remote
// menu's devices, under the installer tab 26): the rows 7-11, the tab at the
// left, previous, next and back along the bottom as on page 29. Page 67 (a
// device's remote menu): a plain ground, no band, where the device's text
// cells lie (x 100 + 64 c, y 30 + 44 r, rows 0-7); its six keys 270-275 and
// back 200 along the bottom, clear of them.
constexpr int kRmKeyX = 20, kRmKeyStep = 104, kRmKeyW = 96, kRmBackX = 660;

Definition time_and_remote_menu_page(Res_Set& set, Letterer& l, int page)
{
    const int nav[3] = {202, 201, 200};
    if (page != 67) {
        Definition d = placeholder(set, l, page);
        d.items.clear();
        add_list_rows(d);
        d.items.push_back(tab_item(page == 65 ? 25 : 26, 6, 20, kDateTabY));
        for (int k = 0; k < 3; k++)
            d.items.push_back({7 + k, nav[k], kSetNavX[k], kSetNavY, kSetNavX[k] + kKeyW - 1, kSetNavY + kKeyH - 1,
                               0, 0, 0, 0});
        return d;
    }
    Definition d{67, kPageNames[67], 67, 0, {}};
    Image bg(kScreenW, 480, 0x0841);
    bg.rect(0, kSetNavY - 8, kScreenW, 1, kBandLine);
    set.bkgd[67] = {set.add(bg, true, "bkgd-067.png"), 0xFFFFFFFF, kScreenW, 480};
    for (int i = 0; i < 6; i++) {
        const int code = 270 + i, x = kRmKeyX + kRmKeyStep * i;
        if (set.icon.count(code) == 0)
            lettered_button(set, l, code, kRmKeyW, kKeyH, "Key " + std::to_string(i + 1), kKey);
        d.items.push_back({1 + i, code, x, kSetNavY, x + kRmKeyW - 1, kSetNavY + kKeyH - 1, 0, 0, 0, 0});
    }
    d.items.push_back({7, 200, kRmBackX, kSetNavY, kRmBackX + kKeyW - 1, kSetNavY + kKeyH - 1, 0, 0, 0, 0});
    return d;
}

}  // namespace

bool make_menu_resources(const std::string& art_font, const std::string& out, const std::set<int>* pack_codes,
                         const std::string& label_table)
{
    Letterer l;
    if (!l.open(art_font)) return false;
    if (mkdir((out + "/manifest").c_str(), 0755) != 0 && errno != EEXIST)
        return fail(out + "/manifest cannot be made: " + strerror(errno));
    Res_Set set;
    set.out = out;
    engine_sprites(set, l);
    item_images(set);
    home_items(set);
    home_sprites(set, l);
    shortcut_items(set);
    settings_tab_items(set);
    std::vector<Definition> defs;
    for (int page = 1; page <= 69; page++) defs.push_back(page_definition(set, l, page));
    call_pages(set, l, defs);
    monitor_pages(set, defs);
    scene_and_name_pages(set, defs);
    record_pages(set, l, defs);
    keypad_backgrounds(set);
    if (!set.ok) return false;
    if (pack_codes != nullptr)
        for (const Definition& d : defs)
            for (const Item& it : d.items)
                if (it.text_code != 0 && pack_codes->count(it.text_code) == 0)
                    return fail("page " + std::to_string(d.number) + ": item text code " + num3(it.text_code) +
                                " has no line in the language tables (ICON_TEXT_" + num3(it.text_code) + ")");

    // menu.dat: head, block 0, the definitions.
    std::string menu(128 + 512, '\0');
    const size_t block = 128;
    menu[block] = 1;
    memcpy(&menu[block + 8], "English", 7);
    for (const Definition& d : defs) {
        set32(menu, block + 32 + 4 * static_cast<size_t>(d.number), static_cast<uint32_t>(menu.size()));
        menu += definition_bytes(d);
    }
    // The label sets after the definitions, placed by the definitions' items.
    const auto item_at = [&defs](int page, int code, int& x, int& y) {
        for (const Definition& d : defs) {
            if (d.number != page) continue;
            x = y = 0;
            if (code == 0) return true;
            for (const Item& it : d.items)
                if (it.code == code) {
                    x = it.x1;
                    y = it.y1;
                    return true;
                }
        }
        return false;
    };
    std::string manifest = manifest_of(defs, set);
    if (!make_label_sets(art_font, out, item_at, menu, block, manifest, label_table)) return false;
    std::string misc;
    misc = idx_file({{0, Idx_Entry{}}});
    return write_out(out + "/res.dat", set.dat) && write_out(out + "/bkgd.idx", idx_file(set.bkgd)) &&
           write_out(out + "/icon.idx", idx_file(set.icon)) && write_out(out + "/text.idx", idx_file(set.text)) &&
           write_out(out + "/spri.idx", idx_file(set.spri)) && write_out(out + "/misc.idx", misc) &&
           write_out(out + "/menu.dat", menu) && write_out(out + "/manifest/manifest.txt", manifest);
}
