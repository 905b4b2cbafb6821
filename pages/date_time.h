// Date and time page and the clock store.
#pragma once

#include <cstdint>

int DateAndTimeInit();
