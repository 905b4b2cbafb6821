// The camera list's reader on arbitrary file texts: every camera it keeps
// holds values a row can hold (terminated, within their columns, a one-digit
// channel), and written out again and read back it is the same list with no
// row left out.
#include "pages/monitor/ipc_list.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

bool same(const Ipc_Camera_Record& a, const Ipc_Camera_Record& b)
{
    return strcmp(a.name, b.name) == 0 && strcmp(a.user, b.user) == 0 && strcmp(a.password, b.password) == 0 &&
           a.channel == b.channel && strcmp(a.device_url, b.device_url) == 0 && strcmp(a.camera_id, b.camera_id) == 0;
}

bool bounded(const char* field, size_t size, size_t max)
{
    const void* end = memchr(field, '\0', size);
    if (end == nullptr) return false;
    const size_t n = static_cast<size_t>(static_cast<const char*>(end) - field);
    return n > 0 && n <= max && strpbrk(field, ",=") == nullptr;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    if (freopen("/dev/null", "w", stdout) == nullptr) return 0;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::vector<Ipc_Camera_Record> cameras;
    const int left_out = IPC_MonRes_Parse_Text(std::string_view(reinterpret_cast<const char*>(data), size), &cameras);
    if (left_out < 0) {
        if (!cameras.empty()) abort();
        return 0;
    }
    for (const Ipc_Camera_Record& c : cameras)
        if (!bounded(c.name, sizeof c.name, IPC_NAME_MAX) || !bounded(c.user, sizeof c.user, IPC_USER_MAX) ||
            !bounded(c.password, sizeof c.password, IPC_PASSWORD_MAX) || c.channel > 9 ||
            !bounded(c.device_url, sizeof c.device_url, IPC_URL_MAX) ||
            !bounded(c.camera_id, sizeof c.camera_id, IPC_ID_MAX))
            abort();
    std::string text;
    if (IPC_MonRes_File_Text(cameras, &text) != 0) abort();
    std::vector<Ipc_Camera_Record> again;
    if (IPC_MonRes_Parse_Text(text, &again) != 0 || again.size() != cameras.size()) abort();
    for (size_t i = 0; i < cameras.size(); i++)
        if (!same(cameras[i], again[i])) abort();
    return 0;
}
