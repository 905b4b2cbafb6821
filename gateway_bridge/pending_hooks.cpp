// Stand-ins for the functions of gateway_bridge whose modules are not built
// yet: each reports its call as a hook and does nothing else. A module that
// lands removes its stand-ins from here.
#include "gateway_bridge/vdp_call_survey.h"
#include "gateway_bridge/vdp_linphonec_if.h"
#include "gateway_bridge/vdp_namelist_manange.h"
#include "gateway_bridge/vdp_net_manange.h"
#include "gateway_bridge/vdp_udp_manage.h"

#include "platform/hook.h"

int init_vdp_call_survey_task()
{
    hook_call("init_vdp_call_survey_task"); return 0;
}

int close_vdp_linphonec_if()
{
    hook_call("close_vdp_linphonec_if"); return 0;
}

int init_vdp_namelist_manage_task()
{
    hook_call("init_vdp_namelist_manage_task"); return 0;
}

int init_vdp_udp_manage_task()
{
    hook_call("init_vdp_udp_manage_task"); return 0;
}

int close_vdp_udp_manage_task()
{
    hook_call("close_vdp_udp_manage_task"); return 0;
}

int init_vdp_net_manage_task()
{
    hook_call("init_vdp_net_manage_task"); return 0;
}

int exit_vdp_net_manage_task()
{
    hook_call("exit_vdp_net_manage_task"); return 0;
}
