// Firmware upgrade: the package description (upgrade.ini), the checked
// install of a package from the resource transfer, the SD card, the remote
// upgrade and the production-test folder, and the report after the reboot.
#pragma once

#include "net/resource/rs_update.h"
#include "net/udp/udp_cmd_msg.h"

#include <cstdint>

// What the upgrade area (this module and the download interface,
// net/upgrade/ota_client_ifc.h) tells the screen task: its informs. Filled
// by app/hooks.cpp; a member left null (a program without the screen) is
// skipped.
struct Upgrade_Screen_Hooks {
    int (*inform)(uint8_t code);
    int (*inform_with_data)(uint8_t code, const uint8_t* data, int length);
};
extern Upgrade_Screen_Hooks upgrade_screen_hooks;
// Through the hooks above, each skipped while empty.
void upgrade_inform(uint8_t code);
void upgrade_inform(uint8_t code, const uint8_t* data, int length);

constexpr const char* UPGRADE_KEY_FILE = "/mnt/nand1-1/upgrade_key.pem";
constexpr const char* FW_WORK_NAND = "/mnt/nand1-2/fwtemp";
constexpr const char* FW_WORK_SD = "/mnt/sdcard/fwtemp";
constexpr const char* FW_TFTP_DIR = "/mnt/nand1-2/tftp";
constexpr const char* FW_HAVE_UPDATED_FILE = "/mnt/nand1-2/tftp/HaveUpdated";
constexpr const char* FW_HAVE_UPDATED_NEWRS_FILE = "/mnt/nand1-2/HaveUpdatedNewRs";
constexpr const char* FW_SD_PACKAGE_DIR = "/mnt/sdcard/Kw208_FwUpdate";
constexpr const char* FW_PRODUCTION_DIR = "/mnt/sdcard/KW208_ProductionTest";
constexpr const char* FW_NANDWRITER_INI = "/mnt/nand1-2/bsp_update_tool/NANDWRITER.ini";
constexpr const char* FW_NAND_UPDATE_SCRIPT = "/mnt/nand1-2/bsp_update_tool/update.sh";
constexpr const char* FW_NAND_LOADER = "N32926_NANDLoader_240MHz_Fast_Logo.bin";
constexpr const char* FW_SIGNATURE_FILE = "upgrade.sig";

constexpr int UPGRADE_INI_LINE_MAX = 100;  // a line this long or longer: the file is invalid

struct Upgrade_Ini_Item {
    char file[40];         // source under firmware/, spaces around it removed
    char destination[80];  // '\' turned into '/'
};

struct Upgrade_Ini_Parser {
    char device_type[20];
    char firmware_ver[20];
    int item_count;
    Upgrade_Ini_Item* items;  // grown one item at a time; UpgradeIni_Free releases it
    int reboot;               // [FIRMWARE RESET] ENABLE line holds a 1
    int stm32_fw_present;
    char stm32_fw[40];
    int stm32_update_enable;
};

// Section kinds of a line (Judge_UpgradeIniKeyType).
enum Upgrade_Ini_Key {
    UPGRADE_INI_NONE = 0,
    UPGRADE_INI_DEVICE_TYPE = 1,
    UPGRADE_INI_FIRMWARE_VER = 2,
    UPGRADE_INI_FIRMWARE_PARSER = 3,
    UPGRADE_INI_FIRMWARE_RESET = 4,
    UPGRADE_INI_STM32 = 5,
    UPGRADE_INI_END = 6,
};

// The parser's steps.
int Judge_IsSpaceLine(const char* line);          // 1 when only spaces, CR, LF
void Delete_Linebreak(char* line);                // CR and LF removed from the end
void Delete_StrHeadTailSpace(char* text);         // spaces and tabs around removed
int Judge_UpgradeIniKeyType(const char* line);    // Upgrade_Ini_Key of a header line
// Stores an item line "file = destination" (0; 1 skipped without '='; -1
// when it cannot be stored or a part is too long).
int Load_FwParserItems(Upgrade_Ini_Parser* parser, const char* line);
void Load_Stm32UpdateItems(Upgrade_Ini_Parser* parser, const char* line);

// Parses an upgrade.ini (a unit path): 0; -1 when it cannot be opened, a
// line is too long or an item cannot be stored (the parser is then empty).
int UpgradeIni_Parser(Upgrade_Ini_Parser* parser, const char* path);
// The same for text in memory (the fuzz target and the package check).
int UpgradeIni_ParseText(Upgrade_Ini_Parser* parser, const char* text, size_t length);
void UpgradeIni_Free(Upgrade_Ini_Parser* parser);
void Printf_UpgradeIni_Parser_Stru(const Upgrade_Ini_Parser* parser);
// 1-10 for the table files a package may carry, 0 otherwise.
int Get_Configfig_Type(const char* name);

// Installs one item: DELETE removes the destination, conprog.bin goes
// through the NAND loader, the ROM images are overwritten in place, any other
// file is copied through a temporary beside the destination and a rename. 0 or -1.
int FwUpadte_FileCopy(const char* source, const char* destination);
// NAND loader install of file to destination. 0 or -1.
int BspUpdate_Process(const char* loader, const char* file, const char* destination);

// Remote-upgrade install of a fetched package: 0 while rebooting, 1 done
// without a reboot, -1 refused.
int start_updatefile_and_reboot(uint32_t requester, const char* package);
// Resource (RID 0) install: 0 when the reboot is under way, 1 done without
// one (the done report sent), -1 refused.
int start_updatefile_and_reboot_fornewrs(const char* path);
// SD-card install (work folder on NAND when on_nand is 1): 0 installed and
// the caller restarts, 1 installed without a restart, -1 refused.
int start_updatefile_and_reboot_forsdcard(int on_nand, const char* package);
// The SD-card upgrade of the first package in /mnt/sdcard/Kw208_FwUpdate:
// -2 no package, else as start_updatefile_and_reboot_forsdcard.
int Api_FwUpdate_UseSdCard();
// The production-test folder of the SD card: 1 installed with the reboot
// flag (serial written to temp.txt), 0 otherwise.
int ProductionTestUpdate();
// 1 when the SD card's package folder holds a ".zip", else 0.
int VerifyOldSdUpdate();
// 0 when the package's device type is this unit's model (or "KW208-a1.2"), -1 when not.
int FwDeviceTypeVerify(const Upgrade_Ini_Parser* parser);
// Total and free KiB of the file system of a unit path. 0 or -1.
int getDiscSize(const char* path, uint64_t* total_kb, uint64_t* free_kb);
// The report of a RID-0 install after its reboot (control task's start). 1 when sent, 0 none.
int IsHaveUpdateNewRs();
// The remote upgrade's marker: the requester (network order) or 0.
uint32_t IsHaveUpdate();

// The firmware version text of the last package check, FW_Ver_Save, is the
// resource service's (net/resource/rs_update.h).
