// Menu resources as the page framework and the video-menu task use them:
// the current page record and the drawing calls. Temporary: the resource
// module replaces this header and the stand-ins behind it.
#pragma once

#include <cstdint>

constexpr int MENU_ITEM_MAX = 40;

// One item of a page definition: touch rectangle inclusive, the image drawn at x1, y1.
struct Menu_Item_Record {
    uint16_t tab_order;  // 0: not in the key order, else its position 1..40
    uint16_t code;       // Icon_Code
    uint16_t x1, y1, x2, y2;
};

struct Menu_Text_Record {
    uint8_t alignment;   // 1 left, 0 centred
    uint16_t text_code;
    uint16_t x, y;
};

struct Menu_Def_Record {
    uint16_t background;    // 0: none
    uint16_t background_x;
    uint16_t item_count;    // at most 40
    Menu_Item_Record items[MENU_ITEM_MAX];
    Menu_Text_Record texts[MENU_ITEM_MAX];
};

// The page on screen.
struct One_Menu_Data {
    Menu_Def_Record def;
    uint16_t cur_menu;
    uint16_t last_menu;          // the page shown before the last draw
    uint16_t cleared;
    uint16_t drawn;              // 1 after a successful draw
    uint16_t cur_item;           // index of the item last touched
    uint16_t key_order[MENU_ITEM_MAX];  // [p - 1]: the item of tab order p
    uint16_t key_count;
    uint16_t key_cursor;
    uint16_t last_key_cursor;
    uint16_t free_items[MENU_ITEM_MAX];
    uint16_t free_count;
    uint16_t last_icon;          // previous touched item code
    uint16_t cur_icon;           // touched item code
    uint16_t sub_menu;
};
extern One_Menu_Data OneMenuData;

int menu_resource_initial();
int all_display_menu_cache_push_initial();
// 1 drawn, 0 when the definition is missing.
int DisplayOneMenu(int page, int sub);
int LoadMenuBackground(int number, int x, int y);
int DisplayOneFuncIcon(int code, int selected);
void SelectCurIcon();
void RestoreOldIcon();
void FixedCurIconCursor(int position);
int DisplayOneSprite(int sprite, int x, int y);
int ClearOneSprite(int sprite, int x, int y);
int menu_display_cache_push(int page, int layer, int cache_id, int x, int y, int width, int height);
int menu_display_cache_pop(int page, int layer, int cache_id);
// y in the upper and x1 in the lower 16 bits of the first item with the code, 0 when none.
uint32_t OSD_GetIconXY(uint16_t code);
