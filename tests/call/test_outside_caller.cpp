// The media-proxy control link's code check of the outside SIP caller, in
// this process: which codes it accepts in which state, and that its wrong
// codes count towards the lock-out as DTMF ones do.
#include "call/linphone_becall.h"
#include "call/sip_config.h"

#include "test_support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

namespace {

struct Control_Link_Code : ::testing::Test {
    ut::Temp_Root root;
    void SetUp() override
    {
        setenv("UNIT_TIME_SCALE", "1000", 1);
        root.write(SIP_CONFIG_FILE, "[monCode]\t= 7391\r\n[callCode]\t= 8264\r\n");
        ASSERT_EQ(LoadSipConfigFile(), 0);
    }
    static int check(int kind, const char* code)
    {
        return LinPhone_BeCalled_tcpcode_Verify(kind, reinterpret_cast<const uint8_t*>(code),
                                                static_cast<int>(strlen(code)));
    }
    static void in_state(int32_t s) { LinPhone_BeCalled_Run.state.store(s); }
};

TEST_F(Control_Link_Code, AcceptsTheCodeOfItsKindOnlyWhileOneIsAwaited)
{
    struct Case {
        int32_t state;
        int kind;
        const char* code;
        int expected;
    };
    const Case cases[] = {
        {LINPHONE_BECALLED_WAIT_CODE, 0, "7391", 1},   {LINPHONE_BECALLED_WAIT_CODE, 1, "8264", 1},
        {LINPHONE_BECALLED_WAIT_CODE, 1, "7391", 0},   // the other kind's code
        {LINPHONE_BECALLED_WAIT_CODE, 0, "739", 0},    {LINPHONE_BECALLED_WAIT_CODE, 0, "73910", 0},
        {LINPHONE_BECALLED_WAIT_CODE, 2, "7391", 0},   // no such kind
        {LINPHONE_BECALLED_MONITOR, 0, "0000", 1},     {LINPHONE_BECALLED_MONITOR, 1, "", 1},
        {LINPHONE_BECALLED_IDLE, 0, "7391", 0},        {LINPHONE_BECALLED_CALL, 1, "8264", 0},
    };
    for (const Case& c : cases) {
        in_state(c.state);
        EXPECT_EQ(check(c.kind, c.code), c.expected) << "state " << c.state << " kind " << c.kind << " " << c.code;
    }
}

TEST_F(Control_Link_Code, EmptyConfiguredCodesNeverMatch)
{
    root.write(SIP_CONFIG_FILE, "[monCode]\t=\r\n[callCode]\t=\r\n");
    ASSERT_EQ(LoadSipConfigFile(), 0);
    in_state(LINPHONE_BECALLED_WAIT_CODE);
    EXPECT_EQ(check(0, ""), 0);
    in_state(LINPHONE_BECALLED_WAIT_CODE);
    EXPECT_EQ(check(1, ""), 0);
}

TEST_F(Control_Link_Code, WrongCodesEndTheCallAndLockOut)
{
    // The third wrong code of a call ends it (the terminate returns the state to 0).
    in_state(LINPHONE_BECALLED_WAIT_CODE);
    EXPECT_EQ(check(0, "0000"), 0);
    EXPECT_EQ(check(0, "0001"), 0);
    EXPECT_EQ(LinPhone_BeCalled_Run.state.load(), LINPHONE_BECALLED_WAIT_CODE);
    EXPECT_EQ(check(1, "0002"), 0);
    EXPECT_EQ(LinPhone_BeCalled_Run.state.load(), LINPHONE_BECALLED_IDLE);
    // A good code clears the count; from it, nine wrong codes in three calls,
    // then the tenth locks out, and even the right code is refused.
    in_state(LINPHONE_BECALLED_WAIT_CODE);
    EXPECT_EQ(check(0, "7391"), 1);
    for (int call = 0; call < 3; call++) {
        in_state(LINPHONE_BECALLED_WAIT_CODE);
        for (int i = 0; i < 3; i++) EXPECT_EQ(check(0, "1111"), 0);
        EXPECT_EQ(LinPhone_BeCalled_Run.state.load(), LINPHONE_BECALLED_IDLE);
    }
    in_state(LINPHONE_BECALLED_WAIT_CODE);
    EXPECT_EQ(check(1, "1111"), 0);
    in_state(LINPHONE_BECALLED_WAIT_CODE);
    EXPECT_EQ(check(0, "7391"), 0);
    EXPECT_EQ(check(1, "8264"), 0);
}

}  // namespace
