// Stand-ins for the functions of this folder whose modules are not built
// yet: each reports its call as a hook and does nothing else. A module that
// lands removes its stand-ins from here.
#include "base/supervise/debug_sbu.h"
#include "base/supervise/device_identity.h"

#include "platform/hook.h"


