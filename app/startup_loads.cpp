// The start-up loads of the control task and the parameter server, in the
// order the unit has always run them.
#include "app/startup_loads.h"

#include "base/bus/unit_sr.h"
#include "base/store/io_server.h"
#include "base/supervise/device_identity.h"
#include "call/call_record.h"
#include "media/record/memo.h"
#include "net/registry/device_register.h"
#include "net/registry/ip_directory.h"
#include "net/registry/namelist.h"
#include "net/resource/rs_registry.h"
#include "net/resource/rs_transfer.h"
#include "net/upgrade/upgrade.h"
#include "pages/monitor/ipc_list.h"
#include "pages/settings/ring_setting.h"
#include "call/sip_config.h"
#include "media/audio/system_setting.h"

void control_task_startup_loads()
{
    GetPhMFGSnInit();
    RsTrsServer_Init();
    Device_Regsiter_Init();
    IsHaveUpdateNewRs();
    qel_ObjectInit_SR();
    LoadRingPlayList("/mnt/nand1-2/rings/default.txt");
    SipConfig_Init();
    api_create_default_sip_info();
    LoadAudioVolume();
    ICP_MonitorInit();
}

void io_server_startup_loads()
{
    API_Load_ResourceTable();
    load_ip_device_table();
    memo_vd_record_init();  // cut clips mended first: the records are checked against the card
    api_load_call_record();
    call_record_forget_lost_clips();
    memo_vd_playback_init();
    MonRes_Table_Init();
    load_io_data_table();
    NamelistUpdate_Initial();
}
