// The Wi-Fi task's remembered networks: the order SaveWifiSsid and the
// forget keep, judged on "/mnt/nand1-2/wifi_ssid.txt" (its lines and its
// mode) and on the record the pages copy; texts the file's lines cannot
// carry are refused and leave the file as it was; the reader's cuts.
#include "net/wifi/wifi.h"
#include "stdout_capture.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

// Each test gets its own temporary root, but the saved list lives in the Wi-Fi code under test, so
// loading with no file there starts the test from empty slots.
struct WifiSaved : ::testing::Test {
    ut::Temp_Root root;
    void SetUp() override { LoadWIFISsid(); }  // none: the file is missing
    std::string file() const { return root.exists(WIFI_SSID_FILE) ? root.read(WIFI_SSID_FILE) : "(none)"; }
    // An empty slot still gets its line, so {"", ""} becomes [SSID]=[PWD]=[END] and the expected
    // file has one line per slot given.
    static std::string lines(const std::vector<std::pair<std::string, std::string>>& slots)
    {
        std::string s = "[WIFI CONFIG]\n";
        for (const auto& [ssid, pwd] : slots) s += "[SSID]=" + ssid + "[PWD]=" + pwd + "[END]\n";
        return s;
    }
    // The mask drops the file type and keeps the permission bits; st starts zeroed, so a missing
    // file gives 0 and fails the 0600 check.
    mode_t mode() const
    {
        struct stat st {};
        stat(root.host(WIFI_SSID_FILE).c_str(), &st);
        return st.st_mode & 07777;
    }
};

TEST_F(WifiSaved, SaveAndForgetKeepTheOrderInTheFile)
{
    struct Step {
        const char* what;
        char op;  // 's' save, 'f' forget
        const char* ssid;
        const char* pwd;
        std::vector<std::pair<std::string, std::string>> file;
    };
    // The rows run in order, each on the slots the row before left, so one cannot be moved or
    // removed alone. Slots match on SSID and password together: with C, B, A held, saving A/pa
    // gives A, C, B, while saving C/new over C, A, B keeps the old C as a second entry and drops
    // B.
    const Step steps[] = {
        {"the first", 's', "A", "pa", {{"A", "pa"}, {"", ""}, {"", ""}}},
        {"a second goes in front", 's', "B", "pb", {{"B", "pb"}, {"A", "pa"}, {"", ""}}},
        {"a third", 's', "C", "", {{"C", ""}, {"B", "pb"}, {"A", "pa"}}},
        {"slot 2 moves to 0", 's', "A", "pa", {{"A", "pa"}, {"C", ""}, {"B", "pb"}}},
        {"slot 1 swaps with 0", 's', "C", "", {{"C", ""}, {"A", "pa"}, {"B", "pb"}}},
        {"the same SSID with another password is new", 's', "C", "new", {{"C", "new"}, {"C", ""}, {"A", "pa"}}},
        {"a new one drops the oldest", 's', "D", "pd", {{"D", "pd"}, {"C", "new"}, {"C", ""}}},
        {"forget moves the rest up", 's', "E", "pe", {{"E", "pe"}, {"D", "pd"}, {"C", "new"}}},
        {"forget the middle", 'f', "D", "pd", {{"E", "pe"}, {"C", "new"}, {"", ""}}},
        {"forget needs the password too", 'f', "E", "wrong", {{"E", "pe"}, {"C", "new"}, {"", ""}}},
        {"forget the first", 'f', "E", "pe", {{"C", "new"}, {"", ""}, {"", ""}}},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        // A forget that matches no slot is judged by what stays the same: E with the wrong
        // password must leave the file and the record as the row before had them.
        if (s.op == 's') EXPECT_EQ(SaveWifiSsid(s.ssid, s.pwd), 0);
        else ForgetWifiSsid(s.ssid, s.pwd);
        EXPECT_EQ(file(), lines(s.file));
        EXPECT_EQ(mode(), 0600u);
        WiFi_Run_State w;
        GetWiFiState(&w);
        for (int i = 0; i < WIFI_SAVED; i++) {
            EXPECT_EQ(w.saved_ssid[i], s.file[i].first);
            EXPECT_EQ(w.saved_password[i], s.file[i].second);
        }
    }
    // Saving what is in slot 0 again writes nothing.
    unlink(root.host(WIFI_SSID_FILE).c_str());
    // The file was removed just above, so a needless write would show by bringing it back.
    EXPECT_EQ(SaveWifiSsid("C", "new"), 0);
    EXPECT_FALSE(root.exists(WIFI_SSID_FILE));
}

TEST_F(WifiSaved, TextsTheLinesCannotCarryAreRefusedAndNeverShownRaw)
{
    ASSERT_EQ(SaveWifiSsid("Home", "secret12"), 0);
    const std::string before = file();
    const char* refused[][2] = {
        {"a\nb", "p"}, {"x[PWD]=y", "p"}, {"[SSID]=z", "p"}, {"end[END]", "p"}, {"Ok", "pw\nd"}, {"Ok", "p[END]"},
        {"cr\rlf", "p"},
    };
    for (const auto& r : refused) {
        SCOPED_TRACE(r[0]);
        ut::Stdout_Capture out;
        EXPECT_EQ(SaveWifiSsid(r[0], r[1]), -1);
        const std::string said = out.text();
        EXPECT_NE(said.find("not saved"), std::string::npos) << said;
        EXPECT_EQ(said.find('\r'), std::string::npos) << "the SSID shown escaped";
        EXPECT_EQ(said.find("a\nb"), std::string::npos) << said;
        EXPECT_EQ(file(), before);
    }
    // Quotes and control bytes can be carried: saved, and shown escaped.
    ut::Stdout_Capture out;
    EXPECT_EQ(SaveWifiSsid("\"q\"\x01\x1b", "secret12"), 0);
    const std::string said = out.text();
    EXPECT_NE(said.find("\\x22q\\x22\\x01\\x1b"), std::string::npos) << said;
    EXPECT_EQ(said.find("secret12"), std::string::npos) << "never the password";
    // Reading the file back shows that the bytes survive the trip to disk and are not just still
    // in memory.
    LoadWIFISsid();
    WiFi_Run_State w;
    GetWiFiState(&w);
    EXPECT_STREQ(w.saved_ssid[0], "\"q\"\x01\x1b");
    EXPECT_STREQ(w.saved_ssid[1], "Home");
}

TEST_F(WifiSaved, TheReaderCutsTextsAndSkipsOtherLines)
{
    const std::string long_ssid(60, 's'), long_pwd(70, 'p');
    // Slots fill in file order from the well-formed lines: junk, the line without [END] and the
    // one with a second [PWD]= take none, an empty password is fine, and Four comes after the
    // three slots are taken.
    root.write(WIFI_SSID_FILE, "[WIFI CONFIG]\njunk\n[SSID]=" + long_ssid + "[PWD]=" + long_pwd +
                                   "[END]\n[SSID]=no end[PWD]=x\n[SSID]=a[PWD]=b[PWD]=c[END]\n"
                                   "[SSID]=Two[PWD]=pw2[END]\n[SSID]=Three[PWD]=[END]\n[SSID]=Four[PWD]=x[END]\n");
    ut::Stdout_Capture out;
    LoadWIFISsid();
    WiFi_Run_State w;
    GetWiFiState(&w);
    // Both texts are cut to 50 characters, from 60 and 70, and the line still takes its slot.
    EXPECT_EQ(w.saved_ssid[0], std::string(50, 's'));
    EXPECT_EQ(w.saved_password[0], std::string(50, 'p'));
    EXPECT_STREQ(w.saved_ssid[1], "Two");
    EXPECT_STREQ(w.saved_password[1], "pw2");
    EXPECT_STREQ(w.saved_ssid[2], "Three");
    EXPECT_EQ(out.text().find("pw2"), std::string::npos) << "never a password";
}

}  // namespace
