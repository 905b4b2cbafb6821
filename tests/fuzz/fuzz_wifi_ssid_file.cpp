// The saved-networks file's reader on any file: every text read ends inside
// its field, holds none of the line's marks and no line break, and a file
// that is read, written back and read again gives the same networks.
#include "net/wifi/wifi.h"
#include "platform/unit_root.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string file_path;

void check(const WiFi_Run_State& s)
{
    for (int i = 0; i < WIFI_SAVED; i++)
        for (const char* text : {s.saved_ssid[i], s.saved_password[i]}) {
            if (strnlen(text, WIFI_TEXT) >= WIFI_TEXT) abort();
            if (strstr(text, "[PWD]=") != nullptr || strchr(text, '\n') != nullptr) abort();
        }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    char dir[] = "/tmp/fuzz-wifi-ssid-XXXXXX";
    if (mkdtemp(dir) == nullptr) abort();
    setenv("UNIT_ROOT", dir, 1);
    const std::string nand = std::string(dir) + "/mnt/nand1-2";
    mkdir((std::string(dir) + "/mnt").c_str(), 0755);
    mkdir(nand.c_str(), 0755);
    file_path = nand + "/wifi_ssid.txt";
    if (freopen("/dev/null", "w", stdout) == nullptr) abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FILE* f = fopen(file_path.c_str(), "wb");
    if (f == nullptr) abort();
    if (size > 0 && fwrite(data, 1, size, f) != size) abort();
    fclose(f);
    LoadWIFISsid();
    WiFi_Run_State first;
    GetWiFiState(&first);
    check(first);
    // What was read can be stored and reads back the same.
    bool storable = true;
    for (int i = 0; i < WIFI_SAVED; i++)
        storable = storable && wifi_text_storable(first.saved_ssid[i]) && wifi_text_storable(first.saved_password[i]);
    if (storable && SaveWIFISsidToFile() == 0) {
        LoadWIFISsid();
        WiFi_Run_State again;
        GetWiFiState(&again);
        if (memcmp(first.saved_ssid, again.saved_ssid, sizeof first.saved_ssid) != 0 ||
            memcmp(first.saved_password, again.saved_password, sizeof first.saved_password) != 0)
            abort();
    }
    return 0;
}
