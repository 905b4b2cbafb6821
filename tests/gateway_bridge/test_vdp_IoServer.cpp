// Task 101: the gateway's parameters in eeprom.vdr, read, written and
// resumed with inner requests from another task.
#include "gateway_bridge/vdp_IoServer.h"
#include "gateway_bridge/vdp_namelist_manange_process.h"

#include "stdout_capture.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <string>
#include <sys/stat.h>

namespace {

using namespace std::chrono_literals;

// The path as the service sees it. The tests reach the same file through root.read, root.write and
// root.host, which take this path and resolve it inside the temporary root.
constexpr const char* kFile = "/mnt/nand1-2/eeprom.vdr";
constexpr int kRequester = BRIDGE_TASK_NET_MANAGE;

// The defaults as a resume writes them.
const std::string kDefaults =
    "0x808001=0x4446\n0x808002=WQ DS\n0x808003=PZ-48\n0x808004=WQ DS\n0x808005=PZ-48-TOP a1.0\n"
    "0x808006=0x40\n0x808007=0x40\n0x808008=0x10000000\n0x808009=0x1e080e\n0x80800a=0x4446\n"
    "0x80800c=WQ DS\n0x80800d=IP Gateway\n0x80800e=-\n0x80800f=-\n0x808010=-\n0x808011=0x1e080e\n"
    "0x808012=0x5a3c9e71\n0x808013=0x0\n0x808014=0x4446\n0x808015=0x0\n0x808016=192.168.010.151\n"
    "0x808017=02:00:00:00:00:01\n0x808018=192.168.010.158 \n0x808019=255.255.255.000\n";

// Only the first match is replaced, and a text without it comes back unchanged. An expectation
// built from a mistyped line would therefore equal the original file, so from has to match a line
// of the text exactly, line end included.
std::string replace_line(std::string text, const std::string& from, const std::string& to)
{
    size_t at = text.find(from);
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

// The requester: task 100's record with an inner ring of the test's own,
// served by the test's thread (the task's thread in the program).
struct Io_Server : ::testing::Test {
    ut::Temp_Root root;
    Bridge_Queue reply_ring;

    // The order matters: the reply ring must be set up before task 100's record points at it, and
    // the record must stand before the service can answer to it. A failed ASSERT leaves only this
    // function, not the test that called it.
    void start()
    {
        ASSERT_EQ(init_vdp_common_queue(&reply_ring, nullptr, nullptr, &task_net_manange), 0);
        ASSERT_EQ(vdp_task_setup(&task_net_manange, kRequester, &reply_ring, nullptr, nullptr, "test"), 0);
        ASSERT_EQ(init_vdp_io_server_task(), 0);
    }
    // Also runs after a case that stopped the task itself and after cases that never started it in
    // this process, so the exit call has to cope with both.
    void TearDown() override { exit_vdp_io_server_task(); }

    // A request as it stands and its reply's value field.
    std::string exchange(uint8_t cmd, int index, const std::string& value)
    {
        // Zeroed first, so a short value is followed by zeros. The checks for "sent\0" depend on
        // that.
        Bridge_Io_Msg m{};
        m.target = BRIDGE_TASK_IO_SERVER;
        m.source = kRequester;
        m.cmd = cmd;
        m.index = static_cast<uint16_t>(index);
        // Copies at most the field's size. A value that fills the field completely carries no
        // terminating zero.
        memcpy(m.value, value.data(), value.size() < sizeof m.value ? value.size() : sizeof m.value);
        uint8_t bytes[BRIDGE_IO_MSG_SIZE];
        bridge_io_msg_pack(m, bytes);
        EXPECT_GE(vdp_task_push(&task_io_server, &vdp_io_server_inner_queue, bytes, sizeof bytes), 0);
        uint8_t reply[BRIDGE_MSG_MAX];
        // Goes in as the room in reply and comes back as the length of the message received.
        int length = sizeof reply;
        EXPECT_EQ(WaitForBusinessACK(&reply_ring, cmd, reply, &length, 10000), 1);
        EXPECT_EQ(length, BRIDGE_IO_MSG_SIZE);
        // The reply swaps the two addresses of the request: byte 0 now names the requester and
        // byte 1 the service.
        EXPECT_EQ(reply[0], kRequester);
        EXPECT_EQ(reply[1], BRIDGE_TASK_IO_SERVER);
        // Returns the whole fixed-size field with its zeros, so a test can check the padding as
        // well. Comparisons therefore need substr or a string built with an explicit length.
        return std::string(reinterpret_cast<char*>(reply + BRIDGE_IO_VALUE), BRIDGE_IO_VALUE_SIZE);
    }
    std::string read_text(int index)
    {
        uint8_t value[BRIDGE_IO_VALUE_SIZE];
        // Filled with 'x' so that the end of the text has to come from the reply. In a zeroed
        // buffer a missing terminator would go unnoticed.
        memset(value, 'x', sizeof value);
        EXPECT_EQ(API_io_server_InnerRead(kRequester, index, value), 1);
        return std::string(reinterpret_cast<char*>(value), strnlen(reinterpret_cast<char*>(value), sizeof value));
    }
    uint32_t read_number(int index)
    {
        uint8_t value[BRIDGE_IO_VALUE_SIZE] = {};
        EXPECT_EQ(API_io_server_InnerRead(kRequester, index, value), 1);
        // Least significant byte first: 0x46 0x44 0x00 0x00 gives 0x4446. The fourth byte is
        // widened to uint32_t before the shift, because as an int a value of 0x80 or more would be
        // shifted into the sign bit.
        return static_cast<uint32_t>(value[0] | value[1] << 8 | value[2] << 16 | static_cast<uint32_t>(value[3]) << 24);
    }
    void write_text(int index, const std::string& text)
    {
        EXPECT_EQ(API_io_server_InnerWrite(kRequester, index, reinterpret_cast<const uint8_t*>(text.c_str()),
                                           static_cast<int>(text.size() + 1)),
                  1);
    }
    std::string file() const { return root.read(kFile); }
    // Permission bits only, or -1 when the file does not exist, which no expected mode can match.
    int mode() const
    {
        struct stat st {};
        return stat(root.host(kFile).c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 0777) : -1;
    }
};

TEST_F(Io_Server, ResumeWritesTheTwentyFourDefaultsReadableByTheGatewayAlone)
{
    start();
    EXPECT_EQ(API_io_server_InnerResume(kRequester), 1);
    EXPECT_EQ(file(), kDefaults);
    // Key 0x80800b has no line, so indexes and keys drift apart by one after it: ID_0_DeviceAddr
    // is 0x808001, but ID_20_IPAddress is 0x808016, 21 further on.
    EXPECT_EQ(file().find("0x80800b"), std::string::npos);
    EXPECT_EQ(mode(), 0600);
    EXPECT_EQ(read_text(ID_23_Mask), "255.255.255.000");
    EXPECT_EQ(read_text(ID_22_GWAddress), "192.168.010.158") << "trailing blank dropped";
    EXPECT_EQ(read_number(ID_0_DeviceAddr), 0x4446u);
}

TEST_F(Io_Server, ReadsTrimTheLineEndAndBlanksAndNumbersAreDecimalOrHex)
{
    // One line per reading rule: no equals sign, a decimal number, a hex number, a value of blanks
    // only, blanks and a carriage return after the value, and a blank between key and equals sign.
    root.write(kFile, "garbage without equals\n0x808006=12\n0x808007=0x12\n0x808008=  \n0x808016=10.1.2.3 \t \r\n"
                      "0x808017 =02:00:00:00:00:09\n");
    start();
    EXPECT_EQ(read_text(ID_20_IPAddress), "10.1.2.3");
    EXPECT_EQ(read_text(ID_21_MACAddress), "02:00:00:00:00:09");
    // The same digits under both notations: "12" is 12, while "0x12" is 18.
    EXPECT_EQ(read_number(ID_5_SWRevision), 12u);
    EXPECT_EQ(read_number(ID_6_ProtocolVersion), 18u);

    // No line, an empty value or an index past the table: the value comes back as sent.
    EXPECT_EQ(exchange(BRIDGE_IO_READ, ID_9_ControlCode, "sent").substr(0, 5), std::string("sent\0", 5));
    // The line for 0x808008 exists, but its two blanks are trimmed to nothing, so it counts as
    // having no value.
    EXPECT_EQ(exchange(BRIDGE_IO_READ, ID_7_SerialNumber, "sent").substr(0, 5), std::string("sent\0", 5));
    EXPECT_EQ(exchange(BRIDGE_IO_READ, 30, "keep me").substr(0, 8), std::string("keep me\0", 8));
    EXPECT_EQ(exchange(BRIDGE_IO_WRITE, 30, "not written").substr(0, 3), "not");
    // The request already carries the reply bit and is still served as a read. The value sent was
    // empty, so the 0x0c (12) must come from the file.
    EXPECT_EQ(exchange(BRIDGE_IO_READ | BRIDGE_REPLY, ID_5_SWRevision, "").substr(0, 1), "\x0c") << "bit 7 ignored";
}

TEST_F(Io_Server, AWriteReplacesItsLineInPlaceOrGoesBeforeTheNextKey)
{
    root.write(kFile, kDefaults);
    start();
    write_text(ID_20_IPAddress, "10.0.0.7");
    // The whole file is compared, so every other line has to survive the rewrite byte for byte and
    // in its place.
    EXPECT_EQ(file(), replace_line(kDefaults, "0x808016=192.168.010.151\n", "0x808016=10.0.0.7\n"));
    EXPECT_EQ(read_text(ID_20_IPAddress), "10.0.0.7");

    // The address line gives way to a line without an equals sign, which makes the key missing and
    // leaves junk exactly where it belongs, between 0x808015 and 0x808017.
    const std::string without = replace_line(kDefaults, "0x808016=192.168.010.151\n", "a line without equals\n");
    // The file is replaced while the service runs. The next write must build on this text and not
    // on one remembered from the write before.
    root.write(kFile, without);
    write_text(ID_20_IPAddress, "10.0.0.7");
    // The junk line is gone after the write and the new line stands before 0x808017, so the
    // expected text is a plain swap of the two.
    EXPECT_EQ(file(), replace_line(without, "a line without equals\n", "0x808016=10.0.0.7\n"));

    // A line end in the value cannot start a line of its own.
    write_text(ID_14_Location, "hall\n0x808012=0x1");
    EXPECT_EQ(read_text(ID_14_Location), "hall");
    // 0x808012 is this parameter's key. Had the line end been stored, the text after it would have
    // become a line setting the number to 1.
    EXPECT_EQ(read_number(ID_16_AccessPassword), 0x5A3C9E71u);
    EXPECT_EQ(mode(), 0600);
}

TEST_F(Io_Server, NumbersTravelLeastSignificantByteFirstBothWays)
{
    root.write(kFile, kDefaults);
    start();
    // Sent as 78 56 34 12, which the file must show as 0x12345678.
    const uint8_t serial[] = {0x78, 0x56, 0x34, 0x12};
    EXPECT_EQ(API_io_server_InnerWrite(kRequester, ID_7_SerialNumber, serial, sizeof serial), 1);
    // The line ends on both sides pin the whole line, so extra digits or a wrong key would not
    // match.
    EXPECT_NE(file().find("\n0x808008=0x12345678\n"), std::string::npos);
    EXPECT_EQ(read_number(ID_7_SerialNumber), 0x12345678u);
    const uint8_t date[] = {0x0e, 0x08, 0x1f, 0x55};  // 3 bytes: the fourth is not the parameter's
    EXPECT_EQ(API_io_server_InnerWrite(kRequester, ID_15_UpdateDate, date, sizeof date), 1);
    // 0e 08 1f makes 0x1f080e. If the fourth byte counted, the line would read 0x551f080e.
    EXPECT_NE(file().find("\n0x808011=0x1f080e\n"), std::string::npos);
}

TEST_F(Io_Server, WithoutTheFileReadsAreEmptyAndWritesWaitForAResume)
{
    start();
    // Without the file the field comes back all zeros. That differs from a file that merely lacks
    // the line, where the value returns as sent.
    EXPECT_EQ(exchange(BRIDGE_IO_READ, ID_1_DeviceName, "sent"), std::string(BRIDGE_IO_VALUE_SIZE, '\0'));
    EXPECT_EQ(exchange(BRIDGE_IO_READ, ID_0_DeviceAddr, "sent"), std::string(BRIDGE_IO_VALUE_SIZE, '\0'));
    // The write is still answered with 1, so the result alone does not tell the requester that
    // nothing was stored.
    write_text(ID_20_IPAddress, "10.0.0.7");
    EXPECT_FALSE(root.exists(kFile)) << "only a resume creates the file";
    EXPECT_EQ(API_io_server_InnerResume(kRequester), 1);
    write_text(ID_20_IPAddress, "10.0.0.7");
    EXPECT_EQ(read_text(ID_20_IPAddress), "10.0.0.7");
}

TEST_F(Io_Server, AValueLongerThanTheFieldIsCutToIt)
{
    root.write(kFile, "0x808002=" + std::string(99, 'n') + "\n");
    start();
    std::string v = exchange(BRIDGE_IO_READ, ID_1_DeviceName, "");
    // The last byte of the field is kept for the terminating zero, so one character fewer than the
    // field's size gets through.
    EXPECT_EQ(v, std::string(BRIDGE_IO_VALUE_SIZE - 1, 'n') + '\0');
}

TEST_F(Io_Server, TheAccessPasswordIsNeverPrintedAndAnOpenFileIsClosedToOthers)
{
    root.write(kFile, kDefaults);
    // Opened to everyone before the service starts. The mode is checked again before the first
    // request, so the start itself has to tighten it.
    chmod(root.host(kFile).c_str(), 0644);
    // Capturing begins before the start, so what the service prints while starting is searched
    // too.
    ut::Stdout_Capture out;
    start();
    EXPECT_EQ(mode(), 0600);
    EXPECT_EQ(read_number(ID_16_AccessPassword), 0x5A3C9E71u);
    EXPECT_EQ(read_number(ID_18_WaitVoltage), 0x4446u);
    // Least significant byte first, this is 0x11223344, or 287454020 in decimal.
    const uint8_t pw[] = {0x44, 0x33, 0x22, 0x11};
    EXPECT_EQ(API_io_server_InnerWrite(kRequester, ID_16_AccessPassword, pw, sizeof pw), 1);
    const std::string text = out.text();
    // 17478 is 0x4446, the number read just before. Finding it proves that the capture works and
    // that numbers are printed, without which the absences below would mean nothing.
    EXPECT_NE(text.find("-17478\n"), std::string::npos) << "other numbers are printed";
    // The old number in decimal and in both hex spellings, then the new one in decimal and hex.
    for (const char* secret : {"1513922161", "5a3c9e71", "5A3C9E71", "287454020", "11223344"})
        EXPECT_EQ(text.find(secret), std::string::npos) << secret;
}

TEST_F(Io_Server, WithoutItsTaskARequesterTriesTwiceAndGivesUp)
{
    setenv("UNIT_TIME_SCALE", "50", 1);  // before the first wait reads it
    ASSERT_EQ(init_vdp_common_queue(&reply_ring, nullptr, nullptr, &task_net_manange), 0);
    ASSERT_EQ(vdp_task_setup(&task_net_manange, kRequester, &reply_ring, nullptr, nullptr, "test"), 0);
    // The service's ring is set up but no task serves it, so requests can be pushed and stay there
    // to be counted.
    ASSERT_EQ(init_vdp_common_queue(&vdp_io_server_inner_queue, nullptr, nullptr, &task_io_server), 0);
    uint8_t value[BRIDGE_IO_VALUE_SIZE] = {};
    EXPECT_EQ(API_io_server_InnerRead(kRequester, ID_20_IPAddress, value), -1);
    int queued = 0;
    while (pop_vdp_common_queue(&vdp_io_server_inner_queue, 1) != 0) queued++;
    // One message per try. The loop also empties the ring, so the count for the write below starts
    // from zero.
    EXPECT_EQ(queued, 2);
    EXPECT_EQ(API_io_server_InnerWrite(kRequester, ID_20_IPAddress, value), -1);
    // Taking a message returns 2 when more remain and 1 when it was the last, so 1 here means
    // exactly one request was queued.
    EXPECT_EQ(pop_vdp_common_queue(&vdp_io_server_inner_queue, 1), 1) << "a write is asked once";
}

TEST_F(Io_Server, APowerCutInAWriteLeavesTheOldFileOrTheNewOne)
{
    const std::string after = replace_line(kDefaults, "0x808016=192.168.010.151\n", "0x808016=10.0.0.7\n");
    for (const char* point : {"eeprom_vdr_write", "write_atomic_before_rename"}) {
        SCOPED_TRACE(point);
        root.write(kFile, kDefaults);
        // The service starts inside the child, because the process that gets killed must be the
        // one doing the write. The file outlives it and is examined here.
        int status = ut::in_child([&, point] {
            setenv("UNIT_FAULT_POINT", point, 1);
            start();
            write_text(ID_20_IPAddress, "10.0.0.7");
            // Reached only if the fault point never fires. The status is then 0 and the check
            // below fails.
            _exit(0);
        });
        // 128 + 9 = 137. SIGKILL cannot be caught, so nothing in the child gets to tidy up or
        // finish the file.
        EXPECT_EQ(status, 128 + SIGKILL);
        const std::string found = file();
        EXPECT_TRUE(found == kDefaults || found == after) << found;
        EXPECT_EQ(mode(), 0600);
    }
    // Resume goes the same way.
    root.write(kFile, after);
    // The file starts out as the changed one, so an untouched file and a resumed one can be told
    // apart.
    int status = ut::in_child([&] {
        setenv("UNIT_FAULT_POINT", "write_atomic_before_rename", 1);
        start();
        API_io_server_InnerResume(kRequester);
        _exit(0);
    });
    EXPECT_EQ(status, 128 + SIGKILL);
    EXPECT_TRUE(file() == after || file() == kDefaults);
}

// The service's parts called by themselves: the requester's read and
// write, a request served in place with its reply built, and the factory
// state of both lists.
TEST_F(Io_Server, TheServicePartsServeAndAnswerAsTheTaskDoes)
{
    start();
    root.write(kFile, kDefaults);
    uint8_t value[BRIDGE_IO_VALUE_SIZE] = {};
    // Nine bytes: the eight characters and the terminating zero.
    memcpy(value, "10.0.0.7", 9);
    EXPECT_EQ(ToRead_ToWrite_Process(kRequester, BRIDGE_IO_WRITE, 20, value), 1);
    memset(value, 'x', sizeof value);
    EXPECT_EQ(ToRead_ToWrite_Process(kRequester, BRIDGE_IO_READ, 20, value), 1);
    EXPECT_STREQ(reinterpret_cast<char*>(value), "10.0.0.7");
    // This function takes reads and writes only. A resume is refused before it can reset the file.
    EXPECT_EQ(ToRead_ToWrite_Process(kRequester, BRIDGE_IO_RESUME, 20, value), -1);
    exit_vdp_io_server_task();  // the file is the test thread's alone from here

    // In place: the reply addressed back, the value as after the request.
    const struct {
        uint8_t cmd;
        int index;
        const char* sent;
        int result;
        const char* value;   // the reply's value text
        const char* line;    // the file's line of key 0x808002 afterwards
    } cases[] = {
        {BRIDGE_IO_READ, 1, "", BRIDGE_IO_MSG_SIZE, "WQ DS", "0x808002=WQ DS\n"},
        {BRIDGE_IO_WRITE, 1, "Hall", BRIDGE_IO_MSG_SIZE, "Hall", "0x808002=Hall\n"},
        {BRIDGE_IO_READ | BRIDGE_REPLY, 1, "", BRIDGE_IO_MSG_SIZE, "Hall", "0x808002=Hall\n"},
        {BRIDGE_IO_READ, 30, "as sent", BRIDGE_IO_MSG_SIZE, "as sent", "0x808002=Hall\n"},
        {BRIDGE_IO_RESUME, 1, "", -1, "", "0x808002=Hall\n"},
        {3, 1, "", -1, "", "0x808002=Hall\n"},
    };
    // The rows share one file and run in order: "Hall", written by the second row, is what the
    // later rows find.
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "command " << int(c.cmd) << " index " << c.index);
        Bridge_Io_Msg m{};
        m.target = BRIDGE_TASK_IO_SERVER;
        // No task has this id. The reply is only built in the caller's buffer, so the source needs
        // no record.
        m.source = 77;
        m.cmd = c.cmd;
        m.index = static_cast<uint16_t>(c.index);
        snprintf(reinterpret_cast<char*>(m.value), sizeof m.value, "%s", c.sent);
        uint8_t bytes[BRIDGE_IO_MSG_SIZE], reply[BRIDGE_IO_MSG_SIZE] = {};
        bridge_io_msg_pack(m, bytes);
        ASSERT_EQ(Go_BeRead_BeWrite_Prorcess(bytes, sizeof bytes, reply), c.result);
        EXPECT_NE(file().find(c.line), std::string::npos);
        // A refused request has no reply to look at, but the check above has already shown that it
        // left the file alone.
        if (c.result < 0) continue;
        EXPECT_EQ(reply[0], 77);
        EXPECT_EQ(reply[1], BRIDGE_TASK_IO_SERVER);
        // Bit 7 is cleared and set again, so a request that arrived with the bit already set gives
        // the same reply byte.
        EXPECT_EQ(reply[2], (c.cmd & 0x7f) | BRIDGE_REPLY);
        // The low byte of the 16-bit index, which is enough for the small indexes used here.
        EXPECT_EQ(reply[4], c.index);
        EXPECT_STREQ(reinterpret_cast<char*>(reply + BRIDGE_IO_VALUE), c.value);
    }
    uint8_t bytes[BRIDGE_IO_MSG_SIZE] = {}, reply[BRIDGE_IO_MSG_SIZE];
    // One byte short of a full message is refused, by the serving side here and by the requesting
    // side below.
    EXPECT_EQ(Go_BeRead_BeWrite_Prorcess(bytes, BRIDGE_IO_MSG_SIZE - 1, reply), -1);
    EXPECT_EQ(Go_InnerRead_InnerWrite_Prorcess(bytes, BRIDGE_IO_MSG_SIZE - 1), -1);

    // Factory state: the defaults back and the name list empty.
    root.write(NAMELIST_DATA_FILE, "[Door1][101][8][2][5]\n");
    EXPECT_EQ(Parameter_Namelist_Clear(), 0);
    EXPECT_EQ(file(), kDefaults);
    EXPECT_EQ(root.read(NAMELIST_DATA_FILE), "");
}

}  // namespace
