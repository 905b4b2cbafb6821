// SIP divert: door calls diverted to the user's SIP account, and its statistics.
#pragma once

#include <cstdint>

void Divert_Stat_Init();

// The running number of the current divert (0 to 9999), in the SIP lines
// handed to the business log.
extern int32_t divert_log_index;
// The SIP agent reported the diverted call answered while talking.
void Set_Divert_Video_Flag();
// The SIP agent reported a SIP response: notes its delay.
void recv_one_sip_rsp();
