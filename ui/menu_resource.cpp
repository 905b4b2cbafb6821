// Menu resources: loads the index files and the page definitions, draws
// pages, items, texts, sprites and labels from res.dat, keeps the current
// page record and the key cursor, and saves and restores screen caches.
#include "ui/menu_resource.h"

#include "ui/font_draw.h"
#include "ui/language.h"
#include "ui/osd_layers.h"
#include "ui/log_view.h"

#include "platform/unit_root.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

// Draws menu pages from index tables and definitions held in memory, reading the image pixels from
// res.dat at each draw step. DisplayOneMenu merges a page and an optional sub-layout into
// OneMenuData, sorts the items into key and free lists, and draws them; the cursor, redraw and
// lookup functions then work on that record. The image lookups leave their result in the shared
// img_info, which the next lookup overwrites, so it has to be used or copied first. Resources must
// be loaded before a page is shown. Screen caches go through files of their own and do not touch
// the page record.
One_Menu_Data OneMenuData;
Res_Idx_Record img_info;
Menu_Res_Hooks menu_res_hooks;

const Icon_Code NotCtrlPressReleaseDispIcon[NOT_CTRL_PRESS_RELEASE_COUNT] = {
    16, 17, 18, 19, 24, 25, 26, 27, 28, 203, 204, 205, 206, 218, 229, 230, 231, 232, 256, 265, 266, 267, 269};

namespace {

// The largest resource file taken into memory: far above any real set.
constexpr long kFileMax = 16L << 20;
// The largest cache rectangle side a cache file may give.
constexpr uint32_t kCacheSideMax = 4096;

// An empty vector stands for a file that was not loaded; the size checks in idx_record and
// ReadMenuDataFile then refuse each record asked for.
struct Menu_Res {
    std::vector<uint8_t> bkgd, icon, text, spri, misc, menu;
};
Menu_Res res;

uint16_t get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t get32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}
void put32(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; i++) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// A whole file into memory; empty (and named) when it cannot be read.
void load_whole(const char* path, std::vector<uint8_t>& out)
{
    // Cleared first, so a failed reload leaves the table empty instead of keeping the earlier
    // contents.
    out.clear();
    FILE* f = plat_fopen(path, "rb");
    if (f == nullptr) {
        printf("menu resource %s cannot be opened: %s\n", path, strerror(errno));
        return;
    }
    long size = -1;
    if (fseek(f, 0, SEEK_END) == 0) size = ftell(f);
    if (size < 0 || fseek(f, 0, SEEK_SET) != 0) {
        printf("menu resource %s: its size cannot be read\n", path);
    } else {
        if (size > kFileMax) {
            printf("menu resource %s: %ld bytes, only the first %ld read\n", path, size, kFileMax);
            // Records beyond the cut are later refused by the range checks, as if the file ended
            // there.
            size = kFileMax;
        }
        out.resize(static_cast<size_t>(size));
        if (size > 0 && fread(out.data(), 1, out.size(), f) != out.size()) {
            printf("menu resource %s cannot be read whole\n", path);
            // A partly read file is dropped whole, since its tail would be zeros that look like
            // records.
            out.clear();
        }
    }
    fclose(f);
}

bool idx_record(const std::vector<uint8_t>& file, uint32_t n, Res_Idx_Record& r)
{
    // The end of record n is computed in 64 bits, so a large n cannot wrap round and pass. On
    // failure r is left as it was.
    if ((static_cast<uint64_t>(n) + 1) * RES_IDX_RECORD_BYTES > file.size()) return false;
    const uint8_t* p = file.data() + static_cast<size_t>(n) * RES_IDX_RECORD_BYTES;
    r.offset = get32(p);
    r.select_offset = get32(p + 4);
    r.width = get16(p + 8);
    r.height = get16(p + 10);
    r.reserved = p[12];
    r.language = p[13];
    r.next = get16(p + 14);
    return true;
}

// img_info from the number's record, following the variants in misc.idx
// while the language differs (a chain never visits more records than
// misc.idx holds, so a loop in it ends).
int image_info(const std::vector<uint8_t>& file, const char* what, int n, int language, bool variants)
{
    img_info = Res_Idx_Record{};
    if (n < 0 || !idx_record(file, static_cast<uint32_t>(n), img_info)) {
        img_info = Res_Idx_Record{};
        return -1;
    }
    if (!variants) return 0;
    size_t steps = res.misc.size() / RES_IDX_RECORD_BYTES;
    // When no variant has the wanted language, the last record reached is used and the result is
    // still 0: with a chain of languages 0, 2 and 1 wanted, the record of language 2 stays in
    // img_info.
    while (img_info.language != language && img_info.next != RES_NO_VARIANT && steps-- > 0) {
        Res_Idx_Record next;
        if (!idx_record(res.misc, img_info.next, next)) {
            printf("%s %d: variant %u is past misc.idx\n", what, n, img_info.next);
            break;
        }
        img_info = next;
    }
    return 0;
}

// Bytes per pixel of the screen, not bits; 0 tells draw_image that there is no screen to draw on.
int screen_bpp()
{
    uint8_t* buffer = nullptr;
    int length = 0, w = 0, h = 0, bpp = 0;
    return get_osd_display_attr(&buffer, &length, &w, &h, &bpp) == 0 ? bpp : 0;
}

// res.dat, opened for one draw step, with its size.
struct Res_Dat {
    FILE* f = nullptr;
    uint64_t size = 0;
    bool owned = false;
    explicit Res_Dat(FILE* given = nullptr)
    {
        // A file passed in is borrowed and stays open afterwards; only one opened here is closed
        // by the destructor. That lets a loop over many texts share one handle.
        f = given;
        if (f == nullptr) {
            f = plat_fopen(MENU_RES_DAT_FILE, "rb");
            owned = f != nullptr;
        }
        // If the size cannot be found it stays 0, and draw_image then refuses every image.
        if (f != nullptr && fseek(f, 0, SEEK_END) == 0) {
            const long s = ftell(f);
            size = s > 0 ? static_cast<uint64_t>(s) : 0;
        }
    }
    ~Res_Dat()
    {
        if (owned) fclose(f);
    }
    // A copy would close the same file twice.
    Res_Dat(const Res_Dat&) = delete;
    Res_Dat& operator=(const Res_Dat&) = delete;
};

// The image at offset, width x height, into layer at (x, y): 0 drawn, -1 not
// (no image, no screen, or an image past the end of res.dat).
int draw_image(Res_Dat& dat, uint32_t offset, int width, int height, int layer, int x, int y)
{
    if (dat.f == nullptr || offset == RES_NO_IMAGE || width <= 0 || height <= 0) return -1;
    const int bpp = screen_bpp();
    if (bpp <= 0) return -1;
    // The images are RGB565 in the file; a 4-byte screen takes them widened.
    const uint64_t bytes = static_cast<uint64_t>(width) * height * 2;
    // The sum is made in 64 bits, so a large offset cannot wrap. A 100 x 50 image takes 10000
    // bytes; at offset 5000 the file must hold at least 15000.
    if (offset + bytes > dat.size) {
        printf("res.dat: image at %u (%d x %d) is past its end (%llu bytes)\n", offset, width, height,
               static_cast<unsigned long long>(dat.size));
        return -1;
    }
    std::vector<uint8_t> pixels(static_cast<size_t>(bytes));
    if (fseek(dat.f, static_cast<long>(offset), SEEK_SET) != 0 || fread(pixels.data(), 1, pixels.size(), dat.f) != pixels.size())
        return -1;
    if (bpp == 4) {
        std::vector<uint8_t> wide(static_cast<size_t>(width) * height * 4);
        osd_pixels_of_rgb565(wide.data(), pixels.data(), width * height, 4);
        pixels.swap(wide);
    }
    return WriteOneOsdLayer(layer, x, y, width, height, pixels.data());
}

// The rectangle an item text takes on screen.
struct Rect {
    int x = 0, y = 0, w = 0, h = 0;
};

// The smallest rectangle around both, an empty one counting as nothing: (10, 10, 20, 20) with (25,
// 5, 10, 10) gives (10, 5, 25, 25).
Rect unite(const Rect& a, const Rect& b)
{
    if (a.w <= 0 || a.h <= 0) return b;
    if (b.w <= 0 || b.h <= 0) return a;
    const int x0 = std::min(a.x, b.x), y0 = std::min(a.y, b.y);
    const int x1 = std::max(a.x + a.w, b.x + b.w), y1 = std::max(a.y + a.h, b.y + b.h);
    return {x0, y0, x1 - x0, y1 - y0};
}

// The string of the code is preferred, and the text image is the fallback when there is no string.
// Either way the index record supplies the box size. The rectangle returned is what the caller
// must update; it is empty when neither was drawn.
Rect draw_item_text(Res_Dat& dat, int code, int align, int x, int y, int language)
{
    GetTextImageInfo(code, language);
    // Copied because img_info is shared and the next lookup replaces it.
    const Res_Idx_Record box = img_info;
    uint16_t text[LANGUAGE_TEXT_MAX_UNITS];
    const int units = get_icon_text_with_code(code, text);
    Rect r{x, y, box.width, box.height};
    if (units > 0) {
        if (get_cur_unicode_invert_flag()) Unicode_Invert(text, units * 2);
        const int font = align == 1 ? 1 : 0;
        Unicode_Row row;
        const int measured = get_one_unicode_string_size(row, font, text, units, align == 1 ? box.width : 0);
        if (align == 1) {
            display_unicode_string_align_left(2, x, y, MENU_LEFT_TEXT_COLOUR, 0, text, units * 2, 1, box.width);
            r.w = std::max<int>(r.w, measured);
            r.h = std::max(r.h, row.height);
        } else {
            display_unicode_string_align_center(1, x, y, MENU_CENTRED_TEXT_COLOUR, 0, text, units * 2, box.width,
                                                box.height, 0);
            // A line wider than the box may start left of x; two lines are two high.
            const int over = std::max(0, (measured - box.width + 1) / 2);
            // A centred line of 130 in a box of 100 reaches (30 + 1) / 2 = 15 to the left, so the
            // rectangle starts at x - 15 and is 130 wide.
            r = {x - over, y, std::max<int>(box.width, measured), 2 * row.height};
            r.h = std::max<int>(r.h, box.height);
        }
        return r;
    }
    if (code != 0 && box.offset != RES_NO_IMAGE && draw_image(dat, box.offset, box.width, box.height, 1, x, y) == 0)
        return r;
    return {};
}

// The definition at offset of menu.dat decoded into def; false when it is
// not all inside the file.
bool read_definition(int number, uint32_t offset, Menu_Def_Record& def)
{
    uint8_t raw[MENU_DEF_BYTES];
    if (ReadMenuDataFile(offset, raw, MENU_DEF_BYTES) != 0) {
        printf("menu definition %d at %u is cut by the end of menu.dat (%zu bytes)\n", number, offset,
               res.menu.size());
        return false;
    }
    def = Menu_Def_Record{};
    def.head = get16(raw);
    def.background = get16(raw + 2);
    def.background_x = get16(raw + 4);
    def.item_count = get16(raw + 14);
    if (def.item_count > MENU_ITEM_MAX) {
        printf("menu definition %d has %u items: the first %d kept\n", number, def.item_count, MENU_ITEM_MAX);
        // Later loops run up to item_count over arrays of MENU_ITEM_MAX entries, so the count is
        // cut before anything uses it.
        def.item_count = MENU_ITEM_MAX;
    }
    for (int i = 0; i < MENU_ITEM_MAX; i++) {
        const uint8_t* p = raw + MENU_ITEMS_AT + MENU_ITEM_BYTES * i;
        // All slots are decoded whatever the count says; those past item_count are ignored later.
        def.items[i] = {get16(p), get16(p + 2), get16(p + 4), get16(p + 6), get16(p + 8), get16(p + 10)};
        // The 40th text record ends past the definition: its last 6 bytes are not read.
        const uint8_t* t = raw + MENU_TEXTS_AT + MENU_ITEM_BYTES * i;
        Menu_Text_Record& tr = def.texts[i];
        tr.alignment = t[0];
        tr.reserved = t[1];
        tr.text_code = get16(t + 2);
        if (i < MENU_ITEM_MAX - 1) {
            tr.x = get16(t + 4);
            tr.y = get16(t + 6);
            tr.reserved2 = get32(t + 8);
        } else {
            tr.x = get16(t + 4);
            tr.y = 0;
        }
    }
    return true;
}

// Definition m of the current language; false when there is none.
bool find_definition(int m, Menu_Def_Record& def)
{
    const uint32_t offset = GetCurLanguageMenuStartAddr(m);
    // An offset of 0 marks a page the language does not have, or one whose table entry could not
    // be used.
    if (offset == 0) return false;
    return read_definition(m, offset, def);
}

uint32_t current_block()
{
    // Language 0 always gives the first block. Another language needs its block to start inside
    // menu.dat with a first byte other than 0; failing that, the first block serves in its place.
    const uint32_t wanted = MENU_DAT_HEAD_BYTES + MENU_DAT_BLOCK_BYTES * static_cast<uint32_t>(GetCurLanguage());
    if (wanted != MENU_DAT_HEAD_BYTES && (wanted >= res.menu.size() || res.menu[wanted] == 0)) {
        printf("open menu disable,default open menu 1.\n");
        return MENU_DAT_HEAD_BYTES;
    }
    return wanted;
}

int item_with_code(Icon_Code code)
{
    // The first item with the code wins. Sub-layout items follow those of the page, so on a
    // repeated code the page's own item is found.
    for (int i = 0; i < OneMenuData.def.item_count; i++)
        if (OneMenuData.def.items[i].code == code) return i;
    return -1;
}

void update_rect(const Rect& r)
{
    // An empty rectangle means nothing was drawn, and no update is made for it.
    if (r.w > 0 && r.h > 0) UpdateOsdLayerBuf2(r.x, r.y, r.w, r.h);
}

std::string cache_path(int page, int layer, int cache_id)
{
    char path[128];
    // Page 7, layer 1, cache 2 gives "menu007_layer1_cache02"; push and pop build the name here so
    // that they meet at the same file.
    snprintf(path, sizeof path, "%smenu%03d_layer%d_cache%02d", OSD_CACHE_DIR, page, layer, cache_id);
    return path;
}

// The 9 virtual keys of the display pane (3 x 3 over 480 x 272): x1, y1, x2, y2, key.
struct Virt_Key {
    int x1, y1, x2, y2;
    uint8_t key;
};
// Both edges of a box count as inside, so each neighbour starts one pixel later: x 159 belongs to
// key 1 and x 160 to key 2.
constexpr Virt_Key VirtKey[9] = {
    {0, 0, 159, 90, 1},    {160, 0, 319, 90, 2},    {320, 0, 480, 90, 3},
    {0, 91, 159, 181, 4},  {160, 91, 319, 181, 5},  {320, 91, 480, 181, 6},
    {0, 182, 159, 272, 7}, {160, 182, 319, 272, 8}, {320, 182, 480, 272, 9},
};

}  // namespace

// ---- Loading ----------------------------------------------------------------

int menu_resource_load_files()
{
    load_whole(MENU_BKGD_IDX_FILE, res.bkgd);
    load_whole(MENU_ICON_IDX_FILE, res.icon);
    load_whole(MENU_TEXT_IDX_FILE, res.text);
    load_whole(MENU_SPRI_IDX_FILE, res.spri);
    load_whole(MENU_MISC_IDX_FILE, res.misc);
    load_whole(MENU_DAT_FILE, res.menu);
    if (res.menu.empty()) printf("menu.dat holds no page definitions: no page is drawn\n");
    return 0;
}

int menu_resource_initial()
{
    menu_resource_load_files();
    // The OSD has to be up before init_log_win, which fills one of its layers and then disables
    // it.
    osd_Initial();
    init_inner_font();
    init_ext_font();
    init_log_win();
    load_language_ini();
    load_menu_unicode_resource();
    return 0;
}

int ReadMenuDataFile(uint32_t offset, uint8_t* destination, int length)
{
    if (destination == nullptr || length < 0) return -1;
    // Adding in 64 bits keeps an offset near the top of the 32-bit range from wrapping back into
    // the file.
    if (static_cast<uint64_t>(offset) + static_cast<uint64_t>(length) > res.menu.size()) {
        // The destination is zeroed on failure, so a caller that ignores the result reads zeros.
        // GetCurLanguageString depends on this.
        memset(destination, 0, static_cast<size_t>(length));
        return -1;
    }
    memcpy(destination, res.menu.data() + offset, static_cast<size_t>(length));
    return 0;
}

uint32_t GetCurLanguageMenuStartAddr(int m)
{
    if (m < 0 || m >= MENU_DAT_PAGE_MAX) return 0;
    uint8_t raw[4];
    // The block holds a table of 4-byte definition offsets from byte 32 on: page 5 is read at
    // block + 52. The offsets themselves count from the start of menu.dat.
    if (ReadMenuDataFile(current_block() + 32 + 4 * static_cast<uint32_t>(m), raw, 4) != 0) return 0;
    const uint32_t offset = get32(raw);
    if (offset != 0 && offset >= res.menu.size()) {
        printf("menu definition %d at %u is past the end of menu.dat (%zu bytes)\n", m, offset, res.menu.size());
        return 0;
    }
    return offset;
}

int GetCurLanguageString(char* out)
{
    if (out == nullptr) return -1;
    uint8_t raw[20];
    const int r = ReadMenuDataFile(current_block() + 8, raw, 20);
    // Copied even when the read failed, which then gives an empty string. The caller's buffer
    // needs 21 bytes, 20 for the text and one for the terminator.
    memcpy(out, raw, 20);
    out[20] = '\0';
    return r;
}

// ---- Pages ------------------------------------------------------------------

int DisplayOneMenu(int page, int sub)
{
    One_Menu_Data& m = OneMenuData;
    // Stays 0 until the page is fully drawn. The definition is read into a local first, so an
    // unknown page leaves the earlier items in the record.
    m.drawn = 0;
    Menu_Def_Record def;
    if (!find_definition(page, def)) {
        printf("have no menu data!\n\r");
        return 0;
    }
    m.cleared = 0;
    m.def = def;
    Menu_Def_Record sub_def;
    // A sub-layout that is missing or empty is passed over, and the page is drawn alone.
    if (sub != 0 && find_definition(sub, sub_def) && sub_def.item_count > 0) {
        int n = sub_def.item_count;
        if (m.def.item_count + n > MENU_ITEM_MAX) {
            printf("page %d with sub-layout %d holds %d items: the first %d kept\n", page, sub, m.def.item_count + n,
                   MENU_ITEM_MAX);
            // Only what still fits is taken: 30 page items and 15 more give 10 here, as the record
            // holds 40.
            n = MENU_ITEM_MAX - m.def.item_count;
        }
        for (int i = 0; i < n; i++) {
            m.def.items[m.def.item_count + i] = sub_def.items[i];
            m.def.texts[m.def.item_count + i] = sub_def.texts[i];
        }
        m.def.item_count = static_cast<uint16_t>(m.def.item_count + n);
    }
    std::fill(std::begin(m.key_order), std::end(m.key_order), MENU_NO_ITEM);
    m.key_count = 0;
    m.free_count = 0;
    for (int i = 0; i < m.def.item_count; i++) {
        const uint16_t t = m.def.items[i].tab_order;
        // Tab orders count from 1 and slots from 0, so order 3 fills key_order[2]. The first item
        // to claim an order keeps it.
        if (t > 0 && t <= MENU_ITEM_MAX && m.key_order[t - 1] == MENU_NO_ITEM) {
            m.key_order[t - 1] = static_cast<uint16_t>(i);
            // Cursor positions are later checked against this count, so tab orders are expected to
            // run 1, 2, 3 without a gap.
            m.key_count++;
            continue;
        }
        const unsigned code = m.def.items[i].code;
        if (t > MENU_ITEM_MAX)
            printf("page %d: item %d (code %u) has tab order %u: kept out of the key order\n", page, i, code, t);
        else if (t > 0)
            printf("page %d: item %d (code %u) repeats tab order %u: kept out of the key order\n", page, i, code, t);
        // Items outside the key order are kept here so that OSD_GetIconXY still finds them.
        m.free_items[m.free_count++] = static_cast<uint16_t>(i);
    }
    // Without an item of tab order 1, the first item of the page becomes the current one.
    m.cur_item = m.key_order[0] != MENU_NO_ITEM ? m.key_order[0] : 0;
    m.key_cursor = 0;
    m.last_key_cursor = m.key_count > 0 ? static_cast<uint16_t>(m.key_count - 1) : 0;
    m.cur_icon = m.def.item_count > 0 ? m.def.items[m.cur_item].code : 0;
    // Must come before cur_menu is overwritten. Drawing the same page again makes both equal.
    m.last_menu = m.cur_menu;
    m.cur_menu = static_cast<uint16_t>(page);
    m.sub_menu = static_cast<uint16_t>(sub);

    // Items go before texts: text images share layer 1 with the item images and would be covered
    // otherwise. The background is on layer 0, so it can follow, and one full update closes the
    // sequence.
    LoadMenuAllIcons();
    LoadMenuAllTexts(GetCurLanguage());
    clearbkscreen();
    if (m.def.background != 0) LoadMenuBackground(m.def.background, m.def.background_x, 0);
    else ClearOneOsdLayer(0);
    UpdateOsdLayerBuf();
    m.drawn = 1;
    return 1;
}

int LoadMenuBackground(int number, int x, int y)
{
    Res_Dat dat;
    if (dat.f == nullptr) {
        printf("open osd dat file failed!\n");
        return -1;
    }
    if (GetBkgdImageInfo(number) != 0) {
        printf("background %d has no record in bkgd.idx\n", number);
        return -1;
    }
    return draw_image(dat, img_info.offset, img_info.width, img_info.height, 0, x, y);
}

int LoadMenuAllIcons()
{
    Res_Dat dat;
    if (dat.f == nullptr) return -1;
    for (int i = 0; i < OneMenuData.def.item_count; i++) {
        const Menu_Item_Record& it = OneMenuData.def.items[i];
        // An item without an image record is skipped and the rest of the page is still drawn.
        if (GetIconImageInfo(it.code) == 0)
            draw_image(dat, img_info.offset, img_info.width, img_info.height, 1, it.x1, it.y1);
    }
    return 0;
}

int LoadMenuAllTexts(int language)
{
    Res_Dat dat;
    // The open file is handed on to each text. If it could not be opened, null goes on instead and
    // each text tries again; texts held as strings do not need it.
    for (int i = 0; i < OneMenuData.def.item_count; i++) DisplayOneMenuText(dat.f, OneMenuData.def.texts[i], language);
    return 0;
}

int DisplayOneMenuText(FILE* file, const Menu_Text_Record& text, int language)
{
    return DisplayRawText(file, text.text_code, text.alignment, text.x, text.y, language);
}

int DisplayRawText(FILE* file, int code, int align, int x, int y, int language)
{
    Res_Dat dat(file);
    const Rect r = draw_item_text(dat, code, align, x, y, language);
    // An empty rectangle is how draw_item_text reports that neither a string nor an image was
    // drawn.
    return r.w > 0 ? 0 : -1;
}

int DisplayOneFuncIcon(Icon_Code code, int selected)
{
    const One_Menu_Data& m = OneMenuData;
    if (m.def.item_count == 0) return -1;
    const int i = item_with_code(code);
    if (i < 0) return -1;
    Res_Dat dat;
    if (dat.f == nullptr) return 0;
    const Menu_Item_Record& it = m.def.items[i];
    Rect image;
    if (GetIconImageInfo(code) == 0) {
        // An item with no selected image has no offset here; draw_image refuses it and the
        // rectangle stays empty.
        const uint32_t offset = selected ? img_info.select_offset : img_info.offset;
        if (draw_image(dat, offset, img_info.width, img_info.height, 1, it.x1, it.y1) == 0)
            image = {it.x1, it.y1, img_info.width, img_info.height};
    }
    int t = -1;
    // The text is matched by its code and not by the item's index, as the two lists need not run
    // in step.
    for (int k = 0; k < m.def.item_count && t < 0; k++)
        if (m.def.texts[k].text_code == code) t = k;
    // The image is still brought to the screen when there is no text, though the result is -1.
    if (t < 0) {
        update_rect(image);
        return -1;
    }
    const Menu_Text_Record& tr = m.def.texts[t];
    // The text is drawn after the image so that it ends up on top, and both reach the screen in
    // one update of their common rectangle.
    update_rect(unite(image, draw_item_text(dat, tr.text_code, tr.alignment, tr.x, tr.y, GetCurLanguage())));
    return 0;
}

int SelectCurIcon() { return DisplayOneFuncIcon(OneMenuData.cur_icon, 1); }

int RestoreOldIcon() { return DisplayOneFuncIcon(OneMenuData.last_icon, 0); }

int FixedCurIconCursor(int position)
{
    One_Menu_Data& m = OneMenuData;
    if (position < 0 || position >= m.key_count || position >= MENU_ITEM_MAX) return -1;
    const uint16_t item = m.key_order[position];
    if (item == MENU_NO_ITEM) return -1;
    // The old code is saved before cur_icon changes, because RestoreOldIcon draws from last_icon.
    // The old item is drawn unselected before the new one is drawn selected, which also holds when
    // both are the same item.
    m.last_icon = m.cur_icon;
    DisplayOneFuncIcon(m.last_icon, 0);
    m.last_key_cursor = m.key_cursor;
    m.key_cursor = static_cast<uint16_t>(position);
    m.cur_item = item;
    m.cur_icon = m.def.items[item].code;
    DisplayOneFuncIcon(m.cur_icon, 1);
    return 0;
}

int DisplayNextCursor(int forward)
{
    const int n = OneMenuData.key_count;
    if (n == 0) return -1;
    const int c = OneMenuData.key_cursor;
    // With 5 keys, forward from 4 gives 0 and back from 0 gives (0 + 4) % 5 = 4; adding n - 1
    // avoids a negative remainder.
    return FixedCurIconCursor(forward ? (c + 1) % n : (c + n - 1) % n);
}

int DisplayOneMenuIcon(int item, int selected)
{
    if (item < 0 || item >= OneMenuData.def.item_count) return -1;
    const Menu_Item_Record& it = OneMenuData.def.items[item];
    // Takes the item's index in the page, not its code, and redraws only the image; its text is
    // left alone.
    return DisplayRawIcon(it.code, it.x1, it.y1, selected);
}

int DisplayRawIcon(Icon_Code code, int x, int y, int selected)
{
    Res_Dat dat;
    if (dat.f == nullptr || GetIconImageInfo(code) != 0) return -1;
    const Res_Idx_Record r = img_info;
    if (draw_image(dat, selected ? r.select_offset : r.offset, r.width, r.height, 1, x, y) != 0) return -1;
    update_rect({x, y, r.width, r.height});
    return 0;
}

// ---- Sprites and labels -----------------------------------------------------

int LoadMenuSprite(int sprite, int x, int y, int language)
{
    if (GetSpriteImageInfo(sprite, language) != 0) return -1;
    Res_Dat dat;
    // Sprites go on layer 3 and nothing is updated here, so the caller has to do that.
    return draw_image(dat, img_info.offset, img_info.width, img_info.height, 3, x, y);
}

int DisplayOneSprite(int sprite, int x, int y)
{
    if (LoadMenuSprite(sprite, x, y, GetCurLanguage()) != 0) return -1;
    // The size comes from img_info, still holding the record LoadMenuSprite looked up.
    update_rect({x, y, img_info.width, img_info.height});
    return 0;
}

int ClearOneSprite(int sprite, int x, int y)
{
    if (GetSpriteImageInfo(sprite, GetCurLanguage()) != 0) return -1;
    // The size cleared is that of the current language's variant, filled with 0 on the sprite
    // layer so that the layers below are not altered.
    SetOneOsdLayerRectColor(3, x, y, img_info.width, img_info.height, 0);
    update_rect({x, y, img_info.width, img_info.height});
    return 0;
}

int ClearMenuSprite(int sprite, int x, int y) { return ClearOneSprite(sprite, x, y); }

// Sprites and text images follow their language variants; item and background images below do not,
// so the language 0 passed there has no effect.
int GetSpriteImageInfo(int sprite, int language) { return image_info(res.spri, "sprite", sprite, language, true); }
int GetTextImageInfo(int code, int language) { return image_info(res.text, "text image", code, language, true); }
int GetIconImageInfo(int code) { return image_info(res.icon, "item image", code, 0, false); }
int GetBkgdImageInfo(int number) { return image_info(res.bkgd, "background", number, 0, false); }

int LoadCurLanguageLabel(int set, int number, int x, int y, uint16_t colour)
{
    if (set < 0 || set >= MENU_DAT_LABEL_SET_MAX) return -1;
    uint8_t raw[8];
    // The table of label sets starts at byte 432 of the block with 4 bytes a set: set 3 is read at
    // block + 444.
    if (ReadMenuDataFile(current_block() + 432 + 4 * static_cast<uint32_t>(set), raw, 4) != 0) return -1;
    const uint32_t at = get32(raw);
    if (at == 0 || ReadMenuDataFile(at, raw, 8) != 0) {
        printf("label set %d: none in menu.dat\n", set);
        return -1;
    }
    const int id = raw[0], count = raw[2], width = raw[3];
    printf("label_sn=%d,label_id=%d,label_cnt=%d,label_widt=%d\n", number, id, count, width);
    if (number < 0 || number >= count) return -1;
    // A label is 16 rows of width x 12 pixels, one bit each, with rows padded to 4 bytes. Width 5
    // means 60 bits, so 8 bytes a row and 128 a label; label 3 then starts 384 bytes after the
    // 8-byte head.
    const int pitch = ((width * 12 + 31) / 32) * 4;
    const int bytes = 16 * pitch;
    std::vector<uint8_t> bits(static_cast<size_t>(bytes));
    // A width of 0 gives no bytes and is reported the same way as a label past the end.
    if (bytes == 0 || ReadMenuDataFile(at + 8 + static_cast<uint32_t>(number * bytes), bits.data(), bytes) != 0) {
        printf("label set %d: label %d is past the end of menu.dat\n", set, number);
        return -1;
    }
    draw_bitmap(2, x, y, width * 12, 16, colour, 0, bits.data(), pitch);
    update_rect({x, y, width * 12, 16});
    return 0;
}

// ---- Caches -----------------------------------------------------------------

int menu_display_cache_push(int page, int layer, int cache_id, int x, int y, int width, int height)
{
    const std::string path = cache_path(page, layer, cache_id);
    FILE* f = plat_fopen(path.c_str(), "wb+");
    if (f == nullptr) return -1;
    printf("menu_display_cache_push: %s\n", path.c_str());
    uint8_t head[16];
    // These four fields, low byte first, must stay in the order menu_display_cache_pop reads them;
    // the layer's pixels follow straight after.
    put32(head, static_cast<uint32_t>(x));
    put32(head + 4, static_cast<uint32_t>(y));
    put32(head + 8, static_cast<uint32_t>(width));
    put32(head + 12, static_cast<uint32_t>(height));
    // The pixels are written only after the whole head went out; if either fails the push counts
    // as failed.
    const bool ok = fwrite(head, 1, sizeof head, f) == sizeof head &&
                    ReadOneOsdLayer_to_file(layer, x, y, width, height, f) == 0;
    fclose(f);
    if (!ok) {
        printf("menu_display_cache_push: %s not written whole\n", path.c_str());
        return -1;
    }
    printf("menu_display_cache_push ok!!!\n");
    return 0;
}

int menu_display_cache_pop(int page, int layer, int cache_id)
{
    const std::string path = cache_path(page, layer, cache_id);
    FILE* f = plat_fopen(path.c_str(), "rb");
    if (f == nullptr) return -1;
    printf("menu_display_cache_pop: %s\n", path.c_str());
    uint8_t head[16];
    if (fread(head, 1, sizeof head, f) != sizeof head) {
        fclose(f);
        printf("menu_display_cache_pop: %s has no head\n", path.c_str());
        return -1;
    }
    // Read back as signed, so a negative position stored by the push survives.
    const int x = static_cast<int32_t>(get32(head)), y = static_cast<int32_t>(get32(head + 4));
    const uint32_t w = get32(head + 8), h = get32(head + 12);
    printf("menu_display_cache_pop,x=%d,y=%d,w=%d,h=%d\n", x, y, static_cast<int>(w), static_cast<int>(h));
    // The sizes come from the file, so they are checked while still unsigned: a value that would
    // turn negative as an int is refused as too large.
    if (w == 0 || h == 0 || w > kCacheSideMax || h > kCacheSideMax) {
        fclose(f);
        printf("menu_display_cache_pop: %s names no sound rectangle\n", path.c_str());
        return -1;
    }
    const int r = WriteOneOsdLayer_fm_file(layer, x, y, static_cast<int>(w), static_cast<int>(h), f);
    fclose(f);
    // A short file leaves the rows it held (the rest as they were) and is said.
    if (r != 0) printf("menu_display_cache_pop: %s is cut short\n", path.c_str());
    // Updated even after a short read, because the rows that were read are already in the layer.
    update_rect({x, y, static_cast<int>(w), static_cast<int>(h)});
    if (r != 0) return -1;
    printf("menu_display_cache_pop ok!!!\n");
    return 0;
}

int all_display_menu_cache_push_initial()
{
    // A hook left unset is simply passed over, so each one is optional.
    if (menu_res_hooks.tune_rows_cache_push != nullptr) menu_res_hooks.tune_rows_cache_push(0);
    if (menu_res_hooks.call_scene_rows_cache_push != nullptr) menu_res_hooks.call_scene_rows_cache_push(0);
    return 0;
}

// ---- Item lookups -----------------------------------------------------------

uint32_t OSD_GetIconXY(Icon_Code code)
{
    const One_Menu_Data& m = OneMenuData;
    // y goes in the upper half and x in the lower: (245, 105) gives 105 * 65536 + 245 = 6881525.
    // An item at (0, 0) gives 0, the same as no item.
    auto xy = [&](int i) { return static_cast<uint32_t>(m.def.items[i].y1) << 16 | m.def.items[i].x1; };
    // Items in the key order are searched first, by tab order, then the free ones; this decides
    // which one is found when a code repeats.
    for (int p = 0; p < MENU_ITEM_MAX; p++) {
        const uint16_t i = m.key_order[p];
        if (i != MENU_NO_ITEM && i < m.def.item_count && m.def.items[i].code == code) return xy(i);
    }
    for (int k = 0; k < m.free_count; k++) {
        const uint16_t i = m.free_items[k];
        if (i < m.def.item_count && m.def.items[i].code == code) return xy(i);
    }
    return 0;
}

int IfCtrlPressReleaseDisplay(Icon_Code code)
{
    // Gives 1 for a code listed in the table and 0 for any other.
    return std::find(std::begin(NotCtrlPressReleaseDispIcon), std::end(NotCtrlPressReleaseDispIcon), code) !=
                   std::end(NotCtrlPressReleaseDispIcon)
               ? 1
               : 0;
}

int MenuItemHit(const Menu_Item_Record& item, int x, int y)
{
    // All four edges count as inside, so items that share an edge both hit on it, and the first
    // one tested is taken.
    return x >= item.x1 && x <= item.x2 && y >= item.y1 && y <= item.y2 ? 1 : 0;
}

uint16_t LookForIconOffset(Icon_Code code)
{
    const int i = item_with_code(code);
    // Not found is 0xFFFF here, while CodeNumberToMenuIndex gives -1 for the same search.
    return i < 0 ? 0xFFFF : static_cast<uint16_t>(i);
}

int CodeNumberToMenuIndex(Icon_Code code) { return item_with_code(code); }

int LookForIconPosition(Icon_Code code, uint16_t* out)
{
    const int i = item_with_code(code);
    // On failure out is not written; otherwise it must have room for two values, x and then y.
    if (i < 0 || out == nullptr) return -1;
    out[0] = OneMenuData.def.items[i].x1;
    out[1] = OneMenuData.def.items[i].y1;
    return 0;
}

uint16_t LookForIconCodeThroughTab(int tab)
{
    for (int i = 0; i < OneMenuData.def.item_count; i++)
        if (OneMenuData.def.items[i].tab_order == tab) return OneMenuData.def.items[i].code;
    return 255;
}

uint32_t GetIconXYByTableNum(int position)
{
    const One_Menu_Data& m = OneMenuData;
    // Positions count from 1 here, unlike FixedCurIconCursor, where the first is 0.
    if (position < 1 || position > m.key_count || position > MENU_ITEM_MAX) return 0;
    const uint16_t i = m.key_order[position - 1];
    if (i == MENU_NO_ITEM) return 0;
    return static_cast<uint32_t>(m.def.items[i].y1) << 16 | m.def.items[i].x1;
}

// This is the position in the key order, not an item code or an index into the items.
int GetCurrentIcon() { return OneMenuData.key_cursor; }

int TouchKeyMapToSimuIcon(int x, int y, const Menu_Item_Record* table, int count)
{
    if (table == nullptr) return -1;
    for (int i = 0; i < count; i++)
        if (MenuItemHit(table[i], x, y)) return i;
    return -1;
}

uint8_t TouchKeyMapToVirtKey(int x, int y)
{
    for (const Virt_Key& k : VirtKey)
        if (x >= k.x1 && x <= k.x2 && y >= k.y1 && y <= k.y2) return k.key;
    return 0;
}

int TouchKeyIsInsideOfDispPane(int x, int y) { return x <= 480 && y <= 272 ? 1 : 0; }

uint32_t TouchValueToTouchKey(int raw_x, int raw_y)
{
    const int x = raw_x * 240 / 320;
    // The y axis is turned over and scaled from 480 to 320: raw 120 gives 320 - 80 = 240. The
    // clamp holds raw values past either end inside 0..320.
    const int y = std::clamp(320 - raw_y * 320 / 480, 0, 320);
    return static_cast<uint32_t>(y) << 16 | static_cast<uint32_t>(x & 0xFFFF);
}
