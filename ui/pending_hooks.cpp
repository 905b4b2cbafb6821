// Stand-ins for the functions of this folder whose modules are not built
// yet: each reports its call as a hook and does nothing else, except where
// said. A module that lands removes its stand-ins from here.
#include "ui/menu_resource_pending.h"
#include "ui/osd_widgets.h"
#include "ui/osd_layers.h"
#include "ui/font_draw.h"
#include "ui/language.h"

#include "platform/hook.h"

#include <cstdio>
#include <cstring>

// ---- menu resources -------------------------------------------------------

One_Menu_Data OneMenuData;

namespace {

// Until the page definitions exist every page 1..69 gets the same plain
// layout: the list rows 7-11 at y 105 + 65 x row, and previous page (202),
// next page (201) and back (200) in the left column, each a filled
// rectangle on a background of the page's own shade.
struct Placeholder_Item {
    uint16_t tab_order, code, x1, y1, x2, y2;
};
constexpr Placeholder_Item kPlaceholder[] = {
    {1, 7, 273, 105, 752, 160},  {2, 8, 273, 170, 752, 225},  {3, 9, 273, 235, 752, 290},
    {4, 10, 273, 300, 752, 355}, {5, 11, 273, 365, 752, 420}, {6, 202, 60, 150, 179, 205},
    {7, 201, 60, 270, 179, 325}, {8, 200, 60, 390, 179, 445},
};
constexpr uint16_t kItemColour = 0x4208;

uint16_t background_of(int page) { return static_cast<uint16_t>(0x0821 + (page % 16) * 0x0841); }

}  // namespace

int menu_resource_initial()
{
    hook_call("menu_resource_initial");
    osd_Initial();
    init_inner_font();
    init_ext_font();
    init_log_win();
    load_language_ini();
    load_menu_unicode_resource();
    return 0;
}

int all_display_menu_cache_push_initial()
{
    hook_call("all_display_menu_cache_push_initial");
    return 0;
}

int DisplayOneMenu(int page, int sub)
{
    One_Menu_Data& d = OneMenuData;
    d.drawn = 0;
    if (page < 1 || page > 69) {
        printf("have no menu data!\n\r");
        return 0;
    }
    d.cleared_word = 0;
    d.def = Menu_Def_Record{};
    d.def.item_count = sizeof kPlaceholder / sizeof kPlaceholder[0];
    d.tab_count = 0;
    d.free_count = 0;
    for (int i = 0; i < d.def.item_count; i++) {
        const Placeholder_Item& p = kPlaceholder[i];
        d.def.item[i] = {p.tab_order, p.code, p.x1, p.y1, p.x2, p.y2};
        if (p.tab_order > 0) {
            d.tab_list[p.tab_order] = static_cast<uint16_t>(i);
            if (p.tab_order > d.tab_count) d.tab_count = p.tab_order;
        } else {
            d.free_list[d.free_count++] = static_cast<uint16_t>(i);
        }
    }
    d.cur_item = d.tab_list[1];
    d.cursor = 0;
    d.last_cursor = static_cast<uint16_t>(d.tab_count - 1);
    d.cur_code = d.def.item[d.cur_item].code;
    d.last_menu = d.cur_menu;
    d.cur_menu = static_cast<uint16_t>(page);
    d.sub_menu = static_cast<uint16_t>(sub);
    for (int i = 0; i < d.def.item_count; i++) {
        const Menu_Item_Record& r = d.def.item[i];
        SetOneOsdLayerRectColor(1, r.x1, r.y1, r.x2 - r.x1 + 1, r.y2 - r.y1 + 1, kItemColour);
    }
    clearbkscreen();
    SetOneOsdLayerColor(0, background_of(page));
    UpdateOsdLayerBuf();
    d.drawn = 1;
    return 1;
}

int LoadMenuBackground(int number, int x, int y)
{
    hook_call("LoadMenuBackground", "%d x=%d y=%d", number, x, y);
    return 0;
}

int DisplayOneFuncIcon(Icon_Code code, int selected)
{
    hook_call("DisplayOneFuncIcon", "%d selected=%d", code, selected);
    return 0;
}

int SelectCurIcon()
{
    hook_call("SelectCurIcon", "%d", OneMenuData.cur_code);
    return 0;
}
int RestoreOldIcon()
{
    hook_call("RestoreOldIcon", "%d", OneMenuData.last_code);
    return 0;
}
int FixedCurIconCursor(int position)
{
    hook_call("FixedCurIconCursor", "%d", position);
    return 0;
}

int DisplayOneSprite(int sprite, int x, int y)
{
    hook_call("DisplayOneSprite", "%d x=%d y=%d", sprite, x, y);
    return 0;
}

int ClearOneSprite(int sprite, int x, int y)
{
    hook_call("ClearOneSprite", "%d x=%d y=%d", sprite, x, y);
    return 0;
}

int menu_display_cache_push(int page, int layer, int cache_id, int x, int y, int width, int height)
{
    hook_call("menu_display_cache_push", "page=%d layer=%d id=%d x=%d y=%d w=%d h=%d", page, layer, cache_id, x, y,
              width, height);
    return 0;
}

int menu_display_cache_pop(int page, int layer, int cache_id)
{
    hook_call("menu_display_cache_pop", "page=%d layer=%d id=%d", page, layer, cache_id);
    return -1;
}

uint32_t OSD_GetIconXY(Icon_Code code)
{
    const One_Menu_Data& d = OneMenuData;
    const int items = d.def.item_count < MENU_ITEM_MAX ? d.def.item_count : MENU_ITEM_MAX;
    for (int p = 1; p <= d.tab_count && p <= MENU_ITEM_MAX; p++) {
        const int i = d.tab_list[p];
        if (i < items && d.def.item[i].code == code)
            return static_cast<uint32_t>(d.def.item[i].y1) << 16 | d.def.item[i].x1;
    }
    for (int f = 0; f < d.free_count && f < MENU_ITEM_MAX; f++) {
        const int i = d.free_list[f];
        if (i < items && d.def.item[i].code == code)
            return static_cast<uint32_t>(d.def.item[i].y1) << 16 | d.def.item[i].x1;
    }
    return 0;
}

constexpr Icon_Code kNoLookCodes[] = {16,  17,  18,  19,  24,  25,  26,  27,  28,  203, 204, 205,
                                      206, 218, 229, 230, 231, 232, 256, 265, 266, 267, 269};

int IfCtrlPressReleaseDisplay(Icon_Code code)
{
    for (Icon_Code c : kNoLookCodes)
        if (c == code) return 1;
    return 0;
}

// ---- on-screen widgets ----------------------------------------------------

int Lable_Show(int label)
{
    hook_call("Lable_Show", "%d", label);
    return 0;
}

int Lable_Hide(int label)
{
    hook_call("Lable_Hide", "%d", label);
    return 0;
}

int Lable_Show_XY(int x, int y, int colour, int label)
{
    hook_call("Lable_Show_XY", "%d x=%d y=%d colour=0x%04x", label, x, y, colour);
    return 0;
}

int Lable_Hide_XY(int x, int y, int label)
{
    hook_call("Lable_Hide_XY", "%d x=%d y=%d", label, x, y);
    return 0;
}

int OSD_StringDisplay(int x, int y, int colour, int background, const char* text)
{
    hook_call("OSD_StringDisplay", "x=%d y=%d colour=0x%04x background=0x%04x %s", x, y, colour, background, text);
    return 0;
}

int OSD_StringClear(int x, int y, const char* text)
{
    hook_call("OSD_StringClear", "x=%d y=%d %s", x, y, text);
    return 0;
}

int OSD_StringClearExt(int x, int y, int width, int height)
{
    hook_call("OSD_StringClearExt", "x=%d y=%d w=%d h=%d", x, y, width, height);
    return clear_ext_string(x, y, width, height);
}

// Draws through the text renderer as the widget will.
int OSD_StringDisplayExt(int x, int y, int colour, int background, const char* text, int length, int font,
                         int encoding, int width_limit)
{
    hook_call("OSD_StringDisplayExt", "x=%d y=%d len=%d font=%d limit=%d", x, y, length, font, width_limit);
    return display_ext_string(x, y, static_cast<uint16_t>(colour), static_cast<uint16_t>(background), text, length,
                              font, encoding, width_limit);
}

int OSD_StringDisplayWithID_Str(int x, int y, int colour, int, int message_id, int font, const char* prefix,
                                int prefix_length, const char* suffix, int suffix_length, int width_limit)
{
    hook_call("OSD_StringDisplayWithID_Str", "x=%d y=%d colour=0x%04x id=%d font=%d prefix=%.*s suffix=%.*s limit=%d",
              x, y, colour, message_id, font, prefix_length, prefix != nullptr ? prefix : "", suffix_length,
              suffix != nullptr ? suffix : "", width_limit);
    return 0;
}

int TimeLapseInit()
{
    hook_call("TimeLapseInit");
    return 0;
}

int TimeLapseStart(int mode, int seconds)
{
    hook_call("TimeLapseStart", "mode=%d seconds=%d", mode, seconds);
    return 0;
}

int TimeLapseShow()
{
    hook_call("TimeLapseShow");
    return 0;
}

int TimeLapseHide()
{
    hook_call("TimeLapseHide");
    return 0;
}

int TimeLapseStop()
{
    hook_call("TimeLapseStop");
    return 0;
}

int OSD_UpdateTimeLapseDisp(int show)
{
    hook_call("OSD_UpdateTimeLapseDisp", "%d", show);
    return 0;
}

void TimeLapseTimerCallBack() { hook_call("TimeLapseTimerCallBack"); }

int DateTimeInit()
{
    hook_call("DateTimeInit");
    return 0;
}

int OsdDateTimeSetState(int state)
{
    hook_call("OsdDateTimeSetState", "%d", state);
    return 0;
}

int DateTimeDisplay()
{
    hook_call("DateTimeDisplay");
    return 0;
}

int DateTimeClose()
{
    hook_call("DateTimeClose");
    return 0;
}

int init_log_win()
{
    hook_call("init_log_win");
    return 0;
}

int turn_on_log_win()
{
    hook_call("turn_on_log_win");
    return 0;
}

int turn_off_log_win()
{
    hook_call("turn_off_log_win");
    return 0;
}

int clear_log_win()
{
    hook_call("clear_log_win");
    return 0;
}

int add_rec_to_log_view(const char* text)
{
    hook_call("add_rec_to_log_view", "%s", text);
    return 0;
}

// No SD card to write to yet: never written.
int create_bmpfile_for_menu(int page, int sub_layout, int item)
{
    hook_call("create_bmpfile_for_menu", "page=%d sub=%d item=%d", page, sub_layout, item);
    return 1;
}

int Rm_Display(const uint8_t* command)
{
    char hex[3 * 65 + 1];
    hook_call("Rm_Display", "len=%d data=%s", command[0], hook_hex(hex, sizeof hex, command + 1, command[0]));
    return 0;
}
