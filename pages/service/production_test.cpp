// The production test: the SD card's production-test folder, its list file
// of serial numbers ("temp.txt": a unit whose serial is listed has been
// through the test), the install of the folder's files and page 49, which
// offers that install.
#include "pages/service/service_pages.h"

#include "base/store/io_param.h"
#include "base/store/io_server.h"
#include "base/supervise/device_identity.h"
#include "base/supervise/health.h"
#include "call/sip_config.h"
#include "net/registry/device_register.h"
#include "net/upgrade/upgrade.h"
#include "net/wifi/wifi.h"
#include "pages/menu_pages.h"
#include "pages/page_conventions.h"
#include "platform/cmd_runner.h"
#include "platform/unit_root.h"
#include "ui/language.h"
#include "ui/video_menu.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <string>
#include <string_view>

namespace {

constexpr int kInstallItem = 255, kLeaveItem = 254;
constexpr int kWaitSprite = 114, kWaitX = 310, kWaitY = 193;
constexpr size_t kListMax = 1u << 20;  // a list of serials is far smaller

}  // namespace

// The folder counts as present once it can be opened, even when it is empty; a failed open for
// whatever reason gives 0.
int Judge_ProductionTestSdCardLink()
{
    DIR* d = opendir(plat_path(PRODUCTION_TEST_DIR).c_str());
    if (d == nullptr) return 0;
    closedir(d);
    return 1;
}

// A line lists the unit when it holds the serial anywhere, so serial "123" also matches a line
// "A1234". An empty serial is turned away first, because an empty search string is found in every
// line.
int production_test_list_names(const char* text, size_t length, const char* serial)
{
    if (text == nullptr || serial == nullptr || serial[0] == '\0') return 0;
    const std::string_view all(text, length), sn(serial);
    size_t from = 0;
    // With "A\nB" (size 3) the lines start at 0 and 2, then from becomes 4 and the loop ends; a
    // last line without a line feed is thus still searched.
    while (from <= all.size()) {
        size_t end = all.find('\n', from);
        if (end == std::string_view::npos) end = all.size();
        if (all.substr(from, end - from).find(sn) != std::string_view::npos) return 1;
        from = end + 1;
    }
    return 0;
}

// Returns 1 only when the list was read and names this unit. The list is consumed by the call: a
// later one finds no file and returns 0.
int IfUpdateProductionTestFile()
{
    std::string text;
    if (plat_read_file(PRODUCTION_TEST_LIST_FILE, text, kListMax) != 0) {
        if (errno == EFBIG) printf("production test: %s is too long: read as not listing this unit\n",
                                   PRODUCTION_TEST_LIST_FILE);
        else return 0;
        // An over-long list goes on as an empty one, so it is still removed below instead of being
        // met again at the next call.
        text.clear();
    }
    Sys_Ver_Info info{};
    GetSysVerInfo(&info);
    // The serial is used as a C string from here on, so its end is forced.
    info.sn[sizeof info.sn - 1] = '\0';
    const int listed = production_test_list_names(text.data(), text.size(), info.sn);
    printf("production test: %s %s this unit (%s): removed\n", PRODUCTION_TEST_LIST_FILE,
           listed != 0 ? "lists" : "does not list", info.sn);
    plat_run({"rm", PRODUCTION_TEST_LIST_FILE});
    plat_run({"sync"});
    return listed;
}

int UpdateProductionTestFile()
{
    const int changed = ProductionTestUpdate();
    // The tables are reloaded before the WiFi switch is read, so that the switch tested is the one
    // now in force.
    ReloadIoDataTable();
    uint8_t v[IO_VALUE_MAX + 1] = {};
    if (io_server_read_number(ID_152_WIFI_SWITCH, v) == 0 && v[0] != 0) {
        API_WifiConnect(0, nullptr, nullptr);
        API_WifiReConnect();
    }
    ReloadDeviceRegister();
    load_menu_unicode_resource();
    ReloadSipConfigFile();
    printf("production test: files installed (%s)\n", changed == 1 ? "a change: the unit restarts" : "no change");
    if (changed == 1) SoftRestar();
    return changed;
}

// ---- page 49 ---------------------------------------------------------------

int MENU_049_ProductionTest_Init(int)
{
    Power_Down_Timer_Stop();
    return 1;
}

int MENU_049_ProductionTest_Process(Menu_Win_Msg* m)
{
    // Done ahead of the class check, so messages other than touches also keep the power-down timer
    // stopped.
    Power_Down_Timer_Stop();
    if (m->msg_class != MSG_CLASS_TOUCH) return page_common_process(m);
    if (m->state != INPUT_RELEASE) return 0;
    switch (GetCurIcon()) {
    case kInstallItem:
        // Drawn first because the install runs right here and holds this thread until it is done.
        API_SpriteDisplay_XY(kWaitX, kWaitY, kWaitSprite);
        UpdateProductionTestFile();
        StartInitOneMenu(1, 0, 0);
        break;
    case kLeaveItem: StartInitOneMenu(1, 0, 0); break;
    default: break;
    }
    return 0;
}

int MENU_049_ProductionTest_Exit()
{
    AutoPowerOffReset();
    return 0;
}
