// Outside SIP caller: the one SIP call that reaches the unit from outside.
#pragma once

// A call on the wired bus took the bus: a caller still waiting for its
// access code is sent away.
void linphone_becalled_wqlink_create();
