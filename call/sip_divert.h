// SIP divert: door calls diverted to the user's SIP account, and its statistics.
#pragma once

void Divert_Stat_Init();
