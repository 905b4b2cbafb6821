// The user's software update (page 69): looks for a newer package of the
// unit's own application code on the SD card, else on the upgrade server,
// and downloads and installs it on request.
#include "pages/service/fw_upgrade_data.h"
#include "pages/service/fw_upgrade_pages.h"

#include "base/hw/beep.h"
#include "base/supervise/device_identity.h"
#include "base/supervise/health.h"
#include "net/upgrade/ota_client_ifc.h"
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

constexpr int kAboutTab = 28;
constexpr int kTitle = 322;

uint32_t word_of(const uint8_t* d)
{
    // The lowest byte comes first. The bytes FD FF FF FF give 0xFFFFFFFD, which the failure inform
    // reads as -3.
    return d[0] | d[1] << 8 | d[2] << 16 | static_cast<uint32_t>(d[3]) << 24;
}

void title()
{
    // "Software update(ID.62)": the title's message and the code's last two characters.
    const size_t n = strlen(fw_upgrade.code);
    char suffix[16];
    // A code ending in 62 gives "(ID.62)". A code shorter than two characters is shown whole, so
    // the pointer never moves in front of the text.
    snprintf(suffix, sizeof suffix, "(ID.%s)", fw_upgrade.code + (n >= 2 ? n - 2 : 0));
    API_OsdStringClearExt(LIST_TITLE_X, LIST_TITLE_Y, LIST_TITLE_W + 100, LIST_TITLE_H);
    API_OsdUnicodeStringDisplayWithIdAndAsc(LIST_TITLE_X, LIST_TITLE_Y, LIST_TITLE_COLOUR, kTitle, 1, nullptr, suffix,
                                            LIST_TITLE_W + 100);
}

void show_available(const Fw_Descriptor& d)
{
    snprintf(fw_upgrade.fw_code_info, sizeof fw_upgrade.fw_code_info, "%s", d.code_info);
    snprintf(fw_upgrade.fw_verify_info, sizeof fw_upgrade.fw_verify_info, "%s", d.device_type);
    snprintf(fw_upgrade.app_version, sizeof fw_upgrade.app_version, "%s", d.app_version);
    fw_upgrade.file_size = d.code_size;
    // The state must change before the notice below. Otherwise the notice would go to row 0 and
    // cover the code info just drawn there.
    SwUpgrade_State = SW_STATE_AVAILABLE;
    SwUpgrade_CodeInfo_Disp();
    SwUpgrade_CodeVer_Disp(d.app_version);
    SwUpgrade_Notice_Notice(307);
    SwUpgrade_Update_Operation(305);
}

int request(const char* folder, uint32_t kind)
{
    Sys_Ver_Info v;
    GetSysVerInfo(&v);
    const std::string type(v.type, strnlen(v.type, sizeof v.type)), version(v.sw_ver, strnlen(v.sw_ver, sizeof v.sw_ver)),
        serial(v.sn, strnlen(v.sn, sizeof v.sn));
    // Kind 1 fetches the descriptor and kind 0 the package, both for the unit's own code. The
    // result of the transfer arrives as informs.
    const int r = api_ota_ifc_file_download(fw_upgrade.server_ip, folder, fw_upgrade.code, kind, type.c_str(),
                                            version.c_str(), serial.c_str());
    printf("SwUpgrade: download kind %u of %s from %s into %s: %d\n", kind, fw_upgrade.code, fw_upgrade.server_ip,
           folder, r);
    return r;
}

void install_package(const char* path, bool wait_after_failure)
{
    // A result of zero or more is a success: the temporary files are removed and the unit restarts
    // a second later. A negative result leaves the page in the done state, where just the back key
    // works.
    const int r = FwUprade_Installing(path);
    if (r >= 0) {
        BusySpriteDisplay(0);
        API_Beep(6);
        SwUpgrade_Notice_Notice(316);
        remove_upgrade_tempfile();
        plat_sleep_ms(1000);
        HardwareRestar();
        SwUpgrade_State = SW_STATE_DONE;
        return;
    }
    BusySpriteDisplay(0);
    API_Beep(2);
    SwUpgrade_Notice_Notice(317);
    if (wait_after_failure) plat_sleep_ms(1000);
    SwUpgrade_State = SW_STATE_DONE;
}

void install()
{
    // 0 means the package was found on the SD card and is installed straight from there. 1 means
    // it was found on the server and must be downloaded first.
    if (SwUpgrade_Ser_Select == 0) {
        SwUpgrade_State = SW_STATE_INSTALLING;
        SwUpgrade_Notice_Notice(310);
        SwUpgrade_Update_Operation(0);
        BusySpriteDisplay(1);
        char path[96];
        snprintf(path, sizeof path, "%s/%s.zip", FW_SD_UPGRADE_DIR, fw_upgrade.code);
        install_package(path, false);
        return;
    }
    // Any failure to get a folder shows 314 here. The state stays available, so the row can be
    // pressed again.
    if (get_upgrade_file_dir(0, fw_upgrade.file_size, fw_upgrade.fw_file_dir) != 0) {
        API_Beep(2);
        SwUpgrade_Notice_Notice(314);
        return;
    }
    // The busy sign stays on for the whole download on this page. download_broke() or
    // install_package() takes it down.
    BusySpriteDisplay(1);
    // Emptied so that inform 80 can tell whether inform 77 named a file for this download.
    fw_upgrade.trans_file_name[0] = '\0';
    fw_upgrade.trans_size = 0;
    request(fw_upgrade.fw_file_dir, 0);
    SwUpgrade_State = SW_STATE_DOWNLOADING;
    SwUpgrade_Notice_Notice(308);
    SwUpgrade_Update_Operation(0);
}

void leave()
{
    popDisplayLastMenu();
    remove_upgrade_tempfile();
}

void download_broke(int message_id)
{
    BusySpriteDisplay(0);
    // The notice comes before the state change, so a failure during the search is still written on
    // row 0. This function does not beep; callers that want the sound make it first.
    SwUpgrade_Notice_Notice(message_id);
    if (SwUpgrade_State == SW_STATE_LOOKING) {
        SwUpgrade_State = SW_STATE_IDLE;
    } else if (SwUpgrade_State == SW_STATE_DOWNLOADING) {
        SwUpgrade_State = SW_STATE_AVAILABLE;
        // install() blanked this row, so the install message returns together with the available
        // state.
        SwUpgrade_Update_Operation(305);
    }
}

}  // namespace

int MENU_069_SwUpgrade_Init(int)
{
    // The SD card is assumed until the search moves on to the server.
    SwUpgrade_Ser_Select = 0;
    API_MenuIconDisplaySelectOn(kAboutTab);
    get_SwUpgradeAppCode(fw_upgrade.code);
    fw_upgrade.file_size = fw_upgrade.trans_size = 0;
    fw_upgrade.trans_file_name[0] = '\0';
    title();
    for (int r = 0; r < LIST_ROWS; r++) API_OsdStringClearExt(LIST_ROW_X, list_row_y(r), LIST_ROW_CLEAR_W, LIST_ROW_CLEAR_H);
    DisplaySchedule(SCROLL_BAR_X, SCROLL_BAR_Y, 0, 1);
    // Set before anything is reported, so the notices of the search appear on the top row.
    SwUpgrade_State = SW_STATE_LOOKING;
    if (fw_upgrade_sd_present()) {
        char path[96];
        snprintf(path, sizeof path, "%s/%s.txt", FW_SD_UPGRADE_DIR, fw_upgrade.code);
        Fw_Descriptor d;
        const int r = FwUpgrade_Descriptor_Check(path, 1, &d);
        // A good descriptor on the card ends the search, and the server is not asked.
        if (r == 0) {
            show_available(d);
            return 1;
        }
        // Result -2 also ends the search without asking the server. Other failures, such as a card
        // without the descriptor, fall through to the server.
        if (r == -2) {
            SwUpgrade_Notice_Notice(321);
            return 1;
        }
    }
    if (get_SwUpgradeSer(fw_upgrade.server_ip) != 0) {
        SwUpgrade_Notice_Notice(321);
        return 1;
    }
    SwUpgrade_Ser_Select = 1;
    BusySpriteDisplay(1);
    // The folder is remembered because inform 80 builds the descriptor's path from it.
    snprintf(fw_upgrade.text_file_dir, sizeof fw_upgrade.text_file_dir, "%s", FW_DOWNLOAD_DIR_NAND);
    request(FW_DOWNLOAD_DIR_NAND, 1);
    SwUpgrade_State = SW_STATE_LOOKING;
    SwUpgrade_Notice_Notice(308);
    return 1;
}

int MENU_069_SwUpgrade_Process(Menu_Win_Msg* m)
{
    if (m->msg_class == MSG_CLASS_TOUCH) {
        if (m->state != INPUT_RELEASE) return 0;
        const int item = GetCurIcon();
        const int st = SwUpgrade_State;
        if (item == ICON_LIST_ROW0 + 3) {  // the fourth row (action 351)
            // A press counts only once a package has been found. In the other states the row does
            // nothing.
            if (st == SW_STATE_AVAILABLE) install();
        } else if (item == ICON_LIST_BACK) {
            if (st == SW_STATE_IDLE || st == SW_STATE_AVAILABLE || st == SW_STATE_NONE || st == SW_STATE_DONE) {
                leave();
            } else if (st == SW_STATE_LOOKING || st == SW_STATE_DOWNLOADING) {
                // The page stays open until the next inform 77, which in this state waits a second
                // and leaves.
                SwUpgrade_State = SW_STATE_CANCELLING;
                SwUpgrade_Notice_Notice(318);
                api_ota_ifc_cancel();
            }
        }
        return 0;
    }
    if (m->msg_class != MSG_CLASS_INFORM) return page_common_process(m);
    switch (m->state) {
    case 77:
        if (SwUpgrade_State == SW_STATE_CANCELLING) {
            plat_sleep_ms(1000);
            leave();
        } else if ((SwUpgrade_State == SW_STATE_LOOKING || SwUpgrade_State == SW_STATE_DOWNLOADING) &&
                   m->data_length >= 4) {
            // A refused name ends the transfer. The state is set back before the cancel, so later
            // informs of the same transfer are ignored.
            if (fw_upgrade_take_started(m) != 0) {
                API_Beep(2);
                download_broke(313);
                api_ota_ifc_cancel();
            }
        }
        break;
    case 78: {
        if (SwUpgrade_State != SW_STATE_LOOKING && SwUpgrade_State != SW_STATE_DOWNLOADING) break;
        const int32_t code = m->data_length >= 4 ? static_cast<int32_t>(word_of(m->data)) : -4;
        // Reason -3 shows 321 here, the same notice as a search that finds nothing, where page 50
        // shows 312.
        download_broke(code == -1 || code == -2 ? 311 : code == -3 ? 321 : 313);
        break;
    }
    case 79:
        if (SwUpgrade_State == SW_STATE_DOWNLOADING && m->data_length >= 4) {
            fw_upgrade.trans_size = word_of(m->data);
            SwUpgrade_Notice_Notice(309);
        }
        AutoPowerOffReset();
        break;
    case 80: {
        char path[128];
        if (SwUpgrade_State == SW_STATE_LOOKING) {
            // The search is over whatever the descriptor says, so the busy sign comes down first.
            BusySpriteDisplay(0);
            Fw_Descriptor d;
            snprintf(path, sizeof path, "%s/%s", fw_upgrade.text_file_dir, fw_upgrade.trans_file_name);
            // The name is tested before the path is used, because an empty name would leave just
            // the folder.
            if (fw_upgrade.trans_file_name[0] != '\0' && FwUpgrade_Descriptor_Check(path, 1, &d) == 0) {
                show_available(d);
            } else {
                // Written while the state is still looking, so it replaces the search's notice on
                // row 0.
                SwUpgrade_Notice_Notice(321);
                SwUpgrade_State = SW_STATE_NONE;
            }
        } else if (SwUpgrade_State == SW_STATE_DOWNLOADING) {
            // Without a name there is no file to install. The page returns to available and offers
            // the package again.
            if (fw_upgrade.trans_file_name[0] == '\0') {
                API_Beep(2);
                download_broke(313);
                break;
            }
            BusySpriteDisplay(1);
            API_Beep(6);
            // From here the back key is ignored until the install has ended.
            SwUpgrade_State = SW_STATE_INSTALLING;
            SwUpgrade_Notice_Notice(310);
            snprintf(path, sizeof path, "%s/%s", fw_upgrade.fw_file_dir, fw_upgrade.trans_file_name);
            install_package(path, true);
        }
        break;
    }
    default: return page_common_process(m);
    }
    return 0;
}

int MENU_069_SwUpgrade_Exit()
{
    API_MenuIconDisplaySelectOff(kAboutTab);
    return 0;
}
