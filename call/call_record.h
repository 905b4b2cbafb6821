// Call records.
#pragma once

#include <cstdint>

// Loads or recreates the call-record table (run by the parameter server's thread at start).
int api_load_call_record();
