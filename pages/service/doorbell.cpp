// The doorbell: this unit's doorbell key, the doorbell relayed by the master
// (G9 command 0xE031) and relayed on to the slave units, and page 48, shown
// while the doorbell rings on an idle screen or over the home page and left
// when the ring ends (inform 21).
#include "pages/service/service_pages.h"

#include "base/hw/ext_ring.h"
#include "base/hw/ring.h"
#include "base/store/io_param.h"
#include "base/store/io_server.h"
#include "call/call_server.h"
#include "call/local_monitor.h"
#include "net/registry/device_register.h"
#include "net/udp/g9_ipc.h"
#include "pages/menu_pages.h"
#include "pages/page_conventions.h"
#include "platform/post_trace.h"
#include "ui/video_menu.h"

#include <cstdio>
#include <cstring>

std::atomic<int> DoorBell_State{0};

namespace {

constexpr int kDoorBellPage = 48;
constexpr uint16_t kDoorBellCmd = 0xE031;

bool call_or_monitor_active()
{
    return CallServer_Run.state.load() != CS_STATE_WAIT || Mon_Run.state.load() != MON_STATE_IDLE;
}

int role()
{
    uint8_t v[IO_VALUE_MAX + 1] = {};
    if (io_server_read_number(ID_164_MASTER_SLAVE_SET, v) != 0) return 0;
    return v[0];
}

// Page 48 over an idle screen or the home page; any other page stays.
void show_doorbell_page()
{
    if (GetMenuOnState() != 0 && GetShownMenuPage() != 1) return;
    StartInitOneMenu(kDoorBellPage, 0, 1);
}

}  // namespace

int Send_DoorBellCmd_ToKwSlave()
{
    const uint8_t data[1] = {0};
    int sent = 0;
    const int n = Api_Get_RegKwSlaveNum();
    for (int i = 0; i < n; i++) {
        Dev_Reg_Record r;
        if (Api_Get_OneRegKwSlaveItem(i, &r) != 0) continue;
        uint32_t ip = 0;
        memcpy(&ip, r.IP_ADDR, 4);
        if (api_udp_g9_ipc_send_data_without_ack(ip, kDoorBellCmd, data, 1) == 0) sent++;
    }
    printf("doorbell: relayed to %d of %d slave units\n", sent, n);
    return sent;
}

int Api_DoorBell_LocalTouch()
{
    if (role() != 0 || call_or_monitor_active()) {
        printf("doorbell: key ignored (%s)\n", role() != 0 ? "a slave unit" : "a call or a monitor runs");
        DoorBell_State.store(0);
        return 0;
    }
    DoorBell_State.store(1);
    API_ExtRingCtrl(EXT_RING_STOP);
    API_RingPlay(RING_SCENE_DOORBELL);
    API_ExtRingCtrl(EXT_RING_START);
    Send_DoorBellCmd_ToKwSlave();
    show_doorbell_page();
    return 1;
}

int Api_DoorBell_RemoteTouch(const Udp_Cmd_Msg* message)
{
    char text[160] = "";
    if (message != nullptr) udp_cmd_msg_describe(*message, text, sizeof text);
    post_trace("doorbell", "Api_DoorBell_RemoteTouch", "%s", text);
    if (call_or_monitor_active()) {
        printf("doorbell: relayed doorbell ignored (a call or a monitor runs)\n");
        DoorBell_State.store(0);
        return 0;
    }
    DoorBell_State.store(1);
    API_RingPlay(RING_SCENE_DOORBELL);
    show_doorbell_page();
    return 1;
}

int Api_DoorBell_Stop()
{
    // Only a ring of the doorbell's own is stopped: the stop's own inform 21
    // then finds the state 0 and stops nothing again.
    if (DoorBell_State.exchange(0) == 0) return 0;
    if (!call_or_monitor_active()) {
        API_RingStop();
        API_ExtRingCtrl(EXT_RING_STOP);
    }
    return 0;
}

// ---- page 48 ---------------------------------------------------------------

int MENU_048_DoorBell_Init(int)
{
    if (DoorBell_State.load() == 1) {
        API_TimeLapseStart(0, 0);
        return 1;
    }
    API_MenuPopIfShown(kDoorBellPage);
    return 1;
}

int MENU_048_DoorBell_Process(Menu_Win_Msg* m)
{
    if (m->msg_class == MSG_CLASS_INFORM || m->msg_class == MSG_CLASS_INFORM_6) {
        if (m->state >= 1 && m->state <= 7) return 0;
        if (m->state == INFORM_RING_STOPPED) {
            Api_DoorBell_Stop();
            popDisplayLastMenu();
            return 0;
        }
    }
    return page_common_process(m);
}

int MENU_048_DoorBell_Exit()
{
    Api_DoorBell_Stop();
    return 0;
}
