// Stand-ins for the functions of this folder whose modules are not built
// yet: each reports its call as a hook and does nothing else, except where
// said. A module that lands removes its stand-ins from here.
#include "ui/log_view.h"
#include "ui/menu_resource.h"
#include "ui/osd_widgets.h"
#include "ui/osd_layers.h"
#include "ui/font_draw.h"
#include "ui/language.h"

#include "platform/hook.h"

#include <cstdio>
#include <cstring>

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
