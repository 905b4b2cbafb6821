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
#include <string>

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
// The domain as typed: the busy sprite shown, the server resolved again
// (SaveSipServerToServerIp). The resolve state.
int SaveSipServer(const char* text);
// The code typed for the field SipConfig_BeginCodeEdit backed up: a code of
// exactly 4 characters is stored, any other length restores the backup. The
// backup is wiped. 0 stored, -1 restored.
int SaveCallCodeOrMonCode(const char* code);
// The divert account's new password, from sipCfgNewDivertPassword (the
// keypad's buffer, wiped after): refused with beep 2 unless all digits;
// stored as it stands when the SIP server is none of the account servers;
// else changed on the account server first (command 3), stored and saved
// only when it answers 0 (beep 6; beep 2 otherwise). 0 stored, -1 not.
int change_password_of_divert_account();
// The keypad's buffer of purpose 33 (video-menu thread only).
extern char sipCfgNewDivertPassword[SIP_CFG_TEXT];

// The fields the SIP configuration page edits.
enum Sip_Cfg_Field : int {
    SIP_FIELD_SERVER = 0,
    SIP_FIELD_PORT,
    SIP_FIELD_DIVERT,
    SIP_FIELD_ACCOUNT,
    SIP_FIELD_PASSWORD,
    SIP_FIELD_MON_CODE,
    SIP_FIELD_CALL_CODE,
    SIP_FIELD_DIV_PWD,
};
// Stores a field (cut to 31 characters). 0, or -1 for an unknown field.
int SipConfig_SetText(int field, const char* text);
// The monitor or call code copied to the backup before the keypad edits it.
// 0, or -1 for another field (-1: the edit is over, the backup wiped).
int SipConfig_BeginCodeEdit(int field);
// Sets the resolve state (-1: resolve again at the next chance).
void SipConfig_SetResolveState(int state);

// "Use Default"'s values: account, password, divert and div_pwd the unit's
// default accounts, server the text of QEL_AUTO_REG_SERVER_IP2, port
// "5060", monCode and callCode from the default file's [monCode] and
// [callCode] (left as they are when it holds none). 0.
int SipConfig_LoadDefaultValues();

// The Wi-Fi task's call on each connection: resolves a pending server,
// returns at once while registered, counts quick unregistered connections
// (the fifth within 300 s of each other restarts the unit) and registers
// serverIp, account and password. 0 registration asked, 1 already
// registered.
int AutoRegistration();
// The production test's reload: default accounts, account-server commands
// 4 then 1 on servers IP1 and IP2, the file loaded, the default account
// set again, saved and registered. 0, or -1 when the file cannot be saved.
int ReloadSipConfigFile();
// The restore page's: the file removed, loaded again from the default
// file, the default accounts set, saved. 0, or -1.
int SipConfigRestoreDefault();
// Parameter 188 (auto mute on divert) written as 0 or 1. 0, or -1.
int AutoMuteSupportSet(int flag);
// The QR text of the account, kept in the record too.
std::string create_sipcfg_qrcode();
