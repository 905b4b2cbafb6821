// The screen resources a fuzz target reads (the targets lie in
// <build>/tests/fuzz).
#pragma once

#include "../support/exe_dir.h"

inline const std::string& ui_res_dir()
{
    static const std::string dir = exe_dir_up(2) + "/tools/make_ui_res/res";
    return dir;
}

#define UI_RES_DIR (ui_res_dir().c_str())
