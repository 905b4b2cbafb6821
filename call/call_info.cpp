// The identity of the current remote caller: the command dispatch stores the
// partner of an IP call link here when the link starts.
#include "call/call_info.h"

#include "base/util/mutex_guard.h"

#include <cstring>

namespace {

// The detail block: the partner's input text, then its name, each
// zero-terminated within its slot.
constexpr int kDetailInput = 0;
constexpr int kDetailInputLen = 10;
constexpr int kDetailName = kDetailInput + kDetailInputLen;
constexpr int kDetailNameLen = CALL_INFO_DETAIL_LEN - kDetailName;

pthread_mutex_t info_lock = PTHREAD_MUTEX_INITIALIZER;
Call_Info call_info{};
char input_text[kDetailInputLen + 1];
char name_text[kDetailNameLen + 1];

}  // namespace

void Set_Call_Info_Type(uint8_t kind)
{
    Mutex_Guard g(&info_lock);
    call_info.kind = kind;
}

uint8_t Get_Call_Info_Type()
{
    Mutex_Guard g(&info_lock);
    return call_info.kind;
}

void Save_Call_Info(const Global_Addr* address, const uint8_t* detail)
{
    Mutex_Guard g(&info_lock);
    if (address != nullptr) memcpy(&call_info.address, address, sizeof call_info.address);
    if (detail != nullptr) memcpy(call_info.detail, detail, sizeof call_info.detail);
}

void Register_BeCalled_Info(const Global_Addr* address)
{
    Set_Call_Info_Type(0);
    Save_Call_Info(address, nullptr);
    Set_Call_Info_Type(1);
}

int Get_Call_Info_Gwid()
{
    Mutex_Guard g(&info_lock);
    return Global_Addr_Node(call_info.address);
}

int Get_Call_Info_Devid()
{
    Mutex_Guard g(&info_lock);
    return call_info.address.dev_class * 32 + call_info.address.number;
}

const char* Get_Call_Info_Input()
{
    Mutex_Guard g(&info_lock);
    memcpy(input_text, call_info.detail + kDetailInput, kDetailInputLen);
    input_text[kDetailInputLen] = '\0';
    return input_text;
}

const char* Get_Call_Info_Name()
{
    Mutex_Guard g(&info_lock);
    memcpy(name_text, call_info.detail + kDetailName, kDetailNameLen);
    name_text[kDetailNameLen] = '\0';
    return name_text;
}

uint32_t Get_Call_Info_Ip()
{
    Mutex_Guard g(&info_lock);
    return Global_Addr_Ip(call_info.address);
}

int Judge_Monitor_Ability() { return 1; }
int Get_Call_Info_DevType() { return 0; }
int Get_Ring_Scene() { return 0; }
