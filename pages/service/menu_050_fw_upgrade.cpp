// The installer's firmware upgrade: page 50 (the source, the download code,
// the check of the package's descriptor, the download and install of the
// package, from a file server through the download-interface task or from
// the SD card) and page 68 (the choice of the source), with the drawers the
// pages share.
#include "pages/service/fw_upgrade_data.h"
#include "pages/service/fw_upgrade_pages.h"

#include "base/hw/beep.h"
#include "base/hw/ring.h"
#include "base/supervise/device_identity.h"
#include "base/supervise/health.h"
#include "net/upgrade/ota_client_ifc.h"
#include "pages/keypad.h"
#include "pages/page_conventions.h"
#include "platform/plat_time.h"
#include "ui/list_helpers.h"
#include "ui/page_framework.h"
#include "ui/text_codec.h"
#include "ui/video_menu.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace {

enum : int {
    ACTION_SERVER = 347,
    ACTION_CODE = 348,
    ACTION_OPERATION = 351,
};
constexpr int kInstallerTab = 26;
constexpr int kKeypadPage = 19, kServerPage = 68;
constexpr int kLabelX = 273, kValueX = 463, kLabelW = 185, kValueW = 300;
// Five rows 65 pixels apart. Page 50 uses them in order for the source, the code, the code info,
// the notice and the operation. Page 69 draws on the first four with another assignment.
constexpr int kRowY[5] = {105, 170, 235, 300, 365};
constexpr uint16_t kLabelColour = LIST_ROW_COLOUR, kValueColour = 0xFFFF;

// These buffers are handed to the keypad page by address, so they are static and outlive the
// Process call that opens it. The initial texts are separate copies, so the keypad does not start
// from the live setting itself.
char keypad_code[FW_CODE_LENGTH + 1] = "";
char keypad_initial[FW_CODE_LENGTH + 8] = "";
char keypad_server[FW_OTHER_SERVER_MAX + 1] = "";
char keypad_server_initial[FW_OTHER_SERVER_MAX + 1] = "";

}  // namespace

// ---- Drawers (both pages) -----------------------------------------------------

namespace fw_draw {

void clear(int y) { API_OsdStringClearExt(kLabelX, y, LIST_ROW_CLEAR_W, LIST_ROW_CLEAR_H); }
void label(int y, int message_id)
{
    API_OsdUnicodeStringDisplayWithIdAndAsc(kLabelX, y, kLabelColour, message_id, 1, nullptr, nullptr, kLabelW);
}
// The text must not be null, because its length is taken with strlen. That length is in bytes, not
// characters, as the text is UTF-8.
void value(int y, const char* text)
{
    API_OsdStringDisplayExt(kValueX, y, kValueColour, text, static_cast<int>(strlen(text)), 1, TEXT_UTF8, kValueW);
}
// Message 0 leaves the row blank. The pages use that to take the operation away while a download
// or an install runs.
void message_row(int y, int message_id)
{
    clear(y);
    if (message_id != 0) label(y, message_id);
    printf("upgrade page %d: operation %d\n", GetCurMenuCnt(), message_id);
}
// A notice: 307 with the size, 309 with the size and the bytes received,
// any other message alone.
void notice(int y, int message_id)
{
    clear(y);
    label(y, message_id);
    // The text stays empty for notices without figures, and the test further down then draws no
    // value beside the label.
    char size[16], text[40] = "";
    if (message_id == 307) {
        get_file_size_disp(fw_upgrade.file_size, text);
    } else if (message_id == 309) {
        char got[16];
        get_file_size_disp(fw_upgrade.file_size, size);
        get_file_size_disp(fw_upgrade.trans_size, got);
        // The total comes first and the received part in brackets. Two texts of at most 15
        // characters, the brackets and the terminator need 33 bytes, so 40 hold them.
        snprintf(text, sizeof text, "%s(%s)", size, got);
    }
    if (text[0] != '\0') value(y, text);
    // The unit's log says each notice (what the page shows, for whoever reads the log).
    printf("upgrade page %d: notice %d%s%s\n", GetCurMenuCnt(), message_id, text[0] != '\0' ? " " : "", text);
}
void code_info(int y)
{
    clear(y);
    label(y, 306);
    value(y, fw_upgrade.fw_code_info);
    printf("upgrade page %d: code info %s\n", GetCurMenuCnt(), fw_upgrade.fw_code_info);
}

}  // namespace fw_draw

void FwUpgrade_Update_Operation(int message_id) { fw_draw::message_row(kRowY[4], message_id); }
void FwUpgrade_CodeInfo_Disp() { fw_draw::code_info(kRowY[2]); }
void FwUpgrade_Notice_Notice(int message_id) { fw_draw::notice(kRowY[3], message_id); }
void SwUpgrade_Update_Operation(int message_id) { fw_draw::message_row(kRowY[3], message_id); }
void SwUpgrade_CodeInfo_Disp() { fw_draw::code_info(kRowY[0]); }
void SwUpgrade_CodeVer_Disp(const char* version)
{
    fw_draw::clear(kRowY[1]);
    fw_draw::label(kRowY[1], 58);
    fw_draw::value(kRowY[1], version);
}
void SwUpgrade_Notice_Notice(int message_id)
{
    // While the search runs nothing has been found to show, so the notice takes the top row.
    // Afterwards rows 0 and 1 hold the code info and the version, and the notice goes to row 2.
    // The row follows SwUpgrade_State at the moment of the call, so the order of a state change
    // and its notice matters.
    fw_draw::notice(SwUpgrade_State == SW_STATE_LOOKING ? kRowY[0] : kRowY[2], message_id);
}

// ---- Page 50 -------------------------------------------------------------------

namespace {

void draw_source()
{
    fw_draw::clear(kRowY[0]);
    fw_draw::label(kRowY[0], 302);
    fw_draw::value(kRowY[0], fw_upgrade.source_disp);
}

void draw_code()
{
    fw_draw::clear(kRowY[1]);
    fw_draw::label(kRowY[1], 303);
    fw_draw::value(kRowY[1], fw_upgrade.code);
}

// The state is left as it was, so after a failure to get a folder in install() the page is still
// ready and the row can be pressed again.
void fail_notice(int message_id)
{
    API_Beep(2);
    FwUpgrade_Notice_Notice(message_id);
}

// The descriptor read (SD card or downloaded) is judged: ready, or a notice.
void take_descriptor(const char* path, int missing_notice)
{
    Fw_Descriptor d;
    // Zero means the descriptor was read and accepted. The second argument is 0 on this page and 1
    // on page 69.
    const int r = FwUpgrade_Descriptor_Check(path, 0, &d);
    if (r != 0) {
        // Result -1 gives the notice the caller chose: 312 for the SD card, 319 for a downloaded
        // descriptor. Other failures give 319. Back in the idle state, the operation row starts a
        // new check.
        FwUpgrade_Notice_Notice(r == -1 ? missing_notice : 319);
        FwUpgrade_State = FW_STATE_IDLE;
        return;
    }
    snprintf(fw_upgrade.fw_code_info, sizeof fw_upgrade.fw_code_info, "%s", d.code_info);
    snprintf(fw_upgrade.fw_verify_info, sizeof fw_upgrade.fw_verify_info, "%s", d.device_type);
    // The size must be stored before notice 307, which prints it. install() later passes the same
    // value when it asks for a download folder.
    fw_upgrade.file_size = d.code_size;
    // From here a press on the operation row installs instead of checking.
    FwUpgrade_State = FW_STATE_READY;
    FwUpgrade_CodeInfo_Disp();
    FwUpgrade_Notice_Notice(307);
    FwUpgrade_Update_Operation(305);
}

// Asks task 122 for a file of the code into the folder.
int request_download(const char* folder, uint32_t kind)
{
    Sys_Ver_Info v;
    GetSysVerInfo(&v);
    // The version fields may fill their arrays without a terminator, so strnlen bounds the copy.
    // The strings then supply the terminator that c_str() needs.
    const std::string type(v.type, strnlen(v.type, sizeof v.type)), version(v.sw_ver, strnlen(v.sw_ver, sizeof v.sw_ver)),
        serial(v.sn, strnlen(v.sn, sizeof v.sn));
    // Kind 1 asks for the descriptor text and kind 0 for the package. The progress and the end of
    // the transfer come back later as informs 77 to 80, which the page's Process handles.
    const int r = api_ota_ifc_file_download(fw_upgrade.server_ip, folder, fw_upgrade.code, kind, type.c_str(),
                                            version.c_str(), serial.c_str());
    printf("FwUpgrade: download kind %u of %s from %s into %s: %d\n", kind, fw_upgrade.code, fw_upgrade.server_ip,
           folder, r);
    return r;
}

// Runs when the operation row is pressed in the idle state. With the SD card the descriptor is
// judged within this call. With a server the call just starts the transfer, and inform 80 brings
// the file to take_descriptor.
void check()
{
    if (fw_upgrade.source == FW_UPGRADE_SOURCE_SD) {
        // The card is looked for before the code is judged, so with no card the user sees 320 even
        // if the code is wrong too.
        if (!fw_upgrade_sd_present()) return FwUpgrade_Notice_Notice(320);
        if (FwUpgrade_Code_Verify(fw_upgrade.code) != 0) return FwUpgrade_Notice_Notice(315);
        char path[96];
        snprintf(path, sizeof path, "%s/%s.txt", FW_SD_UPGRADE_DIR, fw_upgrade.code);
        take_descriptor(path, 312);
        return;
    }
    if (FwUpgrade_Code_Verify(fw_upgrade.code) != 0) return FwUpgrade_Notice_Notice(315);
    const int r = get_upgrade_file_dir(1, 0, fw_upgrade.text_file_dir);
    if (r != 0) return FwUpgrade_Notice_Notice(r == -1 ? 320 : 314);
    // The old name is wiped before the request. Inform 77 fills it in, so a name still empty at
    // inform 80 means that no usable file was announced.
    fw_upgrade.trans_file_name[0] = '\0';
    request_download(fw_upgrade.text_file_dir, 1);
    FwUpgrade_State = FW_STATE_GET_TEXT;
    FwUpgrade_Notice_Notice(308);
}

// The install's end: the restart, or the failure's notice.
void install_package(const char* path, bool wait_after_failure)
{
    const int r = FwUprade_Installing(path);
    // The busy sign comes down on success and on failure alike, before the notice is drawn.
    BusySpriteDisplay(0);
    if (r >= 0) {
        API_Beep(6);
        FwUpgrade_Notice_Notice(316);
        // The temporary files go before the restart, since nothing after the restart request can
        // be counted on to run.
        remove_upgrade_tempfile();
        // Leaves the success notice on the screen for a second before the unit restarts.
        plat_sleep_ms(1000);
        HardwareRestar();
        FwUpgrade_State = FW_STATE_DONE;
        return;
    }
    API_Beep(2);
    FwUpgrade_Notice_Notice(317);
    if (wait_after_failure) plat_sleep_ms(1000);
    // In the done state the operation row does nothing and the back key leaves. Another try after
    // a failed install starts with entering the page again.
    FwUpgrade_State = FW_STATE_DONE;
}

// Runs when the operation row is pressed in the ready state. A package on the SD card is installed
// before this call returns. A package from a server is only requested here, and inform 80 installs
// it.
void install()
{
    if (fw_upgrade.source == FW_UPGRADE_SOURCE_SD) {
        // The state changes before the long install. In it the source, code, operation and back
        // rows are all ignored.
        FwUpgrade_State = FW_STATE_INSTALLING;
        FwUpgrade_Notice_Notice(310);
        FwUpgrade_Update_Operation(0);
        BusySpriteDisplay(1);
        char path[96];
        snprintf(path, sizeof path, "%s/%s.zip", FW_SD_UPGRADE_DIR, fw_upgrade.code);
        install_package(path, false);
        return;
    }
    // The size from the descriptor goes along with the request for a folder. Result -1 shows 320
    // and other failures show 314, both with the page still ready.
    const int r = get_upgrade_file_dir(0, fw_upgrade.file_size, fw_upgrade.fw_file_dir);
    if (r != 0) return fail_notice(r == -1 ? 320 : 314);
    fw_upgrade.trans_file_name[0] = '\0';
    // The count of received bytes starts again from 0, so a second attempt does not show the
    // figure of the first.
    fw_upgrade.trans_size = 0;
    request_download(fw_upgrade.fw_file_dir, 0);
    FwUpgrade_State = FW_STATE_DOWNLOADING;
    FwUpgrade_Notice_Notice(308);
    FwUpgrade_Update_Operation(0);
}

void leave()
{
    popDisplayLastMenu();
    remove_upgrade_tempfile();
}

// A download that cannot go on: as a failed download, and the task told to stop.
void download_broke(int message_id)
{
    // Goes back one step: a failed descriptor download returns to idle, a failed package download
    // to ready. This function does not itself call api_ota_ifc_cancel(); the branch for inform 77
    // does that right after it.
    API_Beep(2);
    FwUpgrade_Notice_Notice(message_id);
    if (FwUpgrade_State == FW_STATE_GET_TEXT) {
        FwUpgrade_State = FW_STATE_IDLE;
    } else if (FwUpgrade_State == FW_STATE_DOWNLOADING) {
        FwUpgrade_State = FW_STATE_READY;
        // install() blanked the operation row when the download began, so the install message is
        // put back for another try.
        FwUpgrade_Update_Operation(305);
    }
}

uint32_t word_of(const uint8_t* d)
{
    // The lowest byte comes first: 00 10 00 00 gives 0x1000, that is 4096. The top byte is cast to
    // unsigned before its shift, because shifting it by 24 as an int could reach the sign bit.
    return d[0] | d[1] << 8 | d[2] << 16 | static_cast<uint32_t>(d[3]) << 24;
}

}  // namespace

// Inform 77's data: the size and a plain file name. 0 taken, -1 not plain.
int fw_upgrade_take_started(const Menu_Win_Msg* m)
{
    // The data must hold at least 4 bytes, which both pages check before they call. The announced
    // size replaces the one taken from the descriptor.
    fw_upgrade.file_size = word_of(m->data);
    // The name is what follows the 4 size bytes, limited to the name buffer's size. With exactly 4
    // bytes of data the length is 0.
    const int name_bytes = m->data_length - 4 < FW_TRANS_NAME_SIZE ? m->data_length - 4 : FW_TRANS_NAME_SIZE;
    // The name later becomes the last part of a path in the download folder, so it is judged
    // before it is stored.
    if (!fw_upgrade_plain_name(reinterpret_cast<const char*>(m->data + 4), name_bytes)) {
        printf("FwUpgrade: the server's file name is not a plain name: refused\n");
        fw_upgrade.trans_file_name[0] = '\0';
        return -1;
    }
    snprintf(fw_upgrade.trans_file_name, sizeof fw_upgrade.trans_file_name, "%s",
             reinterpret_cast<const char*>(m->data + 4));
    return 0;
}

int MENU_050_FwUpgrade_Init(int)
{
    API_MenuIconDisplaySelectOn(kInstallerTab);
    FwUpgrade_IoPara_Init();
    Update_FwUpgradeServer_Select(fw_upgrade.source);
    // Entering the page begins at idle, even when a package had been found ready earlier. Its
    // descriptor must be checked again before it can be installed.
    FwUpgrade_State = FW_STATE_IDLE;
    fw_upgrade.file_size = fw_upgrade.trans_size = 0;
    list_title_display(207);
    for (int y : kRowY) fw_draw::clear(y);
    draw_source();
    draw_code();
    // Message 304 belongs to the idle state, where the row checks. Message 305 replaces it once
    // the row would install.
    FwUpgrade_Update_Operation(304);
    DisplaySchedule(SCROLL_BAR_X, SCROLL_BAR_Y, 0, 1);
    return 1;
}

// Touches start or cancel work, and informs from the download task carry it on: 77 announces the
// file, 78 reports a failure, 79 the bytes received, 80 the end. Informs that do not suit the
// current state are dropped, and other messages go to the common handler.
int MENU_050_FwUpgrade_Process(Menu_Win_Msg* m)
{
    if (m->msg_class == MSG_CLASS_TOUCH) {
        if (m->state != INPUT_RELEASE) return 0;
        const int item = GetCurIcon();
        const int st = FwUpgrade_State;
        switch (item) {
        case ICON_LIST_ROW0:  // ACTION_SERVER
            // The source and the code can be changed only while nothing is being fetched or
            // installed, because the requests and paths are built from them.
            if (st == FW_STATE_IDLE || st == FW_STATE_READY) StartInitOneMenu(kServerPage, 0, 1);
            break;
        case ICON_LIST_ROW0 + 1:  // ACTION_CODE
            if (st == FW_STATE_IDLE || st == FW_STATE_READY) {
                snprintf(keypad_initial, sizeof keypad_initial, "%s", fw_upgrade.code);
                EnterKeypadMenu(KBD_TYPE_TEXT, KEYPAD_DOWNLOAD_CODE, keypad_code, FW_CODE_LENGTH, 0xFFFF,
                                keypad_initial, 1);
            }
            break;
        case ICON_LIST_ROW4:  // ACTION_OPERATION
            if (st == FW_STATE_IDLE) check();
            else if (st == FW_STATE_READY) install();
            break;
        case ICON_LIST_BACK:
            // In the installing and cancelling states the back key has no effect.
            if (st == FW_STATE_IDLE || st == FW_STATE_READY || st == FW_STATE_DONE) {
                leave();
            } else if (st == FW_STATE_GET_TEXT || st == FW_STATE_DOWNLOADING) {
                // The page does not close at once. It waits in the cancelling state until the next
                // inform 77 arrives, and leaves then.
                FwUpgrade_State = FW_STATE_CANCELLING;
                FwUpgrade_Notice_Notice(318);
                api_ota_ifc_cancel();
            }
            break;
        default: break;
        }
        return 0;
    }
    if (m->msg_class != MSG_CLASS_INFORM) return page_common_process(m);
    switch (m->state) {
    case 77:
        if (FwUpgrade_State == FW_STATE_CANCELLING) {
            plat_sleep_ms(1000);
            leave();
        } else if ((FwUpgrade_State == FW_STATE_GET_TEXT || FwUpgrade_State == FW_STATE_DOWNLOADING) &&
                   m->data_length >= 4) {
            if (fw_upgrade_take_started(m) != 0) {
                // The state goes back before the task is cancelled, so a late inform 78 or 80 of
                // this transfer finds idle or ready and is ignored.
                download_broke(313);
                api_ota_ifc_cancel();
            }
        }
        break;
    case 78: {
        // The reason is a signed number, lowest byte first: FD FF FF FF is -3 and shows 312. Data
        // that is too short counts as -4 and shows 313.
        const int32_t code = m->data_length >= 4 ? static_cast<int32_t>(word_of(m->data)) : -4;
        if (FwUpgrade_State != FW_STATE_GET_TEXT && FwUpgrade_State != FW_STATE_DOWNLOADING) break;
        download_broke(code == -1 || code == -2 ? 311 : code == -3 ? 312 : 313);
        break;
    }
    case 79:
        // Progress is shown for the package alone. The descriptor's download leaves notice 308
        // standing.
        if (FwUpgrade_State == FW_STATE_DOWNLOADING && m->data_length >= 4) {
            fw_upgrade.trans_size = word_of(m->data);
            FwUpgrade_Notice_Notice(309);
        }
        // Done for progress in any state, so that a long download without touches keeps restarting
        // the automatic power-off.
        AutoPowerOffReset();
        break;
    case 80: {
        char path[128];
        if (FwUpgrade_State == FW_STATE_GET_TEXT) {
            if (fw_upgrade.trans_file_name[0] == '\0') {
                FwUpgrade_Notice_Notice(319);
                FwUpgrade_State = FW_STATE_IDLE;
                break;
            }
            snprintf(path, sizeof path, "%s/%s", fw_upgrade.text_file_dir, fw_upgrade.trans_file_name);
            take_descriptor(path, 319);
        } else if (FwUpgrade_State == FW_STATE_DOWNLOADING) {
            if (fw_upgrade.trans_file_name[0] == '\0') {
                download_broke(313);
                break;
            }
            BusySpriteDisplay(1);
            API_Beep(6);
            // The state, the notice and the busy sign are set first, because install_package()
            // keeps this thread until the install is over.
            FwUpgrade_State = FW_STATE_INSTALLING;
            FwUpgrade_Notice_Notice(310);
            snprintf(path, sizeof path, "%s/%s", fw_upgrade.fw_file_dir, fw_upgrade.trans_file_name);
            install_package(path, true);
        }
        break;
    }
    default: return page_common_process(m);
    }
    return 0;
}

int MENU_050_FwUpgrade_Exit()
{
    API_MenuIconDisplaySelectOff(kInstallerTab);
    return 0;
}

// ---- Page 68 -------------------------------------------------------------------

void DisplayOnePageFwUpgradeServer()
{
    for (int r = 0; r < LIST_ROWS; r++) {
        char text[48];
        if (r == 0) {
            // Row 0 is the address typed by the user, shown in square brackets, or an invitation
            // to type one while none is stored.
            if (fw_upgrade.other_server[0] != '\0') snprintf(text, sizeof text, "[%s]", fw_upgrade.other_server);
            else snprintf(text, sizeof text, "[Input IP address]");
        } else {
            Get_FwUpgradeServer_Disp(r, text);
        }
        API_OsdStringClearExt(LIST_ROW_X, list_row_y(r), LIST_ROW_CLEAR_W, LIST_ROW_CLEAR_H);
        API_OsdStringDisplayExt(LIST_ROW_X, list_row_y(r), LIST_ROW_COLOUR, text, static_cast<int>(strlen(text)), 1,
                                TEXT_UTF8, LIST_ROW_W);
    }
    DisplaySchedule(SCROLL_BAR_X, SCROLL_BAR_Y, 0, 1);
}

void FwUpgradeServerSelectFlagDisplay()
{
    // A row's number is also the number of its source, so the comparison marks the current choice.
    for (int r = 0; r < LIST_ROWS; r++) ListSelect(r, r == fw_upgrade.source ? 1 : 0);
}

namespace {

void choose_and_return(int choice)
{
    Update_FwUpgradeServer_Select(choice);
    FwUpgradeServerSelectFlagDisplay();
    // The new mark stays visible for a fifth of a second before the page closes.
    plat_sleep_ms(200);
    popDisplayLastMenu();
}

}  // namespace

int MENU_068_FwUpgradeServer_Init(int)
{
    API_MenuIconDisplaySelectOn(kInstallerTab);
    list_title_display(302);
    // Coming back from the keypad with an address entered counts as choosing that source. The list
    // is drawn once with the new address, and the page then closes by itself.
    if (GetLastNMenu() == kKeypadPage && fw_upgrade.server_entered) {
        fw_upgrade.server_entered = 0;
        DisplayOnePageFwUpgradeServer();
        choose_and_return(FW_UPGRADE_SOURCE_OTHER);
        return 1;
    }
    // A flag left from an earlier visit is dropped, so that it cannot close the page after a later
    // return from the keypad.
    fw_upgrade.server_entered = 0;
    DisplayOnePageFwUpgradeServer();
    FwUpgradeServerSelectFlagDisplay();
    return 1;
}

int MENU_068_FwUpgradeServer_Process(Menu_Win_Msg* m)
{
    if (m->msg_class != MSG_CLASS_TOUCH) return page_common_process(m);
    if (m->state != INPUT_RELEASE) return 0;
    const int item = GetCurIcon();
    const int row = list_row_of_item(item);
    // Row 0 asks for an address first, and the choice is made when Init runs again after the
    // keypad. The other rows are chosen at once.
    if (row == 0) {
        Get_FwUpgrade_OtherServer(keypad_server_initial);
        EnterKeypadMenu(KBD_TYPE_NUMERIC, KEYPAD_DOWNLOAD_SERVER, keypad_server, FW_OTHER_SERVER_MAX, 0xFFFF,
                        keypad_server_initial, 1);
    } else if (row > 0) {
        choose_and_return(row);
    } else if (item == ICON_LIST_BACK) {
        popDisplayLastMenu();
    }
    return 0;
}

int MENU_068_FwUpgradeServer_Exit()
{
    for (int r = 0; r < LIST_ROWS; r++) ListSelect(r, 0);
    API_RingStop();
    API_MenuIconDisplaySelectOff(kInstallerTab);
    return 0;
}
