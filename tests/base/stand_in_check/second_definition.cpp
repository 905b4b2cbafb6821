// A throwaway second definition of a function that base/supervise already
// defines (its stand-in). Linking this with base_supervise must fail: a module
// that lands beside a forgotten stand-in cannot be silently left out.
#include "base/supervise/device_identity.h"

int GetPhMFGSnInit()
{
    return 1;
}

int main()
{
    return GetPhMFGSnInit();
}
