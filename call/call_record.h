// Call records.
#pragma once

#include "net/global_addr.h"

#include <cstdint>

// Loads or recreates the call-record table (run by the parameter server's thread at start).
int api_load_call_record();

// The partner of an IP call link to this unit.
void Register_BeCalled_Info(const Global_Addr* address);
