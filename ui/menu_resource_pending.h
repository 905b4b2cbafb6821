// Menu resources as the page framework and the video-menu task use them:
// the current page record and the drawing calls. Temporary: the resource
// module replaces this header and the stand-ins behind it.
#pragma once

#include <cstdint>

constexpr int MENU_ITEM_MAX = 40;
using Icon_Code = uint16_t;

struct Menu_Item_Record {
    uint16_t tab = 0;       // 0 not in the key order, else its position 1..40
    Icon_Code code = 0;
    uint16_t x1 = 0, y1 = 0, x2 = 0, y2 = 0;  // touch rectangle, inclusive; image at x1, y1
};

struct Menu_Text_Record {
    uint8_t align = 0;      // 1 left, 0 centred
    uint16_t code = 0;
    uint16_t x = 0, y = 0;
};

struct Menu_Def_Record {
    uint16_t bkgd = 0;      // 0: none
    uint16_t bkgd_x = 0;
    uint16_t item_count = 0;
    Menu_Item_Record item[MENU_ITEM_MAX];
    Menu_Text_Record text[MENU_ITEM_MAX];
};

// The page on screen.
constexpr uint16_t MENU_NO_ITEM = 0xFFFF;
struct One_Menu_Data {
    Menu_Def_Record def;
    uint16_t cur_menu = 0;       // page number
    uint16_t last_menu = 0;      // the page shown before the last draw
    uint16_t cleared_word = 0;
    uint16_t drawn = 0;          // 1 after a successful draw
    uint16_t cur_item = 0;       // index of the item last touched
    uint16_t tab_list[MENU_ITEM_MAX + 1];  // [p] the item of tab order p (1..40)
    uint16_t tab_count = 0;
    uint16_t cursor = 0;         // key cursor position (0-based)
    uint16_t last_cursor = 0;
    uint16_t free_list[MENU_ITEM_MAX];
    uint16_t free_count = 0;
    Icon_Code last_code = 0;     // previous touched code
    Icon_Code cur_code = 0;      // touched code (GetCurIcon)
    uint16_t sub_menu = 0;
};
extern One_Menu_Data OneMenuData;

int menu_resource_initial();
int all_display_menu_cache_push_initial();
// 1 drawn, 0 when the definition is missing.
int DisplayOneMenu(int page, int sub);
int LoadMenuBackground(int number, int x, int y);
int DisplayOneFuncIcon(Icon_Code code, int selected);
int SelectCurIcon();
int RestoreOldIcon();
int FixedCurIconCursor(int position);
int DisplayOneSprite(int sprite, int x, int y);
int ClearOneSprite(int sprite, int x, int y);
int menu_display_cache_push(int page, int layer, int cache_id, int x, int y, int width, int height);
int menu_display_cache_pop(int page, int layer, int cache_id);
// y in the upper and x1 in the lower 16 bits of the first item with the code, 0 when none.
uint32_t OSD_GetIconXY(Icon_Code code);
// 1 when the code never changes look when touched.
int IfCtrlPressReleaseDisplay(Icon_Code code);
