// The keypad's input purposes: which page's handler takes the text typed for
// each purpose (the keypad itself, pages/keypad.cpp, lies below the pages'
// areas and reaches this through keypad_hooks).
#include "pages/keypad_purpose.h"

#include "pages/keypad.h"
#include "pages/settings/date_time.h"
#include "pages/service/fw_upgrade_pages.h"
#include "pages/monitor/ipc_list.h"
#include "pages/monitor/monitor_pages.h"
#include "pages/records/name_list.h"
#include "pages/service/remote_menu.h"
#include "pages/settings/settings_menu.h"
#include "call/sip_config.h"
#include "pages/sip/sip_tools.h"
#include "pages/settings/system_setting_page.h"
#include "base/hw/beep.h"
#include "base/supervise/health.h"

// Hands confirmed keypad text to the handler of its purpose and turns the outcome into the
// keypad's next step. The keypad has already filled the caller's buffer by then, so handlers
// without a text argument can work from that buffer, while a few get the text directly. Only the
// date, time, unlock time and ring time cases can keep the keypad open for another try; the two
// that answer DONE leave the page change to their handler, and the remaining ones go back whatever
// their handler returned.
int keypad_run_purpose(int purpose, const char* text)
{
    switch (purpose) {
    case KEYPAD_DATE:
        // The check comes before the clock is set, so a refused date changes nothing and the typed
        // text stays on show for correction.
        if (RtcSet_ParaCheckDate() != 0) {
            API_Beep(2);
            return KEYPAD_AFTER_STAY;
        }
        set_system_date_time(1);
        return KEYPAD_AFTER_BACK;
    case KEYPAD_TIME:
        if (RtcSet_ParaCheckTime() != 0) {
            API_Beep(2);
            return KEYPAD_AFTER_STAY;
        }
        // The argument tells the two cases apart: 1 applies the date, 0 the time.
        set_system_date_time(0);
        auto_reboot_polling_reset();
        return KEYPAD_AFTER_BACK;
    case KEYPAD_SIP_DOMAIN: SaveSipServer(text); return KEYPAD_AFTER_BACK;
    case KEYPAD_MONITOR_CODE:
    case KEYPAD_CALL_CODE: SaveCallCodeOrMonCode(text); return KEYPAD_AFTER_BACK;
    case KEYPAD_NAME_LIST_NAME: ConfirmModifyOneNamelist(); return KEYPAD_AFTER_BACK;
    case KEYPAD_MONITOR_LIST_NAME: ConfirmModifyOneMonlist(); return KEYPAD_AFTER_BACK;
    // With DONE the keypad pops no page itself, so a further pop here would undo the handler's own
    // page change.
    case KEYPAD_SYSTEM_PASSWORD: SystemPasswordConfirm(); return KEYPAD_AFTER_DONE;
    case KEYPAD_DIVERT_TIME: SaveDivertTime(); return KEYPAD_AFTER_BACK;
    case KEYPAD_BROADCAST_TIME: SaveBroadcastTime(); return KEYPAD_AFTER_BACK;
    case KEYPAD_MIC_VOLUME: SaveMicVolume(); return KEYPAD_AFTER_BACK;
    case KEYPAD_SPEAKER_VOLUME: SaveSpeakerVolume(); return KEYPAD_AFTER_BACK;
    case KEYPAD_VIDEO_RESOLUTION: SaveVedioResolution(); return KEYPAD_AFTER_BACK;
    // A blank name makes the handler beep and return -1, yet the page still goes back, with the
    // former name kept.
    case KEYPAD_IPC_NAME: InputIPC_NameSave(); return KEYPAD_AFTER_BACK;
    case KEYPAD_IPC_RENAME: ConfirmModifyOneIPCMonlist(); return KEYPAD_AFTER_BACK;
    case KEYPAD_IPC_ADDRESS: InputIPC_IP_Addr(); return KEYPAD_AFTER_BACK;
    case KEYPAD_DIVERT_MIC_VOLUME: SaveDivertMicVolume(); return KEYPAD_AFTER_BACK;
    case KEYPAD_DIVERT_SPEAKER_VOLUME: SaveDivertSpeakerVolume(); return KEYPAD_AFTER_BACK;
    case KEYPAD_DIVERT_VIDEO_RESOLUTION: SaveDivertVedioResolution(); return KEYPAD_AFTER_BACK;
    case KEYPAD_DIVERT_PASSWORD: change_password_of_divert_account(); return KEYPAD_AFTER_BACK;
    case KEYPAD_VIDEO_FORMAT: SaveVideoFormat(); return KEYPAD_AFTER_BACK;
    case KEYPAD_SIP_TEST_COUNT: SaveSipTestCount(); return KEYPAD_AFTER_BACK;
    case KEYPAD_SIP_TEST_INTERVAL: SaveSipTestInterval(); return KEYPAD_AFTER_BACK;
    case KEYPAD_SIP_TEST_RETRY: SaveSipTestRetryTime(); return KEYPAD_AFTER_BACK;
    case KEYPAD_SIP_TEST_QUALITY: SaveSipTestVideoQuality(); return KEYPAD_AFTER_BACK;
    // Only -1 counts as a refusal; other results close the keypad.
    case KEYPAD_UNLOCK_TIME: return SaveUnlockTimeSet() == -1 ? KEYPAD_AFTER_STAY : KEYPAD_AFTER_BACK;
    case KEYPAD_RING_TIME: return SaveRingTimeSet() == -1 ? KEYPAD_AFTER_STAY : KEYPAD_AFTER_BACK;
    case KEYPAD_TIME_SERVER: TimeServerSet(0); return KEYPAD_AFTER_BACK;
    case KEYPAD_REMOTE_PASSWORD: Input_RM_Password_Process(); return KEYPAD_AFTER_DONE;
    case KEYPAD_DOWNLOAD_CODE: FwUpgrade_Code_Verify(text); return KEYPAD_AFTER_BACK;
    case KEYPAD_DOWNLOAD_SERVER: Edit_FwUpgradeSer_Confirm(text); return KEYPAD_AFTER_BACK;
    default: return KEYPAD_AFTER_BACK;  // the calling page reads its buffer
    }
}
