// The status part: the unit as a person sees it (call, page, LEDs, main
// outputs, bus addresses) in one command, and an event line whenever one of
// those changes.
#pragma once

// Something may have changed: look again once the current handler is done.
void sim_status_poke();
