// Camera capture: the restart check after many capture opens.
#pragma once

// Asks for a hardware restart once 500 capture opens have happened; returns its argument.
int capture_turn_on_just_full(int value);
