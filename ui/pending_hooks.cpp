// Stand-ins for the functions of this folder whose modules are not built
// yet: each reports its call as a hook and does nothing else. A module that
// lands removes its stand-ins from here.
#include "ui/page_framework.h"
#include "ui/video_menu.h"
#include "ui/osd_layers.h"
#include "ui/font_draw.h"
#include "ui/language.h"
#include "ui/log_view.h"
#include "ui/menu_resource.h"
#include "base/runtime/os_timer.h"

#include "platform/hook.h"

// The task's thread would load the menu resources (the screen, the fonts and
// the language come up with them) and pre-render the row caches; until the
// task exists that happens here.
int qel_TaskInit_video_menu()
{
    hook_call("qel_TaskInit_video_menu");
    menu_resource_initial();
    all_display_menu_cache_push_initial();
    return 0;
}

int init_log_win()
{
    hook_call("init_log_win");
    return 0;
}

int API_add_hal_message_to_VideoMenu_queue(const uint8_t* message, int length)
{
    if (length < 20) { hook_call("API_add_hal_message_to_VideoMenu_queue", "len=%d", length); return 0; }
    hook_call("API_add_hal_message_to_VideoMenu_queue",
              "len=%d target=%d source=%d type=%d kind=%d data=%d status=%d x=%d y=%d", length,
              message[0], message[1], message[2], message[12], message[13], message[14],
              message[16] | message[17] << 8, message[18] | message[19] << 8);
    return 0;
}

uint8_t API_RM_Display(const uint8_t* data, int length)
{
    char hex[300];
    hook_call("API_RM_Display", "len=%d data=%s", length, hook_hex(hex, sizeof hex, data, length));
    return 0;
}

int API_add_Inform_to_VideoMenu_queue(uint8_t code)
{
    hook_call("API_add_Inform_to_VideoMenu_queue", "%d", code);
    return 0;
}

int init_all_timer()
{
    init_mul_timer();
    hook_call("init_all_timer", "menu power-down and RTC timers");
    return 0;
}

void AutoPowerOffReset() { hook_call("AutoPowerOffReset"); }

int API_add_Inform_with_data_to_VideoMenu_queue(uint8_t code, const uint8_t* data, int length)
{
    if (length < 0 || length > INFORM_DATA_MAX || (length > 0 && data == nullptr)) return -1;
    char hex[3 * INFORM_DATA_MAX + 1];
    hook_call("API_add_Inform_with_data_to_VideoMenu_queue", "%d len=%d data=%s", code, length,
              hook_hex(hex, sizeof hex, data, length));
    return 0;
}

int API_VideoTurnOn()
{
    hook_call("API_VideoTurnOn");
    return 0;
}

int API_VideoTurnOff()
{
    hook_call("API_VideoTurnOff");
    return 0;
}

int API_VideoTurnOff_KeepPower()
{
    hook_call("API_VideoTurnOff_KeepPower");
    return 0;
}

// No page exists yet: the screen is off.
int GetMenuOnState()
{
    hook_call("GetMenuOnState");
    return 0;
}
