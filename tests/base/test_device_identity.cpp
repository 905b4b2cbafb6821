// Device identity and network settings on a unit root: the values the
// network script takes, its rewrite, the manufacturing file's rewrite, the
// default SIP accounts and the process runner's read time-out.
#include "base/supervise/device_identity.h"
#include "base/supervise/net_setting.h"
#include "platform/plat_time.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Checks the validators and converters of address texts by themselves, then the functions that
// rewrite files or run commands, each test on its own temporary root. Rewritten files are compared
// whole, so a byte changed in another line shows. Output of route and ping can be set through
// files under /sim/canned, and the commands that ran are read back from /sim/commands.log. Success
// is 1 for AssertParam, SetNetWork and ResetNetWork, but 0 for the serial number, parameter file
// and SIP account calls.
TEST(NetParams, AssertParamTakesOnlyWholeValues)
{
    struct Case {
        int kind;
        const char* text;
        int valid;
    } cases[] = {
        {NET_PARAM_MAC, "64:e5:d4:c3:b2:a1", 1},
        {NET_PARAM_MAC, "64:E5:D4:C3:B2:A1", 1},
        {NET_PARAM_MAC, "64-e5-d4-c3-b2-a1", 0},
        {NET_PARAM_MAC, "64:e5:d4:c3:b2", 0},
        {NET_PARAM_MAC, "64:e5:d4:c3:b2:a1:00", 0},
        {NET_PARAM_MAC, "164:e5:d4:c3:b2:a1", 0},
        {NET_PARAM_MAC, "64:e5:d4:c3:b2:a1 ;reboot", 0},
        {NET_PARAM_IP, "198.18.0.77", 1},
        {NET_PARAM_IP, "198.018.000.077", 1},
        {NET_PARAM_MASK, "255.255.255.0", 1},
        {NET_PARAM_GATEWAY, "256.1.1.1", 0},
        {NET_PARAM_IP, "1.2.3", 0},
        {NET_PARAM_IP, "1.2.3.4;reboot", 0},
        {NET_PARAM_IP, "1.2.3.4 ", 0},
        {NET_PARAM_IP, "1,2,3,4", 0},
        {NET_PARAM_IP, "", 0},
        {NET_PARAM_IP, "0001.2.3.4", 0},
        {4, "1.2.3.4", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(AssertParam(c.kind, c.text), c.valid) << c.kind << " " << c.text;
}

TEST(NetParams, PaddedTextsReadAsDecimal)
{
    uint32_t ip = 0;
    // Each field is decimal in spite of its leading zeros. inet_addr takes such a field as octal,
    // where 010 is 8 and 018 is no number, so the expected address is written without padding.
    ASSERT_EQ(sys_ver_text_to_ip("010.018.000.077", &ip), 0);
    EXPECT_EQ(ip, inet_addr("10.18.0.77"));
    // A field of four digits is refused, though its value 77 would fit.
    EXPECT_EQ(sys_ver_text_to_ip("010.018.000.0777", &ip), -1);
    // Four fields of three digits, three dots and the NUL fill these 16 bytes exactly.
    char text[16];
    sys_ver_ip_to_text(inet_addr("198.18.0.77"), text);
    EXPECT_STREQ(text, "198.018.000.077");
}

// The tag at the end of a line picks it for rewriting; the command cannot, as ifconfig and route
// each stand in two lines. The last line has no line end.
constexpr const char* kScript =
    "#!/bin/sh\n"
    "# board set-up\n"
    "insmod wifi.ko\n"
    "/sbin/ifconfig wlan0 hw ether 00:00:00:00:00:01 #mac\n"
    "/sbin/ifconfig wlan0 198.18.0.1 up #ip\n"
    "/sbin/route add -net 224.0.0.0 netmask 255.255.255.0 dev wlan0 #mask\n"
    "/sbin/route add default gw 198.18.0.254 dev wlan0 #gateway\n"
    "echo done";

TEST(NetScript, SetNetWorkRewritesOnlyTheTaggedLineOfAValidValue)
{
    ut::Temp_Root root;
    struct Case {
        // A row sets one of the four values; nullptr leaves that value's line alone.
        const char* mac;
        const char* ip;
        const char* mask;
        const char* gateway;
        int result;
        const char* line;  // the line now in the script, or nullptr: unchanged
    } cases[] = {
        {"64:E5:d4:c3:b2:a1", nullptr, nullptr, nullptr, 1, "/sbin/ifconfig wlan0 hw ether 64:e5:d4:c3:b2:a1 #mac\n"},
        {nullptr, "198.018.000.077", nullptr, nullptr, 1, "/sbin/ifconfig wlan0 198.18.0.77 up #ip\n"},
        {nullptr, nullptr, "255.255.000.000", nullptr, 1,
         "/sbin/route add -net 224.0.0.0 netmask 255.255.0.0 dev wlan0 #mask\n"},
        {nullptr, nullptr, nullptr, "010.001.002.003", 1, "/sbin/route add default gw 10.1.2.3 dev wlan0 #gateway\n"},
        {"00:00:00:00:00:100", nullptr, nullptr, nullptr, 0, nullptr},
        {"00-00-00-00-00-02", nullptr, nullptr, nullptr, 0, nullptr},
        {nullptr, "1.2.3.4;reboot", nullptr, nullptr, 0, nullptr},
        {nullptr, nullptr, nullptr, "$(reboot)", 0, nullptr},
    };
    for (const auto& c : cases) {
        // Each row starts from the full script, or the line set by one row would show up in the
        // next.
        root.write(NET_SCRIPT_FILE, kScript);
        EXPECT_EQ(SetNetWork(c.mac, c.ip, c.mask, c.gateway), c.result);
        std::string now = root.read(NET_SCRIPT_FILE);
        if (c.line == nullptr) {
            EXPECT_EQ(now, kScript);
            continue;
        }
        // Every other line stays, the untagged ones too.
        std::string want = kScript;
        // The tag is taken from the expected line with its line end, such as " #ip\n". From there
        // the search goes back to the line end before it and on to the one after it, which bounds
        // the line to replace.
        size_t tag_at = want.find(std::string(" ") + (strrchr(c.line, '#')));
        size_t start = want.rfind('\n', tag_at) + 1;
        size_t end = want.find('\n', tag_at) + 1;
        want.replace(start, end - start, c.line);
        // A rewrite also ends the last line, hence the added line end; a refused value leaves even
        // that as it was.
        EXPECT_EQ(now, want + "\n") << c.line;
    }
    unlink(root.host(NET_SCRIPT_FILE).c_str());
    // Without a script there is no tagged line to rewrite, and none is created.
    EXPECT_EQ(SetNetWork("64:e5:d4:c3:b2:a1", nullptr, nullptr, nullptr), 0) << "no script";
    EXPECT_FALSE(root.exists(NET_SCRIPT_FILE));
}

TEST(NetScript, ResetNetWorkRunsTheScriptAndTheGatewayComesFromRoute)
{
    ut::Temp_Root root;
    EXPECT_EQ(ResetNetWork(), 0) << "no script";
    root.write(NET_SCRIPT_FILE, kScript);
    EXPECT_EQ(ResetNetWork(), 1);
    EXPECT_NE(root.read("/sim/commands.log").find(" /mnt/nand1-1/route.sh\n"), std::string::npos);
    EXPECT_EQ(GetLocalGateway(), inet_addr("198.18.0.254"));

    root.write("/sim/canned/route", "Kernel IP routing table\n"
                                    "Destination     Gateway         Genmask         Flags Metric Ref    Use Iface\n"
                                    "10.0.0.0        0.0.0.0         255.0.0.0       U     0      0        0 wlan0\n"
                                    "0.0.0.0         10.0.0.138      0.0.0.0         UG    0      0        0 wlan0\n");
    EXPECT_EQ(GetLocalGatewayAddr(), inet_addr("10.0.0.138"));
    root.write("/sim/canned/route", "Kernel IP routing table\n");
    // No default route gives all ones, not 0, so a caller has to test for this value before using
    // the address.
    EXPECT_EQ(GetLocalGatewayAddr(), 0xFFFFFFFFu);
}

TEST(MfgFile, SettersRewriteTheirLineKeepEveryOtherAndTheBackup)
{
    ut::Temp_Root root;
    uint8_t sn[6];
    EXPECT_EQ(API_GetLocalSn(sn), 1) << "no file";
    const uint8_t wanted[6] = {0x64, 0xe5, 0xd4, 0xc3, 0xb2, 0xa1};
    EXPECT_EQ(API_SetLocalSn(wanted), 1) << "no file";

    // The line ends are mixed and one line has no known key; a rewrite has to keep both, as well
    // as the CR after the number it replaces.
    const std::string old = "#mfg_sn 000000000001\r\nfactory 7\n#ip_node_id 1\n#dip_set_node_id 5\n";
    root.write(MFG_SN_FILE, old);
    EXPECT_EQ(API_GetDipSetIpNodeId(), 5);
    ASSERT_EQ(API_SetLocalSn(wanted), 0);
    EXPECT_EQ(root.read(MFG_SN_FILE), "#mfg_sn 64e5d4c3b2a1\r\nfactory 7\n#ip_node_id 1\n#dip_set_node_id 5\n");
    // The backup holds the file as it was before this rewrite.
    EXPECT_EQ(root.read(MFG_SN_BAK_FILE), old);
    ASSERT_EQ(API_GetLocalSn(sn), 0);
    EXPECT_EQ(0, memcmp(sn, wanted, 6));
    ASSERT_EQ(API_SetLocalIpNodeId(77), 0);
    EXPECT_EQ(root.read(MFG_SN_FILE), "#mfg_sn 64e5d4c3b2a1\r\nfactory 7\n#ip_node_id 77\n#dip_set_node_id 5\n");

    // A number two digits short, one with digits that are not hexadecimal, and a file without the
    // line.
    for (const char* bad : {"#mfg_sn 64e5d4c3b2\r\n", "#mfg_sn 64e5d4c3b2zz\r\n", "#ip_node_id 1\n"}) {
        root.write(MFG_SN_FILE, bad);
        EXPECT_EQ(API_GetLocalSn(sn), 1) << bad;
    }
    // The serial number is 0x64 followed by chip bytes 5 down to 1: E5 D4 C3 B2 A1. Bytes 0, 6 and
    // 7 do not enter it.
    const uint8_t chip[8] = {0x01, 0xA1, 0xB2, 0xC3, 0xD4, 0xE5, 0x06, 0x99};
    Ds2411ToSerial(chip, sn);
    EXPECT_EQ(0, memcmp(sn, wanted, 6));
}

// The older parameter-file layout: one row's value replaced, every other
// byte kept, the file replaced whole through its ".temp".
TEST(OldParamFile, OneRowsValueIsReplacedAndTheRestKept)
{
    ut::Temp_Root root;
    constexpr const char* kFile = "/mnt/nand1-2/io_data_old.csv";
    const std::string old = "[TABLE_KEY_VALUE]\r\nvalue=,0x00808001,17,2\r\nvalue=,0x00808002,abc\r\n"
                            "value=,0x00808016,192.168.1.5\r\nvalue=,0x00808017,x,y,z";
    const struct {
        // The row's key is 0x00808001 plus the index: 21 is 0x15, which gives 0x00808016.
        int index;
        const char* text;
        int result;
        const char* from;  // the part of the file that changes
        const char* to;
    } cases[] = {
        {0, "42", 0, "0x00808001,17,2", "0x00808001,42,2"},       // the columns after it stay
        {1, "", 0, "0x00808002,abc\r", "0x00808002,\r"},
        {21, "10.0.0.7", 0, "0x00808016,192.168.1.5", "0x00808016,10.0.0.7"},
        {22, "last", 0, "0x00808017,x,y,z", "0x00808017,last,y,z"},  // no line end after it
        {5, "9", -1, "", ""},                                       // no such row
        {0, "4,2", -1, "", ""},                                     // a comma would add a column
        {0, "4\n", -1, "", ""},
        {-1, "1", -1, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.index << " \"" << c.text << "\"");
        root.write(kFile, old);
        EXPECT_EQ(updateIoDataFile(kFile, c.index, c.text), c.result);
        std::string want = old;
        // A refused change must leave the file byte for byte the same, so want stays equal to old.
        if (c.result == 0) want.replace(want.find(c.from), strlen(c.from), c.to);
        EXPECT_EQ(root.read(kFile), want);
        EXPECT_FALSE(root.exists(std::string(kFile) + ".temp"));
    }
    // A key that only appears inside another row's text is not a row.
    root.write(kFile, "value=,0x00808001,see value=,0x00808002,\r\n");
    // Index 1 looks for 0x00808002, which stands here only in the middle of a line.
    EXPECT_EQ(updateIoDataFile(kFile, 1, "x"), -1);
    unlink(root.host(kFile).c_str());
    EXPECT_EQ(updateIoDataFile(kFile, 0, "1"), -1);
    EXPECT_FALSE(root.exists(kFile));
    // The temporary cannot be made: the file stays as it was.
    root.write(kFile, old);
    // A directory under the temporary's name makes creating that file fail.
    ASSERT_EQ(mkdir(root.host(std::string(kFile) + ".temp").c_str(), 0755), 0);
    EXPECT_EQ(updateIoDataFile(kFile, 0, "42"), -1);
    EXPECT_EQ(root.read(kFile), old);
}

TEST(SipDefault, AccountsComeFromTheSerialNumber)
{
    ut::Temp_Root root;
    // The "x" shows that a failed call empties the text. 12 characters and the NUL need 13 bytes.
    char text[13] = "x";
    EXPECT_EQ(api_get_default_sip_local_username(text), -1);
    EXPECT_STREQ(text, "");
    // The serial number has to be on file before the two calls below, which make the accounts from
    // it.
    root.write(MFG_SN_FILE, "#mfg_sn 64e5d4c3b2a1\r\n");
    SysVerInfoInit(0);
    ASSERT_EQ(api_create_default_sip_info(), 0);
    struct Case {
        int (*get)(char*);
        // The divert name differs from the local one in its second digit, e for 4. The passwords
        // are two bytes read as one decimal number, high byte first: 0x035B is 859 and 0xF62E is
        // 63022.
        const char* value;
    } cases[] = {
        {api_get_default_sip_local_username, "64e5d4c3b2a1"},
        {api_get_default_sip_local_password, "859"},  // MD5 ... 03 5B
        {api_get_default_sip_divert_username, "6ee5d4c3b2a1"},
        {api_get_default_sip_divert_password, "63022"},
    };
    for (const auto& c : cases) {
        char value[13] = {};
        EXPECT_EQ(c.get(value), 0);
        EXPECT_STREQ(value, c.value);
    }
}

TEST(ProcessRunner, ReadsOutputAndKillsAChildThatOutlivesTheReadTimeOut)
{
    ut::Temp_Root root;
    struct Case {
        const char* delay_ms;   // nullptr: none
        int seconds;
        const char* output;     // what myfread returns
        // The child's own exit code, here the 3 from ping.status, or 128 plus the number of the
        // signal that ended it: 137 for SIGKILL.
        int status;             // mypclose
    } cases[] = {
        {nullptr, 1, "64 bytes from 10.0.0.1: seq=0 ttl=64 time=12.7 ms\n", 3},
        {"4000", 1, "", 128 + 9},
    };
    for (const auto& c : cases) {
        root.write("/sim/canned/ping", "64 bytes from 10.0.0.1: seq=0 ttl=64 time=12.7 ms\n");
        root.write("/sim/canned/ping.status", "3\n");
        // The delay file stays for later rows, so the row without a delay has to come first.
        if (c.delay_ms != nullptr) root.write("/sim/canned/ping.delay", c.delay_ms);
        My_Popen h;
        int pid = mypopen("r", &h, "ping", "-c", "1", "10.0.0.1");
        ASSERT_GT(pid, 0);
        char buffer[256];
        const int64_t t0 = plat_mono_ms();
        int n = myfread(&h, buffer, sizeof buffer, c.seconds);
        const int64_t took = plat_mono_ms() - t0;
        // A time-out is no error: it reads 0 bytes.
        ASSERT_GE(n, 0);
        EXPECT_EQ(std::string(buffer, static_cast<size_t>(n)), c.output);
        // The child would answer after 4000 ms, the read gives up after 1 second; 900 leaves slack
        // for the clocks.
        if (c.delay_ms != nullptr) EXPECT_GE(took, 900) << "waited the read time-out";
        EXPECT_EQ(mypclose(&h, &pid), c.status);
    }
    EXPECT_NE(root.read("/sim/commands.log").find(" ping -c 1 10.0.0.1\n"), std::string::npos);
    EXPECT_EQ(mypopen("w", nullptr, "ping"), -1);

    // Without this the pings below would still be held back by 4 seconds.
    unlink(root.host("/sim/canned/ping.delay").c_str());
    int ms = 0;
    // ping.status still says 3, so it is the reply line in the output that counts, not the exit
    // code. The time of 12.7 ms is cut to 12, not rounded.
    EXPECT_EQ(PingNetwork2("10.0.0.1", &ms), 0);
    EXPECT_EQ(ms, 12);
    root.write("/sim/canned/ping", "no answer\n");
    EXPECT_EQ(PingNetwork("10.0.0.1"), -1);
}

}  // namespace
