// Stand-ins for the functions of gateway_bridge whose modules are not built
// yet: each reports its call as a hook and does nothing else. A module that
// lands removes its stand-ins from here.
#include "gateway_bridge/vdp_call_survey.h"
#include "gateway_bridge/vdp_linphonec_if.h"

#include "platform/hook.h"

int init_vdp_call_survey_task()
{
    hook_call("init_vdp_call_survey_task"); return 0;
}

int close_vdp_linphonec_if()
{
    hook_call("close_vdp_linphonec_if"); return 0;
}

// No device check until the call relay lands: never answered.
int API_call_survey_device_check_request(uint8_t* msg)
{
    hook_call("API_call_survey_device_check_request", "%d", msg != nullptr ? msg[4] : -1); return -1;
}
