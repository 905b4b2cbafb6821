// Fills the narrow hooks through which the modules of base/ tell the layers
// above them (bus, supervision, network, media, call, screen, pages). Done by
// a static initialiser, before main and before any thread exists, so that
// every program and test that links app/ runs with the whole unit wired.
#include "app/startup_loads.h"

#include "base/bus/go_server.h"
#include "base/bus/obj_L2Layer.h"
#include "base/bus/stack_ai.h"
#include "base/bus/unit_sr.h"
#include "base/hw/led.h"
#include "base/hw/ring.h"
#include "base/mcu/mcu_uart.h"
#include "base/runtime/task_control.h"
#include "base/store/io_server.h"
#include "base/supervise/device_identity.h"
#include "base/supervise/health.h"
#include "call/call_record.h"
#include "call/call_server.h"
#include "call/linphone_becall.h"
#include "call/linphone_if.h"
#include "call/local_monitor.h"
#include "media/audio_volume.h"
#include "media/linphone_video.h"
#include "media/video_source.h"
#include "media/wave_player.h"
#include "net/device_manage.h"
#include "net/device_register.h"
#include "net/device_search.h"
#include "net/ip_directory.h"
#include "net/media_tcp.h"
#include "net/namelist.h"
#include "net/rs_registry.h"
#include "net/sntp_client.h"
#include "net/survey_dispatch.h"
#include "net/udp_io_server.h"
#include "pages/call_scene_page.h"
#include "pages/date_time.h"
#include "pages/movement_test.h"
#include "pages/remote_menu.h"
#include "pages/ring_setting.h"
#include "ui/language.h"
#include "ui/page_framework.h"
#include "ui/menu_resource.h"
#include "ui/osd_date_time.h"
#include "ui/video_menu.h"

namespace {

Vdp_Common_Task* video_client_waiting()
{
    return video_client_control.load() == 1 ? video_client_ptr_tcb.load() : nullptr;
}

bool fill_hooks()
{
    task_control_hooks = {control_task_startup_loads, survey_sys_message_processing};
    io_server_hooks = {io_server_startup_loads, API_PropertyValue_Read, API_PropertyValue_Write, IoResponseToRemote,
                       api_udp_io_server_send_req, IpDirectory_TableQuery};
    mcu_hooks = {L2_LayerMonitorService, ReceiveRestarNotify, UpdateSwVer, ReceiveLocalTimeFromStm8l,
                 API_add_hal_message_to_VideoMenu_queue, DateAndTimeInit, API_LedControl};
    led_hooks = {API_GetAutoAgingState, get_miss_call_nums};
    go_server_hooks = {Video_State_Manage, video_client_waiting, SendQswResIdToSlave,
                       API_FishEye_PhoneMonitor_Process, API_add_Inform_with_data_to_VideoMenu_queue};
    stack_hooks = {RmCmdProcess, API_RM_Display, Get_NoDisturbSetting, API_NamelistUpdate_Start,
                   API_NameListUpdate_List, API_NamelistUpdate_End};
    unit_sr_hooks = {SendCmd_LinkState_Broadcast, linphone_becalled_wqlink_create};
    linphone_video_hooks.agent_close = API_linphonec_Close;
    linphone_video_hooks.agent_quit = API_linphonec_quit;
    identity_hooks = {GetIpFromTableByNodeId};
    device_manage_hooks = {RestoreLanguageDefault, call_record_delete_all, nullptr};
    health_hooks = {API_linphonec_Apply_Heartbeat, GetMenuOnState, Get_NoDisturbSetting,
                    API_add_Inform_to_VideoMenu_queue, SaveDateAndTimeToFile, OneHourSaveDateAndTime,
                    UpdateLocalTimeToStm8l, api_udp_device_update_send_data};
    ring_hooks = {API_WavePlayer_Play, API_WavePlayer_Stop, API_WavePlayer_IsSounding, API_WavePlayer_SetVolume,
                  API_add_Inform_to_VideoMenu_queue};
    media_trans_hooks = {API_linphonec_apply_start_press_to_talk,
                         API_linphonec_apply_snapshot_one_jpeg,
                         IfCallServerBusy,
                         [] { return static_cast<int>(CallServer_Run.call_type.load()); },
                         [](uint8_t type, uint8_t call_type) {
                             return API_CallServer_Common(type, call_type, nullptr, nullptr);
                         },
                         [](uint8_t type) { return API_LocalMonitor_Common(type, 0, 0, 0); },
                         LinPhone_BeCalled_tcpcode_Verify,
                         LinPhone_BeCalled_Start_Monitor,
                         LinPhone_BeCalled_Start_Call,
                         LinPhone_BeCalled_MonitorTalkOn};
    menu_res_hooks = {DisplayTuneSettingPageIcon_CachePush, DisplayCallScenePageIcon_CachePush};
    sntp_hooks = {SetTimeUpdateFlag, SaveDateAndTimeToFile, UpdateLocalTimeToStm8l};
    return true;
}

[[maybe_unused]] const bool hooks_filled = fill_hooks();

}  // namespace
