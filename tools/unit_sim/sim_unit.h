// The program the simulator plays against, when it starts it (--run): its
// output goes to <root>/sim/unit.log, each line with the simulator's time,
// and what a person would read off its screen is kept for status.
#pragma once

#include <string>

// Whether a program was started and still runs.
bool sim_unit_running();
// The call as the page's informs tell it: "idle", "ringing", "talking".
std::string sim_unit_call_state();
// The last page inform as "<number> <name>", or "" before the first.
std::string sim_unit_last_inform();
// The page the informs asked for: "none yet", "call page", "call page closed".
std::string sim_unit_page();

// The page the unit's page framework last put on the screen ("home page",
// "monitor page", "none (closed)", "none yet"); whether the screen is lit is
// the display power's.
std::string sim_unit_shown_page();

// Whether the program said its serial port (the MCU line) is set up.
bool sim_unit_serial_open();

// The name of a page inform ("door call ringing"), "" for one not known.
const char* sim_inform_name(int code);
// The inform the screen task took, by its line of the unit's output ("[screen] inform 28"), or -1.
int sim_unit_inform_of(const std::string& line);
