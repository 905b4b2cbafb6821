// Call relay task (id 106): carries calls between this gateway's bus (through
// its MCU) and a peer gateway (over UDP).
#pragma once

// Starts task 106 (it keeps running after SIGTERM or SIGINT).
int init_vdp_call_survey_task();
