// Menu resources: the page definitions, the five image index files and the
// raw OSD images under /mnt/nand1-2/res/, their loader, the drawing of a page
// definition (background, item images, item texts), item looks and the key
// cursor, sprites and labels, the item lookups behind touches, and the screen
// caches under /mnt/nand1-2/share/ that pages redraw their rows from.
//
// The index files and menu.dat are read whole at start and kept in memory;
// images are read from res.dat each time they are drawn. Everything runs on
// the video-menu thread (the page record OneMenuData, img_info and the
// in-memory files are its own; nothing here locks).
//
// Files are little-endian and decoded byte by byte:
//   Res_Idx_Record, 16 bytes: 0 image offset in res.dat (0xFFFFFFFF none),
//     4 selected-look offset (item images), 8 width, 10 height, 12 not read,
//     13 language of this variant, 14 next variant in misc.idx (0xFFFF none);
//   menu.dat: block of resource language L at 128 + 512 L (byte 0: 0 = not
//     used, block 0 instead; 8 the 20-byte name; 32 + 4 m offset of page
//     definition m < 100, 0 none; 432 + 4 n offset of label set n);
//   a definition, 970 bytes: 2 background, 4 background x, 14 item count,
//     16 + 12 i items {tab order, code, x1, y1, x2, y2}, 496 + 12 i texts
//     {alignment (1 left, 0 centred), -, code, x, y, 4 not read}.
// Damaged files are read as far as they are sound: an index past its file,
// an image past res.dat, a definition offset past menu.dat or a definition
// cut by its end counts as missing (with a diagnostic), and a page with its
// sub-layout keeps its first 40 items.
#pragma once

#include <cstdint>
#include <cstdio>

// ---- Files ------------------------------------------------------------------

constexpr const char* MENU_RES_DAT_FILE = "/mnt/nand1-2/res/res.dat";
constexpr const char* MENU_BKGD_IDX_FILE = "/mnt/nand1-2/res/bkgd.idx";
constexpr const char* MENU_ICON_IDX_FILE = "/mnt/nand1-2/res/icon.idx";
constexpr const char* MENU_TEXT_IDX_FILE = "/mnt/nand1-2/res/text.idx";
constexpr const char* MENU_SPRI_IDX_FILE = "/mnt/nand1-2/res/spri.idx";
constexpr const char* MENU_MISC_IDX_FILE = "/mnt/nand1-2/res/misc.idx";
constexpr const char* MENU_DAT_FILE = "/mnt/nand1-2/res/menu.dat";
// Osd_Cache_File: "%smenu%03d_layer%d_cache%02d" with this folder, the page,
// the layer and the cache id; 32-bit x, y, width, height, then the
// rectangle's rows, each cut at the layer's right edge.
constexpr const char* OSD_CACHE_DIR = "/mnt/nand1-2/share/";

constexpr int RES_IDX_RECORD_BYTES = 16;
constexpr uint32_t RES_NO_IMAGE = 0xFFFFFFFF;
constexpr uint16_t RES_NO_VARIANT = 0xFFFF;

constexpr int MENU_DAT_HEAD_BYTES = 128;
constexpr int MENU_DAT_BLOCK_BYTES = 512;
constexpr int MENU_DAT_PAGE_MAX = 100;        // definitions per block
constexpr int MENU_DAT_LABEL_SET_MAX = 20;    // label sets per block (432 + 4 n < 512)
constexpr int MENU_DEF_BYTES = 970;
constexpr int MENU_ITEM_MAX = 40;
constexpr int MENU_ITEM_BYTES = 12;
constexpr int MENU_ITEMS_AT = 16;
constexpr int MENU_TEXTS_AT = 496;

// Text colours of item texts.
constexpr uint16_t MENU_LEFT_TEXT_COLOUR = 0x5ACB;
constexpr uint16_t MENU_CENTRED_TEXT_COLOUR = 0xFFFF;

// ---- Records ----------------------------------------------------------------

struct Res_Idx_Record {
    uint32_t offset = RES_NO_IMAGE;
    uint32_t select_offset = RES_NO_IMAGE;
    uint16_t width = 0;
    uint16_t height = 0;
    uint8_t reserved = 0;
    uint8_t language = 0;
    uint16_t next = RES_NO_VARIANT;
};

// Icon_Code: the 16-bit code of an item of the current page.
using Icon_Code = uint16_t;

struct Menu_Item_Record {
    uint16_t tab_order = 0;  // 0 not in the key order, else its position 1..40
    Icon_Code code = 0;
    uint16_t x1 = 0, y1 = 0, x2 = 0, y2 = 0;  // touch rectangle, inclusive; image at x1, y1
};

struct Menu_Text_Record {
    uint8_t alignment = 0;  // 1 left, 0 centred
    uint8_t reserved = 0;
    uint16_t text_code = 0;
    uint16_t x = 0, y = 0;
    uint32_t reserved2 = 0;
};

struct Menu_Def_Record {
    uint16_t head = 0;
    uint16_t background = 0;  // 0: none
    uint16_t background_x = 0;
    uint16_t item_count = 0;  // at most 40
    Menu_Item_Record items[MENU_ITEM_MAX];
    Menu_Text_Record texts[MENU_ITEM_MAX];
};

// The current page record.
constexpr uint16_t MENU_NO_ITEM = 0xFFFF;
struct One_Menu_Data {
    Menu_Def_Record def;
    uint16_t cur_menu = 0;       // page number
    uint16_t last_menu = 0;      // the page shown before the last draw
    uint16_t cleared = 0;        // cleared on every draw
    uint16_t drawn = 0;          // 1 after a successful draw
    uint16_t cur_item = 0;       // index of the item last touched
    uint16_t key_order[MENU_ITEM_MAX];  // [p - 1]: the item of tab order p, MENU_NO_ITEM none
    uint16_t key_count = 0;
    uint16_t key_cursor = 0;     // key cursor position (0-based: tab order key_cursor + 1)
    uint16_t last_key_cursor = 0;
    uint16_t free_items[MENU_ITEM_MAX];
    uint16_t free_count = 0;
    Icon_Code last_icon = 0;     // previous touched code
    Icon_Code cur_icon = 0;      // touched code (GetCurIcon)
    uint16_t sub_menu = 0;
};
extern One_Menu_Data OneMenuData;

// The record of the image being drawn (filled by the Get*ImageInfo calls).
extern Res_Idx_Record img_info;

// ---- Loading ----------------------------------------------------------------

// Loads the six files whole, then the screen, the two fonts, the log window,
// the language file and the language pack. A file missing or unreadable is
// named and left empty (its lookups then find nothing). Returns 0.
int menu_resource_initial();
// The first step of it: the six files into memory.
int menu_resource_load_files();
// Copies length bytes at offset of menu.dat; -1 (destination cleared) when
// they are not all inside the file.
int ReadMenuDataFile(uint32_t offset, uint8_t* destination, int length);
// Offset of definition m for the current language (block 0 when the block's
// first byte is 0); 0 when none or m >= 100.
uint32_t GetCurLanguageMenuStartAddr(int m);
// The language name of the current block (20 bytes, NUL added) into out (21 bytes).
int GetCurLanguageString(char* out);

// ---- Pages ------------------------------------------------------------------

// Draws page with its sub-layout (0 none): 1 drawn, 0 when the definition is
// missing ("have no menu data!").
int DisplayOneMenu(int page, int sub);
// Background number into layer 0 at (x, y); -1 when res.dat cannot be opened
// ("open osd dat file failed!") or the background has no sound image.
int LoadMenuBackground(int number, int x, int y);
int LoadMenuAllIcons();
int LoadMenuAllTexts(int language);
int DisplayOneMenuText(FILE* file, const Menu_Text_Record& text, int language);
// An item text: the pack's ICON_TEXT_<code> (left: layer 2, font 1, colour
// 0x5ACB, cut to the text image's width; centred: layer 1, font 0, 0xFFFF,
// centred across it, two lines at the first blank when wider), else the
// text image. file is res.dat (may be null: it is then opened here).
int DisplayRawText(FILE* file, int code, int align, int x, int y, int language);

// Redraws the first item with the code in its normal (0) or selected (1)
// look with its text and updates the union of both: 0 done (or res.dat
// missing), -1 no such item, no text record for it (image still drawn), or
// no items.
int DisplayOneFuncIcon(Icon_Code code, int selected);
int SelectCurIcon();
int RestoreOldIcon();
// Key cursor to a 0-based key-order position; positions at or above the
// key-order count are ignored.
int FixedCurIconCursor(int position);
int DisplayNextCursor(int forward);
int DisplayOneMenuIcon(int item, int selected);
int DisplayRawIcon(Icon_Code code, int x, int y, int selected);

// ---- Sprites and labels -----------------------------------------------------

// Sprite into layer 3 at (x, y) (variant of the language), no update.
int LoadMenuSprite(int sprite, int x, int y, int language);
// The same with the current language, and the sprite's rectangle updated.
int DisplayOneSprite(int sprite, int x, int y);
// Fill the sprite's rectangle of layer 3 with 0 and update it.
int ClearMenuSprite(int sprite, int x, int y);
int ClearOneSprite(int sprite, int x, int y);
// Fill img_info: 0, or -1 when the number has no record (img_info cleared to none).
int GetSpriteImageInfo(int sprite, int language);
int GetTextImageInfo(int code, int language);
int GetIconImageInfo(int code);
int GetBkgdImageInfo(int number);
// Label number of label set `set` into layer 2 (colour on 0) and updated;
// -1 when the number is not below the set's count or the set is missing.
int LoadCurLanguageLabel(int set, int number, int x, int y, uint16_t colour);

// ---- Caches -----------------------------------------------------------------

int menu_display_cache_push(int page, int layer, int cache_id, int x, int y, int width, int height);
int menu_display_cache_pop(int page, int layer, int cache_id);
// Pre-renders the row caches of page 6 (ring tunes) and page 5 (call scenes)
// through the pages' row pushers (menu_res_hooks, filled by app/hooks.cpp).
int all_display_menu_cache_push_initial();
struct Menu_Res_Hooks {
    int (*tune_rows_cache_push)(int page) = nullptr;        // page 6: DisplayTuneSettingPageIcon_CachePush
    int (*call_scene_rows_cache_push)(int page) = nullptr;  // page 5: DisplayCallScenePageIcon_CachePush
};
extern Menu_Res_Hooks menu_res_hooks;

// ---- Item lookups -----------------------------------------------------------

// y << 16 | x1 of the first item with the code, key-order positions first,
// then the free items; 0 when none.
uint32_t OSD_GetIconXY(Icon_Code code);
// The 23 codes that never change look when touched.
constexpr int NOT_CTRL_PRESS_RELEASE_COUNT = 23;
extern const Icon_Code NotCtrlPressReleaseDispIcon[NOT_CTRL_PRESS_RELEASE_COUNT];
// 1 when the code is in that list (its look stays), else 0.
int IfCtrlPressReleaseDisplay(Icon_Code code);
// 1 when (x, y) is inside the item's rectangle (bounds inclusive).
int MenuItemHit(const Menu_Item_Record& item, int x, int y);

uint16_t LookForIconOffset(Icon_Code code);      // item index, 0xFFFF none
int CodeNumberToMenuIndex(Icon_Code code);       // item index, -1 none
int LookForIconPosition(Icon_Code code, uint16_t* out);  // out[0] x1, out[1] y1; -1 none
uint16_t LookForIconCodeThroughTab(int tab);     // code of that tab order, 255 none
uint32_t GetIconXYByTableNum(int position);      // y1 << 16 | x1 of position 1..count, else 0
int GetCurrentIcon();                            // key cursor position
// Index of the hit among count records, -1 none.
int TouchKeyMapToSimuIcon(int x, int y, const Menu_Item_Record* table, int count);
uint8_t TouchKeyMapToVirtKey(int x, int y);      // key byte of the VirtKey table, 0 none
int TouchKeyIsInsideOfDispPane(int x, int y);    // x <= 480 and y <= 272
uint32_t TouchValueToTouchKey(int raw_x, int raw_y);
