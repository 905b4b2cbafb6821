// Call scene page (page 5); the setting it chooses is call/no_disturb.h.
#pragma once

#include "call/no_disturb.h"

// Pre-renders the call-scene page's five rows into its text cache `page`
// (with the OSD updates held; the screen is left as it was); the pop draws
// them back. The cache's results.
int DisplayCallScenePageIcon_CachePush(int page);
int DisplayCallScenePageIcon_CachePop(int page);
