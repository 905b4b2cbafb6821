// SIP configuration page and SIP account store: the SIP settings record,
// its file "/mnt/nand1-2/sipcfg.cfg" and the start-up registration.
//
// What callers may rely on:
// - The file is replaced as a whole, synced, readable by the unit's own user
//   only (0600); a file found with a wider mode is put to 0600 when loaded.
// - No line printed shows a password.
// - The getters copy under the record's lock: a copy is of one version of
//   the record (the six server texts are read as they stand).
#pragma once

#include <cstdint>

constexpr const char* SIP_CONFIG_FILE = "/mnt/nand1-2/sipcfg.cfg";
constexpr const char* SIP_CONFIG_DEFAULT_FILE = "/mnt/nand1-2/sipcfg_default.cfg";
constexpr int SIP_CFG_LINE_MAX = 199;

// The control task's start-up: a slave registers the placeholder account
// without reading the file; a master or stand-alone unit loads the file and,
// when that succeeded, registers serverIp, account and password. 0, or -1
// when the file could not be loaded (nothing registered).
int SipConfig_Init();

constexpr int SIP_CFG_TEXT = 32;

// The SIP settings record; texts are zero-terminated.
struct sipCfg {
    char serverIp[SIP_CFG_TEXT];   // the server's IPv4 address as resolved
    char server[SIP_CFG_TEXT];     // host name or address as entered
    char port[SIP_CFG_TEXT];
    char divert[SIP_CFG_TEXT];     // the divert account's user name
    char account[SIP_CFG_TEXT];    // the registration user name
    char password[SIP_CFG_TEXT];
    char monCode[SIP_CFG_TEXT];
    char callCode[SIP_CFG_TEXT];
    char div_pwd[SIP_CFG_TEXT];
    char code_backup[SIP_CFG_TEXT];
    char new_div_pwd[SIP_CFG_TEXT];
    char qr_text[300];
    int32_t resolve_state;         // 0 serverIp is valid, -1 still to resolve, else the resolver's error
};

// The account servers' addresses and host names: only from the file, empty
// when missing there.
extern char QEL_AUTO_REG_SERVER_IPADD0[SIP_CFG_TEXT];
extern char QEL_AUTO_REG_SERVER_IPADD1[SIP_CFG_TEXT];
extern char QEL_AUTO_REG_SERVER_IPADD2[SIP_CFG_TEXT];
extern char QEL_AUTO_REG_SERVER_IP0[SIP_CFG_TEXT];
extern char QEL_AUTO_REG_SERVER_IP1[SIP_CFG_TEXT];
extern char QEL_AUTO_REG_SERVER_IP2[SIP_CFG_TEXT];

// Reads the file into the record (a missing file is first copied from the
// default file). 0, or -1 when neither can be read (the record unchanged).
int LoadSipConfigFile();
// Writes the record. 0, or -1 when the file cannot be written.
int SaveSipConfigFile();
// The file removed and loaded again from the default file, the accounts set
// to the unit's defaults, saved (the restore page). 0 or -1.
int SipConfigRestoreDefault();
// The production test's reload: the default accounts, the account servers
// told, the file loaded, saved and registered. 0 or -1.
int ReloadSipConfigFile();
// With the resolve state not 0: resolves server into serverIp while Wi-Fi is
// connected (saving the file on success), else sets the state to -1. The
// resolve state.
int SaveSipServerToServerIp();

// Copies the whole record. 0.
int GetSipConfig(sipCfg* buffer);
// Copy the field (SIP_CFG_TEXT bytes). 0.
int Get_SipConfig_MonCode(char* buffer);
int Get_SipConfig_CallCode(char* buffer);
int Get_SipConfig_DirvertAccount(char* buffer);
int Get_SipConfig_Account(char* buffer);

// Keypad purposes 7 (SIP domain), 13 and 14 (monitor and call codes) and 33
// (the divert account's password).
int SaveSipServer(const char* text);
int SaveCallCodeOrMonCode(const char* code);
int change_password_of_divert_account();
