// SIP configuration page and SIP account store.
#pragma once

#include <cstdint>

int SipConfig_Init();
