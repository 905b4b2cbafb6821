// Firmware upgrade pages: page 50 (the installer's upgrade: source,
// download code, check, install), page 68 (the upgrade source) and page 69
// (the user's software update for the unit's own application code), with
// what they share: the source and code settings (parameters 190-192), the
// application code file, the package descriptor and its acceptance, the
// download folders and the install.
//
// What callers may rely on:
// - Every page function runs on the video-menu thread; the readers
//   (get_upgrade_text_info, get_SwUpgradeAppCode, get_file_size_disp,
//   get_upgrade_file_dir) may run anywhere.
// - A file name that reaches a path (the downloaded file's, from inform 77)
//   is a plain name: one that is not ends the download with "Download Error".
// - No text from outside reaches a shell: folders are removed and made with
//   argument vectors under the unit root.
#pragma once

#include <cstddef>
#include <cstdint>

// Keypad purposes 43 (download code) and 44 (upgrade server): called by the
// keypad's confirm. FwUpgrade_Code_Verify is also the code's check: 0 for
// exactly 6 characters, none below "0", else -1; from the keypad it stores
// parameter 192 whatever it was. Edit_FwUpgradeSer_Confirm refuses an empty
// text (-1, nothing stored), else stores parameter 191 (0).
int FwUpgrade_Code_Verify(const char* text);
int Edit_FwUpgradeSer_Confirm(const char* text);

// ---- Settings --------------------------------------------------------------
// The built-in upgrade servers and the default application code: one table
// (README, "Firmware upgrade settings").
struct Fw_Upgrade_Server {
    const char* host;      // looked up by page 69 while Wi-Fi is connected (null: none)
    const char* fallback;  // IPv4 text used as it stands
};
struct Fw_Upgrade_Settings {
    Fw_Upgrade_Server servers[3];  // sources 1, 2 (public) and 3 (the installer's LAN)
    const char* default_app_code;
};
extern const Fw_Upgrade_Settings fw_upgrade_settings;

constexpr const char* SW_UPGRADE_INI_FILE = "/mnt/nand1-2/SwUpgrade.ini";
constexpr const char* FW_SD_UPGRADE_DIR = "/mnt/sdcard/SdUpgrade";
constexpr const char* FW_DOWNLOAD_DIR_SD = "/mnt/sdcard/qeldownload";
constexpr const char* FW_DOWNLOAD_DIR_NAND = "/mnt/nand1-2/download";
constexpr const char* FW_NAND_DIR = "/mnt/nand1-2";

constexpr int FW_UPGRADE_SOURCE_OTHER = 0, FW_UPGRADE_SOURCE_SD = 4;
constexpr int FW_CODE_LENGTH = 6;
constexpr int FW_OTHER_SERVER_MAX = 15;
constexpr int FW_TEXT_VALUE_SIZE = 100;   // every descriptor value, with its NUL
constexpr int FW_TRANS_NAME_SIZE = 40;    // trans_file_name, with its NUL
constexpr int64_t FW_NAND_SIZE_MAX = 10000000;

// Parameters 190-192 into the page data: the source, the entered address
// and the download code (the application code when "-").
void FwUpgrade_IoPara_Init();
// The source (0..4; others are refused with -1): its display text, the
// download address of page 50, and parameter 190. 0.
int Update_FwUpgradeServer_Select(int choice);
int Get_FwUpgradeServer_Select();
// The entered address (at most 15 characters; "" or "-" is none): kept and
// written to parameter 191. 0, -1 when too long or not writable.
int Update_FwUpgrade_OtherServer(const char* text);
// The entered address ("" when none) into buffer (16 bytes). Its length.
int Get_FwUpgrade_OtherServer(char* buffer);
// The display text of a choice into buffer (48 bytes): "[addr]" (or "" with
// none), "Server1[addr]" .. "Server3[addr]", "SD card". Its length.
int Get_FwUpgradeServer_Disp(int choice, char* buffer);
// Page 69's download address (16 bytes) from parameters 190 and 191: 0, or
// -1 when the source is the SD card.
int get_SwUpgradeSer(char* buffer);
// The unit's application code (7 bytes) from "/mnt/nand1-2/SwUpgrade.ini",
// or the default. 0 read from the file, 1 the default.
int get_SwUpgradeAppCode(char* code);
// The same over text in memory (the reader behind it; the fuzz target).
int SwUpgradeAppCode_FromText(const char* text, size_t length, char* code);

// ---- The package descriptor ------------------------------------------------
// Each output may be null; texts are FW_TEXT_VALUE_SIZE bytes, the size a
// decimal number of bytes (0 when absent or not a number). 0 read, -1 when
// the file cannot be opened.
int get_upgrade_text_info(const char* path, char* device_type, char* code_info, int64_t* code_size, char* app_code,
                          char* app_version, char* bsp_version, char* res_version);
// The same over text in memory.
int upgrade_text_info_from_text(const char* text, size_t length, char* device_type, char* code_info,
                                int64_t* code_size, char* app_code, char* app_version, char* bsp_version,
                                char* res_version);
// One line cleaned as the readers clean it (in place): leading blanks, "#"
// to the end, blanks around "[", "=" and "]", trailing blanks removed.
void upgrade_text_clean_line(char* line);

struct Fw_Descriptor {
    char device_type[FW_TEXT_VALUE_SIZE];
    char code_info[FW_TEXT_VALUE_SIZE];
    int64_t code_size;
    char app_code[FW_TEXT_VALUE_SIZE];
    char app_version[FW_TEXT_VALUE_SIZE];
    char bsp_version[FW_TEXT_VALUE_SIZE];
    char res_version[FW_TEXT_VALUE_SIZE];
};
// The acceptance of a read descriptor by page 50 (page69 0) or page 69 (1):
// the device type, the application code ("su" on page 50 only) and, on page
// 69, a version above the unit's. 0 accepted, -1 rejected.
int FwUpgrade_Descriptor_Accept(const Fw_Descriptor* d, int page69);
// Reads and judges a descriptor file: 0 accepted, -1 unreadable, -2 rejected.
int FwUpgrade_Descriptor_Check(const char* path, int page69, Fw_Descriptor* out);
// 1 when a descriptor's "[App Ver]" is above the unit's version (dotted
// numbers compared whole; a text that is not one: when it differs), 0 when
// not (empty, equal or below).
int FwUpgrade_Version_IsNewer(const char* version, const char* unit_version);

// ---- Folders, sizes, the install --------------------------------------------
// The download folder (64 bytes) for a file of size bytes, made when
// missing: 0; -2 the SD card has too little room (or its room cannot be
// read); -1 without the card, more than 10,000,000 bytes or too little NAND.
int get_upgrade_file_dir(int kind, int64_t size, char* folder);
// Removes the download folders (the card's only while it is in).
void remove_upgrade_tempfile();
// Installs a package (unpacked on the card when it is in, else on NAND):
// start_updatefile_and_reboot_forsdcard's result.
int FwUprade_Installing(const char* path);
// "unkown", "%d kB" or "%d.%d MB" into buffer (16 bytes). Its length.
int get_file_size_disp(int64_t size, char* buffer);
// 1 when the SD card is in ("/mnt/sdcard" opens as a folder).
int fw_upgrade_sd_present();
// 1 when name may name a file inside its folder: not empty, not "." or
// "..", no "/", ended within size bytes.
int fw_upgrade_plain_name(const char* name, int size);

// ---- Drawers ------------------------------------------------------------------
void FwUpgrade_Update_Operation(int message_id);     // y 365; 0 clears
void FwUpgrade_CodeInfo_Disp();                      // y 235
void FwUpgrade_Notice_Notice(int message_id);        // y 300
void SwUpgrade_Update_Operation(int message_id);     // y 300; 0 clears
void SwUpgrade_CodeInfo_Disp();                      // y 105
void SwUpgrade_CodeVer_Disp(const char* version);    // y 170
void SwUpgrade_Notice_Notice(int message_id);        // y 105 while looking, else y 235
void FwUpgradeServerSelectFlagDisplay();
void DisplayOnePageFwUpgradeServer();

// ---- Page state (the video-menu thread's) ----------------------------------
enum Fw_Upgrade_State : int {
    FW_STATE_IDLE = 0,
    FW_STATE_GET_TEXT = 1,
    FW_STATE_READY = 2,
    FW_STATE_DOWNLOADING = 3,
    FW_STATE_INSTALLING = 4,
    FW_STATE_CANCELLING = 5,
    FW_STATE_DONE = 6,
};
enum Sw_Upgrade_State : int {
    SW_STATE_IDLE = 0,
    SW_STATE_LOOKING = 1,
    SW_STATE_AVAILABLE = 2,
    SW_STATE_NONE = 3,
    SW_STATE_DOWNLOADING = 4,
    SW_STATE_INSTALLING = 5,
    SW_STATE_CANCELLING = 6,
    SW_STATE_DONE = 7,
};
extern int FwUpgrade_State;
extern int SwUpgrade_State;
extern int SwUpgrade_Ser_Select;  // 0 the SD card, 1 the upgrade server
