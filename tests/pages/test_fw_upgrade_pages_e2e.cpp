// The upgrade pages end to end: indoor_app on its simulated board, the real
// download_client and the test file server on a loopback address of the
// test's own, touches at the pages' items. The server's address is typed on
// page 68's keypad; packages are made by make_fw_package with the build's
// key and installed by the unit with the real unzip under its root. Judged
// by the page's notices in the unit's log (each drawn as the in-process
// tests judge on the screen), the files at their destinations, the download
// folders and the MCU's global reset. Unit time runs five times faster.
#include "unit_on_screen.h"

#include "pages/service/fw_upgrade_pages.h"
#include "../net/fw_test_util.h"

#include <unistd.h>

#include <filesystem>
#include <random>

namespace {

using namespace page_e2e;

constexpr const char* kCode = "123456";

// Bytes the zip cannot shrink: the package's download takes several polls.
std::string random_bytes(size_t n)
{
    std::mt19937 gen(7);
    std::string s(n, '\0');
    for (auto& c : s) c = static_cast<char>(gen());
    return s;
}

struct Upgrade_E2e : Unit_On_Screen {
    std::unique_ptr<ut::Child> client, server;
    std::map<int, Rect> fw_items = manifest_items(50), server_items = manifest_items(68), sw_items = manifest_items(69);

    // A loopback address of this test's own (download_client always uses port 8849).
    std::string addr() const
    {
        const unsigned p = static_cast<unsigned>(getpid());
        return "127." + std::to_string(170 + ((p >> 16) & 15) * 4 + 2) + "." + std::to_string((p >> 8) & 255) + "." +
               std::to_string(p & 255);
    }
    void start(const std::map<int, std::string>& parameters = {})
    {
        fw_test::install_key(root);
        // At x2: download_client's waits for the (slowed) server's answers
        // are unit time; at x5 a loaded host let one run out ("have no
        // response2") before the descriptor came.
        ASSERT_NO_FATAL_FAILURE(start_unit(parameters, 2, {{SW_UPGRADE_INI_FILE, std::string("[App code]\n") + kCode + "\n"}}));
        client = std::make_unique<ut::Child>(std::vector<std::string>{ut::build_path("download_client/download_client")},
                                             unit_env);
        ASSERT_GE(client->wait_line("accept one client ok!", 30s), 0) << client->output() << app->output();
    }
    void serve(const std::vector<std::string>& options = {})
    {
        server.reset();
        std::vector<std::string> argv = {ut::build_path("tools/file_server/file_server"), "--addr", addr(), "--dir",
                                         root.host("/served")};
        argv.insert(argv.end(), options.begin(), options.end());
        server = std::make_unique<ut::Child>(argv);
        ASSERT_GE(server->wait_line("listening on", 10s), 0) << server->output();
    }
    // The package the server gives for the code, and its descriptor.
    int64_t offer_package(const std::string& app_text)
    {
        const std::string ini = fw_test::ini("KW208-a1.2", "V1.7.0",
                                             {{"app.bin", "/mnt/nand1-2/app.bin"}, {"tune.wav", "/mnt/nand1-2/tune.wav"}}, true);
        EXPECT_TRUE(fw_test::make(root, fw_test::folder(root, "pkg", ini, {{"app.bin", app_text}, {"tune.wav", "new tune"}}),
                                  "/served/pkg.zip"));
        std::filesystem::rename(root.host("/served/pkg.zip"), root.host(std::string("/served/") + kCode));
        return static_cast<int64_t>(std::filesystem::file_size(root.host(std::string("/served/") + kCode)));
    }
    void offer_descriptor(int64_t size, const std::string& version = "V1.7.0")
    {
        root.write(std::string("/served/") + kCode + ".txt",
                   "[Device type]\nKW208-a1.2\n[Code info]\nNew tunes\n[Code size]\n" + std::to_string(size) +
                       "\n[App Code]\n" + kCode + "\n[App Ver]\n" + version + "\n");
    }
    // The next line holding text from line from on: its index, or -1.
    int seen(const std::string& text, size_t from, std::chrono::milliseconds limit = 30s)
    {
        return app->wait_line(text, limit, from);
    }
    // The page opened, its Init done, before the next touch.
    void open_page(int page)
    {
        const size_t from = app->line_count();
        cmd("page-open " + std::to_string(page));
        ASSERT_GE(seen("page input: page-open " + std::to_string(page) + ":", from), 0) << app->output();
    }
    void type_server()
    {
        ASSERT_NO_FATAL_FAILURE(open_page(50));
        tap(fw_items.at(7));
        ASSERT_GE(seen("menu: page 68 shown", 0), 0);
        tap(server_items.at(7));
        ASSERT_GE(seen("menu: page 19", 0), 0);
        const size_t from = app->line_count();
        cmd("keypad " + addr());
        ASSERT_GE(seen("menu: page 50 shown", from), 0) << "back on page 50 at once";
    }
    int global_resets()
    {
        const std::string r = cmd("mcu-heartbeat");
        const size_t at = r.find("global resets: ");
        return at == std::string::npos ? -1 : atoi(r.c_str() + at + 15);
    }
};

TEST_F(Upgrade_E2e, CheckThenInstallFromTheServerAndTheUnitRestarts)
{
    ASSERT_NO_FATAL_FAILURE(start());
    const std::string app_bin = random_bytes(300000);
    const int64_t size = offer_package(app_bin);
    offer_descriptor(size);
    ASSERT_NO_FATAL_FAILURE(serve({"--block-size", "1024", "--fault", "slow:5"}));
    ASSERT_NO_FATAL_FAILURE(type_server());

    size_t from = app->line_count();
    tap(fw_items.at(11));
    ASSERT_GE(seen("upgrade page 50: notice 308", from), 0) << app->output();
    char shown[16];
    get_file_size_disp(size, shown);
    ASSERT_GE(seen(std::string("upgrade page 50: notice 307 ") + shown, from), 0) << app->output();
    EXPECT_GE(seen("upgrade page 50: code info New tunes", from), 0);
    EXPECT_GE(seen("upgrade page 50: operation 305", from), 0);
    EXPECT_GE(server->wait_line(std::string("code=") + kCode + " kind=1", 5s), 0) << server->output();

    from = app->line_count();
    tap(fw_items.at(11));
    ASSERT_GE(seen("upgrade page 50: notice 309 " + std::string(shown) + "(", from), 0) << app->output();
    ASSERT_GE(seen("upgrade page 50: notice 310", from), 0) << app->output();
    ASSERT_GE(seen("upgrade page 50: notice 316", from, 60s), 0) << app->output();
    EXPECT_TRUE(root.read("/mnt/nand1-2/app.bin") == app_bin) << "the package's file at its destination";
    EXPECT_EQ(root.read("/mnt/nand1-2/tune.wav"), "new tune");
    EXPECT_TRUE(ut::wait_until([&] { return global_resets() == 1; }, 20s)) << "the MCU's global reset";
    EXPECT_FALSE(root.exists(FW_DOWNLOAD_DIR_SD)) << "the download folders are gone";
    EXPECT_FALSE(root.exists(FW_DOWNLOAD_DIR_NAND));
}

TEST_F(Upgrade_E2e, FailuresCancelsAndRoomOnBothPages)
{
    ASSERT_NO_FATAL_FAILURE(start());
    offer_package("new app");
    offer_descriptor(2000);

    // The server has no such file.
    ASSERT_NO_FATAL_FAILURE(serve({"--fault", "missing"}));
    ASSERT_NO_FATAL_FAILURE(type_server());
    size_t from = app->line_count();
    tap(fw_items.at(11));
    ASSERT_GE(seen("upgrade page 50: notice 312", from), 0) << app->output();

    // A name longer than the page keeps (60 characters): the download fails, nothing installed.
    ASSERT_NO_FATAL_FAILURE(serve({"--name", std::string(60, 'n')}));
    from = app->line_count();
    tap(fw_items.at(11));
    ASSERT_GE(seen("upgrade page 50: notice 313", from), 0) << app->output();
    EXPECT_GE(seen("not a plain name", from), 0);

    // "../x" in an inform 77 while the descriptor is on its way.
    ASSERT_NO_FATAL_FAILURE(serve({"--fault", "silence-code:1"}));
    from = app->line_count();
    tap(fw_items.at(11));
    ASSERT_GE(seen("upgrade page 50: notice 308", from), 0);
    cmd("inform 77 00 01 00 00 2e 2e 2f 78 00");
    ASSERT_GE(seen("upgrade page 50: notice 313", from), 0) << app->output();
    EXPECT_GE(seen("[screen] inform 77", seen("upgrade page 50: notice 313", from) + 1, 20s), 0)
        << "the task confirms the cancel";
    EXPECT_FALSE(root.exists("/mnt/nand1-2/app.bin"));

    // Back while downloading: "Cancelling", and the page leaves once the task confirms.
    ASSERT_NO_FATAL_FAILURE(serve({"--fault", "silence-code:1"}));
    from = app->line_count();
    tap(fw_items.at(11));
    ASSERT_GE(seen("upgrade page 50: notice 308", from), 0);
    tap(fw_items.at(200));
    const int cancelling = seen("upgrade page 50: notice 318", from);
    ASSERT_GE(cancelling, 0) << app->output();
    ASSERT_GE(seen("menu: ", static_cast<size_t>(cancelling) + 1), 0) << "the page is left";
    EXPECT_LT(seen("[screen] inform 77", static_cast<size_t>(cancelling) + 1, 1s),
              seen("menu: ", static_cast<size_t>(cancelling) + 1, 1s))
        << "after the task's confirmation";

    // No card, a package over 10,000,000 bytes: "Please insert SD card" on page 50, "Have no space" on 69.
    cmd("sd-card remove");
    offer_descriptor(10000001);
    ASSERT_NO_FATAL_FAILURE(serve());
    from = app->line_count();
    ASSERT_NO_FATAL_FAILURE(open_page(50));
    tap(fw_items.at(11));
    ASSERT_GE(seen("upgrade page 50: operation 305", from), 0) << app->output();
    tap(fw_items.at(11));
    ASSERT_GE(seen("upgrade page 50: notice 320", from), 0) << app->output();
    from = app->line_count();
    ASSERT_NO_FATAL_FAILURE(open_page(69));
    ASSERT_GE(seen("upgrade page 69: operation 305", from), 0) << app->output();
    tap(sw_items.at(10));
    ASSERT_GE(seen("upgrade page 69: notice 314", from), 0) << app->output();

    // Page 69: the unit's own version is no update; a newer one is offered.
    offer_descriptor(2000, "V1.6.9");
    from = app->line_count();
    ASSERT_NO_FATAL_FAILURE(open_page(69));
    ASSERT_GE(seen("upgrade page 69: notice 321", from), 0) << app->output();
    offer_descriptor(2000, "V1.6.10");
    from = app->line_count();
    ASSERT_NO_FATAL_FAILURE(open_page(69));
    ASSERT_GE(seen("upgrade page 69: operation 305", from), 0) << app->output();
    EXPECT_EQ(global_resets(), 0);
}

}  // namespace
