// The resource registry, the update task's queue, the resource locks and the
// name list's refusals in this process, judged by the files they leave.
#include "base/store/qel_table.h"
#include "dir_fixtures.h"
#include "net/registry/ip_directory.h"
#include "net/registry/namelist.h"
#include "net/resource/rs_registry.h"
#include "net/resource/rs_sync.h"
#include "net/resource/rs_update.h"
#include "net/upgrade/upgrade.h"
#include "platform/hook.h"
#include "platform/post_trace.h"
#include "platform/plat_time.h"
#include "stdout_capture.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <mutex>

namespace {

using namespace std::chrono_literals;

// The IP directory the registry's maps feed and the upgrade that installs a
// package, wired as app/hooks.cpp wires them (this program links net/ up to
// the upgrade, not app/).
[[maybe_unused]] const bool directory_wired = [] {
    // This runs while the program's globals are initialised, before any test, so the registry can
    // reach the directory from the first load on.
    rs_registry_hooks = {
        .directory_free = free_ip_device_table,
        .directory_load = load_ip_device_table,
        .video_resources_init = MonRes_Table_Init,
        .video_resources_reflash = MonRes_Table_ReFlash,
    };
    rs_update_hooks = {.firmware_install = start_updatefile_and_reboot_fornewrs};
    return true;
}();

// The registry's rows as the file holds them (the text after "value=,").
std::vector<std::string> rows_of(const ut::Temp_Root& root)
{
    std::vector<std::string> rows;
    // No file gives no rows, so a test that needs to tell a missing file from an empty table has
    // to check for the file as well.
    if (!root.exists(RESOURCE_TABLE_FILE)) return rows;
    std::string s = root.read(RESOURCE_TABLE_FILE);
    for (size_t at = 0; (at = s.find("value=,", at)) != std::string::npos;) {
        size_t end = s.find("\r\n", at);
        // The 7 is the length of "value=,": the line "value=,9,/x" gives "9,/x". A last row
        // without a line end is taken to the end of the text, and the loop stops there.
        rows.push_back(s.substr(at + 7, end - at - 7));
        at = end;
    }
    return rows;
}

// The file name and the fields after the time of a row (the time varies).
std::string without_time(const std::string& row)
{
    // a, b and c are the commas after the rid, the file name and the time. "2000,/f,170,1,0,0"
    // becomes "2000,/f,1,0,0".
    size_t a = row.find(',');
    size_t b = row.find(',', a + 1);
    size_t c = row.find(',', b + 1);
    return row.substr(0, b) + row.substr(c);
}

TEST(ResourceRegistry, AddReplacesTheRowAndReportsTheOldName)
{
    ut::Temp_Root root;
    ut::Stdout_Capture out;
    // The root is fresh and holds no registry; loading still succeeds, with an empty table.
    ASSERT_EQ(API_Load_ResourceTable(), 0);
    // Filled beforehand, so the empty string expected below shows that the call itself cleared the
    // buffer when there was no older row.
    char old[RS_FILENAME_MAX + 1] = "x";
    ASSERT_EQ(API_ResourceTb_AddOneRecord(2000, 0, "/mnt/nand1-2/rid2000_a.bin", old), 0);
    EXPECT_STREQ(old, "");
    ASSERT_EQ(API_ResourceTb_AddOneRecord(2001, 3, "/mnt/nand1-2/rid2001_b.bin", old), 0);
    ASSERT_EQ(API_ResourceTb_Flush_Process(1), 0);
    // Additions only: appended.
    EXPECT_EQ(rows_of(root).size(), 2u);
    // The same rid again replaces its row in place: the file keeps two rows, rid 2000 stays first,
    // and the caller gets the name of the file it replaced.
    ASSERT_EQ(API_ResourceTb_AddOneRecord(2000, 1, "/mnt/nand1-2/rid2000_c.bin", old), 0);
    EXPECT_STREQ(old, "/mnt/nand1-2/rid2000_a.bin");
    ASSERT_EQ(API_ResourceTb_Flush_Process(1), 0);
    auto rows = rows_of(root);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(without_time(rows[0]), "2000,/mnt/nand1-2/rid2000_c.bin,1,0,0");
    EXPECT_EQ(without_time(rows[1]), "2001,/mnt/nand1-2/rid2001_b.bin,3,0,0");
    // Searching from index 5 skips the comma after the four-digit rid and finds the one after the
    // file name. atol then reads the time and stops at the next comma.
    const long t = atol(rows[0].substr(rows[0].find(',', 5) + 1).c_str());
    EXPECT_LE(std::labs(t - static_cast<long>(plat_time())), 5) << "GET_TIME is the wall clock's seconds";

    Resource_Record r;
    ASSERT_EQ(API_ResourceTb_GetOneRecord(2001, &r), 0);
    EXPECT_STREQ(r.file_name, "/mnt/nand1-2/rid2001_b.bin");
    EXPECT_EQ(r.err_code, 3);
    EXPECT_EQ(API_ResourceTb_GetOneRecord(2002, &r), -1);

    // Names outside the folder never get in.
    for (const char* bad : {"/mnt/nand1-2/../x", "/mnt/nand1-2/sub/x", "/etc/passwd", "/mnt/nand1-2/", "rid_x",
                            "/mnt/nand1-2/a,b", "/mnt/nand1-2/a\nb", "/mnt/nand1-2/ a"})
        EXPECT_EQ(API_ResourceTb_AddOneRecord(2003, 0, bad, old), -1) << bad;
    EXPECT_NE(out.text().find("rid 2003 refused"), std::string::npos);
    // A blank inside a name is allowed; only the leading one in the list above is refused. The row
    // is deleted again so that the counts below still hold.
    EXPECT_EQ(API_ResourceTb_AddOneRecord(2003, 0, "/mnt/nand1-2/rid2003_a b.bin", old), 0);
    EXPECT_EQ(API_ResourceTb_DelOneRecord(2003, old), 0);

    // The unused two: applied, then deleted.
    ASSERT_EQ(API_Resource_HaveUpdated(2001, 7), 0);
    ASSERT_EQ(API_ResourceTb_Flush_Process(1), 0);
    EXPECT_EQ(rows_of(root)[1].substr(rows_of(root)[1].size() - 2), ",7");
    char gone[RS_FILENAME_MAX + 1] = {};
    ASSERT_EQ(API_ResourceTb_DelOneRecord(2001, gone), 0);
    EXPECT_STREQ(gone, "/mnt/nand1-2/rid2001_b.bin");
    // Deleting a rid that has no row is an error, not a silent success.
    EXPECT_EQ(API_ResourceTb_DelOneRecord(2001, gone), -1);
    ASSERT_EQ(API_ResourceTb_Flush_Process(1), 0);
    EXPECT_EQ(rows_of(root).size(), 1u);
}

TEST(ResourceRegistry, TheTimerWritesOnlyChangesOlderThan600Seconds)
{
    // At this scale 100 s of unit time pass in 0.1 s and 700 s in 0.7 s, which keeps both waits
    // well inside their 10 s limits.
    setenv("UNIT_TIME_SCALE", "1000", 1);
    ut::Temp_Root root;
    ut::Stdout_Capture out;
    ASSERT_EQ(API_Load_ResourceTable(), 0);
    char old[RS_FILENAME_MAX + 1];
    ASSERT_EQ(API_ResourceTb_AddOneRecord(1012, 0, "/mnt/nand1-2/rid1012_names.csv", old), 0);
    // Taken after the row was added, so the change is at least as old as the difference measured
    // from here.
    const int64_t changed = plat_mono_ms();
    ASSERT_TRUE(ut::wait_until([&] { return plat_mono_ms() - changed >= 100'000; }, 10s));
    // The test calls the timer's function itself, so only the age of the change decides whether
    // the file is written.
    ResourceTable_AutoSave_Timer_Callback();
    EXPECT_FALSE(root.exists(RESOURCE_TABLE_FILE)) << "a change 100 s old waits";
    ASSERT_TRUE(ut::wait_until([&] { return plat_mono_ms() - changed >= 700'000; }, 10s));
    ResourceTable_AutoSave_Timer_Callback();
    ASSERT_EQ(rows_of(root).size(), 1u) << "a change 700 s old is written";
    // Nothing changed since: the file stays as it is.
    root.write(RESOURCE_TABLE_FILE, dir_test::registry({"9,/mnt/nand1-2/x,1,0,0,0"}));
    // The file now holds a row the table in memory does not know. Another write would put rid 1012
    // back, so an unchanged file proves that nothing was written.
    ResourceTable_AutoSave_Timer_Callback();
    EXPECT_EQ(rows_of(root), std::vector<std::string>{"9,/mnt/nand1-2/x,1,0,0,0"});
}

TEST(ResourceRegistry, ClearWithFailRemovesTheRegisteredFilesOnly)
{
    ut::Temp_Root root;
    ut::Stdout_Capture out;
    root.write("/mnt/nand1-2/rid1001_dev.csv", dir_test::device_map({"5,288,101,Flat,0"}));
    root.write("/mnt/nand1-2/rid1002_ip.csv", dir_test::ip_map({"5,Gateway_IPG,1,10.1.2.3,WQ_32,Gw,1"}));
    // This file lies in the same folder but no row names it, so the clearing has to leave it
    // alone. The row for rid 7 is the opposite case: it names an existing file, but by a path that
    // leads out of the folder.
    root.write("/mnt/nand1-2/io_data_table.csv", "kept");
    root.write("/mnt/nand1-1/x", "kept");
    root.write(RESOURCE_TABLE_FILE, dir_test::registry({"1001,/mnt/nand1-2/rid1001_dev.csv,1,0,0,0",
                                                        "1002,/mnt/nand1-2/rid1002_ip.csv,1,0,0,0",
                                                        "7,/mnt/nand1-2/../nand1-1/x,1,0,0,0"}));
    ASSERT_EQ(API_Load_ResourceTable(), 0);
    ASSERT_EQ(load_ip_device_table(), 0);
    EXPECT_EQ(GetIpFromTableByNodeId(5), htonl(0x0A010203));
    ASSERT_EQ(API_ResourceTb_ClearWithFail(), 0);
    EXPECT_FALSE(root.exists("/mnt/nand1-2/rid1001_dev.csv"));
    EXPECT_FALSE(root.exists("/mnt/nand1-2/rid1002_ip.csv"));
    EXPECT_FALSE(root.exists(RESOURCE_TABLE_FILE));
    EXPECT_TRUE(root.exists("/mnt/nand1-2/io_data_table.csv"));
    EXPECT_TRUE(root.exists("/mnt/nand1-1/x"));
    // A node without an entry gives address 0.
    EXPECT_EQ(GetIpFromTableByNodeId(5), 0u) << "the directory's tables are released";
    Resource_Record r;
    EXPECT_EQ(API_ResourceTb_GetOneRecord(1001, &r), -1);
}

TEST(ResourceUpdate, RequestsAreQueuedOnceAndTenAtMost)
{
    ut::Temp_Root root;
    ut::Stdout_Capture out;
    // The task is not started: requests stay pending.
    EXPECT_EQ(ReqOneRsUpdate(2000), 0);
    EXPECT_EQ(ReqOneRsUpdate(2000), 1) << "a repeat is queued once";
    EXPECT_EQ(GetOneRsUpdateStatus(2000), 1);
    EXPECT_EQ(GetOneRsUpdateStatus(2001), 0);
    // Nine more, 2001 to 2009, join 2000 and make ten.
    for (uint32_t rid = 2001; rid < 2010; rid++) EXPECT_EQ(ReqOneRsUpdate(rid), 0) << rid;
    EXPECT_EQ(ReqOneRsUpdate(2010), -1) << "the eleventh";
    // A waiting rid is still answered with 1 when the queue is full, since it needs no new place.
    EXPECT_EQ(ReqOneRsUpdate(2005), 1);
    // The task starts later (the parameter-access port serves before the
    // control task starts it): what waited is applied then.
    RsUpdate_Init();
    // 2009 was the last one accepted. A rid without a handler is logged and leaves the queue too,
    // so it cannot hold up the others.
    EXPECT_TRUE(ut::wait_until([] { return GetOneRsUpdateStatus(2009) == 0; }, 10s));
    EXPECT_NE(out.text().find("rs update: rid 2009 has no handler."), std::string::npos) << out.text();
}

TEST(ResourceUpdate, TheMapsAreAppliedAtOnceInTheCallersThread)
{
    ut::Temp_Root root;
    ut::Stdout_Capture out;
    root.write("/mnt/nand1-2/rid1001_dev.csv", dir_test::device_map({"5,288,101,Flat,0"}));
    root.write("/mnt/nand1-2/rid1002_ip.csv", dir_test::ip_map({"5,Gateway_IPG,1,10.1.2.3,WQ_32,Gw,1"}));
    root.write(RESOURCE_TABLE_FILE, dir_test::registry({"1001,/mnt/nand1-2/rid1001_dev.csv,1,0,0,0",
                                                        "1002,/mnt/nand1-2/rid1002_ip.csv,1,0,0,0"}));
    ASSERT_EQ(API_Load_ResourceTable(), 0);
    ASSERT_EQ(load_ip_device_table(), 0);
    ASSERT_EQ(GetIpFromTableByNodeId(5), htonl(0x0A010203));
    // A new IP map arrived: applying it reloads the directory before the call returns.
    root.write("/mnt/nand1-2/rid1002_ip.csv", dir_test::ip_map({"5,Gateway_IPG,1,10.1.2.99,WQ_32,Gw,1"}));
    EXPECT_EQ(ReqOneRsUpdate(1002), 0);
    // Read without waiting: the new address, 0x63 being 99, has to be there as soon as the request
    // returns.
    EXPECT_EQ(GetIpFromTableByNodeId(5), htonl(0x0A010263));
    EXPECT_EQ(GetOneRsUpdateStatus(1002), 0) << "never queued";
}

std::mutex hooks_lock;
std::vector<std::string> hooks_seen;

bool seen(const std::string& what)
{
    std::lock_guard<std::mutex> g(hooks_lock);
    for (const auto& h : hooks_seen)
        if (h.find(what) == 0) return true;
    return false;
}

TEST(ResourceUpdate, TheTaskRunsTheHandlerWithTheRegisteredFile)
{
    ut::Temp_Root root;
    ut::Stdout_Capture out;
    hook_set_quiet(true);
    post_trace_set_quiet(true);
    // The lambda captures nothing and writes to lists at namespace scope. The lock is needed
    // because a hook may be called from the update task's thread while the test runs in its own.
    hook_set_observer([](const char* name, const char* args) {
        std::lock_guard<std::mutex> g(hooks_lock);
        hooks_seen.push_back(std::string(name) + " " + args);
    });
    root.write("/mnt/nand1-2/rid0_fw.bin", "package");
    root.write(RESOURCE_TABLE_FILE, dir_test::registry({"0,/mnt/nand1-2/rid0_fw.bin,1,0,0,0"}));
    ASSERT_EQ(API_Load_ResourceTable(), 0);
    RsSync_Init();
    RsUpdate_Init();
    // The package is being written: the handler stays away from it.
    ASSERT_EQ(RsSync_Write(0), 0);
    ASSERT_EQ(ReqOneRsUpdate(0), 0);
    // The request leaves the queue although the lock kept the handler from the package, so status
    // 0 means finished, not applied.
    ASSERT_TRUE(ut::wait_until([] { return GetOneRsUpdateStatus(0) == 0; }, 10s));
    EXPECT_EQ(out.text().find("firmware upgrade: /mnt/nand1-2/rid0_fw.bin"), std::string::npos);
    // The first request is used up, so releasing the lock is not enough: the test has to ask a
    // second time.
    ASSERT_EQ(RsSync_Write_Release(0), 0);
    // Now it runs; the refused package is reported to the requester.
    ASSERT_EQ(ReqOneRsUpdate(0), 0);
    // Status 0 would not tell how the request ended, as the first one showed. The test therefore
    // waits for the log line that carries the result.
    ASSERT_TRUE(ut::wait_until(
        [&] { return out.text().find("rs transfer: rid 0 applied with result 1, told 0.0.0.0") != std::string::npos; },
        10s));
    // It was the upgrade that refused it (a name no archive has), and the package is gone.
    EXPECT_FALSE(root.exists("/mnt/nand1-2/rid0_fw.bin"));
    // The observer belongs to the whole process; left in place, it would go on collecting hooks
    // from later tests.
    hook_set_observer(nullptr);
    post_trace_set_observer(nullptr);
}

TEST(ResourceLocks, ReadersShareWritersAreAlone)
{
    RsSync_Init();
    ASSERT_EQ(RsSync_Read(1002), 0);
    // All calls come from one thread, so a lock that cannot be had must answer -1 at once. One
    // that waited would hang the test.
    EXPECT_EQ(RsSync_Write(1002), -1) << "a reader blocks a writer";
    EXPECT_EQ(RsSync_Read(1002), 0) << "readers share";
    EXPECT_EQ(RsSync_Write(1001), 0) << "locks are per resource";
    EXPECT_EQ(RsSync_Read(1001), -1) << "a writer blocks a reader";
    EXPECT_EQ(RsSync_Write(1001), -1);
    // Only readers hold 1002 here, and a write release must not take away their locks.
    EXPECT_EQ(RsSync_Write_Release(1002), -1) << "no write lock held";
    EXPECT_EQ(RsSync_Read_Release(1002), 0);
    // Two reads and one release leave a count of one, so a writer is still refused. The next
    // release brings it to zero, and one more is an error.
    EXPECT_EQ(RsSync_Write(1002), -1) << "one reader left";
    EXPECT_EQ(RsSync_Read_Release(1002), 0);
    EXPECT_EQ(RsSync_Read_Release(1002), -1);
    // This write lock is kept on purpose until the end of the test, where it stands for a map that
    // is being written.
    EXPECT_EQ(RsSync_Write(1002), 0);
    EXPECT_EQ(RsSync_Read_Release(1001), -1);
    EXPECT_EQ(RsSync_Write_Release(1001), 0);

    // A map being written keeps the directory as it is.
    ut::Temp_Root root;
    ut::Stdout_Capture out;
    // The update cannot get at 1002 while it is write-locked. It returns -1 and logs nothing about
    // the directory, so no reload was begun.
    EXPECT_EQ(Rid1002GatewayTb_Update("/mnt/nand1-2/ip_map_table.csv"), -1);
    EXPECT_EQ(out.text().find("ip directory"), std::string::npos) << out.text();
    EXPECT_EQ(RsSync_Write_Release(1002), 0);
}

TEST(NameList, EntriesATableCannotHoldAreRefused)
{
    ut::Temp_Root root;
    ut::Stdout_Capture out;
    root.write(NAMELIST_FILE, dir_test::table("NAME,ADDR", "40,40", {"Old,01"}));
    ASSERT_EQ(NamelistUpdate_Initial(), 0);
    ASSERT_EQ(API_NamelistUpdate_Start(), 0);
    EXPECT_EQ(API_NamelistUpdate_Start(), 1) << "an update runs already";
    EXPECT_EQ(root.read(NAMELIST_FILE), dir_test::table("NAME,ADDR", "40,40", {"Old,01"}))
        << "the file stays until the end";
    // n is the entry's number in the update. The text starts with the digit of the room, followed
    // by the name.
    auto entry = [](int n, const std::string& text) {
        return API_NameListUpdate_List(n, static_cast<int>(text.size()), reinterpret_cast<const uint8_t*>(text.data()));
    };
    EXPECT_EQ(entry(1, "1Smith"), 0);
    // Comma, equals sign and line breaks have a meaning in the table file, so a name with one of
    // them would damage its row. An entry with a room but no name is refused as well.
    EXPECT_EQ(entry(2, "2Doe, J"), -1);
    EXPECT_EQ(entry(3, "3a=b"), -1);
    EXPECT_EQ(entry(4, "4two\r\nlines"), -1);
    EXPECT_EQ(entry(5, "5"), -1);
    // The length 6 is given because the string would otherwise end at the NUL, and the entry would
    // arrive as a plain "6nul".
    EXPECT_EQ(entry(6, std::string("6nul\0x", 6)), -1);
    EXPECT_EQ(entry(7, "7Brown"), 0);
    // A repeated number answers 1, not -1: the entry is already stored and is not added a second
    // time.
    EXPECT_EQ(entry(7, "7Brown"), 1) << "the same number again";
    ASSERT_EQ(API_NamelistUpdate_End(), 0);
    EXPECT_EQ(API_NamelistUpdate_End(), 1);
    // The new list replaces the old one completely: "Old" is gone, and the refused entries have
    // left no rows behind.
    EXPECT_EQ(root.read(NAMELIST_FILE), dir_test::table("NAME,ADDR", "40,40", {"Smith,01", "Brown,07"}));
    EXPECT_NE(out.text().find("name list: entry 2 refused"), std::string::npos);
}

// A list file of 200,001 entries, some with control characters, others with
// rooms the list never writes: the load reads no further than the list can
// reach, leaves out the rows it could not have written, and says so; an
// update takes no more entries than the list holds.
TEST(NameList, ListsLargerThanTheTableOrWithRowsItCannotHoldAreCut)
{
    ut::Temp_Root root;
    ut::Stdout_Capture out;
    std::vector<std::string> rows = {"Smith,01", std::string("Bell\x07,02"), "Doe,3", "Brown,04"};
    // 10 + i % 90 runs from 10 to 99, so these rooms have the two digits the list writes and the
    // rows are valid. Only their number is too large.
    for (int i = 0; i < 200000; i++) rows.push_back("N" + std::to_string(i) + "," + std::to_string(10 + i % 90));
    root.write(NAMELIST_FILE, dir_test::table("NAME,ADDR", "40,40", rows));
    ASSERT_EQ(NamelistUpdate_Initial(), 0);
    EXPECT_NE(out.text().find("the file read no further than the list reaches, at most 100 entries kept"),
              std::string::npos) << out.text();
    {
        // The table is shared, so it is read under its lock. The inner block gives the lock back
        // before the update calls below.
        std::lock_guard<std::mutex> g(nameListLock);
        ASSERT_NE(nameListTable, nullptr);
        EXPECT_EQ(nameListTable->record_count, NAMELIST_MAX_ENTRIES);
        char name[64];
        int len = sizeof name;
        // len goes in as the size of the buffer and comes back as the length of the name. Record 1
        // is the second one kept: "Smith" is 0, and "Brown", fourth in the file, moves up to 1.
        ASSERT_EQ(get_one_record_string(get_one_qel_record_without_keyvalue(nameListTable, 1), 0, name, &len), 0);
        EXPECT_EQ(std::string(name, static_cast<size_t>(len)), "Brown") << "the bell and the one-digit room left out";
    }
    ASSERT_EQ(API_NamelistUpdate_Start(), 0);
    for (int n = 0; n < NAMELIST_MAX_ENTRIES; n++) {
        const std::string text = std::to_string(n % 10) + "U" + std::to_string(n);
        // The numbers alternate between 10 and 11, so no call repeats the one before it. Each is
        // accepted although both numbers come back many times: a repeat is judged against the last
        // entry, not the whole list. For n = 37 the number is 11 and the text "7U37", room 7.
        ASSERT_EQ(API_NameListUpdate_List(n % 2 + 10, static_cast<int>(text.size()),
                                          reinterpret_cast<const uint8_t*>(text.data())),
                  0)
            << n;
    }
    const std::string extra = "1Extra";
    // 12 has not been used before, so the refusal can only come from the full list.
    EXPECT_EQ(API_NameListUpdate_List(12, static_cast<int>(extra.size()), reinterpret_cast<const uint8_t*>(extra.data())),
              -1);
    EXPECT_NE(out.text().find("name list: entry 12 refused, the list holds 100 entries already."), std::string::npos);
    // A refused entry does not spoil the update, which still ends normally with its 100 entries.
    ASSERT_EQ(API_NamelistUpdate_End(), 0);
}

}  // namespace
