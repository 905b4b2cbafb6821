// The restore page (page 46): five restores, each confirmed by a second
// touch on its row, and the end every restore and install shares
// (UpdateOkAndWaitingForReboot: the OK sprite, the hardware restart).
#include "pages/service/service_pages.h"

#include "base/hw/beep.h"
#include "base/store/io_param.h"
#include "base/store/io_server.h"
#include "base/supervise/debug_sbu.h"
#include "base/supervise/health.h"
#include "call/sip_config.h"
#include "net/registry/device_register.h"
#include "net/wifi/wifi.h"
#include "pages/menu_pages.h"
#include "pages/page_conventions.h"
#include "platform/cmd_runner.h"
#include "platform/plat_time.h"
#include "ui/language.h"
#include "ui/text_codec.h"
#include "ui/video_menu.h"

#include <array>
#include <cstdio>
#include <initializer_list>
#include <string>
#include <vector>

namespace {

// A released touch on a list row reaches touch_row, which either moves the confirm mark or hands
// the row's action code to perform. That work runs synchronously on the thread handling the touch,
// followed by a sync and the shared restart sequence. restoreConfirmRow is the state carried from
// one touch to the next, and both entering and leaving the page clear it. A failed step is printed
// and the remaining ones go on, so the restart follows even a partly done restore.
enum : uint32_t {
    ACTION_CLEAR_RECORDS = 83,
    ACTION_RESTORE_GENERAL = 84,
    ACTION_CLEAR_WIFI = 85,
    ACTION_RESTORE_INSTALLER = 86,
    ACTION_FACTORY_DEFAULT = 87,
};

// The order here is the order on screen, not that of the action codes: row 1 is action 85 and row
// 2 is action 84.
constexpr Icon_Table_Row restoreIconTable[] = {
    {ACTION_CLEAR_RECORDS, 181},      // "Clear call record and pictures"
    {ACTION_CLEAR_WIFI, 183},         // "Clear Wi-Fi settings"
    {ACTION_RESTORE_GENERAL, 182},    // "Restore general settings"
    {ACTION_RESTORE_INSTALLER, 184},  // "Restore installer settings"
    {ACTION_FACTORY_DEFAULT, 185},    // "Restore factory default"
};
constexpr int kRows = static_cast<int>(sizeof restoreIconTable / sizeof restoreIconTable[0]);
// The confirm mark's y for each table row, 85 + 65 * row. A row added to the table needs its y
// here too, or it is zero-filled and the mark lands at the top of the screen.
constexpr int ComfirmText_Disp_y[kRows] = {85, 150, 215, 280, 345};
constexpr int kConfirmX = 640;
constexpr int kTitle = 132;  // "Restore to default"
constexpr int kGeneralTabItem = 25;

constexpr int kOkX = 310, kOkY = 193;
constexpr int kRebootTextX = 273, kRebootTextY = 430, kRebootText = 133;  // "Waiting for reboot"
constexpr uint16_t kRebootColour = 0xF000;

constexpr const char* kPhotoDir = "/mnt/nand1-2/photo";
constexpr const char* kVideoDir = "/mnt/sdcard/video";
constexpr const char* kCallRecordFile = "/mnt/nand1-2/call_record_table.csv";
constexpr const char* kDeviceRegisterFile = "/mnt/nand1-2/device_register_table.csv";
constexpr const char* kSlaveRegisterFile = "/mnt/nand1-2/slave_register_table.csv";
constexpr const char* kMonResFile = "/mnt/nand1-2/IPC_MonRes_table.csv";
constexpr const char* kVideoResFile = "/mnt/nand1-2/rid1014_VideoResource.csv";
constexpr const char* kVideoResDefaultFile = "/mnt/nand1-2/rid1014_VideoResource_default.csv";

// The row whose confirmation shows, or -1.
int restoreConfirmRow = -1;

// Writes each parameter's default over its current value. One that fails is reported and skipped,
// and the data file is saved once, after the loop.
void restore_parameters(std::initializer_list<int> indexes)
{
    for (int index : indexes) {
        // Zeroed afresh for each index, so a short default is not followed by bytes of the one
        // before.
        std::array<uint8_t, IO_PARAM_VALUE_MAX + 1> value{};
        // The write is tried only if the read succeeded, so the blank buffer never replaces a
        // value.
        if (API_Event_IoServer_InnerReadDefault_All(index, value.data()) != 0 ||
            API_Event_IoServer_InnerWrite_All(index, value.data()) != 0)
            printf("restore: parameter %d could not be put back to its default\n", index);
    }
    API_io_server_save_data_file();
}

// argv needs at least the program name. A non-zero status stops nothing: rm, for one, ends so when
// a named file is absent, though it still removes the others.
void run(const std::vector<std::string>& argv)
{
    const int status = plat_run(argv);
    if (status != 0) printf("restore: %s ended with %d\n", argv[0].c_str(), status);
}

// Both callers have just removed the live table, so this copy is what puts one back.
void default_video_resource()
{
    run({"cp", kVideoResDefaultFile, kVideoResFile});
}

void perform(uint32_t action)
{
    printf("restore: action %u\n", action);
    switch (action) {
    case ACTION_CLEAR_RECORDS: run({"rm", "-R", kPhotoDir, kCallRecordFile}); break;
    case ACTION_CLEAR_WIFI:
        restore_parameters({ID_146_SSID1, ID_148_SSID2, ID_150_SSID3, ID_147_PWD1, ID_149_PWD2, ID_151_PWD3,
                            ID_152_WIFI_SWITCH});
        // This row reaches past the Wi-Fi parameters: the slave and SIP resets run with it.
        Api_Clear_AllKwSlave();
        RestoreWIFIConfigToDefault();
        Api_KwSlave_Del_MasterInfo();
        SipConfigRestoreDefault();
        break;
    case ACTION_RESTORE_GENERAL:
        restore_parameters({ID_62_TIME_FORMAT, ID_63_DATE_FORMAT, ID_186_TIME_SERVER, ID_173_TIME_ZONE,
                            ID_174_TIME_AUTO_UPDATE, ID_52_MONITOR_TIME_LIMIT, ID_23_DAY_CALL_VOLUME,
                            ID_154_CALL_TUNE_TIME_LIMIT});
        break;
    case ACTION_RESTORE_INSTALLER:
        restore_parameters({ID_164_MASTER_SLAVE_SET, ID_166_IntercomEnable, ID_184_IPC_DHCP_Enable,
                            ID_187_AUTO_REBOOT, ID_66_UNLOCK_MODE, ID_65_UNLOCK_TIME});
        run({"rm", kMonResFile, kVideoResFile});
        default_video_resource();
        break;
    case ACTION_FACTORY_DEFAULT:
        run({"rm", "-R", kPhotoDir, "-R", kVideoDir, kCallRecordFile, kDeviceRegisterFile, kSlaveRegisterFile,
             kMonResFile, kVideoResFile});
        default_video_resource();
        SipConfigRestoreDefault();
        API_io_server_UDP_to_invite_factoryDefault(0xFFFFFFFFu, 0xFFFF);
        RestoreLanguageDefault();
        RemoveLogFile();
        break;
    default: break;
    }
}

// From no mark, touching row 2 shows it at y 215, touching row 4 moves it to y 345, and touching
// row 4 again runs action 87.
void touch_row(int row)
{
    const Icon_Table_Row* t = icon_table_row(restoreIconTable, kRows, 0, row);
    // Leaves before row is used as an index into the y table.
    if (t == nullptr) return;
    if (restoreConfirmRow != row) {
        // With no mark yet the row is -1, which must not index the table.
        if (restoreConfirmRow >= 0) API_SpriteClose(kConfirmX, ComfirmText_Disp_y[restoreConfirmRow], SPRITE_CONFIRM);
        restoreConfirmRow = row;
        API_SpriteDisplay_XY(kConfirmX, ComfirmText_Disp_y[row], SPRITE_CONFIRM);
        return;
    }
    API_SpriteClose(kConfirmX, ComfirmText_Disp_y[row], SPRITE_CONFIRM);
    restoreConfirmRow = -1;
    API_SpriteDisplay_XY(BUSY_SPRITE_X, BUSY_SPRITE_Y, SPRITE_BUSY);
    perform(t->action);
    // Flushes cached file writes to storage, since the hardware restart could otherwise lose them.
    plat_run({"sync"});
    UpdateOkAndWaitingForReboot();
}

}  // namespace

void UpdateOkAndWaitingForReboot()
{
    API_SpriteClose(BUSY_SPRITE_X, BUSY_SPRITE_Y, SPRITE_BUSY);
    API_SpriteDisplay_XY(kOkX, kOkY, SPRITE_OK);
    API_OsdUnicodeStringDisplayWithIdAndAsc(kRebootTextX, kRebootTextY, kRebootColour, kRebootText, 1, nullptr,
                                            nullptr, 500);
    API_Beep(BEEP_DL1);
    // Keeps the OK sprite visible for half a second before the restart.
    plat_sleep_ms(500);
    API_SpriteClose(kOkX, kOkY, SPRITE_OK);
    HardwareRestar();
    // Reached only while the board still runs after the restart call; if it is up 5 s later, the
    // menu closes instead of staying on the reboot text.
    plat_sleep_ms(5000);
    API_Beep(BEEP_DI3);
    CloseOneMenu();
}

int MENU_046_Restore_Init(int)
{
    // A freshly drawn page shows no mark, so its first touch must not count as a confirmation.
    restoreConfirmRow = -1;
    list_title_display(kTitle);
    API_MenuIconDisplaySelectOn(kGeneralTabItem);
    icon_table_page_display(restoreIconTable, kRows, 0);
    return 1;
}

int MENU_046_Restore_Process(Menu_Win_Msg* m)
{
    if (m->msg_class != MSG_CLASS_TOUCH) return page_common_process(m);
    // Only the release counts. Acting on the press as well would make a single tap both mark and
    // confirm a row.
    if (m->state != INPUT_RELEASE) return 0;
    const int item = GetCurIcon();
    const int row = list_row_of_item(item);
    if (row >= 0) touch_row(row);
    else if (item == ICON_LIST_BACK) popDisplayLastMenu();
    return 0;
}

int MENU_046_Restore_Exit()
{
    restoreConfirmRow = -1;
    return 0;
}
