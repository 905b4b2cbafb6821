// SIP configuration page and SIP account store.
#pragma once

#include <cstdint>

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

// Copies the whole record. 0.
int GetSipConfig(sipCfg* buffer);
