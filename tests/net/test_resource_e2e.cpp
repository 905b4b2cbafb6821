// indoor_app on the simulated board and bus: the name list the door
// stations send, the resource registry and the IP device directory at start,
// and what a kill in the middle of their changes leaves.
#include "base/store/qel_table.h"
#include "dir_fixtures.h"
#include "net/registry/namelist.h"
#include "net/resource/rs_registry.h"
#include "test_support.h"

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;

// With the widths below, these go to dir_test::table. The tests compare the stored file with its
// result as a whole, so a changed header or width fails them as surely as a changed entry.
const std::string kNames = "NAME,ADDR";
const std::string kNameWidths = "40,40";

// Member order matters: env and ctl are initialised from root, so root has to stay first. It is
// also destroyed last, after the handles of the processes that work in its folder.
struct Unit_On_Bus {
    ut::Temp_Root root;
    std::map<std::string, std::string> env = {{"UNIT_ROOT", root.dir()}, {"UNIT_TIME_SCALE", "20"}};
    std::unique_ptr<ut::Child> sim;
    std::unique_ptr<ut::Child> unit;
    ut::Sim_Control ctl{root};

    bool start_sim()
    {
        sim = ut::start_sim(root, {}, env);
        // The control connection is tried only once the simulator has come up.
        return sim != nullptr && ctl.connect();
    }
    // Starts the unit and waits until the parameter server ran its loads.
    bool start_unit(const std::map<std::string, std::string>& extra = {})
    {
        auto e = env;
        // Extra settings go into a copy, so a fault point given for one start is gone at the next.
        for (const auto& kv : extra) e[kv.first] = kv.second;
        unit = std::make_unique<ut::Child>(std::vector<std::string>{ut::build_path("base/indoor_app")}, e);
        // A unit with a fault point may die before it prints its name list line. The call then
        // returns at once, and the test waits for the exit itself.
        return extra.count("UNIT_FAULT_POINT") != 0 || unit->wait_line("name list: ", 30s) >= 0;
    }
    // Simulator and unit, the unit's bus stack running.
    bool start_on_bus()
    {
        // The last line is awaited in the simulator's output, not the unit's: frames are sent only
        // after the simulator has seen the bus stack start.
        return start_sim() && start_unit() && sim->wait_line("unit -> bus stack start", 20s) >= 0;
    }
    void send(const std::string& line)
    {
        // A failed ASSERT leaves only this helper. The test is marked failed but runs on.
        bool ok = false;
        ctl.cmd("bus-send door1 unit " + line, &ok);
        ASSERT_TRUE(ok) << line;
    }
    // The placeholder equals no table, so a missing file fails a comparison and shows up in its
    // message.
    std::string names() { return root.exists(NAMELIST_FILE) ? root.read(NAMELIST_FILE) : "<none>"; }
};

TEST(NameListOnBus, AnUpdateFromTheDoorStationIsStoredWithEachEntryOnce)
{
    Unit_On_Bus u;
    ASSERT_TRUE(u.start_on_bus());
    // 93 opens an update, each 64 carries an entry and 94 closes it. After the 64 comes the room
    // as an ASCII digit, then the name: 31 is "1", stored as "01".
    u.send("93");
    u.send("64 31 41 6E 6E 61");     // room 1 "Anna"
    u.send("64 31 41 6E 6E 61");     // the same entry again
    u.send("64 32 42 6F 62 62 79");  // room 2 "Bobby"
    u.send("94");
    const std::string want = dir_test::table(kNames, kNameWidths, {"Anna,01", "Bobby,02"});
    EXPECT_TRUE(ut::wait_until([&] { return u.names() == want; }, 20s)) << u.names();
    EXPECT_GE(u.unit->wait_line("name list: 2 entries stored", 10s), 0);
}

TEST(NameListOnBus, AnUpdateWithoutItsEndEndsAfter50Seconds)
{
    Unit_On_Bus u;
    ASSERT_TRUE(u.start_on_bus());
    u.send("93");
    u.send("64 33 43 61 72 6C");  // room 3 "Carl"
    // 50 s of unit time are 2.5 s here.
    EXPECT_GE(u.unit->wait_line("name list: no entry for 50 s, the update ends.", 30s), 0);
    // The stored line is awaited first, so the file can be compared once, without polling.
    EXPECT_GE(u.unit->wait_line("name list: 1 entries stored", 10s), 0);
    EXPECT_EQ(u.names(), dir_test::table(kNames, kNameWidths, {"Carl,03"}));
}

TEST(NameListOnBus, AKillInMidUpdateKeepsThePreviousList)
{
    Unit_On_Bus u;
    const std::string before = dir_test::table(kNames, kNameWidths, {"Old,05"});
    u.root.write(NAMELIST_FILE, before);
    ASSERT_TRUE(u.start_on_bus());
    ASSERT_GE(u.unit->wait_line("name list: 1 entries", 1s), 0);
    u.send("93");
    u.send("64 31 41 6E 6E 61");
    // Waiting for this line puts the kill inside the update. SIGKILL cannot be caught, so the unit
    // gets no chance to tidy up.
    ASSERT_GE(u.unit->wait_line("name list: update started", 10s), 0);
    u.unit->signal(SIGKILL);
    u.unit->wait_exit(10s);
    EXPECT_EQ(u.names(), before);
    ASSERT_TRUE(u.start_unit());
    EXPECT_GE(u.unit->wait_line("name list: 1 entries", 1s), 0);
}

// A registry naming both maps, a file that is gone and one outside the folder.
void prepare_directory(const ut::Temp_Root& root)
{
    root.write("/mnt/nand1-2/ip_map_table.csv",
               dir_test::ip_map({"5,Gateway_IPG,1,10.1.2.3,WQ_32,Hall Gateway,1", "8,GuardUnit,0,10.1.2.8,NOEXTEND,Guard,G"}));
    root.write("/mnt/nand1-2/device_map_table.csv",
               dir_test::device_map({"5,288,101,Flat 101,0", "5,320,900,Front Door,0"}));
    // This file exists, so the row for rid 7 can only be dropped for its path, not because its
    // file is missing.
    root.write("/mnt/x", "outside");
    root.write(RESOURCE_TABLE_FILE, dir_test::registry({"1001,/mnt/nand1-2/device_map_table.csv,100,0,0,0",
                                                        "1002,/mnt/nand1-2/ip_map_table.csv,100,0,0,0",
                                                        "1014,/mnt/nand1-2/rid1014_VideoResource.csv,100,0,0,0",
                                                        "7,/mnt/nand1-2/../x,100,0,0,0"}));
}

const std::vector<std::string> kKeptRows = {"1001,/mnt/nand1-2/device_map_table.csv,100,0,0,0",
                                            "1002,/mnt/nand1-2/ip_map_table.csv,100,0,0,0"};

// The registry's rows when the file is a whole table; "<broken>" otherwise.
std::vector<std::string> registry_rows(const ut::Temp_Root& root)
{
    // A missing file and one that does not parse both give "<broken>", which matches no expected
    // list of rows.
    Qel_Table* t = root.exists(RESOURCE_TABLE_FILE) ? load_qel_table_text(root.read(RESOURCE_TABLE_FILE)) : nullptr;
    if (t == nullptr) return {"<broken>"};
    std::vector<std::string> rows;
    // The text is copied by its length, so the rows outlive the table freed below.
    for (int i = 0; i < t->record_count; i++) rows.emplace_back(t->records[i].text, static_cast<size_t>(t->records[i].len));
    free_qel_table_file_buffer(t);
    return rows;
}

TEST(DirectoryAtStart, MapsLoadAndDeadRowsAreDropped)
{
    Unit_On_Bus u;
    prepare_directory(u.root);
    ASSERT_TRUE(u.start_sim());
    ASSERT_TRUE(u.start_unit());
    auto& unit = *u.unit;
    // Rows count from 0 here: rid 7 stands fourth in the registry and is reported as row 3.
    EXPECT_GE(unit.wait_line("ResourceTable: row 3 dropped, \"/mnt/nand1-2/../x\" is no file directly in /mnt/nand1-2/.", 1s), 0);
    EXPECT_GE(unit.wait_line("ResourceTable: rid 1014 dropped, its file \"/mnt/nand1-2/rid1014_VideoResource.csv\" cannot be read.", 1s), 0);
    EXPECT_GE(unit.wait_line("load table from \"/mnt/nand1-2/ip_map_table.csv\".", 1s), 0);
    EXPECT_GE(unit.wait_line("load table from \"/mnt/nand1-2/device_map_table.csv\".", 1s), 0);
    int guards = unit.wait_line("ip directory: guard and PC list, 1 rows", 1s);
    EXPECT_GE(guards, 0);
    // The search starts at the index of the list's heading, so a node line printed before it would
    // not count.
    EXPECT_GE(unit.wait_line("  node 8 GuardUnit 10.1.2.8 \"Guard\" prefix \"G\"", 1s, static_cast<size_t>(guards)), 0);
    EXPECT_GE(unit.wait_line("ip directory: indoor list, 1 rows", 1s), 0);
    EXPECT_GE(unit.wait_line("  node 5 addr 288 input \"101\" \"Flat 101\"", 1s), 0);
    EXPECT_GE(unit.wait_line("ip directory: door list, 1 rows", 1s), 0);
    EXPECT_EQ(registry_rows(u.root), kKeptRows) << "the registry is rewritten without them";
    EXPECT_EQ(u.root.read("/mnt/x"), "outside");
}

TEST(DirectoryAtStart, AKillDuringTheRegistrysRewriteLeavesAWholeRegistry)
{
    Unit_On_Bus u;
    ASSERT_TRUE(u.start_sim());
    for (const char* point : {"resource_flush_before_write", "write_atomic_before_rename", "resource_flush_after_write"}) {
        SCOPED_TRACE(point);
        prepare_directory(u.root);
        // Read while no unit runs, this is the full registry of four rows that prepare_directory
        // has just restored.
        const auto before = registry_rows(u.root);
        ASSERT_TRUE(u.start_unit({{"UNIT_FAULT_POINT", point}}));
        // The exit code is 128 plus the signal number, 137 for signal 9. Any other code means the
        // fault point was not what ended the unit.
        EXPECT_EQ(u.unit->wait_exit(30s), 128 + SIGKILL);
        const auto rows = registry_rows(u.root);
        // Either the four old rows or the two kept ones may be there. A half-written file gives
        // "<broken>" or another set of rows and fails.
        EXPECT_TRUE(rows == before || rows == kKeptRows) << rows.size();
        // The restart finds the registry and the maps.
        ASSERT_TRUE(u.start_unit());
        EXPECT_GE(u.unit->wait_line("load table from \"/mnt/nand1-2/ip_map_table.csv\".", 1s), 0);
        EXPECT_EQ(registry_rows(u.root), kKeptRows);
        // The restarted unit has to be gone before the next round writes the same files again.
        u.unit->signal(SIGKILL);
        u.unit->wait_exit(10s);
    }
}

}  // namespace
