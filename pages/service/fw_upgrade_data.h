// The upgrade pages' own data, shared by the pages' files (pages/service/
// fw_upgrade.cpp, menu_050_fw_upgrade.cpp, menu_069_sw_upgrade.cpp) and no
// one else. The video-menu thread's alone.
#pragma once

#include "pages/service/fw_upgrade_pages.h"

#include <cstdint>

struct Fw_Upgrade_Data {
    int source = 1;                 // FwUpgrade_Ser_Select
    char source_disp[48] = "";      // FwUpgrade_Ser_Disp
    char other_server[16] = "";     // FwUpgrade_other_server ("" none)
    char server_ip[16] = "";        // FwUpgrade_server_ip
    char code[FW_CODE_LENGTH + 8] = "";  // FwUpgrade_Code (what was typed, kept whole for the check)
    int server_entered = 0;         // the keypad's entry on page 68 was accepted
    int64_t file_size = 0;          // Fw_file_size
    int64_t trans_size = 0;         // Fw_file_trans_size
    char trans_file_name[FW_TRANS_NAME_SIZE] = "";
    char text_file_dir[64] = "";
    char fw_file_dir[64] = "";
    char fw_code_info[FW_TEXT_VALUE_SIZE] = "";
    char fw_verify_info[FW_TEXT_VALUE_SIZE] = "";
    char app_version[FW_TEXT_VALUE_SIZE] = "";
};
extern Fw_Upgrade_Data fw_upgrade;

struct Menu_Win_Msg;
// Inform 77's data (the size, then the file name): 0 taken, -1 the name is
// not a plain name (nothing kept).
int fw_upgrade_take_started(const Menu_Win_Msg* m);
