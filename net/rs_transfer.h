// Resource transfer protocol.
#pragma once

#include <cstdint>

int RsTrsServer_Init();
