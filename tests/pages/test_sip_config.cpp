// The SIP account store's file: how lines are read, what is saved, and the
// default file in place of a missing one.
#include "call/sip_config.h"

#include "stdout_capture.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

sipCfg current()
{
    sipCfg c;
    GetSipConfig(&c);
    return c;
}

TEST(SipConfigFile, LinesAreReadLooselyAndTheFileIsSavedExactly)
{
    ut::Temp_Root root;
    const std::string forty(40, 'x');
    root.write(SIP_CONFIG_FILE,
               "# sipcfg.cfg\r\n"
               "  [ port ]   =   5062  \r\n"                 // blanks around key, "=" and value
               "[server]= sip.example\r\n"
               "[account] = " + forty + "\r\n"              // cut to 31
               "[password]\t= pa ss=[port]9\r\n"            // a value is never a key
               "[monCode] = 1234\n"
               "[divert]\r\n"                               // no "=": skipped
               "nothing = here\r\n"                         // no key: skipped
               "[serverIp] = 198.18.0.9\r\n"
               "[QEL_AUTO_REG_SERVER_IP2] = acct.example\r\n"
               "[QEL_AUTO_REG_SERVER_IPADD0] = 198.18.0.7\r\n"
               "[callCode] =\r\n");                         // empty: the field is emptied
    ASSERT_EQ(LoadSipConfigFile(), 0);
    sipCfg c = current();
    EXPECT_STREQ(c.port, "5062");
    EXPECT_STREQ(c.server, "sip.example");
    EXPECT_EQ(std::string(c.account), std::string(31, 'x'));
    EXPECT_STREQ(c.password, "pa ss=[port]9");
    EXPECT_STREQ(c.monCode, "1234");
    EXPECT_STREQ(c.callCode, "");
    EXPECT_STREQ(c.serverIp, "198.18.0.9");
    EXPECT_STREQ(QEL_AUTO_REG_SERVER_IP2, "acct.example");
    EXPECT_STREQ(QEL_AUTO_REG_SERVER_IPADD0, "198.18.0.7");
    char code[SIP_CFG_TEXT];
    ASSERT_EQ(Get_SipConfig_MonCode(code), 0);
    EXPECT_STREQ(code, "1234");

    ASSERT_EQ(SaveSipConfigFile(), 0);
    EXPECT_EQ(root.read(SIP_CONFIG_FILE),
              "# sipcfg.cfg\r\n\r\n"
              "[server]\t\t= sip.example\r\n"
              "[port]\t\t    = 5062\r\n"
              "[divert]\t\t= \r\n"
              "[account]\t\t= " + std::string(31, 'x') + "\r\n"
              "[password]\t    = pa ss=[port]9\r\n"
              "[monCode]\t\t= 1234\r\n"
              "[callCode]\t    = \r\n"
              "[div_pwd]\t\t= \r\n"
              "[serverIp]\t    = 198.18.0.9\r\n"
              "[QEL_AUTO_REG_SERVER_IPADD0]\t\t= 198.18.0.7\r\n"
              "[QEL_AUTO_REG_SERVER_IPADD1]\t\t= \r\n"
              "[QEL_AUTO_REG_SERVER_IPADD2]\t\t= \r\n"
              "[QEL_AUTO_REG_SERVER_IP0]\t\t    = \r\n"
              "[QEL_AUTO_REG_SERVER_IP1]\t\t    = \r\n"
              "[QEL_AUTO_REG_SERVER_IP2]\t\t    = acct.example\r\n");
    struct stat st;
    ASSERT_EQ(stat(root.host(SIP_CONFIG_FILE).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // What was saved loads back to the same record.
    ASSERT_EQ(LoadSipConfigFile(), 0);
    sipCfg again = current();
    EXPECT_EQ(memcmp(&again, &c, sizeof c), 0);
}

TEST(SipConfigFile, MissingFileIsTakenFromTheDefaultsAndNeitherLeavesTheRecord)
{
    ut::Temp_Root root;
    root.write(SIP_CONFIG_DEFAULT_FILE, "[port] = 5060\r\n[monCode] = \r\n");
    ASSERT_EQ(LoadSipConfigFile(), 0);
    EXPECT_STREQ(current().port, "5060");
    EXPECT_EQ(root.read(SIP_CONFIG_FILE), "[port] = 5060\r\n[monCode] = \r\n");
    struct stat st;
    ASSERT_EQ(stat(root.host(SIP_CONFIG_FILE).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // A file left readable by others is put to 0600 as it is read.
    ASSERT_EQ(chmod(root.host(SIP_CONFIG_FILE).c_str(), 0644), 0);
    ASSERT_EQ(LoadSipConfigFile(), 0);
    ASSERT_EQ(stat(root.host(SIP_CONFIG_FILE).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    ASSERT_EQ(unlink(root.host(SIP_CONFIG_FILE).c_str()), 0);
    ASSERT_EQ(unlink(root.host(SIP_CONFIG_DEFAULT_FILE).c_str()), 0);
    EXPECT_EQ(LoadSipConfigFile(), -1);
    EXPECT_STREQ(current().port, "5060");
}

// A settings file the unit must not take: a link to a 0644 file elsewhere,
// a named pipe, a file of 300 KB with a good head. Each is refused with a
// line at once, kept as sipcfg.cfg.bad (the link as a link, its target
// neither read into the record nor put to another mode), and the default
// settings take its place.
TEST(SipConfigFile, ALinkAPipeOrAnOversizedFileIsKeptAsBadAndTheDefaultsUsed)
{
    ut::Temp_Root outside;
    ut::Temp_Root root;
    root.write(SIP_CONFIG_DEFAULT_FILE, "[port] = 5060\r\n");
    outside.write("/other.cfg", "[port] = 7777\r\n[password] = stolen\r\n");
    ASSERT_EQ(chmod(outside.host("/other.cfg").c_str(), 0644), 0);
    const std::string bad = std::string(SIP_CONFIG_FILE) + ".bad";
    const std::string big = "[port] = 6060\r\n" + std::string(300 * 1024, '#');
    struct Case {
        const char* what;
        const char* says;
    };
    for (const Case& c : {Case{"link", "is a link: refused, kept as"}, Case{"pipe", "is not a file: refused, kept as"},
                          Case{"300 KB", "is larger than a settings file can be: refused, kept as"}}) {
        SCOPED_TRACE(c.what);
        unlink(root.host(SIP_CONFIG_FILE).c_str());
        unlink(root.host(bad).c_str());
        const std::string what = c.what;
        if (what == "link") ASSERT_EQ(symlink(outside.host("/other.cfg").c_str(), root.host(SIP_CONFIG_FILE).c_str()), 0);
        else if (what == "pipe") ASSERT_EQ(mkfifo(root.host(SIP_CONFIG_FILE).c_str(), 0600), 0);
        else root.write(SIP_CONFIG_FILE, big);
        ut::Stdout_Capture out;
        ASSERT_EQ(LoadSipConfigFile(), 0);
        EXPECT_NE(out.text().find(c.says), std::string::npos) << out.text();
        EXPECT_STREQ(current().port, "5060");
        EXPECT_EQ(root.read(SIP_CONFIG_FILE), "[port] = 5060\r\n");
        struct stat st;
        ASSERT_EQ(lstat(root.host(bad).c_str(), &st), 0);
        if (what == "300 KB") EXPECT_EQ(root.read(bad), big);
        if (what == "link") EXPECT_TRUE(S_ISLNK(st.st_mode));
    }
    struct stat st;
    ASSERT_EQ(stat(outside.host("/other.cfg").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
}

}  // namespace
