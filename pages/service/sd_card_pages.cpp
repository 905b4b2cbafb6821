// The SD card pages: the card's menu (page 45: its information, a copy of
// the photos onto the card, the install of an old-style update package found
// on it) and its sizes (page 40); with the small pages beside them, the
// DIP-switch help (page 39) and the picture-adjustment cursor page (44).
#include "pages/service/service_pages.h"

#include "media/record/avi_record.h"
#include "net/upgrade/upgrade.h"
#include "pages/menu_pages.h"
#include "pages/page_conventions.h"
#include "platform/cmd_runner.h"
#include "platform/plat_time.h"
#include "ui/osd_label.h"
#include "ui/text_codec.h"
#include "ui/video_menu.h"

#include <cstdio>

namespace {

constexpr int kGeneralTabItem = 25;
constexpr int kNoCardText = 28;  // "Have no SD card!"
constexpr uint16_t kWhite = 0xFFFF, kRed = 0xF000;
constexpr int kTextX = 273, kTextWidth = 480;
constexpr int kOkX = 310, kOkY = 193;

// Up and down over n rows: the cursor's row, its item selected.
void move_cursor(int& cursor, int rows, int key)
{
    if (rows <= 0) return;
    API_MenuIconDisplaySelectOff(ICON_LIST_ROW0 + cursor);
    cursor = key == KEY_UP ? (cursor + rows - 1) % rows : (cursor + 1) % rows;
    API_MenuIconDisplaySelectOn(ICON_LIST_ROW0 + cursor);
}

// ---- page 40 ---------------------------------------------------------------

constexpr int kInfoTitle = 107;                  // "SD card info"
constexpr int kTotalText = 108, kFreeText = 109;  // "Total size:", "Free size:"
constexpr int kTotalY = 105, kFreeY = 170;
int sdInfoCursor = 0;

// ---- page 45 ---------------------------------------------------------------

enum : uint32_t { ACTION_SD_INFO = 60, ACTION_COPY_IMAGE = 61, ACTION_FW_UPDATE = 307 };
constexpr Icon_Table_Row sdCardIconTable[] = {
    {ACTION_SD_INFO, 178},     // "SD information"
    {ACTION_COPY_IMAGE, 179},  // "Copy image"
    {ACTION_FW_UPDATE, 196},   // "Firmware update" (only with an old-style package)
};
constexpr int kCardTitle = 131;  // "SD card"
constexpr int kNoCardY = 430;
int sdCardCursor = 0;
int sdCardRows = 2;

void draw_card_rows()
{
    sdCardRows = VerifyOldSdUpdate() == 1 ? 3 : 2;
    icon_table_page_display(sdCardIconTable, sdCardRows, 0);
}

// The photos onto the card: 1 copied, 0 without a card (said on screen).
int copy_image(bool by_touch)
{
    if (Judge_SdCardLink() == 0) {
        API_OsdUnicodeStringDisplayWithIdAndAsc(kTextX, kNoCardY, kRed, kNoCardText, 1, nullptr, nullptr, kTextWidth);
        plat_sleep_ms(1000);
        API_OsdStringClearExt(kTextX, kNoCardY, kTextWidth, 40);
        return 0;
    }
    API_SpriteDisplay_XY(BUSY_SPRITE_X, BUSY_SPRITE_Y, SPRITE_BUSY);
    const int status = plat_run({"cp", "-R", "/mnt/nand1-2/photo", "/mnt/sdcard"});
    plat_run({"sync"});
    printf("sd card: photos copied to the card (%d)\n", status);
    API_SpriteClose(BUSY_SPRITE_X, BUSY_SPRITE_Y, SPRITE_BUSY);
    if (by_touch) API_SpriteDisplay_XY(kOkX, kOkY, SPRITE_OK);
    else plat_sleep_ms(500);
    return 1;
}

void card_action(uint32_t action, bool by_touch)
{
    switch (action) {
    case ACTION_SD_INFO: StartInitOneMenu(40, 0, 1); break;
    case ACTION_COPY_IMAGE: copy_image(by_touch); break;
    case ACTION_FW_UPDATE:
        // An install that asks for the restart ends as a restore does.
        if (Api_FwUpdate_UseSdCard() == 0) UpdateOkAndWaitingForReboot();
        break;
    default: break;
    }
}

}  // namespace

// ---- page 39: DIP-switch help ------------------------------------------------

// Its content is its definition: the page draws the help lines it names.
int MENU_039_DIP_Help_Init(int)
{
    DisplayMenuLabels(39);
    return 1;
}

int MENU_039_DIP_Help_Process(Menu_Win_Msg* m)
{
    constexpr int kBackItem = 224;
    switch (m->msg_class) {
    case MSG_CLASS_TOUCH:
        if (m->state == INPUT_RELEASE && GetCurIcon() == kBackItem) popDisplayLastMenu();
        return 0;
    case MSG_CLASS_DIP: popDisplayLastMenu(); return 0;
    case MSG_CLASS_KEY:
        if (m->key == KEY_OK || m->key == KEY_UP || m->key == KEY_DOWN) return 0;
        return page_common_process(m);
    default: return page_common_process(m);
    }
}

int MENU_039_DIP_Help_Exit() { return 0; }

// ---- page 40: SD card information ----------------------------------------------

int MENU_040_SDCardInfo_Init(int)
{
    sdInfoCursor = 0;
    list_title_display(kInfoTitle);
    API_MenuIconDisplaySelectOn(kGeneralTabItem);
    long free_kb = 0, total_kb = 0;
    if (Judge_SdCardLink() == 0 || API_GetSDCardSize(&free_kb, &total_kb) != 0) {
        API_OsdUnicodeStringDisplayWithIdAndAsc(kTextX, kTotalY, kWhite, kNoCardText, 1, nullptr, nullptr, kTextWidth);
        printf("sd card: no card\n");
        plat_sleep_ms(1000);
        API_MenuPopIfShown(40);
        return 1;
    }
    char total[32], free_text[32];
    snprintf(total, sizeof total, " %ld MB", total_kb / 1024);
    snprintf(free_text, sizeof free_text, " %ld MB", free_kb / 1024);
    API_OsdUnicodeStringDisplayWithIdAndAsc(kTextX, kTotalY, kWhite, kTotalText, 1, nullptr, total, kTextWidth);
    API_OsdUnicodeStringDisplayWithIdAndAsc(kTextX, kFreeY, kWhite, kFreeText, 1, nullptr, free_text, kTextWidth);
    printf("sd card: total%s, free%s\n", total, free_text);
    return 1;
}

int MENU_040_SDCardInfo_Process(Menu_Win_Msg* m)
{
    switch (m->msg_class) {
    case MSG_CLASS_TOUCH:
        if (m->state == INPUT_RELEASE && GetCurIcon() == ICON_LIST_BACK) popDisplayLastMenu();
        return 0;
    case MSG_CLASS_KEY:
        if (m->key == KEY_UP || m->key == KEY_DOWN) {
            if (m->state == INPUT_RELEASE) sdInfoCursor = m->key == KEY_UP ? 0 : 1;
            return 0;
        }
        return page_common_process(m);
    default: return page_common_process(m);
    }
}

int MENU_040_SDCardInfo_Exit() { return 0; }

// ---- page 44: the picture adjustment's cursor ---------------------------------

namespace {
int videoAdjustCursor = 0;
constexpr int kVideoAdjustRows = 5;
}  // namespace

int MENU_044_VideoAdjust_Init(int)
{
    if (GetLastNMenu() == 28) videoAdjustCursor = 0;
    return 1;
}

int MENU_044_VideoAdjust_Process(Menu_Win_Msg* m)
{
    if (m->msg_class == MSG_CLASS_KEY && (m->key == KEY_UP || m->key == KEY_DOWN)) {
        if (m->state == INPUT_RELEASE) move_cursor(videoAdjustCursor, kVideoAdjustRows, m->key);
        return 0;
    }
    if (m->msg_class == MSG_CLASS_TOUCH) {
        if (m->state == INPUT_RELEASE && GetCurIcon() == ICON_LIST_BACK) popDisplayLastMenu();
        return 0;
    }
    return page_common_process(m);
}

int MENU_044_VideoAdjust_Exit() { return 0; }

// ---- page 45: SD card ------------------------------------------------------------

int MENU_045_SDCard_Init(int)
{
    sdCardCursor = 0;
    list_title_display(kCardTitle);
    API_MenuIconDisplaySelectOn(kGeneralTabItem);
    draw_card_rows();
    return 1;
}

int MENU_045_SDCard_Process(Menu_Win_Msg* m)
{
    switch (m->msg_class) {
    case MSG_CLASS_TOUCH: {
        if (m->state != INPUT_RELEASE) return 0;
        const int item = GetCurIcon();
        const int row = list_row_of_item(item);
        if (row >= 0 && row < sdCardRows) card_action(sdCardIconTable[row].action, true);
        else if (item == ICON_LIST_BACK) popDisplayLastMenu();
        return 0;
    }
    case MSG_CLASS_KEY:
        if (m->state != INPUT_RELEASE) return 0;
        if (m->key == KEY_UP || m->key == KEY_DOWN) {
            move_cursor(sdCardCursor, sdCardRows, m->key);
            return 0;
        }
        if (m->key == KEY_OK) {
            card_action(sdCardIconTable[sdCardCursor].action, false);
            return 0;
        }
        return page_common_process(m);
    default: return page_common_process(m);
    }
}

int MENU_045_SDCard_Exit() { return 0; }
