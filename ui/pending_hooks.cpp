// Stand-ins for the functions of this folder whose modules are not built
// yet: each reports its call as a hook and does nothing else, except where
// said. A module that lands removes its stand-ins from here.

#include "ui/page_framework.h"
