// Fills the narrow hooks through which the lower floors tell the layers
// above them (base/, net/, media/ and ui/ reaching up to the network, media,
// call, screen and pages), each record by member name. Done by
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
#include "call/sip_config.h"
#include "call/linphone_if.h"
#include "call/local_monitor.h"
#include "media/audio/audio_volume.h"
#include "media/audio/system_setting.h"
#include "media/audio/talk_audio.h"
#include "media/record/avi_play.h"
#include "media/record/avi_record.h"
#include "media/record/memo.h"
#include "media/video/video_capture.h"
#include "media/video/video_cs.h"
#include "media/video/video_format.h"
#include "media/video/linphone_video.h"
#include "media/video/video_source.h"
#include "media/audio/wave_player.h"
#include "media/photo/jpeg_photo.h"
#include "net/registry/device_manage.h"
#include "net/registry/device_register.h"
#include "net/registry/device_search.h"
#include "net/registry/ip_directory.h"
#include "net/proxy/media_tcp.h"
#include "net/registry/namelist.h"
#include "net/upgrade/upgrade.h"
#include "net/resource/rs_registry.h"
#include "net/resource/rs_update.h"
#include "net/time/sntp_client.h"
#include "net/udp/g9_ipc.h"
#include "net/wifi/wifi.h"
#include "pages/sip/sip_tools.h"
#include "app/survey_dispatch.h"
#include "net/resource/udp_io_server.h"
#include "pages/call/call_scene_page.h"
#include "pages/monitor/ipc_list.h"
#include "media/onvif/onvif.h"
#include "pages/keypad.h"
#include "pages/keypad_purpose.h"
#include "pages/menu_pages.h"
#include "pages/monitor/monitor_pages.h"
#include "pages/ipc/ipc_pages.h"
#include "pages/records/name_list.h"
#include "pages/settings/shortcut_slots.h"
#include "pages/page_router.h"
#include "pages/records/call_record_page.h"
#include "pages/settings/date_time.h"
#include "pages/service/movement_test.h"
#include "pages/service/remote_menu.h"
#include "pages/service/service_pages.h"
#include "pages/settings/settings_menu.h"
#include "pages/settings/ring_setting.h"
#include "ui/language.h"
#include "ui/page_framework.h"
#include "ui/menu_resource.h"
#include "ui/osd_date_time.h"
#include "ui/video_menu.h"

namespace {

// The door station the idle screen's talk key monitors.
constexpr uint16_t kMonitorDoorStation = 52;

// Gives the task held in video_client_ptr_tcb only while video_client_control reads 1; with any
// other value the answer is nullptr, so a caller has to test it. The two loads are separate atomic
// reads and not one snapshot.
Vdp_Common_Task* video_client_waiting()
{
    return video_client_control.load() == 1 ? video_client_ptr_tcb.load() : nullptr;
}

// Each assignment replaces a whole record, so a member that is not named here falls back to its
// default and anything stored in the record earlier is lost. Add a hook inside its existing braces
// instead of assigning the record a second time. Designated initialisers must also follow the
// declaration order of the members, or the file does not compile. The hook records should be
// constant-initialised where they are defined: the order of dynamic initialisers between source
// files is not fixed, so one that ran later would wipe what is set here.
bool fill_hooks()
{
    // Every message the control task does not handle itself ends in survey_sys_message_processing,
    // which sorts it by its source byte. The function called own_message in survey_dispatch.cpp is
    // a different one, local to that file and reached only through this entry.
    task_control_hooks = {.startup_loads = control_task_startup_loads, .own_message = survey_sys_message_processing};
    // The parameter server sits in base/ but needs the network to answer or ask another unit, and
    // the IP directory for table queries; these entries are its way up to them.
    io_server_hooks = {
        .startup_loads = io_server_startup_loads,
        .bus_property_read = API_PropertyValue_Read,
        .bus_property_write = API_PropertyValue_Write,
        .reply_to_remote = IoResponseToRemote,
        .remote_request = api_udp_io_server_send_req,
        .table_query = IpDirectory_TableQuery,
    };
    mcu_hooks = {
        .bus_event = L2_LayerMonitorService,
        .mcu_restarted = ReceiveRestarNotify,
        .mcu_version = UpdateSwVer,
        .mcu_time = ReceiveLocalTimeFromStm8l,
        .input_to_screen = API_add_hal_message_to_VideoMenu_queue,
        .clock_init = DateAndTimeInit,
        .led_control = API_LedControl,
    };
    // A lambda without captures converts to a plain function pointer. Wrapping AutoRegistration
    // drops whatever it returns and leaves the hook a call without arguments.
    wifi_hooks = {
        .inform = API_add_Inform_to_VideoMenu_queue,
        .call_busy = IfCallServerBusy,
        .auto_registration = [] { AutoRegistration(); },
        .aging_state = API_GetAutoAgingState,
    };
    led_hooks = {.aging_state = API_GetAutoAgingState, .missed_calls = get_miss_call_nums};
    // The video_client_waiting member is filled with the local helper above, so go_server receives
    // either a task pointer or nullptr and never reads the control flag itself.
    go_server_hooks = {
        .video_state = Video_State_Manage,
        .video_client_waiting = video_client_waiting,
        .quad_split = SendQswResIdToSlave,
        .fish_eye = API_FishEye_PhoneMonitor_Process,
        .inform_with_data = API_add_Inform_with_data_to_VideoMenu_queue,
    };
    stack_hooks = {
        .rm_command = RmCmdProcess,
        .rm_display = API_RM_Display,
        .no_disturb = Get_NoDisturbSetting,
        .namelist_start = API_NamelistUpdate_Start,
        .namelist_entry = API_NameListUpdate_List,
        .namelist_end = API_NamelistUpdate_End,
    };
    unit_sr_hooks = {.link_state_broadcast = SendCmd_LinkState_Broadcast,
                     .route_located = linphone_becalled_wqlink_create};
    linphone_video_hooks = {.agent_close = API_linphonec_Close, .agent_quit = API_linphonec_quit};
    identity_hooks = {.ip_of_node = GetIpFromTableByNodeId};
    device_manage_hooks = {
        .restore_language = RestoreLanguageDefault,
        .delete_call_records = call_record_delete_all,
        .restart = nullptr,  // empty: SoftRestar
    };
    // Saving the clock and sending it to the MCU use the same two functions as sntp_hooks below,
    // so periodic upkeep and a network time update take the same path. Change both records
    // together.
    health_hooks = {
        .apply_heartbeat = API_linphonec_Apply_Heartbeat,
        .menu_on = GetMenuOnState,
        .no_disturb = Get_NoDisturbSetting,
        .inform = API_add_Inform_to_VideoMenu_queue,
        .save_clock = SaveDateAndTimeToFile,
        .minute_clock = OneHourSaveDateAndTime,
        .time_to_mcu = UpdateLocalTimeToStm8l,
        .search_send = api_udp_device_update_send_data,
    };
    ring_hooks = {
        .play = API_WavePlayer_Play,
        .stop = API_WavePlayer_Stop,
        .sounding = API_WavePlayer_IsSounding,
        .set_volume = API_WavePlayer_SetVolume,
        .inform = API_add_Inform_to_VideoMenu_queue,
    };
    // The lambdas here adapt signatures: they narrow the call to the arguments the proxy knows and
    // fill the rest with nulls or zeros. A message posted through them therefore carries no party
    // addresses, and the receiver has to work from the call already in its own state.
    media_trans_hooks = {
        .press_to_talk = API_linphonec_apply_start_press_to_talk,
        .snapshot = API_linphonec_apply_snapshot_one_jpeg,
        .call_busy = IfCallServerBusy,
        .call_type = [] { return static_cast<int>(CallServer_Run.call_type.load()); },
        .call_server_post = [](uint8_t type, uint8_t call_type) {
            return API_CallServer_Common(type, call_type, nullptr, nullptr);
        },
        .monitor_post = [](uint8_t type) { return API_LocalMonitor_Common(type, 0, 0, 0); },
        .code_verify = LinPhone_BeCalled_tcpcode_Verify,
        .start_monitor = LinPhone_BeCalled_Start_Monitor,
        .start_call = LinPhone_BeCalled_Start_Call,
        .monitor_talk_on = LinPhone_BeCalled_MonitorTalkOn,
    };
    menu_res_hooks = {.tune_rows_cache_push = DisplayTuneSettingPageIcon_CachePush,
                      .call_scene_rows_cache_push = DisplayCallScenePageIcon_CachePush};
    // The registration code asks about the call and acts on it only through these entries.
    // call_server_waiting is true in CS_STATE_WAIT alone, so every other state counts as a call in
    // progress.
    device_register_hooks = {
        .inform = API_add_Inform_to_VideoMenu_queue,
        .inform_with_data = API_add_Inform_with_data_to_VideoMenu_queue,
        .call_parties = CallServer_GetParties,
        .call_server_waiting = [] { return CallServer_Run.state.load() == CS_STATE_WAIT; },
        .monitor_stop = [] { API_LocalMonitor_Common(MON_MSG_STOP, 0, 0, 0); },
        .call_route_released =
            [] {
                // The call type is read when the hook runs, not when the record is filled, so the
                // message carries the type of the call that is current at that moment.
                API_CallServer_Common(CS_MSG_MASTER_ROUTE_RELEASED, CallServer_Run.call_type.load(), nullptr,
                                      nullptr);
            },
    };
    upgrade_screen_hooks = {
        .inform = API_add_Inform_to_VideoMenu_queue,
        .inform_with_data = API_add_Inform_with_data_to_VideoMenu_queue,
    };
    memo_hooks = {.inform_with_data = API_add_Inform_with_data_to_VideoMenu_queue};
    avi_play_hooks = {.sprite_close = API_SpriteClose};
    video_capture_hooks = {.before_open = video_block_for_linphone_mon, .record_frame = API_Recording};
    system_setting_hooks = {.apply_video_format = API_ChangeVideoFormat};
    talk_audio_hooks = {.record_audio = API_WriteAudio};
    video_cs_hooks = {.playback_start = API_PlaybackStart, .playback_close = API_PlaybackClose};
    jpeg_photo_hooks = {.delete_old_photos = call_record_delete_last_20_jpeg};
    onvif_hooks = {
        .saved_camera_count = Get_IPC_MonRes_Num,
        .saved_camera_get = IPC_MonRes_Get_Camera,
        .saved_camera_move = IPC_MonRes_Move_Camera,
    };
    // Only the address of the page table is stored, which is valid before the table's own
    // initialiser has run. Its contents must not be read until main has started. The last entry
    // starts monitoring bus address 52, the lowest address door_address in survey_dispatch.cpp
    // accepts, which it maps to door station number 0.
    page_router_hooks = {
        .pages = &MENU_FUNCTION_TAB,
        .enter_settings = EnterSettingMenu,
        .idle_inform = PageRouterIdleInform,
        .page_inform = PageRouterPageInform,
        .test_inform = PageRouterTestInform,
        .doorbell_key = PageRouterDoorbellKey,
        .movement_test_init = InitMovementTest,
        .movement_test_state = MovementTestActive,
        .call_server_busy = IfCallServerBusy,
        .monitor_door_station = [] { API_LocalMonitor_Common(1, kMonitorDoorStation, 0, 0); },
    };
    keypad_hooks = {.run_purpose = keypad_run_purpose};
    monitor_pages_hooks = {.ipc_monitor_open = IPC_Monitor_Open, .ipc_monitor_timer_init = IPC_Monitor_Timer_Init};
    shortcut_set_hooks = {.monitor_list_page = DisplayOnePageMonlist, .name_list_page = DisplayOnePageNamelist};
    // The call record page gets the variant that takes over an existing calling or be-called
    // state, not Interface_Caller_Start, which refuses unless the survey is idle. The page must
    // still check for -1.
    call_record_page_hooks = {.caller_start = Interface_Caller_Start_Use_GlobalAddr};
    g9_ipc_hooks = {.ip_of_node = GatewayId_Trs2_IpAddr, .node_of_ip = IpAddr_Trs2_GatewayId};
    // load_ip_device_table and MonRes_Table_Init are also run by io_server_startup_loads, so a
    // reload asked for by the resource registry repeats the work done at start-up. Both must stay
    // fit to run more than once.
    rs_registry_hooks = {
        .directory_free = free_ip_device_table,
        .directory_load = load_ip_device_table,
        .video_resources_init = MonRes_Table_Init,
        .video_resources_reflash = MonRes_Table_ReFlash,
    };
    rs_update_hooks = {.firmware_install = start_updatefile_and_reboot_fornewrs};
    sntp_hooks = {
        .set_time_update_flag = SetTimeUpdateFlag,
        .save_date_and_time = SaveDateAndTimeToFile,
        .update_mcu_time = UpdateLocalTimeToStm8l,
    };
    // The value carries no information; it exists so that the call can initialise the constant
    // below.
    return true;
}

// Initialising this constant is what runs fill_hooks. Nothing reads it, hence maybe_unused.
// Everything in this file has internal linkage, so no other file can refer to it: if it is linked
// from a static archive, the linker must be told to keep the object, or the hooks stay empty.
[[maybe_unused]] const bool hooks_filled = fill_hooks();

}  // namespace
