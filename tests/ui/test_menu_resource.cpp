// Menu resources on the frame-buffer stand-in: the generated set read with
// the tests' own decoder (tests/ui/menu_res_files.h) and checked against its
// manifest, and pages, items, texts, sprites, labels and caches judged on the
// picture a person would see. Small sets written here show the edge cases
// and damaged files.
#include "ui/menu_resource.h"

#include "ui/osd_label.h"
#include "ui/osd_layers.h"

#include "menu_res_files.h"
#include "stdout_capture.h"
#include "test_support.h"
#include "ui_res.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>

namespace {

using namespace menu_test;

// RGB565 values: five bits of red, six of green, five of blue. None of them is 0, the value that
// stands for transparent in images and for cleared pixels on screen.
constexpr uint16_t kRed = 0xF800, kGreen = 0x07E0, kBlue = 0x001F, kYellow = 0xFFE0, kCyan = 0x07FF,
                   kMagenta = 0xF81F, kWhite = 0xFFFF, kLeftText = 0x5ACB;

// The path as the menu code sees it; Temp_Root places it under the test's own directory.
std::string res_path(const std::string& name) { return "/mnt/nand1-2/res/" + name; }

// The shipped fonts, packs and menu set under a fresh root.
struct Menu_Root {
    // The constructor installs the shipped set, and put() then overwrites single files of it.
    // Tests do this before menu_resource_initial(), which loads the files.
    ut::Temp_Root root;
    Menu_Root() { ui_test::install_ui_res(root); }
    void put(const std::string& name, const std::string& bytes) const { root.write(res_path(name), bytes); }
    // Called again after each drawing step that is to be judged. It uses EXPECT because gtest's
    // ASSERT macros return without a value and cannot stand in a function that returns one.
    ut::Screen screen() const
    {
        ut::Screen s = ut::Screen::shared_file(root);
        EXPECT_TRUE(s.ok()) << s.error();
        return s;
    }
};

// Every pixel of the image that is not transparent (0) is on screen at (x, y).
::testing::AssertionResult shows(const ut::Screen& s, int x, int y, int w, int h, const std::vector<uint16_t>& img)
{
    // The image is stored row by row, so pixel (i, j) is at j * w + i. Transparent pixels are
    // skipped, which lets an item be checked on top of a background whose colours are not known
    // here.
    for (int j = 0; j < h; j++)
        for (int i = 0; i < w; i++) {
            const uint16_t want = img[static_cast<size_t>(j) * w + i];
            if (want != 0 && s.pixel(x + i, y + j) != want)
                return ::testing::AssertionFailure() << "(" << x + i << ", " << y + j << ") is " << s.pixel(x + i, y + j)
                                                     << ", the image has " << want;
        }
    return ::testing::AssertionSuccess();
}

// The columns of a region holding colour c.
std::vector<int> ink_columns(const ut::Screen& s, int x, int y, int w, int h, uint16_t c)
{
    // The columns come out in ascending order, so front() and back() are the left and right ends
    // of the ink. The result is empty when the colour is absent, and callers check that before
    // using them.
    std::vector<int> cols;
    for (int i = x; i < x + w; i++)
        if (s.has_ink(i, y, 1, h, c)) cols.push_back(i);
    return cols;
}

// ---- The generated set ------------------------------------------------------

struct Manifest_Item {
    // One "item" line of the manifest. A text of 0 means that the item has no text.
    int code, tab, x1, y1, x2, y2, text;
};

// Reads the manifest word by word: a "page" line sets the page to which the following "item" lines
// belong, and lines of other kinds are passed over.
std::map<int, std::vector<Manifest_Item>> manifest_pages(const std::string& text)
{
    std::map<int, std::vector<Manifest_Item>> pages;
    std::istringstream in(text);
    std::string line;
    int page = -1;
    while (std::getline(in, line)) {
        std::istringstream w(line);
        std::string kind;
        w >> kind;
        if (kind == "page") {
            w >> page;
            // The bare subscript creates the entry, so that a page without items, such as 51,
            // still counts as listed.
            pages[page];
        } else if (kind == "item") {
            Manifest_Item it{};
            std::string k;
            // k takes up the words that stand between the numbers; their spelling is not checked.
            w >> it.code >> k >> it.tab >> k >> it.x1 >> it.y1 >> it.x2 >> it.y2 >> k >> it.text;
            pages[page].push_back(it);
        }
    }
    return pages;
}

// The ICON_TEXT_ codes of a pack, decoded from its mark (UTF-16LE, UTF-16BE, UTF-8).
std::set<int> pack_item_codes(const std::string& pack)
{
    std::string ascii;
    const auto* p = reinterpret_cast<const uint8_t*>(pack.data());
    // FF or FE as the first byte means a UTF-16 mark, and FF first means low byte first. Anything
    // else is taken as UTF-8 with its three-byte mark, which is cut off below.
    if (pack.size() >= 2 && (p[0] == 0xFF || p[0] == 0xFE)) {
        const bool le = p[0] == 0xFF;
        for (size_t i = 2; i + 1 < pack.size(); i += 2) {
            const unsigned c = le ? p[i] | p[i + 1] << 8 : p[i] << 8 | p[i + 1];
            // Other characters become one '?' each, so the plain letters and digits of the codes
            // stay next to each other and can be searched for.
            ascii += c < 0x80 ? static_cast<char>(c) : '?';
        }
    } else {
        ascii = pack.substr(3);
    }
    std::set<int> codes;
    // "ICON_TEXT_" has 10 characters and is followed by three digits, so "ICON_TEXT_001" gives 1.
    // std::stoi throws if no digit follows.
    for (size_t at = 0; (at = ascii.find("ICON_TEXT_", at)) != std::string::npos; at += 10)
        codes.insert(std::stoi(ascii.substr(at + 10, 3)));
    return codes;
}

// The item codes of each page built so far.
const std::map<int, std::set<uint32_t>>& built_pages()
{
    // Compared as sets with the codes read from menu.dat, so a code placed twice on a page appears
    // once here. Page 51 is listed with an empty set: it is built and must have no items. An item
    // added to or taken off a listed page has to be changed here too.
    static const std::map<int, std::set<uint32_t>> pages = {
        {1, {1, 2, 3, 4, 5, 6, 213, 214, 215, 216, 217, 219, 220, 221, 222, 223}},
        {3, {7, 8, 9, 10, 11, 200, 204}},
        {13, {257, 258}},
        {27, {207, 208, 209, 210, 211, 212, 233}},
        {2, {7, 8, 9, 10, 11, 200, 201, 202, 203, 256}},
        {28, {207, 208, 209, 210, 211, 212, 233}},
        {31, {238, 239, 240, 241, 242, 243, 244, 245, 246, 247, 248, 249, 250, 251, 252, 253}},
        {30, {7, 8, 9, 10, 11, 200, 201, 202, 229, 230, 231, 232}},
        {32, {234, 235, 236}},
        {5, {7, 8, 9, 10, 11, 200, 205, 340}},
        {14, {7, 8, 9, 10, 11, 200, 201, 202, 206, 256}},
        {29, {7, 8, 9, 10, 11, 25, 200, 201, 202}},
        {4, {16, 17, 18, 19, 200}},
        {23, {7, 8, 9, 10, 11, 201, 202}},
        {24, {7, 8, 9, 10, 11, 201, 202}},
        {25, {7, 8, 9, 10, 11, 200}},
        {26, {225, 226, 227, 228}},
        {38, {7, 8, 9, 10, 11, 24, 25, 26, 27, 28, 200, 201, 202}},
        {50, {7, 8, 9, 10, 11, 26, 200, 201, 202}},
        {68, {7, 8, 9, 10, 11, 26, 200, 201, 202}},
        {69, {7, 8, 9, 10, 11, 28, 200, 201, 202}},
        {11, {7, 8, 9, 10, 11, 24, 25, 26, 27, 28, 200, 201, 202}},
        {15, {7, 8, 9, 10, 11, 27, 200, 201, 202}},
        {16, {7, 8, 9, 10, 27, 200}},
        {39, {224}},
        {40, {7, 8, 9, 10, 11, 25, 200, 201, 202}},
        {44, {7, 8, 9, 10, 11, 200, 201, 202}},
        {45, {7, 8, 9, 10, 11, 25, 200, 201, 202}},
        {46, {7, 8, 9, 10, 11, 25, 200, 201, 202}},
        {48, {200}},
        {33, {7, 8, 9, 10, 11, 27, 200, 201, 202}},
        {34, {9, 27, 200}},
        {35, {7, 8, 9, 10, 11, 27, 200}},
        {36, {7, 8, 9, 10, 11, 27, 200}},
        {37, {7, 8, 9, 10, 11, 27, 200}},
        {47, {7, 8, 9, 10, 11, 27, 200, 201, 202}},
        {49, {254, 255}},
        {51, {}},
        {52, {7, 8, 9, 10, 11, 26, 200, 201, 202}},
        {53, {341, 342}},
        {54, {7, 8, 9, 10, 11, 26, 200, 201, 202}},
        {57, {7, 8, 9, 10, 11, 200, 201, 202, 266, 267}},
        {59, {7, 8, 9, 10, 11, 200, 201, 202, 269}},
        {61, {7, 8, 9, 10, 11, 27, 200, 201, 202}},
        {62, {7, 8, 9, 10, 11, 27, 200, 201, 202}},
        {63, {7, 8, 9, 10, 11, 27, 200, 201, 202}},
        {64, {7, 8, 9, 10, 11, 27, 200, 201, 202}},
        {55, {7, 8, 9, 10, 11, 26, 200}},
        {56, {208, 212, 237}},
        {58, {7, 8, 9, 10, 11, 26, 200}},
        {60, {7, 8, 9, 10, 11, 26, 200, 201, 202}},
        {65, {7, 8, 9, 10, 11, 25, 200, 201, 202}},
        {66, {7, 8, 9, 10, 11, 26, 200, 201, 202}},
        {67, {200, 270, 271, 272, 273, 274, 275}},
    };
    return pages;
}

TEST(MenuFiles, TheGeneratedSetReadsAsItsTablesSayAndMatchesItsManifest)
{
    const std::string menu = ui_test::read_host_file(ui_test::res_build_path("menu.dat"));
    const std::string dat = ui_test::read_host_file(ui_test::res_build_path("res.dat"));
    // Stops the test before the reads at the head and at byte 128 when the file is too short.
    ASSERT_GT(menu.size(), 640u);
    EXPECT_EQ(menu.substr(0, 128), std::string(128, '\0')) << "a zero head";
    EXPECT_NE(menu[128], 0) << "block 0 in use";

    // The manifest is the generator's own list of what it placed. Definitions read from menu.dat
    // are compared with it item by item, in the same order.
    const auto manifest =
        manifest_pages(ui_test::read_host_file(ui_test::res_build_path("manifest/manifest.txt")));
    std::set<int> text_codes;
    // Of the pages built so far, the home page and page 4's lists have no
    // background of their own; the option picker and the keypads (their codes
    // not listed here) keep theirs.
    const std::set<int> no_bkgd = {1, 23, 24};
    // These pages have items of their own but no list in built_pages(), so they are neither held
    // to the placeholder form nor checked for their codes.
    const std::set<int> built_unlisted = {12, 17, 18, 19};
    // Backgrounds 11, 14 and 15 are page 51's full-screen ones: the bands of
    // pages 11, 14 and 15 are 111, 114 and 115.
    const std::map<int, uint32_t> other_bkgd = {{11, 111}, {14, 114}, {15, 115}, {51, 11}};
    for (int page = 1; page <= 69; page++) {
        const uint32_t at = def_offset(menu, page);
        ASSERT_NE(at, 0u) << "page " << page;
        // A definition takes 970 bytes whatever the number of its items, so this much must lie
        // inside the file before it is decoded.
        ASSERT_LE(at + 970, menu.size()) << "page " << page;
        const Def d = def_of(menu, at);
        // These are sub-layouts; as placeholders they hold no items, while a placeholder page
        // proper holds eight.
        const bool sub = (page >= 6 && page <= 10) || page == 17 || page == 18 || page == 31 || page == 32;
        // The pages built so far have their own items; the others are placeholders.
        const auto own = built_pages().find(page);
        const bool unlisted = built_unlisted.count(page) != 0;
        const bool placeholder = own == built_pages().end() && !unlisted;
        // The background has the page's own number unless listed as an exception: page 41 uses 41,
        // page 11 uses 111.
        const uint32_t own_bkgd = other_bkgd.count(page) != 0 ? other_bkgd.at(page) : static_cast<uint32_t>(page);
        // Placeholders 6 and 7 have no background. Built pages in no_bkgd and the unlisted ones
        // fall through both branches and are not checked for a number.
        if (placeholder) EXPECT_EQ(d.bkgd, page == 6 || page == 7 ? 0u : own_bkgd) << "page " << page;
        else if (no_bkgd.count(page) == 0 && !unlisted) EXPECT_EQ(d.bkgd, own_bkgd) << "page " << page;
        if (placeholder) EXPECT_EQ(d.items.size(), sub ? 0u : 8u) << "page " << page;
        ASSERT_EQ(manifest.count(page), 1u) << "page " << page;
        const auto& listed = manifest.at(page);
        ASSERT_EQ(listed.size(), d.items.size());
        std::set<uint32_t> codes;
        for (size_t i = 0; i < d.items.size(); i++) {
            const Item& it = d.items[i];
            const Manifest_Item& m = listed[i];
            // The item's text is a parallel entry: texts[i] belongs to items[i].
            EXPECT_EQ(std::vector<uint32_t>({it.code, it.tab, it.x1, it.y1, it.x2, it.y2, d.texts[i].code}),
                      std::vector<uint32_t>({uint32_t(m.code), uint32_t(m.tab), uint32_t(m.x1), uint32_t(m.y1),
                                             uint32_t(m.x2), uint32_t(m.y2), uint32_t(m.text)}))
                << "page " << page << " item " << i;
            codes.insert(it.code);
            // Gathered over all pages for the two checks at the end: room in text.idx, and a line
            // in every language pack.
            if (d.texts[i].code != 0) text_codes.insert(d.texts[i].code);
            // Clear of the title (273, 20, 300 x 40) and of the scroll bar at x 770.
            EXPECT_LT(it.x2, placeholder ? 770u : 800u);
            EXPECT_TRUE(!placeholder || it.y1 >= 60 || it.x2 < 273) << "page " << page << " item " << it.code;
        }
        // Tab orders 1 up without a gap: a touch is matched over as many tabs
        // as there are keyed items, and an item past a gap is never reached.
        std::set<uint32_t> tabs;
        // Tab order 0 marks an item outside the key order. In a set without gaps the highest
        // number equals the size; with 1, 2 and 4 the highest would be 4 and the size 3.
        for (const Item& it : d.items)
            if (it.tab > 0) tabs.insert(it.tab);
        if (!tabs.empty()) EXPECT_EQ(*tabs.rbegin(), tabs.size()) << "page " << page << ": a gap in its tab orders";
        if (own != built_pages().end()) EXPECT_EQ(codes, own->second) << "page " << page;
        else if (placeholder && !sub) EXPECT_EQ(codes, (std::set<uint32_t>{7, 8, 9, 10, 11, 200, 201, 202})) << "page " << page;
    }

    // Index files: whole records; unused ones in their form; images inside res.dat.
    for (const char* name : {"bkgd.idx", "icon.idx", "text.idx", "spri.idx", "misc.idx"}) {
        const std::string f = ui_test::read_host_file(ui_test::res_build_path(name));
        ASSERT_EQ(f.size() % 16, 0u) << name;
        ASSERT_GE(f.size(), 16u) << name;
        for (const Idx& r : idx_records(f)) {
            // 0xFFFFFFFF stands for no image. A pixel takes two bytes, so a 30 x 20 image needs
            // 1200 behind its offset. The 2ull makes the sum 64 bits wide, so a very large offset
            // cannot wrap round and pass.
            if (r.offset != 0xFFFFFFFF) EXPECT_LE(r.offset + 2ull * r.w * r.h, dat.size()) << name;
            if (r.select != 0xFFFFFFFF) EXPECT_LE(r.select + 2ull * r.w * r.h, dat.size()) << name;
            if (r.offset == 0xFFFFFFFF && r.w == 0) EXPECT_TRUE(r.unused()) << name;
        }
    }
    const auto sprites = idx_records(ui_test::read_host_file(ui_test::res_build_path("spri.idx")));
    for (int n : {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 65, 66, 67, 68, 80, 81, 82, 83, 84, 88, 89, 100, 101,
                  106, 107, 108, 109, 110, 126, 127, 128, 129, 130}) {
        ASSERT_LT(static_cast<size_t>(n), sprites.size());
        EXPECT_NE(sprites[n].offset, 0xFFFFFFFF) << "sprite " << n;
        EXPECT_GT(sprites[n].w * sprites[n].h, 0u) << "sprite " << n;
    }
    // The record right behind the run 0 to 13 is a gap in the numbering and must have the unused
    // form.
    EXPECT_TRUE(sprites[14].unused());
    // Page 51's LCD test patterns cover the screen with no transparent pixel,
    // its backgrounds the whole screen.
    for (int n : {154, 155}) {
        ASSERT_LT(static_cast<size_t>(n), sprites.size());
        // Width and height are put into one number, 8000480 for 800 x 480, so one comparison
        // covers both.
        EXPECT_EQ(sprites[n].w * 10000 + sprites[n].h, 800u * 10000 + 480u) << "sprite " << n;
        const std::vector<uint16_t> px = Res_Dat{dat}.image(sprites[n].offset, sprites[n].w, sprites[n].h);
        EXPECT_EQ(std::count(px.begin(), px.end(), 0), 0) << "sprite " << n;
    }
    const auto backgrounds = idx_records(ui_test::read_host_file(ui_test::res_build_path("bkgd.idx")));
    for (int n : {11, 14, 15}) {
        ASSERT_LT(static_cast<size_t>(n), backgrounds.size());
        EXPECT_EQ(backgrounds[n].w * 10000 + backgrounds[n].h, 800u * 10000 + 480u) << "background " << n;
    }
    // Item, text and sprite images keep 0 for transparency only: the clock
    // digits are lettered on a transparent ground.
    const Idx& digit = sprites[8];
    bool transparent = false, ink = false;
    // The conditional picks which of the two flags is set, so after the loop each tells whether
    // such a pixel was met.
    for (uint16_t px : Res_Dat{dat}.image(digit.offset, digit.w, digit.h)) (px == 0 ? transparent : ink) = true;
    EXPECT_TRUE(transparent && ink);
    const auto texts = idx_records(ui_test::read_host_file(ui_test::res_build_path("text.idx")));
    for (int code : text_codes) {
        ASSERT_LT(static_cast<size_t>(code), texts.size());
        // The record gives the size in which a text is laid out, so a code used on a page needs a
        // width even where the record has no image.
        EXPECT_GT(texts[code].w, 0u) << "text " << code << " has the room of its text";
    }

    // Every text code of the definitions has its line in every pack.
    for (const std::string& pack : ui_test::shipped_packs()) {
        const std::set<int> in_pack = pack_item_codes(ui_test::read_host_file(ui_test::res_build_path(pack)));
        for (int code : text_codes) EXPECT_EQ(in_pack.count(code), 1u) << pack << " lacks ICON_TEXT_" << code;
    }
}

// The label sets follow the definitions: each as the manifest lists it, each
// label's bits its PNG (1 where it is inked, the rows' padding 0), nothing
// else behind them; and the unit's rows place exactly the manifest's labels.
TEST(MenuFiles, TheLabelSetsHoldTheLabelsTheUnitsRowsPlace)
{
    const std::string menu = ui_test::read_host_file(ui_test::res_build_path("menu.dat"));
    std::istringstream in(ui_test::read_host_file(ui_test::res_build_path("manifest/manifest.txt")));
    struct Listed {
        // units is the width in units of 12 pixels, not in pixels.
        int id, count, units;
    };
    std::map<int, Listed> listed;
    std::string line;
    while (std::getline(in, line)) {
        int n = 0;
        Listed l{};
        // sscanf returns 4 only for a line that matches the whole pattern, which leaves out the
        // manifest's other lines.
        if (sscanf(line.c_str(), "label-set %d id %d count %d width %d", &n, &l.id, &l.count, &l.units) == 4)
            listed[n] = l;
    }
    ASSERT_FALSE(listed.empty());
    uint32_t end = 0;
    // The label sets are expected right behind the definition that ends last, so the furthest end
    // is looked for rather than that of page 69.
    for (int page = 1; page <= 69; page++) end = std::max(end, def_offset(menu, page) + 970);
    for (int n = 0; n < 20; n++) {
        SCOPED_TRACE("label set " + std::to_string(n));
        // The offsets of the 20 label sets are 4 bytes each from 128 + 432 on, so set 3 has its
        // offset at byte 572. A 0 there means that the set does not exist.
        const uint32_t at = get32(menu, 128 + 432 + 4 * static_cast<size_t>(n));
        if (listed.count(n) == 0) {
            EXPECT_EQ(at, 0u);
            continue;
        }
        const Listed& l = listed.at(n);
        // Taking the sets in number order, each must start where the one before it ended; end is
        // moved on below for the next set.
        ASSERT_EQ(at, end) << "right after the definitions and the set before it";
        ASSERT_LE(at + 8u, menu.size());
        // The 8-byte head holds the id, a 0, the number of labels, the width in units and four
        // more zeros.
        EXPECT_EQ(std::vector<int>({uint8_t(menu[at]), uint8_t(menu[at + 1]), uint8_t(menu[at + 2]),
                                    uint8_t(menu[at + 3]), uint8_t(menu[at + 4]), uint8_t(menu[at + 5]),
                                    uint8_t(menu[at + 6]), uint8_t(menu[at + 7])}),
                  std::vector<int>({l.id, 0, l.count, l.units, 0, 0, 0, 0}));
        // Rows are padded to whole 4-byte words: 2 units are 24 pixels and (24 + 31) / 32 * 4 = 4
        // bytes, while 3 units are 36 pixels and take 8.
        const int w = l.units * 12, pitch = (w + 31) / 32 * 4;
        // A label has 16 rows, so two labels with a pitch of 4 take 8 + 2 * 16 * 4 = 136 bytes
        // with the head.
        end = at + 8 + static_cast<uint32_t>(l.count * 16 * pitch);
        ASSERT_LE(end, menu.size());
        for (int i = 0; i < l.count; i++) {
            char png[40];
            snprintf(png, sizeof png, "manifest/label-%02d-%02d.png", n, i);
            const ut::Screen img = ut::Screen::png(ui_test::res_build_path(png));
            ASSERT_TRUE(img.ok()) << png << ": " << img.error();
            ASSERT_EQ(img.width(), w);
            ASSERT_EQ(img.height(), 16);
            int ink = 0;
            for (int y = 0; y < 16; y++)
                for (int x = 0; x < pitch * 8; x++) {
                    const uint8_t byte = static_cast<uint8_t>(menu[at + 8 + static_cast<size_t>((i * 16 + y) * pitch + x / 8)]);
                    // The highest bit of a byte is its leftmost pixel: x = 0 is bit 7 and x = 8 is
                    // bit 7 of the next byte.
                    const bool bit = (byte >> (7 - x % 8)) & 1;
                    ink += bit;
                    // The loop runs to the end of the padded row. Past the width the x < w test
                    // makes the expected bit 0 and keeps pixel() inside the picture.
                    ASSERT_EQ(bit, x < w && img.pixel(x, y) != 0) << png << " at " << x << ", " << y;
                }
            // Without this a label left blank in both the file and its PNG would pass.
            EXPECT_GT(ink, 30) << png << " is lettered";
        }
    }
    EXPECT_EQ(end, menu.size()) << "nothing behind the sets";

    const std::vector<ui_test::Manifest_Label> labels = ui_test::manifest_labels();
    ASSERT_GE(labels.size(), static_cast<size_t>(INT_LABEL_COUNT));
    for (int r = 0; r < LABEL_COUNT; r++) {
        SCOPED_TRACE("row " + std::to_string(r));
        const Label_Attr& a = LabelAttrTab[static_cast<size_t>(r)];
        // Rows beyond the manifest's labels must be empty in both tables, LabelAttrTab and
        // LabelPageTab, which share the row number.
        if (static_cast<size_t>(r) >= labels.size()) {
            EXPECT_EQ(std::vector<int>({a.kind, a.reference, LabelPageTab[static_cast<size_t>(r)]}),
                      std::vector<int>({0, LABEL_NO_REFERENCE, 0}))
                << "unused";
            continue;
        }
        const ui_test::Manifest_Label& l = labels[static_cast<size_t>(r)];
        ASSERT_EQ(l.row, r);
        EXPECT_EQ(std::vector<int>({a.kind, a.x, a.y, a.colour, LabelPageTab[static_cast<size_t>(r)]}),
                  std::vector<int>({l.kind, l.x, l.y, static_cast<int>(l.colour), l.page}));
        // The kind decides what the reference means. For kind 1 it is the number of a built-in
        // text; otherwise it is an index into EXT_LABEL_INDEX_TAB, whose entry names the label set
        // and the label in it.
        if (l.kind == 1) {
            EXPECT_EQ(a.reference, l.set) << "its built-in text";
            EXPECT_LT(a.reference, INT_LABEL_COUNT);
            continue;
        }
        ASSERT_LT(a.reference, LABEL_COUNT);
        const Ext_Label_Index& e = EXT_LABEL_INDEX_TAB[a.reference];
        EXPECT_EQ(std::vector<int>({e.set, e.number}), std::vector<int>({l.set, l.number}));
        ASSERT_EQ(listed.count(l.set), 1u);
        // Label numbers start at 0, so a number equal to the count is already outside the set.
        EXPECT_LT(l.number, listed.at(l.set).count);
    }
}

TEST(MenuDraw, APlaceholderPageShowsTheImagesAndTextsOfItsDefinition)
{
    Menu_Root r;
    ASSERT_EQ(menu_resource_initial(), 0);
    // Page 41 is still a placeholder; once it gets items of its own, this test needs another page.
    ASSERT_EQ(DisplayOneMenu(41, 0), 1);
    const ut::Screen s = r.screen();
    const Res_Dat dat{ui_test::read_host_file(ui_test::res_build_path("res.dat"))};
    const auto bkgd = idx_records(ui_test::read_host_file(ui_test::res_build_path("bkgd.idx")));
    const auto icons = idx_records(ui_test::read_host_file(ui_test::res_build_path("icon.idx")));
    const auto texts = idx_records(ui_test::read_host_file(ui_test::res_build_path("text.idx")));
    std::string why;
    // The band is compared pixel for pixel, zeros included, while the items below are checked only
    // where their images are not transparent.
    EXPECT_TRUE(s.equals(0, 0, bkgd[41].w, bkgd[41].h, dat.image(bkgd[41].offset, bkgd[41].w, bkgd[41].h), &why))
        << "the band bearing the page's name: " << why;
    const std::string menu = ui_test::read_host_file(ui_test::res_build_path("menu.dat"));
    const Def d = def_of(menu, def_offset(menu, 41));
    for (size_t i = 0; i < d.items.size(); i++) {
        const Item& it = d.items[i];
        const Idx& ic = icons[it.code];
        EXPECT_TRUE(shows(s, it.x1, it.y1, ic.w, ic.h, dat.image(ic.offset, ic.w, ic.h))) << "item " << it.code;
        // The position comes back in one value with y in the upper 16 bits and x in the lower:
        // (40, 300) is 300 << 16 | 40.
        EXPECT_EQ(OSD_GetIconXY(static_cast<Icon_Code>(it.code)), it.y1 << 16 | it.x1);
        const Text& t = d.texts[i];
        if (t.code != 0) {
            EXPECT_TRUE(s.has_ink(t.x, t.y, texts[t.code].w, texts[t.code].h, kWhite))
                << "the centred text of " << t.code;
        }
    }
    // The touched code after a draw is tab order 1's: its selected look.
    ASSERT_EQ(SelectCurIcon(), -1) << "the row has no text record";
    // The result is used without a test for end(), which relies on the page having an item of tab
    // order 1.
    const Item& first = *std::find_if(d.items.begin(), d.items.end(), [](const Item& it) { return it.tab == 1; });
    const Idx& ic = icons[first.code];
    EXPECT_TRUE(shows(r.screen(), first.x1, first.y1, ic.w, ic.h, dat.image(ic.select, ic.w, ic.h)));
    // A code that is not on the page gives 0, which is also what an item at (0, 0) would give.
    EXPECT_EQ(OSD_GetIconXY(999), 0u);
}

// ---- Small sets -------------------------------------------------------------

// res.dat with solid images, and the index files for them.
struct Small_Set {
    // Collects images in dat and the records that point to them, then writes the whole set over
    // the shipped one. The fonts and language packs of Menu_Root stay in place, so texts are still
    // drawn from the shipped files.
    Res_Dat dat;
    std::vector<Idx> bkgd, icon, text, spri, misc;
    Menu_File menu;
    // A record's place in the file is its number, so the vector is grown to n with default records
    // in between.
    static void at(std::vector<Idx>& v, size_t n, const Idx& r)
    {
        if (v.size() <= n) v.resize(n + 1);
        v[n] = r;
    }
    void install(const Menu_Root& r) const
    {
        r.put("res.dat", dat.bytes);
        r.put("bkgd.idx", idx_bytes(bkgd));
        r.put("icon.idx", idx_bytes(icon));
        r.put("text.idx", idx_bytes(text));
        r.put("spri.idx", idx_bytes(spri));
        // A set without variants still gets one default record, so that misc.idx is not an empty
        // file.
        r.put("misc.idx", idx_bytes(misc.empty() ? std::vector<Idx>{Idx{}} : misc));
        r.put("menu.dat", menu.bytes);
    }
};

TEST(MenuDraw, BackgroundZeroClearsLayerZeroAndAnItemWithoutImageKeepsTextAndPlace)
{
    Menu_Root r;
    Small_Set set;
    Small_Set::at(set.bkgd, 1, {set.dat.solid(800, 480, kRed), 0xFFFFFFFF, 800, 480});
    // The record has a size but no image in either look, and the text record below is the same:
    // the size alone must be enough to place them.
    Small_Set::at(set.icon, 200, {0xFFFFFFFF, 0xFFFFFFFF, 100, 50});
    Small_Set::at(set.text, 200, {0xFFFFFFFF, 0xFFFFFFFF, 100, 30});
    set.menu.add_def(1, {1, 0, {}, {}});
    // Background 0 means none. The item's corners include their last pixel: 40 to 139 is 100 wide
    // and 300 to 349 is 50 high, as in its icon record.
    set.menu.add_def(2, {0, 0, {{1, 200, 40, 300, 139, 349}}, {{0, 200, 40, 360}}});
    set.install(r);
    ASSERT_EQ(menu_resource_initial(), 0);
    ASSERT_EQ(DisplayOneMenu(1, 0), 1);
    // The screen is filled with red first, so that the clearing done by page 2 can be seen.
    EXPECT_TRUE(r.screen().all(0, 0, 800, 480, kRed));
    ASSERT_EQ(DisplayOneMenu(2, 0), 1);
    const ut::Screen s = r.screen();
    std::string why;
    EXPECT_TRUE(s.all(0, 0, 800, 290, 0, &why)) << "layer 0 cleared: " << why;
    EXPECT_TRUE(s.all(40, 300, 100, 50, 0, &why)) << "no image at the item: " << why;
    EXPECT_TRUE(s.has_ink(40, 360, 100, 30, kWhite)) << "the item's text (Back) is there";
    EXPECT_EQ(OSD_GetIconXY(200), 300u << 16 | 40u);
    EXPECT_EQ(LookForIconCodeThroughTab(1), 200);
}

TEST(MenuDraw, TouchesAndTheCursorTakeTheKeyOrderBeforeTheFreeItems)
{
    Menu_Root r;
    Small_Set set;
    // Codes 50..53, each with a normal (blue) and a selected (code's colour) look.
    const std::map<int, uint16_t> sel = {{50, kGreen}, {51, kYellow}, {52, kCyan}, {53, kMagenta}};
    // Both looks are solid, so one colour check tells which item is selected. The normal look is
    // the same blue for each code.
    for (const auto& [code, colour] : sel)
        Small_Set::at(set.icon, code, {set.dat.solid(40, 40, kBlue), set.dat.solid(40, 40, colour), 40, 40});
    // Definition order: free 50, tab 3 (52), free 53, tab 1 (51), tab 2 (50 again).
    set.menu.add_def(3, {0, 0,
                         {{0, 50, 0, 100, 39, 139},
                          {3, 52, 100, 100, 139, 139},
                          {0, 53, 200, 100, 239, 139},
                          {1, 51, 300, 100, 339, 139},
                          {2, 50, 400, 100, 439, 139}},
                         {}});
    set.install(r);
    ASSERT_EQ(menu_resource_initial(), 0);
    ASSERT_EQ(DisplayOneMenu(3, 0), 1);
    // After a page is drawn, the current item is the one with tab order 1, although it comes
    // fourth in the definition.
    SelectCurIcon();
    EXPECT_TRUE(r.screen().all(300, 100, 40, 40, kYellow)) << "tab order 1 is the touched item";
    // Code 50 is on the page twice, at x 0 outside the key order and at x 400 as tab order 2. The
    // search has to give the second, though the first comes earlier in the definition.
    EXPECT_EQ(OSD_GetIconXY(50), 100u << 16 | 400u) << "tab order 2 before the free item with that code";
    EXPECT_EQ(GetIconXYByTableNum(3), 100u << 16 | 100u);
    // The cursor counts from 0 while tab orders count from 1, so 2 is tab order 3, the item with
    // code 52.
    FixedCurIconCursor(2);
    const ut::Screen s = r.screen();
    EXPECT_TRUE(s.all(100, 100, 40, 40, kCyan)) << "the cursor on tab order 3";
    EXPECT_TRUE(s.all(300, 100, 40, 40, kBlue)) << "tab order 1 back to normal";
    // The page has three keyed items, cursors 0 to 2, so 3 is one too far and must leave both
    // picture and cursor alone.
    FixedCurIconCursor(3);  // past the key order: ignored
    EXPECT_TRUE(r.screen().all(100, 100, 40, 40, kCyan));
    EXPECT_EQ(GetCurrentIcon(), 2);
}

TEST(MenuDraw, SpritesFollowTheirVariantsOnlyWhileTheLanguageDiffers)
{
    Menu_Root r;
    Small_Set set;
    const uint32_t red = set.dat.solid(30, 20, kRed), green = set.dat.solid(30, 20, kGreen);
    // The last two fields of a record are its language and the number of the variant to try next;
    // 0xFFFF ends the chain. Sprite 6 is of language 3 and leads to record 1, of language 0, whose
    // green image is drawn. Sprite 5 is of language 0 already, so its green variant is left alone.
    set.misc = {{green, 0xFFFFFFFF, 30, 20, 1, 0xFFFF}, {green, 0xFFFFFFFF, 30, 20, 0, 0xFFFF}};
    Small_Set::at(set.spri, 5, {red, 0xFFFFFFFF, 30, 20, 0, 0});   // language 0, a variant behind it
    Small_Set::at(set.spri, 6, {red, 0xFFFFFFFF, 30, 20, 3, 1});   // language 3: variant 1 (language 0)
    // The two records of misc.idx are 0 and 1, so variant 9 cannot be read and the sprite's own
    // red image has to be drawn.
    Small_Set::at(set.spri, 7, {red, 0xFFFFFFFF, 30, 20, 3, 9});   // its variant is past misc.idx
    set.menu.add_def(1, {});
    set.install(r);
    ASSERT_EQ(menu_resource_initial(), 0);
    struct Case {
        int sprite;
        uint16_t colour;
    } cases[] = {{5, kRed}, {6, kGreen}, {7, kRed}};
    // The sprites are drawn over each other at one place. Their colours alternate, so a call that
    // draws nothing leaves the colour of the case before and fails.
    for (const Case& c : cases) {
        ASSERT_EQ(DisplayOneSprite(c.sprite, 100, 100), 0);
        EXPECT_TRUE(r.screen().all(100, 100, 30, 20, c.colour)) << "sprite " << c.sprite;
    }
    ASSERT_EQ(ClearOneSprite(5, 100, 100), 0);
    EXPECT_TRUE(r.screen().all(100, 100, 30, 20, 0));
    EXPECT_EQ(DisplayOneSprite(8, 100, 100), -1) << "past spri.idx";
}

TEST(MenuDraw, ALabelNumberEqualToTheCountDrawsNothing)
{
    Menu_Root r;
    Small_Set set;
    // Set 0: id 1, 2 labels 24 px wide (2 units of 12); rows of 4 bytes.
    std::string labels = {1, 0, 2, 2, 0, 0, 0, 0};
    // The length is given because the bytes hold a zero, at which a plain C string would end.
    // Label 0 has all of its 24 pixels set; label 1 below, FF F0, has the first 12.
    for (int row = 0; row < 16; row++) labels += std::string("\xFF\xFF\xFF\x00", 4);
    for (int row = 0; row < 16; row++) labels += std::string("\xFF\xF0\x00\x00", 4);
    set.menu.add_labels(0, labels);
    set.install(r);
    ASSERT_EQ(menu_resource_initial(), 0);
    ut::Stdout_Capture out;
    // Two labels are numbered 0 and 1, so 2 is the first number outside. The area checked is wider
    // than the label on every side.
    EXPECT_EQ(LoadCurLanguageLabel(0, 2, 100, 100, kRed), -1);
    EXPECT_TRUE(r.screen().all(90, 90, 60, 40, 0));
    // The text is matched as the code prints it, "widt" included.
    EXPECT_NE(out.text().find("label_sn=2,label_id=1,label_cnt=2,label_widt=2"), std::string::npos) << out.text();
    // The last valid number still draws, and the blank right half shows that label 1 was taken and
    // not label 0.
    ASSERT_EQ(LoadCurLanguageLabel(0, 1, 100, 100, kRed), 0);
    const ut::Screen s = r.screen();
    EXPECT_TRUE(s.all(100, 100, 12, 16, kRed));
    EXPECT_TRUE(s.all(112, 100, 12, 16, 0));
}

// The shipped rows on the shipped menu file: a menu-file label in its colour
// at its place or at another, hidden again; a built-in text in the bitmap
// font, hidden whole; rows out of range or unused draw nothing; a page
// shows the rows it names.
TEST(MenuLabels, TheRowsShowAndHideTheirLabelsAndAPageShowsThoseItNames)
{
    Menu_Root r;
    ASSERT_EQ(menu_resource_initial(), 0);
    // The label's PNG: its ink in the colour at (x, y), the rest of its rectangle transparent.
    auto shown = [&](const ui_test::Manifest_Label& l, int x, int y, uint16_t colour) {
        const ut::Screen img = ut::Screen::png(ui_test::res_build_path("manifest/" + l.png));
        std::vector<uint16_t> want;
        for (int j = 0; j < img.height(); j++)
            for (int i = 0; i < img.width(); i++) want.push_back(img.pixel(i, j) != 0 ? colour : 0);
        std::string why;
        const bool same = img.ok() && r.screen().equals(x, y, img.width(), img.height(), want, &why);
        return same ? ::testing::AssertionSuccess() : ::testing::AssertionFailure() << l.png << ": " << why;
    };
    auto blank = [&] { return r.screen().all(0, 0, 800, 480, 0); };
    const std::vector<ui_test::Manifest_Label> labels = ui_test::manifest_labels();
    // The page's rows are taken from the manifest, so labels added to page 39 are covered without
    // a change here.
    std::vector<ui_test::Manifest_Label> page39;
    for (const auto& l : labels)
        if (l.page == 39) page39.push_back(l);
    ASSERT_FALSE(page39.empty());
    for (const auto& l : page39) {
        ut::Stdout_Capture out;
        ASSERT_EQ(Lable_Show(l.row), 0);
        EXPECT_TRUE(shown(l, l.x, l.y, static_cast<uint16_t>(l.colour)));
        EXPECT_NE(out.text().find("label_sn=" + std::to_string(l.number) + ",label_id=39,"), std::string::npos)
            << out.text();
        // Each row is hidden again before the next is shown, so the blank screen proves that
        // hiding takes away all that showing drew.
        ASSERT_EQ(Lable_Hide(l.row), 0);
        EXPECT_TRUE(blank()) << "row " << l.row << " hidden";
    }
    // The place and colour given here override those of the row. Hiding has to be given the same
    // place, since the row still holds its own.
    ASSERT_EQ(Lable_Show_XY(300, 300, kRed, page39[0].row), 0);
    EXPECT_TRUE(shown(page39[0], 300, 300, kRed));
    ASSERT_EQ(Lable_Hide_XY(300, 300, page39[0].row), 0);
    EXPECT_TRUE(blank());

    // "DS-1" and "DS-2" in four cells of 16 x 24, hidden whole.
    for (int row : {0, 1}) {
        ASSERT_EQ(Lable_Show_XY(100, 50, kRed, row), 0);
        const ut::Screen s = r.screen();
        for (int cell = 0; cell < 4; cell++) EXPECT_TRUE(s.has_ink(100 + 16 * cell, 50, 16, 24, kRed)) << "cell " << cell;
        EXPECT_TRUE(s.all(164, 50, 40, 24, 0));
        ASSERT_EQ(Lable_Hide_XY(100, 50, row), 0);
        EXPECT_TRUE(blank()) << "row " << row << " hidden";
    }
    // Below the first row, one past the last, and the first row behind the manifest's labels.
    for (int row : {-1, LABEL_COUNT, static_cast<int>(labels.size())}) {
        EXPECT_EQ(Lable_Show(row), -1) << "row " << row;
        EXPECT_EQ(Lable_Show_XY(10, 10, kRed, row), -1) << "row " << row;
    }
    EXPECT_TRUE(blank());

    EXPECT_EQ(DisplayMenuLabels(1), 0) << "the home page names none";
    // The return is the number of labels shown.
    EXPECT_EQ(DisplayMenuLabels(39), static_cast<int>(page39.size()));
    for (const auto& l : page39) EXPECT_TRUE(shown(l, l.x, l.y, static_cast<uint16_t>(l.colour)));
}

TEST(MenuText, ALeftTextEndsInDotsAndACentredOneBreaksAtItsFirstBlank)
{
    Menu_Root r;
    Small_Set set;
    // The record only gives the room, 80 x 40, and no image, so the text is taken from the
    // language pack and drawn with the fonts.
    Small_Set::at(set.text, 202, {0xFFFFFFFF, 0xFFFFFFFF, 80, 40});
    // The English pack: 202 "Previous page".
    set.menu.add_def(4, {0, 0, {{0, 1, 0, 0, 1, 1}, {0, 2, 0, 0, 1, 1}}, {{1, 202, 300, 100}, {0, 202, 300, 200}}});
    set.install(r);
    ASSERT_EQ(menu_resource_initial(), 0);
    ASSERT_EQ(DisplayOneMenu(4, 0), 1);
    const ut::Screen s = r.screen();
    // The tests' own faces measure the text, so the expected positions do not come from the code
    // under test.
    ui_test::Ref_Face font1(22, 24), font0(16, 16);
    ASSERT_TRUE(font1.ok() && font0.ok());

    // Left: cut before its end, three dots last (three small blobs at the baseline).
    const std::vector<int> cols = ink_columns(s, 280, 100, 300, 24, kLeftText);
    ASSERT_FALSE(cols.empty());
    EXPECT_LT(cols.back(), 300 + font1.width(u"Previous page") - 5) << "cut";
    // Joins neighbouring columns into runs of first and last column: ink at 3, 4, 5, 9, 10 gives
    // (3, 5) and (9, 10). At least four are needed, a piece of text and the three dots.
    std::vector<std::pair<int, int>> runs;
    for (int c : cols)
        if (!runs.empty() && c == runs.back().second + 1) runs.back().second = c;
        else runs.push_back({c, c});
    ASSERT_GE(runs.size(), 4u);
    for (size_t k = runs.size() - 3; k < runs.size(); k++)
        EXPECT_LE(runs[k].second - runs[k].first, 4) << "a dot, not a letter";

    // Centred: "Previous" on the first line, "page" below, each centred in 80.
    const int lh = font0.line_height();
    // One line height is searched at a time, so ink found in the second strip shows that the text
    // was broken at the blank.
    const std::vector<int> line1 = ink_columns(s, 250, 200, 150, lh, kWhite);
    const std::vector<int> line2 = ink_columns(s, 250, 200 + lh, 150, lh, kWhite);
    ASSERT_FALSE(line1.empty());
    ASSERT_FALSE(line2.empty());
    const int w1 = font0.width(u"Previous"), w2 = font0.width(u"page");
    // A word 60 wide would start at 300 + (80 - 60) / 2 = 310. The tolerance allows for the empty
    // columns beside the first letter.
    EXPECT_NEAR(line1.front(), 300 + (80 - w1) / 2, 3);
    EXPECT_NEAR(line2.front(), 300 + (80 - w2) / 2, 3);
    EXPECT_LE(line2.back(), 300 + (80 + w2) / 2 + 1);
}

TEST(MenuCache, ARectangleAcrossTheRightEdgePopsBackInPlace)
{
    Menu_Root r;
    Small_Set set;
    // The set has no pages: the test writes to the layer directly and needs the menu code only to
    // be started.
    set.install(r);
    ASSERT_EQ(menu_resource_initial(), 0);
    // Layer 2 at (780, 100), 40 x 10: 20 columns on screen, each pixel its place.
    std::vector<uint8_t> pattern;
    for (int j = 0; j < 10; j++)
        for (int i = 0; i < 40; i++) {
            // Each pixel gets a value of its own that is not 0: row 1, column 0 is 0x1001. A row
            // shifted or cut at the wrong width therefore shows at once.
            const uint16_t v = static_cast<uint16_t>(0x0800 * (j + 1) + i + 1);
            // Pixels are handed over low byte first.
            pattern.push_back(static_cast<uint8_t>(v));
            pattern.push_back(static_cast<uint8_t>(v >> 8));
        }
    WriteOneOsdLayer(2, 780, 100, 40, 10, pattern.data());
    ASSERT_EQ(menu_display_cache_push(5, 2, 3, 780, 100, 40, 10), 0);
    const std::string file = r.root.read("/mnt/nand1-2/share/menu005_layer2_cache03");
    // Of the 40 columns from x 780 only 20 are on the 800-pixel screen, so the file holds 16 + 10
    // * 20 * 2 = 416 bytes.
    ASSERT_EQ(file.size(), 16u + 10 * 20 * 2) << "the head and rows cut at the right edge";
    // The head keeps the width that was asked for, 40, while the rows hold 20 pixels; reading the
    // cache back has to make the same cut at the screen edge.
    EXPECT_EQ(std::vector<uint32_t>({get32(file, 0), get32(file, 4), get32(file, 8), get32(file, 12)}),
              std::vector<uint32_t>({780, 100, 40, 10}));
    EXPECT_EQ(get16(file, 16 + 2 * 20), static_cast<uint32_t>(0x1000 + 1)) << "row 1 starts at column 0";

    // The layer is emptied and the screen brought up to date first, so the pixels found after the
    // pop can only come from the cache file.
    ClearOneOsdLayer(2);
    UpdateOsdLayerBuf();
    ASSERT_TRUE(r.screen().all(780, 100, 20, 10, 0));
    ASSERT_EQ(menu_display_cache_pop(5, 2, 3), 0);
    const ut::Screen s = r.screen();
    for (int j = 0; j < 10; j++)
        for (int i = 0; i < 20; i++)
            ASSERT_EQ(s.pixel(780 + i, 100 + j), 0x0800 * (j + 1) + i + 1) << i << "," << j;
    // Cache 4 was not pushed, so there is nothing to read and the call fails.
    EXPECT_EQ(menu_display_cache_pop(5, 2, 4), -1) << "no such cache";
}

TEST(MenuDamaged, ASetWithCutFilesAndOffsetsPastTheirEndsDrawsWhatIsSound)
{
    Menu_Root r;
    Small_Set set;
    // Items 1..45 of page 1, 16 x 16 each in a row, their codes their
    // numbers but item 40's, 60, past icon.idx; item images green, but 2's
    // runs past res.dat; icon.idx ends in the middle of code 45's record.
    for (int code = 1; code <= 45; code++)
        Small_Set::at(set.icon, static_cast<size_t>(code), {set.dat.solid(16, 16, kGreen), 0xFFFFFFFF, 16, 16});
    // The offset itself is inside res.dat, but 100 bytes before its end, and a 16 x 16 image needs
    // 512.
    set.icon[2].offset = static_cast<uint32_t>(set.dat.bytes.size()) - 100;
    Def page1;
    for (uint32_t n = 1; n <= 45; n++) {
        // Items stand 17 pixels apart, so a blank column parts them and each can be checked alone:
        // item 39 is at 17 * 38.
        const uint32_t x = 17 * (n - 1);
        page1.items.push_back({n == 4 ? 41u : 0u, n == 40 ? 60u : n, x, 10, x + 15, 25});
    }
    set.menu.add_def(1, page1, 45);
    // Page 5 holds 38 items, sub-layout 6 five more: 40 kept.
    Def page5, sub6;
    // 38 items and the sub-layout's 5 make 43. With room for 40, the first two of the sub-layout
    // stay and the third, at x 34, is the first dropped.
    for (uint32_t i = 0; i < 38; i++) page5.items.push_back({0, 1, 17 * i, 100, 17 * i + 15, 115});
    for (uint32_t i = 0; i < 5; i++) sub6.items.push_back({0, 1, 17 * i, 200, 17 * i + 15, 215});
    set.menu.add_def(5, page5);
    set.menu.add_def(6, sub6);
    set.menu.add_def(3, {});
    // The definitions' offsets start at 128 + 32, 4 bytes a page. They are changed after the last
    // add_def because both values are reckoned from the file's final size.
    set32(set.menu.bytes, 128 + 32 + 4 * 2, static_cast<uint32_t>(set.menu.bytes.size()) + 10);  // page 2: past the end
    // The offset is inside the file, but only 500 of a definition's 970 bytes follow it.
    set32(set.menu.bytes, 128 + 32 + 4 * 3, static_cast<uint32_t>(set.menu.bytes.size()) - 500);  // page 3: cut
    set.install(r);
    const std::string icon = idx_bytes(set.icon);
    // Written after install(), which puts the whole file in place. Taking 8 bytes off a 16-byte
    // record leaves half of the last one.
    r.put("icon.idx", icon.substr(0, icon.size() - 8));

    // The capture starts before the files are loaded, so messages from loading are kept as well as
    // those from drawing.
    ut::Stdout_Capture out;
    ASSERT_EQ(menu_resource_initial(), 0);
    ASSERT_EQ(DisplayOneMenu(1, 0), 1);
    const ut::Screen s = r.screen();
    std::string why;
    EXPECT_TRUE(s.all(0, 10, 16, 16, kGreen, &why)) << "item 1: " << why;
    // Only the damaged item stays empty; its neighbours, checked before and after it, must still
    // be drawn.
    EXPECT_TRUE(s.all(17, 10, 16, 16, 0, &why)) << "item 2's image is past res.dat: " << why;
    EXPECT_TRUE(s.all(17 * 38, 10, 16, 16, kGreen, &why)) << "item 39: " << why;
    EXPECT_TRUE(s.all(17 * 39, 10, 16, 16, 0, &why)) << "item 40's code is past icon.idx: " << why;
    EXPECT_TRUE(s.all(17 * 40, 10, 16 * 5, 16, 0, &why)) << "items 41-45 dropped: " << why;
    // Item 4 is at 17 * 3 = 51. It can still be found by its code, though its tab order is above
    // the 40 items a page can hold.
    EXPECT_EQ(OSD_GetIconXY(4), 10u << 16 | 51u) << "tab order 41 leaves the key order, not the page";
    EXPECT_EQ(OSD_GetIconXY(41), 0u);
    EXPECT_EQ(DisplayOneMenu(5, 6), 1);
    EXPECT_TRUE(r.screen().all(0, 200, 16, 16, kGreen)) << "the sub-layout's first items appended";
    EXPECT_TRUE(r.screen().all(17 * 2, 200, 16, 16, 0)) << "past 40 dropped";
    // Three ways for a page to be absent: an offset past the end, a definition cut short, and a
    // page number behind the last. Each must give 0.
    EXPECT_EQ(DisplayOneMenu(2, 0), 0);
    EXPECT_EQ(DisplayOneMenu(3, 0), 0);
    EXPECT_EQ(DisplayOneMenu(70, 0), 0);
    const std::string text = out.text();
    for (const char* line : {"menu definition 1 has 45 items: the first 40 kept", "(code 4) has tab order 41",
                             "page 5 with sub-layout 6 holds 43 items: the first 40 kept",
                             "is past its end", "menu definition 2 at", "menu definition 3 at",
                             "is cut by the end of menu.dat", "have no menu data!"})
        EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
}

TEST(MenuLoad, AMissingFileIsNamedAndTheUnitRunsOnWithoutPages)
{
    Menu_Root r;
    // host() turns the path used by the menu code into the real one under the root. The file is
    // removed after installing, so everything else is in place.
    std::filesystem::remove(r.root.host(res_path("menu.dat")));
    ut::Stdout_Capture out;
    // Loading reports success even without the menu file; the lack shows as a message and as pages
    // that return 0.
    ASSERT_EQ(menu_resource_initial(), 0);
    EXPECT_EQ(DisplayOneMenu(1, 0), 0);
    // A sprite needs its index files and res.dat but no page definition, so it can still be drawn.
    EXPECT_EQ(DisplayOneSprite(0, 10, 10), 0) << "the images still come";
    EXPECT_NE(out.text().find("menu resource /mnt/nand1-2/res/menu.dat cannot be opened"), std::string::npos)
        << out.text();
    EXPECT_NE(out.text().find("have no menu data!"), std::string::npos);
}

}  // namespace
