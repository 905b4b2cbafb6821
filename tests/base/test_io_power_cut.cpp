// A power cut between the steps of a parameter save loses nothing: the unit
// restarts with either the old or the new values, never the factory ones.
#include "base/store/io_server.h"
#include "io_server_harness.h"
#include "child_exit.h"

#include <gtest/gtest.h>

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;
using io_test::Client_Task;
using io_test::direct_number;

// In a child process: start the server, change two parameters and save;
// the fault point kills the process inside the save.
[[noreturn]] void change_and_save(const char* point)
{
    setenv("UNIT_FAULT_POINT", point, 1);
    io_test::start_server();
    Client_Task client;
    client.write_number(52, 200);
    client.write(ID_11_DisplayName, "Porch");
    client.save();
    _exit(3);  // the point was never reached
}

TEST(IoPowerCut, ACutDuringASaveKeepsTheOldOrTheNewValues)
{
    ut::Temp_Root root;
    io_test::install_default(root);
    const std::string before =
        io_test::with_value(io_test::with_value(io_test::default_text(), 52, "0x0064"), ID_11_DisplayName, "Hall");
    struct Case {
        const char* point;
        int64_t p52;
        const char* p11;
    };
    const Case cases[] = {
        {"write_atomic_before_rename", 100, "Hall"},  // the backup's temporary file written, not in place
        {"io_save_after_backup", 100, "Hall"},        // backup in place, the current file not yet replaced
        {"io_save_after_replace", 200, "Porch"},      // the new file in place
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.point);
        root.write(IO_DATA_TABLE_FILE, before);
        unlink(root.host(IO_DATA_BACKUP_FILE).c_str());
        // No thread runs in this process before the fork.
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) change_and_save(c.point);
        ASSERT_EQ(ut::wait_child_exit(pid), 128 + SIGKILL);

        // The restart: the loader alone, as the server's thread runs it.
        ASSERT_EQ(load_io_data_table(), 0);
        EXPECT_EQ(direct_number(52), c.p52);
        char name[16] = {};
        EXPECT_EQ(API_Event_IoServer_InnerRead_All(ID_11_DisplayName, name), 0);
        EXPECT_STREQ(name, c.p11);
        std::string now = root.read(IO_DATA_TABLE_FILE);
        EXPECT_EQ(io_test::value_in(now, 52), c.p52 == 100 ? "0x0064" : "0x00c8");
        if (c.p52 == 200) {
            EXPECT_EQ(root.read(IO_DATA_BACKUP_FILE), before);
        }
    }
}

}  // namespace
