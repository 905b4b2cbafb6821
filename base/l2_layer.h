// Wired-bus link layer: bus frames between the wired-bus stack and the MCU link.
#pragma once

#include <cstdint>

// Event service: the MCU link runs it on the serial thread after storing a
// bus frame, a send result or a bus receive error.
void L2_LayerMonitorService();
