// Loading the parameter file: repairs from the factory file, fallbacks to
// the backup and the factory file, and running without them.
#include "base/store/io_server.h"
#include "io_server_harness.h"
#include "stdout_capture.h"

#include <gtest/gtest.h>

#include <memory>
#include <sys/stat.h>

namespace {

using namespace std::chrono_literals;
using io_test::Client_Task;
using io_test::direct_number;

std::string cur(const ut::Temp_Root& r) { return r.read(IO_DATA_TABLE_FILE); }

int row_count(const std::string& file)
{
    std::unique_ptr<Qel_Table, int (*)(Qel_Table*)> t(load_qel_table_text(file), free_qel_table_file_buffer);
    return t == nullptr ? -1 : t->record_count;
}

// Every parameter's row, in index order.
bool in_index_order(const std::string& file)
{
    size_t at = 0;
    for (int i = 0; i < IO_PARAM_COUNT; i++) {
        size_t p = io_test::find_line(file, i);
        if (p == std::string::npos || p < at) return false;
        at = p;
    }
    return true;
}

TEST(IoLoad, AnOutOfRangeRowIsRepairedAtStartAndTheOldFileKept)
{
    ut::Temp_Root root;
    io_test::install_default(root);
    std::string file = io_test::with_value(io_test::default_text(), 52, "0x02bc");
    file = io_test::with_value(file, 55, "0x0064");
    root.write(IO_DATA_TABLE_FILE, file);
    testing::internal::CaptureStdout();
    io_test::start_server();
    EXPECT_EQ(direct_number(52), 30);
    EXPECT_EQ(direct_number(55), 100);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("parameter 52 ID_52_MONITOR_TIME_LIMIT value 700 is out of range 6..600: factory value "
                       "restored."), std::string::npos) << out;
    EXPECT_EQ(io_test::value_in(cur(root), 52), "0x001e");
    EXPECT_EQ(io_test::value_in(cur(root), 55), "0x0064");
    EXPECT_EQ(root.read(IO_DATA_BACKUP_FILE), file);
    EXPECT_EQ(io_test::mode_of(root, IO_DATA_TABLE_FILE), 0600u);
}

TEST(IoLoad, DamagedFilesLoseOnlyTheDamagedRows)
{
    ut::Temp_Root root;
    io_test::install_default(root);
    io_test::start_server();
    const std::string base = io_test::with_value(io_test::with_value(io_test::default_text(), 52, "0x0064"),
                                                 ID_11_DisplayName, "Hall");
    std::string moved = io_test::without_row(base, 52);
    moved.insert(io_test::find_line(moved, 150), io_test::line_of(52, "0x0064"));
    std::string foreign = base;
    foreign.insert(io_test::find_line(foreign, 10), "value=,Hall,12\r\n");  // a row of another table
    std::string cut = base.substr(0, io_test::find_line(base, 100) + 12);
    struct Case {
        const char* what;
        std::string file;
        int64_t p52;        // what parameter 52 reads afterwards
        const char* p11;    // and parameter 11
    };
    const Case cases[] = {
        {"out of range", io_test::with_value(base, 52, "601"), 30, "Hall"},
        {"not a number", io_test::with_value(base, 52, "0x00zz"), 30, "Hall"},
        {"no value", io_test::with_value(base, 52, ""), 30, "Hall"},
        {"row missing", io_test::without_row(base, 52), 30, "Hall"},
        {"row moved", moved, 100, "Hall"},
        {"foreign row", foreign, 100, "Hall"},
        {"truncated in row 100", cut, 100, "Hall"},
        {"truncated in row 11", base.substr(0, io_test::find_line(base, 11) + 12), 30, "-"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        unlink(root.host(IO_DATA_BACKUP_FILE).c_str());  // no backup to lend rows or to keep
        root.write(IO_DATA_TABLE_FILE, c.file);
        ASSERT_EQ(ReloadIoDataTable(), 0);
        EXPECT_EQ(direct_number(52), c.p52);
        char name[16] = {};
        EXPECT_EQ(API_Event_IoServer_InnerRead_All(ID_11_DisplayName, name), 0);
        EXPECT_STREQ(name, c.p11);
        EXPECT_EQ(direct_number(ID_193_DIVERT_WITH_PTT_AND_JPG), 0);
        std::string now = cur(root);
        EXPECT_EQ(row_count(now), IO_PARAM_COUNT);
        EXPECT_TRUE(in_index_order(now));
        EXPECT_EQ(now.find("Hall,12"), std::string::npos);
        EXPECT_EQ(root.read(IO_DATA_BACKUP_FILE), c.file);
    }
    // A sound file is used as it stands and not rewritten.
    root.write(IO_DATA_TABLE_FILE, base);
    unlink(root.host(IO_DATA_BACKUP_FILE).c_str());
    ASSERT_EQ(ReloadIoDataTable(), 0);
    EXPECT_EQ(cur(root), base);
    EXPECT_FALSE(root.exists(IO_DATA_BACKUP_FILE));
}

TEST(IoLoad, AMissingFileComesFromTheBackupThenFromTheFactoryFile)
{
    ut::Temp_Root root;
    io_test::install_default(root);
    io_test::start_server();  // no current file, no backup
    EXPECT_EQ(direct_number(52), 30);
    EXPECT_EQ(row_count(cur(root)), IO_PARAM_COUNT);
    EXPECT_EQ(io_test::mode_of(root, IO_DATA_TABLE_FILE), 0600u);

    std::string backup = io_test::with_value(io_test::default_text(), 52, "0x0064");
    root.write(IO_DATA_BACKUP_FILE, backup);
    struct Case {
        const char* what;
        const char* current;  // nullptr: no file
    };
    for (const Case& c : {Case{"missing", nullptr}, Case{"not a table", "[TABLE_KEY_NAME]\r\nkey=,ADDR\r\n"},
                          Case{"empty", ""}}) {
        SCOPED_TRACE(c.what);
        unlink(root.host(IO_DATA_TABLE_FILE).c_str());
        if (c.current != nullptr) root.write(IO_DATA_TABLE_FILE, c.current);
        ASSERT_EQ(ReloadIoDataTable(), 0);
        EXPECT_EQ(direct_number(52), 100);
        EXPECT_EQ(io_test::value_in(cur(root), 52), "0x0064");  // written back from the backup
        EXPECT_EQ(root.read(IO_DATA_BACKUP_FILE), backup);     // a broken file never replaces it
    }
}

TEST(IoLoad, WithoutTheFactoryFileRowsAreNotCheckedAndDefaultsCannotBeRead)
{
    ut::Temp_Root root;
    std::string file = io_test::with_value(io_test::default_text(), 52, "0x02bc");
    root.write(IO_DATA_TABLE_FILE, file);
    io_test::start_server();
    Client_Task client;
    EXPECT_EQ(client.number(52), -1002);  // out of range: refused, not repaired
    EXPECT_EQ(client.number(55), 40);
    uint8_t b[4];
    EXPECT_EQ(client.run([&] { return API_Event_IoServer_InnerReadDefault_All(55, b); }), -2);
    EXPECT_EQ(cur(root), file);
    EXPECT_EQ(client.run([&] { return API_io_server_UDP_to_invite_factoryDefault(IO_IP_THIS_UNIT, 0xFFFF); }), -2);
    EXPECT_EQ(client.number(55), 40);

    unlink(root.host(IO_DATA_TABLE_FILE).c_str());
    EXPECT_EQ(ReloadIoDataTable(), -1);  // nothing to load: every read and write refused
    EXPECT_EQ(client.number(55), -1002);
    EXPECT_EQ(client.write_number(55, 50), -2);
    EXPECT_FALSE(root.exists(IO_DATA_TABLE_FILE));
}

// What the unit loaded must be what the file holds: a file whose header
// would cut every value to another width, or far larger than the parameters
// can need, counts as unreadable, and never pushes out the good backup.
TEST(IoLoad, AFileWithAnotherHeaderOrFarTooLargeIsUnreadable)
{
    ut::Temp_Root root;
    io_test::install_default(root);
    io_test::start_server();
    const std::string good = io_test::with_value(io_test::with_value(io_test::default_text(), 52, "0x0064"),
                                                 ID_11_DisplayName, "Porch");
    const std::string mine = io_test::with_value(io_test::with_value(io_test::default_text(), 52, "0x00c8"),
                                                 ID_11_DisplayName, "Hall");
    auto with_max = [&](const std::string& max) {
        std::string f = mine;
        return f.replace(f.find("max=,10,100"), 11, "max=," + max);
    };
    std::string huge = mine;  // a sound file followed by rows of other ids
    for (unsigned id = 0x20000; huge.size() <= IO_DATA_FILE_MAX_BYTES; id++) {
        char row[40];
        snprintf(row, sizeof row, "value=,0x%08x,0x00\r\n", id);
        huge += row;
    }
    struct Case {
        const char* what;
        std::string file;
        const char* says;
    };
    const Case cases[] = {
        {"value width 3", with_max("10,3"), "does not have the parameter file's header"},
        {"value width 0", with_max("10,0"), "does not have the parameter file's header"},
        {"value width -1", with_max("10,-1"), "does not have the parameter file's header"},
        {"key width 4", with_max("4,100"), "does not have the parameter file's header"},
        {"far too large", huge, "far more than the parameters need"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        root.write(IO_DATA_BACKUP_FILE, good);
        root.write(IO_DATA_TABLE_FILE, c.file);
        testing::internal::CaptureStdout();
        ASSERT_EQ(ReloadIoDataTable(), 0);
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_NE(out.find(c.says), std::string::npos) << out;
        EXPECT_NE(out.find("the backup " + std::string(IO_DATA_BACKUP_FILE) + " is loaded"), std::string::npos) << out;
        EXPECT_EQ(direct_number(52), 100);
        char name[16] = {};
        EXPECT_EQ(API_Event_IoServer_InnerRead_All(ID_11_DisplayName, name), 0);
        EXPECT_STREQ(name, "Porch");
        EXPECT_EQ(root.read(IO_DATA_BACKUP_FILE), good);  // the damaged file did not replace it
        EXPECT_EQ(io_test::value_in(cur(root), 52), "0x0064");  // the current file comes from the backup
        EXPECT_EQ(io_test::value_in(cur(root), ID_11_DisplayName), "Porch");
    }
}

// A value the reader would cut at a "=" or a NUL is said (without the value:
// it may be a password) and its row repaired; a sound file loaded without a
// rewrite is put to mode 0600, as are its backup and the factory file.
TEST(IoLoad, ValuesCutShortAreRepairedAndFilesMadePrivate)
{
    ut::Temp_Root root;
    io_test::install_default(root);
    std::string file = io_test::with_value(io_test::default_text(), ID_147_PWD1, "abc=def");
    file = io_test::with_value(file, 52, "0x001e=0x0064");
    file = io_test::with_value(file, ID_11_DisplayName, std::string("Ha\0ll", 5));
    file = io_test::with_value(file, 55, "0x0064");
    root.write(IO_DATA_TABLE_FILE, file);
    testing::internal::CaptureStdout();
    io_test::start_server();
    std::string out = testing::internal::GetCapturedStdout();
    for (const char* says : {"parameter 147 ID_147_PWD1 has a value holding \"=\", cut short there: factory value "
                             "restored.",
                             "parameter 52 ID_52_MONITOR_TIME_LIMIT has a value holding \"=\", cut short there: "
                             "factory value restored.",
                             "parameter 11 ID_11_DisplayName has a value holding a NUL, cut short there: factory "
                             "value restored."})
        EXPECT_NE(out.find(says), std::string::npos) << says << "\n" << out;
    EXPECT_EQ(out.find("abc"), std::string::npos) << out;
    EXPECT_EQ(direct_number(52), 30);
    EXPECT_EQ(direct_number(55), 100);  // the sound rows stay
    char name[16] = {};
    EXPECT_EQ(API_Event_IoServer_InnerRead_All(ID_11_DisplayName, name), 0);
    EXPECT_STREQ(name, "-");
    EXPECT_EQ(cur(root).find("abc"), std::string::npos);  // the factory value, blank
    EXPECT_EQ(root.read(IO_DATA_BACKUP_FILE), file);  // the old file kept, as for every repair

    // A sound file with a wide mode is loaded as it stands and made private.
    const std::string sound = cur(root);
    for (const char* f : {IO_DATA_TABLE_FILE, IO_DATA_BACKUP_FILE, IO_DATA_DEFAULT_FILE})
        chmod(root.host(f).c_str(), 0644);
    testing::internal::CaptureStdout();
    ASSERT_EQ(ReloadIoDataTable(), 0);
    out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find(std::string(IO_DATA_TABLE_FILE) + " had mode 644: put to 600"), std::string::npos) << out;
    EXPECT_EQ(cur(root), sound);
    for (const char* f : {IO_DATA_TABLE_FILE, IO_DATA_BACKUP_FILE, IO_DATA_DEFAULT_FILE})
        EXPECT_EQ(io_test::mode_of(root, f), 0600u) << f;
}

// A link planted where a save puts its temporary files never carries the
// parameters (passwords included) out of the unit's folders.
TEST(IoLoad, ASaveNeverWritesThroughAPlantedLink)
{
    ut::Temp_Root outside;
    ut::Temp_Root root;
    io_test::install_default(root);
    root.write(IO_DATA_TABLE_FILE, io_test::with_value(io_test::default_text(), 52, "0x0064"));
    io_test::start_server();
    outside.write("/victim", "keep me");
    for (const char* f : {IO_DATA_TABLE_FILE, IO_DATA_BACKUP_FILE})
        ASSERT_EQ(symlink(outside.host("/victim").c_str(), (root.host(f) + ".tmp").c_str()), 0);
    Client_Task client;
    ASSERT_EQ(client.write_number(52, 200), 0);
    ASSERT_EQ(SaveIoDataTable(), 0);
    EXPECT_EQ(outside.read("/victim"), "keep me");
    EXPECT_EQ(io_test::value_in(cur(root), 52), "0x00c8");
    EXPECT_EQ(io_test::value_in(root.read(IO_DATA_BACKUP_FILE), 52), "0x0064");
    for (const char* f : {IO_DATA_TABLE_FILE, IO_DATA_BACKUP_FILE}) {
        struct stat st;
        ASSERT_EQ(lstat(root.host(f).c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode)) << f;
        EXPECT_FALSE(root.exists(std::string(f) + ".tmp")) << f;
    }
}

// A current file cut short by damage while the backup holds every row: the
// rows past the cut come from the backup (the user's values, not the
// factory's), and neither the load's save nor the next one puts the damaged
// file over that backup.
TEST(IoLoad, ACutShortFileTakesItsLostRowsFromTheBackupAndNeverReplacesIt)
{
    ut::Temp_Root root;
    io_test::install_default(root);
    io_test::start_server();
    std::string user = io_test::with_value(io_test::default_text(), 52, "0x0064");
    user = io_test::with_value(user, ID_176_DivertTime, "0x0a");
    user = io_test::with_value(user, ID_147_PWD1, "s3cret");
    root.write(IO_DATA_BACKUP_FILE, user);
    const std::string cut = user.substr(0, io_test::find_line(user, 100) + 12);
    root.write(IO_DATA_TABLE_FILE, cut);
    testing::internal::CaptureStdout();
    ASSERT_EQ(ReloadIoDataTable(), 0);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("the backup's value taken"), std::string::npos) << out;
    EXPECT_EQ(out.find("s3cret"), std::string::npos) << out;
    EXPECT_EQ(direct_number(52), 100);
    EXPECT_EQ(direct_number(ID_176_DivertTime), 10);  // past the cut: the backup's value
    char pwd[IO_VALUE_MAX + 1] = {};
    EXPECT_EQ(API_Event_IoServer_InnerRead_All(ID_147_PWD1, pwd), 0);
    EXPECT_STREQ(pwd, "s3cret");
    EXPECT_EQ(row_count(cur(root)), IO_PARAM_COUNT);
    EXPECT_EQ(root.read(IO_DATA_BACKUP_FILE), user);
    // The next save backs up the repaired file, which is sound.
    const std::string repaired = cur(root);
    Client_Task client;
    ASSERT_EQ(client.write_number(55, 100), 0);
    ASSERT_EQ(SaveIoDataTable(), 0);
    EXPECT_EQ(root.read(IO_DATA_BACKUP_FILE), repaired);

    // A cut backup lends only the rows it still holds whole.
    root.write(IO_DATA_BACKUP_FILE, user.substr(0, io_test::find_line(user, 140)));
    root.write(IO_DATA_TABLE_FILE, cut);
    ut::Stdout_Capture quiet;
    ASSERT_EQ(ReloadIoDataTable(), 0);
    EXPECT_EQ(direct_number(ID_176_DivertTime), 30);  // neither file holds it: the factory's
    EXPECT_EQ(direct_number(52), 100);
}

// Two factory-value requests in a row: the first keeps the user's file as
// the backup, the second finds the factory values in the current file and
// leaves that backup alone; so does the next save.
TEST(IoLoad, ARestoreNeverReplacesTheBackupWithTheFactoryValues)
{
    ut::Temp_Root root;
    io_test::install_default(root);
    std::string user = io_test::with_value(io_test::default_text(), 52, "0x0064");
    user = io_test::with_value(user, ID_147_PWD1, "s3cret");
    root.write(IO_DATA_TABLE_FILE, user);
    io_test::start_server();
    Client_Task client;
    auto restore = [&] {
        return client.run([] { return API_io_server_UDP_to_invite_factoryDefault(IO_IP_THIS_UNIT, IO_ADDR_THIS_UNIT); });
    };
    ut::Stdout_Capture out;
    ASSERT_EQ(restore(), 0);
    EXPECT_EQ(root.read(IO_DATA_BACKUP_FILE), user);
    ASSERT_EQ(restore(), 0);
    EXPECT_EQ(root.read(IO_DATA_BACKUP_FILE), user);
    EXPECT_NE(out.text().find("holds the factory values: the backup"), std::string::npos) << out.text();
    ASSERT_EQ(client.write_number(52, 200), 0);
    ASSERT_EQ(SaveIoDataTable(), 0);
    EXPECT_EQ(root.read(IO_DATA_BACKUP_FILE), user);
    EXPECT_EQ(direct_number(52), 200);
}

// A parameter file that is a link or a named pipe: refused at once with a
// line (a pipe would hold the server for ever), the link's target neither
// read nor put to another mode, and the backup loaded in its place.
TEST(IoLoad, ALinkOrAPipeInPlaceOfTheParameterFileIsRefused)
{
    ut::Temp_Root outside;
    ut::Temp_Root root;
    io_test::install_default(root);
    const std::string user = io_test::with_value(io_test::default_text(), 52, "0x0064");
    root.write(IO_DATA_BACKUP_FILE, user);
    io_test::start_server();
    outside.write("/target", io_test::with_value(io_test::default_text(), 52, "0x0050"));
    chmod(outside.host("/target").c_str(), 0644);
    struct Case {
        const char* what;
        bool link;
        const char* says;
    };
    for (const Case& c : {Case{"link", true, " is a link: refused, it holds passwords."},
                          Case{"pipe", false, " is a named pipe, not a file: refused."}}) {
        SCOPED_TRACE(c.what);
        unlink(root.host(IO_DATA_TABLE_FILE).c_str());
        if (c.link) ASSERT_EQ(symlink(outside.host("/target").c_str(), root.host(IO_DATA_TABLE_FILE).c_str()), 0);
        else ASSERT_EQ(mkfifo(root.host(IO_DATA_TABLE_FILE).c_str(), 0600), 0);
        ut::Stdout_Capture out;
        ASSERT_EQ(ReloadIoDataTable(), 0);
        EXPECT_NE(out.text().find(std::string(IO_DATA_TABLE_FILE) + c.says), std::string::npos) << out.text();
        EXPECT_EQ(direct_number(52), 100);  // from the backup
        EXPECT_EQ(io_test::mode_of(outside, "/target"), 0644u);
        EXPECT_EQ(io_test::value_in(outside.read("/target"), 52), "0x0050");
        EXPECT_EQ(root.read(IO_DATA_BACKUP_FILE), user);
    }
}

}  // namespace
