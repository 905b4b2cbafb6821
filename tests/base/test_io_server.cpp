// Parameter server: reads, writes and their limits, the save timer, texts,
// direct reads from other threads, the busy rule, factory values, remote
// requests and reloads under readers.
#include "base/store/io_server.h"
#include "base/runtime/os_timer.h"
#include "io_server_harness.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <future>
#include <thread>

namespace {

using namespace std::chrono_literals;
using io_test::Client_Task;
using io_test::Hooks;
using io_test::direct_number;

// The current parameter file is read afresh at each call, so copies taken before and after a step
// can be compared byte for byte.
std::string cur(const ut::Temp_Root& r) { return r.read(IO_DATA_TABLE_FILE); }

// The server stays inside a remote read's reply (busy) until Hooks::release().
void hold_server_busy()
{
    // The hook must be set before the message is queued, or the server could run past this point
    // before the hold takes effect.
    Hooks::hold_in("io_reply_to_remote");
    Io_Param_Msg remote{};
    remote.head = {TASK_ID_IO_SERVER, TASK_ID_IO_SERVER, IO_MSG_REMOTE_READ, 0};
    remote.address = IO_ADDR_THIS_UNIT;
    remote.index = 52;
    remote.length = 2;
    // A read request carries no value, yet its size counts the header and the two bytes of
    // parameter 52.
    ASSERT_EQ(API_io_server_UDP_CMD_process(&remote, IO_MSG_HEAD_LEN + 2), 0);
    // Returning earlier would let a test send its request while the server is still free. A failed
    // ASSERT leaves only this helper, which is why callers wrap it in ASSERT_NO_FATAL_FAILURE.
    ASSERT_TRUE(Hooks::wait_holding());
}

TEST(IoServer, ReadsNumbersFromHexOrDecimalRows)
{
    ut::Temp_Root root;
    io_test::install_default(root);
    io_test::start_server();
    Client_Task client;
    struct Case {
        const char* stored;
        uint8_t low, high;
    };
    // The same number may be stored in several spellings: 30 and 0x001e both give the bytes 1E 00,
    // and 0X0258 (600) gives 58 02, low byte first.
    const Case cases[] = {{"0x001e", 0x1E, 0x00}, {"30", 0x1E, 0x00}, {"0X0258", 0x58, 0x02}, {"0x6", 6, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        root.write(IO_DATA_TABLE_FILE, io_test::with_value(io_test::default_text(), 52, c.stored));
        ASSERT_EQ(ReloadIoDataTable(), 0);
        // The 0xAA filling makes a write past the parameter's width visible in the third byte.
        uint8_t from_task[3] = {0xAA, 0xAA, 0xAA}, direct[3] = {0xAA, 0xAA, 0xAA};
        EXPECT_EQ(client.read(ID_52_MONITOR_TIME_LIMIT, from_task), 0);
        EXPECT_EQ(API_Event_IoServer_InnerRead_All(ID_52_MONITOR_TIME_LIMIT, direct), 0);
        for (const uint8_t* b : {from_task, direct}) {
            EXPECT_EQ(b[0], c.low);
            EXPECT_EQ(b[1], c.high);
            EXPECT_EQ(b[2], 0xAA);  // width 2: nothing written beyond
        }
        EXPECT_EQ(io_test::value_in(cur(root), 52), c.stored);  // a valid row is not rewritten
    }
    uint8_t b[4];
    EXPECT_EQ(client.read(194, b), -2);
    EXPECT_EQ(client.read(-1, b), -2);
    // Cut to 16 bits this index would turn into 52 and read a real parameter, so it has to be
    // refused at full width.
    EXPECT_EQ(client.read(0x10000 + 52, b), -2);
    EXPECT_EQ(API_Event_IoServer_InnerRead_All(194, b), -2);
    EXPECT_EQ(client.text(ID_1_DeviceName), "WQ IM");
    EXPECT_EQ(client.text(NAMELIST_1), "[32]");
    EXPECT_EQ(client.text(ID_146_SSID1), "");  // the one-blank default
}

TEST(IoServer, WritesOutsideTheLimitsAreRefusedAndNothingIsSaved)
{
    ut::Temp_Root root;
    io_test::install_default(root);
    io_test::start_server();
    Client_Task client;
    std::string before = cur(root);
    // 5 and 601 lie just outside the limits 6 to 600. A refused write reports -2 and leaves the
    // old value.
    for (uint32_t bad : {700u, 5u, 601u, 0xFFFFFFFFu}) EXPECT_EQ(client.write_number(52, bad), -2) << bad;
    uint16_t v = 100;
    EXPECT_EQ(API_Event_IoServer_InnerWrite_All(52, &v), -1);  // not a task: nothing written
    EXPECT_EQ(client.number(52), 30);
    // Saving after nothing but refused writes must touch no file: the current one stays the same
    // and no backup appears.
    client.save();
    EXPECT_EQ(cur(root), before);
    EXPECT_FALSE(root.exists(IO_DATA_BACKUP_FILE));

    EXPECT_EQ(client.write_number(52, 600), 0);
    // Both limits are themselves allowed. The second write replaces the first in memory before
    // anything is saved, so the file receives 6 and not 600.
    EXPECT_EQ(client.write_number(52, 6), 0);
    EXPECT_EQ(client.write_number(ID_7_SerialNumber, 0xFFFFFFFFu), 0);
    EXPECT_EQ(client.number(52), 6);
    client.save();
    std::string after = cur(root);
    EXPECT_EQ(io_test::value_in(after, 52), "0x0006");
    EXPECT_EQ(io_test::value_in(after, ID_7_SerialNumber), "0xffffffff");
    // The backup holds the file as it was before this save, not the values in between.
    EXPECT_EQ(root.read(IO_DATA_BACKUP_FILE), before);
    EXPECT_EQ(io_test::mode_of(root, IO_DATA_TABLE_FILE), 0600u);
    EXPECT_EQ(io_test::mode_of(root, IO_DATA_BACKUP_FILE), 0600u);
    uint8_t def[2];
    // The default comes from the factory file and still reads 30, although the current value is 6
    // by now.
    EXPECT_EQ(client.run([&] { return API_Event_IoServer_InnerReadDefault_All(52, def); }), 0);
    EXPECT_EQ(def[0], 30);
}

TEST(IoServer, ThreeWritesOneSecondApartAreSavedOnceFiveSecondsAfterTheLast)
{
    ut::Temp_Root root;
    io_test::install_default(root);
    io_test::start_server();  // no timer thread: the test runs the ticks
    Client_Task client;
    std::string before = cur(root);
    // Each call of signal_func is one timer tick, so the test decides how much time passes and
    // does not depend on the host's clock.
    auto ticks = [](int n) {
        for (int i = 0; i < n; i++) signal_func();
    };
    // Each of these writes is followed by one second of ticks. If later writes did not restart the
    // count, the save would come about two seconds early and the check one tick before the end
    // would fail.
    for (uint32_t v : {100u, 101u}) {
        ASSERT_EQ(client.write_number(52, v), 0);
        ticks(OS_TICKS_PER_SECOND);
    }
    ASSERT_EQ(client.write_number(52, 102), 0);
    ticks(IO_SAVE_TICKS - 1);
    client.sync();
    EXPECT_EQ(cur(root), before) << "saved before 5 s had passed";
    ticks(1);
    // The last tick only sets the save going. The server does the writing on its own thread, so
    // the file is polled until it shows 102 (0x0066).
    ASSERT_TRUE(ut::wait_until([&] { return io_test::value_in(cur(root), 52) == "0x0066"; }, 20s));
    std::string saved = cur(root);
    // A second save would copy the file just saved over the backup. The backup still holding the
    // first text shows that there was only one.
    ticks(3 * IO_SAVE_TICKS);
    client.sync();
    EXPECT_EQ(root.read(IO_DATA_BACKUP_FILE), before) << "saved a second time";
    EXPECT_EQ(cur(root), saved);
    EXPECT_EQ(ioProperty.save_timer.running, 0);
}

TEST(IoServer, TextsAreCutOrRefusedAndPasswordsStayOutOfTheLog)
{
    ut::Temp_Root root;
    io_test::install_default(root);
    // Capturing starts before the server does, so its start-up lines are searched for passwords
    // too.
    testing::internal::CaptureStdout();
    io_test::start_server();
    Client_Task client;
    std::string seventy(70, 'x');
    for (int i = 0; i < 70; i++) seventy[static_cast<size_t>(i)] = static_cast<char>('A' + i % 26);
    EXPECT_EQ(client.write(ID_1_DeviceName, seventy.c_str()), 0);
    // A text is cut twice. The file keeps the first 64 characters, as checked below, while a read
    // returns only the parameter's width, here 15.
    EXPECT_EQ(client.text(ID_1_DeviceName), seventy.substr(0, 15));
    // A comma or "=" separates fields in the table file and a line end closes the row, so a text
    // holding one of them could not be read back whole. It is refused, not cut.
    for (const char* bad : {"a,b", "k=v", "two\nlines"}) EXPECT_EQ(client.write(ID_11_DisplayName, bad), -2) << bad;
    // Refusing this text logs the parameter's name and the reason, but not the text itself.
    EXPECT_EQ(client.write(ID_147_PWD1, "secret,pw"), -2);
    EXPECT_EQ(client.write(ID_149_PWD2, "hunter2"), 0);
    EXPECT_EQ(client.text(ID_149_PWD2), "hunter2");
    EXPECT_EQ(client.text(ID_11_DisplayName), "-");
    uint32_t pin = 4711;
    EXPECT_EQ(client.write(ID_16_AccessPassword, &pin), 0);
    client.save();
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(io_test::value_in(cur(root), ID_1_DeviceName), seventy.substr(0, 64));
    EXPECT_EQ(io_test::value_in(cur(root), ID_149_PWD2), "hunter2");
    EXPECT_NE(out.find("parameter 147 ID_147_PWD1 not written: the text holds a comma"), std::string::npos) << out;
    EXPECT_EQ(out.find("secret"), std::string::npos) << out;
    EXPECT_EQ(out.find("hunter2"), std::string::npos) << out;
    EXPECT_EQ(out.find("4711"), std::string::npos) << out;
    EXPECT_EQ(io_test::mode_of(root, IO_DATA_TABLE_FILE), 0600u);
}

TEST(IoServer, ReadsFromThreadsOutsideTheTaskTableAreServedInPlace)
{
    // The 5 s reply wait in 500 ms: the read after the release must be
    // answered within it even on a loaded host.
    setenv("UNIT_TIME_SCALE", "10", 1);
    ut::Temp_Root root;
    root.write(IO_DATA_TABLE_FILE, io_test::with_value(io_test::default_text(), 52, "0x0064"));
    io_test::install_default(root);
    // Held here, the server has its table loaded but answers no queue message, so any value read
    // now must come straight from the table.
    Hooks::hold_in("startup_loads_done");  // the server loads, then takes no message
    io_test::start_server(false);
    ASSERT_TRUE(Hooks::wait_holding());
    Client_Task client;
    int64_t value = -1;
    // A plain thread has no entry in the task table and so no queue for a reply. Its read is
    // answered in place.
    std::thread socket_thread([&] { value = direct_number(52); });
    socket_thread.join();
    EXPECT_EQ(value, 100);
    uint8_t b[4];
    // Only reads of current values are open to such a thread. Reading a default or writing gives
    // -1.
    EXPECT_EQ(API_Event_IoServer_InnerReadDefault_All(52, b), -1);
    uint16_t v = 200;
    EXPECT_EQ(API_Event_IoServer_InnerWrite_All(52, &v), -1);
    // -3 means that the request was queued but no reply came in time, unlike the -4 for a server
    // that stays busy.
    EXPECT_EQ(client.read(52, b), -3);  // a task's read goes through the queue
    Hooks::release();
    // Still 100, so the refused write of 200 left no trace.
    EXPECT_EQ(client.number(52), 100);
}

TEST(IoServer, RequestsWaitForABusyServerThenGiveUp)
{
    // Waits are divided by this factor, so a five-second wait ends after 100 ms. It is set before
    // the server starts.
    setenv("UNIT_TIME_SCALE", "50", 1);
    ut::Temp_Root root;
    io_test::install_default(root);
    io_test::start_server();
    Client_Task client;
    ASSERT_NO_FATAL_FAILURE(hold_server_busy());
    EXPECT_EQ(flag_switch_io, 1);
    uint8_t b[4];
    // The busy flag stays up for longer than the caller is willing to wait, so the read gives up
    // with -4, and so does the write.
    EXPECT_EQ(client.read(52, b), -4);
    EXPECT_EQ(client.write_number(52, 100), -4);
    // Freed while the next request waits (or before it starts): it is served.
    auto later = std::async(std::launch::async, [&] { return client.number(52); });
    Hooks::release();
    // The factory value 30 also shows that the write given up above was not carried out later.
    EXPECT_EQ(later.get(), 30);
}

TEST(IoServer, FactoryValuesAreRestoredForThisUnitOnly)
{
    ut::Temp_Root root;
    io_test::install_default(root);
    io_test::start_server();
    Client_Task client;
    ASSERT_EQ(client.write_number(52, 100), 0);
    client.save();
    std::string changed = cur(root);
    // The request has to come from a task, so the client's task makes it and hands back the
    // result.
    auto restore = [&](uint32_t ip, uint16_t address) {
        return client.run([&] { return API_io_server_UDP_to_invite_factoryDefault(ip, address); });
    };
    // Either a foreign IP address or a foreign unit address is enough for a refusal.
    EXPECT_EQ(restore(0x0A000001, IO_ADDR_THIS_UNIT), -2);
    EXPECT_EQ(restore(IO_IP_THIS_UNIT, 0x0001), -2);
    Io_Param_Msg remote{};
    remote.head = {TASK_ID_IO_SERVER, TASK_ID_IO_SERVER, IO_MSG_REMOTE_FACTORY, 0};
    remote.address = 0x0001;
    // A factory request has no parameter data, so the header is its whole length. The unit address
    // in it is not this unit's, and the server leaves the values alone.
    API_io_server_UDP_CMD_process(&remote, IO_MSG_HEAD_LEN);
    EXPECT_EQ(client.number(52), 100);  // served after the remote request: nothing restored
    EXPECT_EQ(API_Event_IoServer_InnerWrite_All(52, "\x01\x02"), -1);

    // Without the factory file nothing changes.
    std::string factory = root.read(IO_DATA_DEFAULT_FILE);
    unlink(root.host(IO_DATA_DEFAULT_FILE).c_str());
    // With no factory file to restore from, the request fails before it changes the values in
    // memory or the file.
    EXPECT_EQ(restore(IO_IP_THIS_UNIT, IO_ADDR_THIS_UNIT), -2);
    EXPECT_EQ(client.number(52), 100);
    EXPECT_EQ(cur(root), changed);
    root.write(IO_DATA_DEFAULT_FILE, factory);

    EXPECT_EQ(restore(IO_IP_THIS_UNIT, IO_ADDR_THIS_UNIT), 0);
    EXPECT_EQ(client.number(52), 30);
    // A restore keeps the user's file as the backup before the factory values replace it.
    EXPECT_EQ(root.read(IO_DATA_BACKUP_FILE), changed);
    EXPECT_EQ(io_test::value_in(cur(root), 52), "0x001e");
    EXPECT_EQ(io_test::mode_of(root, IO_DATA_TABLE_FILE), 0600u);
    remote.address = IO_ADDR_THIS_UNIT;
    // The value must differ from 30 first, or the read after the remote request could not tell a
    // restore from a request that was ignored.
    ASSERT_EQ(client.write_number(52, 200), 0);
    API_io_server_UDP_CMD_process(&remote, IO_MSG_HEAD_LEN);
    EXPECT_EQ(client.number(52), 30);
}

// The roads of a call read the same settings every time: a number read once
// is given again without a request while the table is unchanged, and every
// kind of change (a write, a reload, the factory values) shows at the next read.
TEST(IoServer, KeptNumbersFollowEveryChangeAndNeedNoRequestMeanwhile)
{
    setenv("UNIT_TIME_SCALE", "50", 1);
    ut::Temp_Root root;
    io_test::install_default(root);
    io_test::start_server();
    Client_Task client;
    // Returns the number, low byte first, so 58 02 gives 600. An error is moved down by 1000 to
    // keep it apart from a value: -2 becomes -1002.
    auto kept = [&](int index) {
        uint8_t b[IO_VALUE_MAX + 1] = {};
        int r = client.run([&] { return io_server_read_number(index, b); });
        return r != 0 ? -1000 + r : b[0] | b[1] << 8;
    };
    // This first read fetches the number through the server and keeps it. Without it there would
    // be nothing to give once the server is held.
    EXPECT_EQ(kept(52), 30);
    // The server held inside a remote request: a request now gets -4, the
    // kept value comes at once.
    ASSERT_NO_FATAL_FAILURE(hold_server_busy());
    uint8_t b[4];
    EXPECT_EQ(client.read(52, b), -4);
    EXPECT_EQ(kept(52), 30);
    Hooks::release();

    ASSERT_EQ(client.write_number(52, 600), 0);
    EXPECT_EQ(kept(52), 600);
    // A reload changes the table without any write to the parameter, so the kept 600 has to give
    // way to the file's 100 (0x0064).
    root.write(IO_DATA_TABLE_FILE, io_test::with_value(io_test::default_text(), 52, "0x0064"));
    ASSERT_EQ(ReloadIoDataTable(), 0);
    EXPECT_EQ(kept(52), 100);
    ASSERT_EQ(client.run([&] { return API_io_server_UDP_to_invite_factoryDefault(IO_IP_THIS_UNIT, IO_ADDR_THIS_UNIT); }),
              0);
    EXPECT_EQ(kept(52), 30);
    EXPECT_EQ(kept(194), -1002);  // no such parameter: refused, nothing kept
    char name[IO_VALUE_MAX + 1] = {};
    EXPECT_EQ(client.run([&] { return io_server_read_number(ID_99_DS1_NAME, name); }), 0);
    EXPECT_STREQ(name, "DS-1");  // a text is read as ever
}

// With the UDP instance not up, and with no bus stack running, their
// requests come back refused (the wire: tests/net/test_udp_io_server.cpp; the
// bus path with the stack: test_stack_ai.cpp).
TEST(IoServer, RequestsToOtherUnitsAndBusDevicesGoThroughTheirLinks)
{
    ut::Temp_Root root;
    io_test::install_default(root);
    io_test::start_server();
    Client_Task client;
    uint8_t value[64] = {0x00, 0x64};
    int length = 2;
    // Parameter 52 is valid and the caller is a task, so the -2 comes from the link that is not
    // up.
    EXPECT_EQ(client.run([&] { return API_io_server_UDP_to_read_remote(0x0A000003, 0xFFFF, 52, value, &length, 5); }),
              -2);
    EXPECT_EQ(client.run([&] { return API_io_server_UDP_to_write_remote(0x0A000003, 0xFFFF, 52, value, 2, 5); }), -2);
    EXPECT_EQ(client.run([&] { return API_io_server_read_WQ_device(0x35, 52, value, &length, 1); }), -2);
    EXPECT_EQ(client.run([&] { return API_io_server_write_WQ_device(0x35, 52, value, 2, 1); }), -2);
    // Called from the test's own thread, the same request is turned down with -1 for its caller,
    // not with the link's -2.
    EXPECT_EQ(API_io_server_read_WQ_device(0x35, 52, value, &length, 1), -1);  // not from a task
    // The requests named another unit's parameter 52, and this unit's own value is unchanged.
    EXPECT_EQ(client.number(52), 30);
}

TEST(IoServer, ReloadWhileOtherThreadsReadAndTheServerWrites)
{
    ut::Temp_Root root;
    io_test::install_default(root);
    root.write(IO_DATA_TABLE_FILE, io_test::with_value(io_test::default_text(), 52, "0x0064"));
    io_test::start_server();
    Client_Task client;
    std::atomic<bool> stop{false};
    std::atomic<int> bad{0}, reads{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 2; t++)
        readers.emplace_back([&] {
            while (!stop) {
                // Only 100 and 101 can be right: the file holds 100 and the writer alternates
                // between the two. Any other result would mean that a reader saw a table half
                // replaced. The text read checks the same for a second row.
                int64_t v = direct_number(52);
                char name[16] = {};
                if ((v != 100 && v != 101) || API_Event_IoServer_InnerRead_All(ID_99_DS1_NAME, name) != 0 ||
                    std::string(name) != "DS-1")
                    bad++;
                reads++;
            }
        });
    std::thread writer([&] {
        // The results are not checked, since this thread is only there to change the table while
        // it is being reloaded and read.
        for (int i = 0; i < 200 && !stop; i++) client.write_number(52, 100 + i % 2);
    });
    for (int i = 0; i < 100; i++) ASSERT_EQ(ReloadIoDataTable(), 0);
    // The reloads may finish before the readers have done much, so the test waits for more than
    // 200 reads before it judges.
    ut::wait_until([&] { return reads > 200; }, 20s);
    // The readers leave their loop only on this flag, so it must be set before they are joined.
    stop = true;
    writer.join();
    for (auto& r : readers) r.join();
    EXPECT_EQ(bad, 0);
}

}  // namespace

namespace {

// Builds a table with a single row in the layout of the parameter file. The keys, widths and row
// values match by position, so the three lists need the same number of entries.
std::string table_text(const std::string& keys, const std::string& maxes, const std::string& row)
{
    return "[TABLE_KEY_NAME]\r\nkey=," + keys + "\r\nmax=," + maxes + "\r\n[TABLE_KEY_VALUE]\r\nvalue=," + row + "\r\n";
}

TEST(IoServer, TableQueriesAreAnsweredFromTheDirectory)
{
    ut::Temp_Root root;
    io_test::install_default(root);
    // The maps the server's start-up loads find through the registry.
    root.write("/mnt/nand1-2/ip.csv", table_text("GATEWAY_SN,DEVICE_TYPE,PROPERTY,IP_ADDR,EXTEND_MODE,NAME,INPUT_PREFIX",
                                                 "20,20,20,20,20,20,8", "5,Gateway_IPG,1,10.1.2.3,WQ_32,Hall,1"));
    root.write("/mnt/nand1-2/dev.csv",
               table_text("GATEWAY_SN,ADDR,INPUT,NAME,VIRTUAL_DEVICE", "20,20,8,20,20", "5,288,101,Flat 101,0"));
    // The registry leads from a resource id to a file: 1001 to the device map and 1002 to the
    // address map. The three files must exist before the server starts, because it loads them
    // then.
    root.write("/mnt/nand1-2/ResourceTable.csv",
               "[TABLE_KEY_NAME]\r\nkey=,RID,FILENAME,GET_TIME,ERR_CODE,LAST_UPDATE,UPDATE_RESULT\r\n"
               "max=,40,80,40,40,40,40\r\n[TABLE_KEY_VALUE]\r\nvalue=,1001,/mnt/nand1-2/dev.csv,1,0,0,0\r\n"
               "value=,1002,/mnt/nand1-2/ip.csv,1,0,0,0\r\n");
    io_test::start_server();
    Client_Task client;
    // The query's texts sit at fixed places: "1" at byte 2 matches the INPUT_PREFIX of the address
    // row, and "101" at byte 11 matches the INPUT of the device row. The zeros between them fill
    // up the first text.
    uint8_t query[IO_TABLE_QUERY_LEN] = {0, 3, '1', 0, 0, 0, 0, 0, 0, 0, 0, '1', '0', '1'};
    uint8_t answer[IO_TABLE_ANSWER_LEN] = {};
    ASSERT_EQ(client.run([&] { return API_io_server_inner_table_cmd_req(query, answer); }), 0);
    EXPECT_EQ(answer[0], 0);
    EXPECT_EQ(answer[1], 3);
    EXPECT_EQ(answer[2], 1);
    EXPECT_EQ(answer[3], 1);
    // The two names come from different tables. The address row's name lies at byte 4 + 18 = 22.
    // The device row's part begins 39 bytes after the first, which puts its name at 4 + 39 + 11 =
    // 54.
    EXPECT_STREQ(reinterpret_cast<const char*>(answer + 4 + 18), "Hall");
    EXPECT_STREQ(reinterpret_cast<const char*>(answer + 4 + 39 + 11), "Flat 101");
    // Type 31 is served without a reply: nothing stale reaches the next request.
    uint8_t no_reply[4 + IO_TABLE_QUERY_LEN] = {TASK_ID_IO_SERVER, TASK_ID_SUNDRY, IO_MSG_TABLE_QUERY_NO_REPLY, 0};
    // Pushed straight into the server's queue, because the request function would wait for an
    // answer that this type does not send.
    ASSERT_EQ(push_vdp_common_queue(&vdp_io_server_mesg_queue, no_reply, sizeof no_reply), 0);
    EXPECT_EQ(client.number(ID_52_MONITOR_TIME_LIMIT), 30);
    // Only a task may ask.
    EXPECT_EQ(API_io_server_inner_table_cmd_req(query, answer), -1);
}

}  // namespace
