// Date and time page and the clock store.
#pragma once

#include <cstdint>

int DateAndTimeInit();
// The MCU's clock (seconds since 1970) as its packet 28 carried it.
void ReceiveLocalTimeFromStm8l(int32_t time);
