// The call rule from the role, the call-scene choice and no-disturb, read
// from the running parameter server.
#include "base/store/io_param.h"
#include "base/hw/led.h"
#include "base/hw/sundry.h"
#include "call/call_server.h"
#include "pages/call/call_scene_page.h"
#include "platform/plat_time.h"
#include "tests/base/io_server_harness.h"

#include <gtest/gtest.h>

namespace {

// Checks how Load_CallRule_Para turns the stored role, the stored choice and the no-disturb
// setting into CallServer_Run.call_rule, and how the eight-hour no-disturb runs out on the wall
// clock. The first test walks roles, choices and settings against expected(), a second model of
// the rule written as a table. The others leave out the parameter server: one to see a failed
// read, one to move the clock and then drain the LED requests left on the sundry queue.
struct Rule {
    uint32_t rule;
    uint32_t with_local;
};

// Only role 0 can divert: choice 3 with role 0 gives a divert after ringing, with role 2 the
// normal rule. Refusal holds for every role.
Rule expected(int role, int choice, int divert_with_local)
{
    if (role == 0) {
        switch (choice) {
        case 1:
        case 2: return {CALL_RULE_REFUSE, 0};
        case 3: return {CALL_RULE_DIVERT_AFTER_RING, 0};
        case 4: return {CALL_RULE_DIVERT_AT_ONCE, static_cast<uint32_t>(divert_with_local)};
        default: return {CALL_RULE_NORMAL, 0};
        }
    }
    return {(choice == 1 || choice == 2) ? CALL_RULE_REFUSE : CALL_RULE_NORMAL, 0};
}

TEST(CallRule, RoleByChoiceWithAndWithoutNoDisturb)
{
    ut::Temp_Root root;
    io_test::install_default(root);
    io_test::start_server();
    io_test::Client_Task client;
    // Stored as 1 so that a divert_with_local of 0 must come from the rule, not from the
    // parameter.
    ASSERT_EQ(client.write_number(ID_189_DIVERT_WITH_LOCAL, 1), 0);
    for (int role = 0; role <= 4; role++) {
        ASSERT_EQ(client.write_number(ID_164_MASTER_SLAVE_SET, static_cast<uint32_t>(role)), 0);
        for (int choice = 0; choice <= 4; choice++) {
            ASSERT_EQ(client.write_number(ID_165_CallScene_SET, static_cast<uint32_t>(choice)), 0);
            for (int no_disturb : {0, 1, 2}) {
                Set_NoDisturbSetting(no_disturb);
                // Set beforehand, so the 0 expected below shows that loading the rule clears a
                // running divert.
                CallServer_Run.divert_active = 1;
                EXPECT_EQ(Load_CallRule_Para(), 0);
                // A no-disturb of 1 or 2 takes the place of the choice: role 0 with choice 4 and
                // no-disturb 1 is refused, not diverted.
                Rule want = expected(role, no_disturb != 0 ? no_disturb : choice, 1);
                EXPECT_EQ(CallServer_Run.call_rule, want.rule)
                    << "role " << role << " choice " << choice << " no-disturb " << no_disturb;
                EXPECT_EQ(CallServer_Run.divert_with_local, want.with_local)
                    << "role " << role << " choice " << choice << " no-disturb " << no_disturb;
                EXPECT_EQ(CallServer_Run.divert_active, 0u);
            }
        }
    }
}

TEST(CallRule, ReadFailureIsReturnedAndGivesTheNormalRule)
{
    ut::Temp_Root root;  // no server, no parameter file: every read is refused
    hook_set_quiet(true);
    CallServer_Run.call_rule = CALL_RULE_REFUSE;
    EXPECT_NE(Load_CallRule_Para(), 0);
    EXPECT_EQ(CallServer_Run.call_rule, CALL_RULE_NORMAL);
}

// The LED requests posted to the sundry task, taken from its queue (no task runs it).
std::vector<int> posted_led_requests()
{
    std::vector<int> got;
    uint8_t* m = nullptr;
    int n;
    while ((n = pop_vdp_common_queue(&vdp_sundry_mesg_queue, &m, 1)) > 0) {
        // The length is checked first because m[4] is the fifth byte; the message is read before
        // the purge drops it.
        if (n >= 5 && m[2] == SUNDRY_MSG_LED) got.push_back(m[4]);
        purge_vdp_common_queue(&vdp_sundry_mesg_queue);
    }
    return got;
}

TEST(NoDisturb, EightHoursEndOnTheClockAndTellTheLeds)
{
    ut::Temp_Root root;
    hook_set_quiet(true);
    init_vdp_common_queue(&vdp_sundry_mesg_queue, SUNDRY_MSG_QUEUE_SIZE, nullptr, &task_sundry);
    time_t now = plat_time();
    EXPECT_EQ(Set_NoDisturbSetting(1), 1);
    int h = -1, m = -1;
    EXPECT_EQ(Get_NoDisturb8H_RemainTime(&h, &m), 480);
    EXPECT_EQ(h, 8);
    EXPECT_EQ(m, 0);
    plat_set_wall_time(now + 3 * 3600 + 30 * 60);
    // 3 h 30 min are 210 minutes, and 480 - 210 leaves 270.
    EXPECT_EQ(Get_NoDisturb8H_RemainTime(&h, &m), 270);
    EXPECT_EQ(Get_NoDisturbSetting(), 1);
    // Exactly eight hours already counts as over.
    plat_set_wall_time(now + 8 * 3600);
    EXPECT_EQ(Get_NoDisturbSetting(), 0);
    EXPECT_EQ(posted_led_requests(), (std::vector<int>{LED_REQ_NO_DISTURB_ON, LED_REQ_NO_DISTURB_OFF}));

    // A clock set back before the start ends the period at the next read.
    plat_set_wall_time(now);
    Set_NoDisturbSetting(1);
    plat_set_wall_time(now - 60);
    EXPECT_EQ(Get_NoDisturbSetting(), 0);
    EXPECT_EQ(Set_NoDisturbSetting(2), 2);
    plat_set_wall_time(now + 100 * 3600);
    EXPECT_EQ(Get_NoDisturbSetting(), 2);  // "always" never runs out
    // A value outside the known settings turns no-disturb off, even from "always".
    EXPECT_EQ(Set_NoDisturbSetting(7), 0);
}

}  // namespace
