// The Wi-Fi scan against the simulator's access points: the unit's iwlist
// in this process asks the simulated radio (wifi part) through the device
// seam, and what a page would show is judged from the table it fills. The
// part's event stream is also read here with a walker of the test's own,
// written from <linux/wireless.h>.
#include "net/wifi/wifi_scan.h"
#include "platform/board_dev.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

// One simulator with a control connection. Members are built top down: sim and ctl both use root,
// so it has to come first and goes last.
struct Radio {
    ut::Temp_Root root;
    std::unique_ptr<ut::Child> sim = ut::start_sim(root, {}, {{"UNIT_TIME_SCALE", "20"}});
    ut::Sim_Control ctl{root};
    Radio()
    {
        // The simulator gets the same scale in its environment, so delays here and there run at
        // one speed.
        setenv("UNIT_TIME_SCALE", "20", 1);
        EXPECT_NE(sim, nullptr);
        EXPECT_TRUE(ctl.connect());
    }
    // A fatal assertion here leaves just this helper, so the calling test goes on after a refused
    // command, with the failure recorded.
    void cmd(const std::string& line)
    {
        bool ok = false;
        const std::string r = ctl.cmd(line, &ok);
        ASSERT_TRUE(ok) << line << ": " << r;
    }
};

// strnlen stops at the field's end, so a text that fills its field without a terminator is still
// read within bounds.
std::string text(const char* field, size_t size) { return std::string(field, strnlen(field, size)); }

struct Scan_Case {
    const char* name;
    std::vector<std::string> setup;
    int result;
    std::vector<std::string> ssids;   // in table order
    std::vector<int> levels;          // empty: not judged
    std::vector<std::string> security;
};

TEST(WifiScan, TableOfAccessPoints)
{
    Radio radio;
    std::vector<std::string> many;
    for (int i = 1; i <= 35; i++) many.push_back("ap-add net" + std::to_string(i) + " wpa2");
    std::vector<std::string> first29;
    for (int i = 1; i <= 29; i++) first29.push_back("net" + std::to_string(i));
    // In the rescaling case one level above 100 changes the whole table by the same factor: 150
    // becomes 60 and 60 becomes 24, both times 0.4, so the ratio between them holds. A level of
    // exactly 100 does not trigger it.
    const Scan_Case cases[] = {
        {"a repeater of a network listed keeps the first",
         {"ap-add Home wpa2 level 50 mac 02:00:00:00:00:AA", "ap-add Home wpa2 level 90 mac 02:00:00:00:00:BB",
          "ap-add Cafe open level 40"},
         0, {"Home", "Cafe"}, {50, 40}, {"WPA2", ""}},
        {"35 networks give 29", many, 0, first29, {}, {}},
        {"levels above 100 are rescaled, all of them", {"ap-add Strong wpa1 level 150", "ap-add Weak wpa2 level 60"},
         0, {"Strong", "Weak"}, {60, 24}, {"WPA1", "WPA2"}},
        {"levels up to 100 stay", {"ap-add A wpa2 level 100", "ap-add B wpa2 level 7"}, 0, {"A", "B"}, {100, 7}, {}},
        {"RSN and WPA elements give both", {"ap-add Mixed both"}, 0, {"Mixed"}, {}, {"WPA1 / WPA2"}},
        {"a network without a name is not counted", {"ap-add hex: wpa2", "ap-add Named open"}, 0, {"Named"}, {}, {}},
        {"results after four busy reads", {"scan-delay 4", "ap-add Late wpa2"}, 0, {"Late"}, {}, {}},
        {"five busy reads give up", {"scan-delay 5", "ap-add Never wpa2"}, -1, {}, {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        radio.cmd("ap-del all");
        radio.cmd("scan-delay 0");
        for (const auto& line : c.setup) radio.cmd(line);
        WiFi_Scan_Table table;
        // Filled with a non-zero pattern so that anything iwlist leaves untouched shows up in the
        // checks, above all in the comparison with an empty table after a failed scan.
        memset(&table, 0xA5, sizeof table);
        EXPECT_EQ(iwlist("wlan0", &table), c.result);
        ASSERT_EQ(table.count, c.ssids.size());
        for (size_t i = 0; i < c.ssids.size(); i++) {
            EXPECT_EQ(text(table.entry[i].ssid, sizeof table.entry[i].ssid), c.ssids[i]);
            if (!c.levels.empty()) EXPECT_EQ(table.entry[i].level, c.levels[i]);
            if (!c.security.empty())
                EXPECT_EQ(text(table.entry[i].security, sizeof table.entry[i].security), c.security[i]);
        }
        if (c.result != 0) {
            // Nothing of the earlier contents is left for a page to show.
            const WiFi_Scan_Table empty{};
            EXPECT_EQ(memcmp(&table, &empty, sizeof table), 0);
        }
    }
}

TEST(WifiScan, EntryTexts)
{
    Radio radio;
    // The hex form gives the SSID byte by byte, here with a space and the three UTF-8 bytes of a
    // bullet. The MAC goes in lower case and has to come out in upper case.
    radio.cmd("ap-add hex:4f666669636520e280a2 wpa2 level 70 mac 0a:1b:2c:3d:4e:5f");
    WiFi_Scan_Table table{};
    ASSERT_EQ(iwlist("wlan0", &table), 0);
    ASSERT_EQ(table.count, 1u);
    const WiFi_Ap_Entry& e = table.entry[0];
    // Built from the field's full size, so the match also needs the field to be exactly 17 bytes,
    // with no terminator inside it.
    EXPECT_EQ(std::string(e.mac, sizeof e.mac), "0A:1B:2C:3D:4E:5F");
    EXPECT_EQ(text(e.ssid, sizeof e.ssid), "Office \xe2\x80\xa2");
    EXPECT_EQ(text(e.mode, sizeof e.mode), "Master");
    EXPECT_EQ(text(e.rate, sizeof e.rate), "54 M");
    EXPECT_EQ(e.level, 70);
    // An interface the radio does not have: no scan.
    EXPECT_EQ(iwlist("eth9", &table), -1);
    EXPECT_EQ(table.count, 0u);
}

TEST(WifiScan, RateAndMacTexts)
{
    // The text is number, space, unit letter; for 12 a blank stands in the unit's place, hence its
    // two trailing spaces.
    const struct {
        double rate;
        const char* text;
    } rates[] = {{54e6, "54 M"}, {5.5e6, "5.5 M"}, {1e9, "1 G"}, {2e3, "2 K"}, {12, "12  "}};
    for (const auto& r : rates) {
        char out[12];
        double2string(r.rate, out, sizeof out);
        EXPECT_STREQ(out, r.text) << r.rate;
    }
    const unsigned char mac[6] = {0, 0x1f, 0xa0, 0xff, 9, 0x10};
    char out[18];
    mac_addr(mac, out);
    EXPECT_STREQ(out, "00:1F:A0:FF:09:10");
    // The value is mantissa times ten to the exponent: 2412 with exponent 6 gives 2412000000 Hz.
    const struct iw_freq f = {2412, 6, 0, 0};
    EXPECT_DOUBLE_EQ(freq2double(&f), 2.412e9);
}

// The test's own reader of the stream, from the kernel header's layout.
struct Record {
    uint16_t cmd;
    std::string value;    // a fixed value's bytes
    uint16_t flags = 0;
    std::string payload;  // a variable value's bytes
};

// Walks the records by their own length, which counts the 4-byte header. A length below 4 or past
// the end stops the loop, as a length of 0 would otherwise never advance; the final check on at
// then fails the test.
std::vector<Record> read_stream(const char* data, size_t length)
{
    std::vector<Record> out;
    size_t at = 0;
    while (at + 4 <= length) {
        uint16_t len, cmd;
        memcpy(&len, data + at, 2);
        memcpy(&cmd, data + at + 2, 2);
        if (len < 4 || at + len > length) break;
        Record r{cmd, {}, 0, {}};
        // These commands carry a variable payload: a 16-bit length and 16-bit flags at
        // IW_EV_LCP_LEN, then the bytes from IW_EV_POINT_LEN on. The pointer member of struct
        // iw_point is not in the stream.
        const bool point = cmd == SIOCGIWESSID || cmd == SIOCGIWENCODE || cmd == IWEVGENIE || cmd == IWEVCUSTOM;
        if (point) {
            uint16_t n;
            memcpy(&n, data + at + IW_EV_LCP_LEN, 2);
            memcpy(&r.flags, data + at + IW_EV_LCP_LEN + 2, 2);
            EXPECT_EQ(len, IW_EV_POINT_LEN + n);
            r.payload.assign(data + at + IW_EV_POINT_LEN, n);
        } else {
            r.value.assign(data + at + IW_EV_LCP_LEN, len - IW_EV_LCP_LEN);
        }
        out.push_back(r);
        at += len;
    }
    EXPECT_EQ(at, length);
    return out;
}

TEST(WifiScan, PartStreamInKernelLayout)
{
    Radio radio;
    radio.cmd("ap-add Home both level 80 mac 02:11:22:33:44:55");
    const int sock = socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(sock, 0);
    struct iwreq wrq {};
    strcpy(wrq.ifr_name, "wlan0");
    ASSERT_EQ(plat_dev_ioctl(sock, SIOCSIWSCAN, &wrq), 0);
    std::vector<char> buffer(4096);
    // Too small a buffer is refused as the kernel does.
    wrq.u.data.pointer = buffer.data();
    // The first record alone holds a 16-byte sockaddr behind its header, so 16 bytes cannot take
    // even that.
    wrq.u.data.length = 16;
    EXPECT_EQ(plat_dev_ioctl(sock, SIOCGIWSCAN, &wrq), -1);
    EXPECT_EQ(errno, E2BIG);
    // The length works both ways: capacity going in, bytes written coming out, which is what
    // read_stream is given below.
    wrq.u.data.length = static_cast<uint16_t>(buffer.size());
    ASSERT_EQ(plat_dev_ioctl(sock, SIOCGIWSCAN, &wrq), 0);
    close(sock);
    const auto records = read_stream(buffer.data(), wrq.u.data.length);
    ASSERT_GE(records.size(), 6u);
    EXPECT_EQ(records.front().cmd, SIOCGIWAP);
    struct sockaddr ap;
    ASSERT_EQ(records.front().value.size(), sizeof ap);
    memcpy(&ap, records.front().value.data(), sizeof ap);
    EXPECT_EQ(memcmp(ap.sa_data, "\x02\x11\x22\x33\x44\x55", 6), 0);
    bool essid = false, mode = false, rsn = false, wpa = false, rate = false;
    for (const auto& r : records) {
        if (r.cmd == SIOCGIWESSID) essid = r.payload == "Home" && r.flags == 1;
        if (r.cmd == SIOCGIWMODE) mode = r.value.size() >= 4 && r.value[0] == IW_MODE_MASTER;
        if (r.cmd == SIOCGIWRATE) {
            struct iw_param p;
            memcpy(&p, r.value.data(), sizeof p);
            rate = p.value == 54000000;
        }
        if (r.cmd == IWEVGENIE)
            for (size_t i = 0; i + 1 < r.payload.size(); i += 2 + static_cast<uint8_t>(r.payload[i + 1])) {
                rsn |= static_cast<uint8_t>(r.payload[i]) == 48;
                wpa |= static_cast<uint8_t>(r.payload[i]) == 221;
            }
    }
    EXPECT_TRUE(essid && mode && rate && rsn && wpa);
    // The quality record closes the network's records.
    EXPECT_EQ(records.back().cmd, IWEVQUAL);
    EXPECT_EQ(static_cast<uint8_t>(records.back().value[1]), 80);
}

// Records the walker must pass over without reading past them.
TEST(WifiScan, WalkerSkipsUnknownAndBadRecords)
{
    std::string s;
    // Length and body are given apart, so a record can claim a size it does not have.
    auto add = [&](uint16_t len, uint16_t cmd, const std::string& body) {
        std::string r(4, '\0');
        memcpy(&r[0], &len, 2);
        memcpy(&r[2], &cmd, 2);
        s += r + body;
    };
    add(IW_EV_LCP_LEN + 4, 0x7777, std::string(IW_EV_LCP_LEN, '\0'));          // unknown command
    add(IW_EV_LCP_LEN + 2, IWEVQUAL, std::string(IW_EV_LCP_LEN - 2, '\0'));   // too short for a quality
    // Offsets into point are 4 less than in the record, since add puts the header in front. The
    // record has room for 4 payload bytes while its length field claims 200.
    std::string point(IW_EV_POINT_LEN - 4, '\0');
    const uint16_t claimed = 200;
    memcpy(&point[IW_EV_LCP_LEN - 4], &claimed, 2);
    add(IW_EV_POINT_LEN + 4, SIOCGIWESSID, point + "abcd");                    // payload longer than its record
    std::string mode(IW_EV_LCP_LEN - 4, '\0');
    mode += std::string("\x02\x00\x00\x00", 4);
    add(IW_EV_LCP_LEN + 4, SIOCGIWMODE, mode);                                 // the one good record
    // Header only, 4 bytes where 500 are claimed, so the walker has to end here.
    add(500, SIOCGIWMODE, "");                                                 // runs past the end
    Event_Stream it;
    struct iw_event e;
    event_iter_init(&it, s.data(), static_cast<int>(s.size()));
    ASSERT_EQ(event_iter_next(&it, &e), 1);
    EXPECT_EQ(e.cmd, SIOCGIWMODE);
    EXPECT_EQ(e.u.mode, 2u);
    EXPECT_EQ(event_iter_next(&it, &e), 0);
}

}  // namespace
