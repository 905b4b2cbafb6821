// The call server: dispatch by state and call type, replies, ring scenes and
// partner names.
#include "base/store/qel_table.h"
#include "base/runtime/vdp_task.h"
#include "call/call_server.h"
#include "call/call_scene_im.h"
#include "base/hw/ext_ring.h"
#include "base/hw/led.h"
#include "base/hw/ring.h"
#include "base/hw/sundry.h"
#include "call/local_monitor.h"
#include "net/registry/namelist.h"
#include "platform/hook.h"
#include "platform/post_trace.h"
#include "stdout_capture.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <future>
#include <mutex>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;

// Drives the call server in two ways: through its thread, by posting messages, and by direct calls
// to its lookups and to one scene step. The hook and post-trace observers append what is reported
// to a shared list of lines, which the tests filter by prefix, so a handler is judged by what it
// asked of the screen. Posting tests must let the queue empty before they read that list.
// CallServer_Run, Mon_Run and the name list are process-wide, so a value set by one test can still
// be there in the next.
std::mutex seen_lock;
std::vector<std::string> seen;
// Runs on whichever thread makes the reported call, the server's or the test's, hence the lock.
// The line is the name, a space and the arguments, the form calls_of matches.
void record(const char* name, const char* args)
{
    std::lock_guard<std::mutex> g(seen_lock);
    seen.push_back(std::string(name) + " " + args);
}

// Returns copies, so the result stays valid while the server's thread goes on recording. The match
// is by prefix only: a search ending in "61" would also find an inform 610.
std::vector<std::string> calls_of(const std::string& prefix)
{
    std::lock_guard<std::mutex> g(seen_lock);
    std::vector<std::string> out;
    for (auto& s : seen)
        if (s.rfind(prefix, 0) == 0) out.push_back(s);
    return out;
}

Global_Addr door(uint8_t number)
{
    Global_Addr a{};
    a.dev_class = DEV_CLASS_DOOR_STATION;
    a.number = number;
    return a;
}

struct Server : ::testing::Test {
    ut::Temp_Root root;
    void SetUp() override
    {
        hook_set_quiet(true);
        post_trace_set_quiet(true);
        // Both observers are in place before the task starts, so its first calls are recorded too.
        hook_set_observer(record);
        post_trace_set_observer(record);
        init_vdp_callserver_task();
    }
    void TearDown() override {
        hook_set_observer(nullptr);
        post_trace_set_observer(nullptr);
    }
    // Posts, then waits until the server's thread handled every message so far.
    void post_and_settle(uint8_t type, uint8_t call_type, const Global_Addr* src = nullptr)
    {
        // A failed ASSERT in this helper returns from the helper alone; the calling test goes on.
        ASSERT_EQ(API_CallServer_Common(type, call_type, src, nullptr), 0);
        ASSERT_TRUE(ut::wait_until([] { return task_callserver.msg_queue->head.count == 0; }, 5s));
    }
};

TEST_F(Server, StateAndCallTypePickTheSceneHandler)
{
    Global_Addr ds = door(1);
    struct Case {
        uint8_t state, call_type;
        bool unlocked;  // the divert test's scene took the unlock (inform 61)
    };
    // The same unlock message is posted in each row, so only state and call type decide the
    // outcome. The first row is the one that must produce inform 61; the others show that an
    // unlock with no handler for it is dropped without a trace.
    const Case cases[] = {
        {CS_STATE_TRANSFER, CALL_TYPE_SIP_DIVERT_TEST, true},
        {CS_STATE_TARGET_BYE, CALL_TYPE_SIP_DIVERT_TEST, false},  // its Target-Bye handler does nothing
        {CS_STATE_WAIT, 0, false},
        {CS_STATE_WAIT, 14, false},
        {7, CALL_TYPE_SIP_DIVERT_TEST, false},  // a state outside 0..6
    };
    for (const auto& c : cases) {
        {
            // The server's thread appends to the same list, so clearing it needs the lock; without
            // the clear, the first row's inform would be counted again in the later ones.
            std::lock_guard<std::mutex> g(seen_lock);
            seen.clear();
        }
        CallServer_Run.state = c.state;  // the test plays the scene that moved the state
        CallServer_Run.call_type = c.call_type;
        post_and_settle(CS_MSG_LOCAL_UNLOCK1, c.call_type, &ds);
        EXPECT_EQ(calls_of("API_add_Inform_to_VideoMenu_queue 61").size(), c.unlocked ? 1u : 0u)
            << int(c.state) << "/" << int(c.call_type);
        EXPECT_TRUE(calls_of("KwCallScene").empty());
    }
}

// Scene 1 is built: both door call types reach it (an unlock while ringing
// tells the page at once).
TEST_F(Server, DoorCallTypesReachTheDoorScene)
{
    for (uint8_t call_type : {CALL_TYPE_DS_BUS, CALL_TYPE_DS_IP}) {
        {
            std::lock_guard<std::mutex> g(seen_lock);
            seen.clear();
        }
        CallServer_Run.state = CS_STATE_RING;
        CallServer_Run.call_type = call_type;
        // The divert fields are cleared so that a divert left by an earlier test cannot change how
        // the ringing call takes the unlock.
        CallServer_Run.divert_active = 0;
        CallServer_Run.divert_with_local = 0;
        post_and_settle(CS_MSG_LOCAL_UNLOCK1, call_type);
        EXPECT_TRUE(ut::wait_until([] { return !calls_of("API_add_Inform_to_VideoMenu_queue 61").empty(); }, 5s))
            << int(call_type);
        EXPECT_TRUE(calls_of("KwCallScene").empty());
    }
}

// The test state says each stop in the unit's log.
TEST_F(Server, InviteStopsTheSipAutoTestUnlessItIsTheTest)
{
    ut::Stdout_Capture out;
    const std::string stop = "sip test: stopped";
    post_and_settle(CS_MSG_INVITE, CALL_TYPE_SIP_DIVERT_TEST);
    EXPECT_EQ(out.count(stop), 0u);
    post_and_settle(CS_MSG_INVITE, CALL_TYPE_SIP_APP);
    EXPECT_EQ(out.count(stop), 1u);
    post_and_settle(CS_MSG_INVITE, 0);  // reaches no scene, still stops the test
    // The counts add up over the whole capture: 0, 1, 2, and still 2 after the bye, which shows
    // that a message other than an invite stops nothing.
    EXPECT_EQ(out.count(stop), 2u);
    post_and_settle(CS_MSG_LOCAL_BYE, CALL_TYPE_SIP_APP);
    EXPECT_EQ(out.count(stop), 2u);
}

// Runs body on a routable task's thread (sundry), which has a sync queue.
Vdp_Common_Queue sundry_msg, sundry_sync;
// The body travels through a global because task_entry ignores its argument.
std::function<void()> task_body;
// A promise hands out its future once and takes its value once, so run_on_task can be used only
// once in a process.
std::promise<void> task_done;
void* task_entry(void*)
{
    task_body();
    // Reached also when an ASSERT fails in the body, since that returns from the body alone;
    // run_on_task then need not wait out its 30 s.
    task_done.set_value();
    return nullptr;
}
void run_on_task(std::function<void()> body)
{
    // Must be set before the task is started, as the new thread reads it without a lock.
    task_body = std::move(body);
    auto f = task_done.get_future();
    init_vdp_common_queue(&sundry_msg, 500, nullptr, &task_sundry);
    init_vdp_common_queue(&sundry_sync, 100, nullptr, &task_sundry);
    init_vdp_common_task(&task_sundry, TASK_ID_SUNDRY, task_entry, &sundry_msg, &sundry_sync);
    ASSERT_EQ(f.wait_for(30s), std::future_status::ready);
}

TEST_F(Server, RepliesGoToTheRequestersSyncQueue)
{
    run_on_task([] {
        // A stale answer (refused) waits on the sender's sync queue: the
        // invite drains it, and the scene's answer to this invite (the divert
        // test's, accepted) comes to the sender's task.
        const uint8_t stale[5] = {TASK_ID_SUNDRY, TASK_ID_CALL_SERVER, 0x80, 0, 1};
        // The stale answer differs from the expected one in its last byte alone, 1 for refused
        // against 0 for accepted, so the memcmp below fails if the invite did not drain it.
        push_vdp_common_queue(&sundry_sync, stale, sizeof stale);
        Global_Addr ds = door(0);
        EXPECT_EQ(API_CallServer_Common(CS_MSG_INVITE, CALL_TYPE_SIP_DIVERT_TEST, &ds, nullptr), 0);
        const uint8_t expect[5] = {TASK_ID_SUNDRY, TASK_ID_CALL_SERVER, 0x80, 0, 0};
        uint8_t reply[8];
        // The length goes in as the buffer's size, 8, and comes back as the bytes received, 5.
        // That is why it is set again before the second wait.
        int len = sizeof reply;
        ASSERT_EQ(WaitForBusinessACK(&sundry_sync, CS_MSG_INVITE, reply, &len, 20000), 1);
        EXPECT_EQ(len, 5);
        EXPECT_EQ(memcmp(reply, expect, 5), 0);

        // The reply function called directly, without a scene: result 0 must give the same five
        // bytes as the accepted invite.
        CallServer_Business_Respones(TASK_ID_SUNDRY, CS_MSG_INVITE, 0);
        len = sizeof reply;
        ASSERT_EQ(WaitForBusinessACK(&sundry_sync, CS_MSG_INVITE, reply, &len, 1000), 1);
        EXPECT_EQ(len, 5);
        EXPECT_EQ(memcmp(reply, expect, 5), 0);
        uint8_t* p = nullptr;
        CallServer_Business_Respones(99, CS_MSG_INVITE, 1);  // not a task: nothing
        // An empty queue shows that the reply to the unknown task number did not land with the
        // calling task instead.
        EXPECT_EQ(pop_vdp_common_queue(&sundry_sync, &p, 1), 0);
    });
}

// Scene 2's divert step: what the sundry task and the screen are asked for,
// in order.
TEST(IntercomScene, TheDivertStepAsksForItsLedRingStopAndTalkOff)
{
    ut::Temp_Root root;
    hook_set_quiet(true);
    post_trace_set_quiet(true);
    hook_set_observer(record);
    post_trace_set_observer(record);
    // No task is started on this queue, so the requests stay in it in the order they were posted.
    init_vdp_common_queue(&vdp_sundry_mesg_queue, SUNDRY_MSG_QUEUE_SIZE, nullptr, &task_sundry);
    KwCallScene2_MenuDisplay_ToTransfer();
    std::vector<std::vector<int>> asked;  // type, first argument
    uint8_t* m = nullptr;
    int n;
    while ((n = pop_vdp_common_queue(&vdp_sundry_mesg_queue, &m, 1)) > 0) {
        // Arguments a short message does not carry are stored as -1, which keeps the reads inside
        // the message and the rows equally long.
        asked.push_back({m[2], n > SUNDRY_MSG_HEAD_LEN ? m[SUNDRY_MSG_HEAD_LEN] : -1,
                         n > SUNDRY_MSG_HEAD_LEN + 1 ? m[SUNDRY_MSG_HEAD_LEN + 1] : -1});
        purge_vdp_common_queue(&vdp_sundry_mesg_queue);
    }
    // Only the external ringer's row checks its second argument. The other rows copy that value
    // from what was received, so it always matches; the size tests keep the copying in range when
    // fewer requests came, and the comparison then fails on the row count.
    const std::vector<std::vector<int>> want = {
        {SUNDRY_MSG_LED, LED_REQ_CALL_TRANSFER, asked.empty() ? -1 : asked[0][2]},
        {SUNDRY_MSG_RING, RING_CMD_STOP, asked.size() < 2 ? -1 : asked[1][2]},
        {SUNDRY_MSG_RING, RING_CMD_EXT_RING, EXT_RING_STOP},
        {SUNDRY_MSG_TALK, 0, asked.size() < 4 ? -1 : asked[3][2]},
    };
    EXPECT_EQ(asked, want);
    EXPECT_EQ(calls_of("API_add_Inform_to_VideoMenu_queue 59").size(), 1u) << "diverted";
    hook_set_observer(nullptr);
    post_trace_set_observer(nullptr);
}

TEST(CallServerLookups, RingSceneByAddress)
{
    struct Case {
        uint8_t current_call_type, dev_class, number;
        int scene;
    };
    // The current call type can outweigh the device class. Door station 2 rings scene 11 and door
    // station 0 scene 9 in a door call, but the same station 2 rings 14 in an intercom call. The
    // unlisted class 20 falls back to 9.
    const Case cases[] = {
        {CALL_TYPE_DS_BUS, DEV_CLASS_DOOR_STATION, 2, 11}, {CALL_TYPE_DS_BUS, DEV_CLASS_DOOR_STATION, 0, 9},
        {CALL_TYPE_DS_BUS, DEV_CLASS_GUARD, 0, 9},        {CALL_TYPE_DS_BUS, 0, 5, 14},
        {CALL_TYPE_INNER_IN_BUS, 2, 5, 15},               {CALL_TYPE_INNER_IN_IP, DEV_CLASS_IP_IM, 1, 15},
        {CALL_TYPE_SIP_APP, DEV_CLASS_SIP_PHONE, 0, 15},  {CALL_TYPE_INTERCOM_IN_BUS, DEV_CLASS_DOOR_STATION, 2, 14},
        {CALL_TYPE_INTERCOM_IN_IP, 2, 1, 14},             {CALL_TYPE_DS_BUS, 20, 0, 9},
    };
    for (const auto& c : cases) {
        // The lookup takes only an address; the call type reaches it through CallServer_Run.
        CallServer_Run.call_type = c.current_call_type;
        Global_Addr a{};
        a.dev_class = c.dev_class;
        a.number = c.number;
        EXPECT_EQ(Get_CallRingScene_ByAddr(&a), c.scene)
            << int(c.current_call_type) << " " << int(c.dev_class) << "/" << int(c.number);
    }
}

TEST(CallServerLookups, PartnerNames)
{
    ut::Temp_Root root;
    hook_set_quiet(true);
    post_trace_set_quiet(true);
    struct Case {
        uint8_t current_call_type, dev_class, number;
        int result;
        const char* name;
    };
    // With no name list the name is built from class and number. Door stations count from one on
    // the screen, so number 1 reads "DS-2", while number 3 of class 0 reads "IM3". An intercom
    // call names even a door station as an IM, and an unlisted class gives -1.
    const Case without_list[] = {
        {CALL_TYPE_DS_BUS, 0, 3, 0, "IM3"},
        {CALL_TYPE_DS_BUS, DEV_CLASS_DOOR_STATION, 1, 0, "DS-2"},
        {CALL_TYPE_INNER_IN_BUS, 2, 4, 0, "InnerCall"},
        {CALL_TYPE_INNER_IN_IP, DEV_CLASS_IP_IM, 1, 0, "InnerCall"},
        {CALL_TYPE_DS_BUS, DEV_CLASS_GUARD, 0, 0, "Guard Station"},
        {CALL_TYPE_SIP_APP, DEV_CLASS_SIP_PHONE, 0, 0, "PhoneCall"},
        {CALL_TYPE_INTERCOM_IN_BUS, DEV_CLASS_DOOR_STATION, 7, 0, "IM7"},
        {CALL_TYPE_DS_BUS, 20, 0, -1, ""},
    };
    for (const auto& c : without_list) {
        CallServer_Run.call_type = c.current_call_type;
        Global_Addr a{};
        a.dev_class = c.dev_class;
        a.number = c.number;
        // Zeroed so that the -1 row, which leaves no name, still has a terminated string to
        // compare.
        char text[32] = {};
        EXPECT_EQ(Get_CallPartnerName_ByAddr(&a, text, sizeof text), c.result) << c.name;
        EXPECT_STREQ(text, c.name);
    }

    // Each key is given with its length, 4 for both names.
    const Qel_Key_Name names[] = {{4, "NAME"}, {4, "ADDR"}};
    const int32_t max[] = {40, 40};
    nameListTable = create_one_qel_table(2, names, max);
    for (const char* row : {"Kitchen Unit,03", "Hall,12"}) {
        Qel_Table_Record r{static_cast<int32_t>(strlen(row)), row};
        ASSERT_EQ(add_one_qel_record(nameListTable, &r), 0);
    }
    CallServer_Run.call_type = CALL_TYPE_INNER_IN_BUS;
    Global_Addr a{};
    // The number 3 finds the row whose ADDR is "03", and the listed name wins over "InnerCall".
    a.number = 3;
    char text[32];
    EXPECT_EQ(Get_CallPartnerName_ByAddr(&a, text, sizeof text), 0);
    EXPECT_STREQ(text, "Kitchen ");  // cut to 8 characters
    // No row has address 5, so the name is built from the number although a list is loaded.
    a.number = 5;
    EXPECT_EQ(Get_CallPartnerName_ByAddr(&a, text, sizeof text), 0);
    EXPECT_STREQ(text, "IM5");
    // "Hall" needs five bytes with its terminator; four leave room for "Hal".
    char small[4];
    a.number = 12;
    EXPECT_EQ(Get_CallPartnerName_ByAddr(&a, small, sizeof small), 0);
    EXPECT_STREQ(small, "Hal");  // never past the caller's buffer

    const Qel_Key_Name other[] = {{4, "NAME"}, {4, "ROOM"}};
    free_qel_table_file_buffer(nameListTable);
    nameListTable = create_one_qel_table(2, other, max);
    EXPECT_EQ(Get_CallPartnerName_ByAddr(&a, text, sizeof text), -1);  // no ADDR column
    free_qel_table_file_buffer(nameListTable);
    // Later lookups must find no list here rather than a pointer to the freed table.
    nameListTable = nullptr;
}

TEST(CallServerLookups, BusyCombinesCallAndMonitor)
{
    CallServer_Run.state = CS_STATE_WAIT;
    EXPECT_EQ(IfCallServerBusy(), 0);
    Mon_Run.state = 2;
    EXPECT_EQ(IfCallServerBusy(), 2);
    CallServer_Run.state = CS_STATE_RING;
    // With both active the call wins: the monitor alone gave 2, and the ringing call turns the
    // answer to 1.
    EXPECT_EQ(IfCallServerBusy(), 1);
    Mon_Run.state = 0;
    CallServer_Run.flags = CS_FLAG_LOCAL_CALL | CS_FLAG_LOCAL_UNLOCK;
    EXPECT_EQ(GetCallInfo_JudgeWithLocalMenu(), 1);
    EXPECT_EQ(GetCallInfo_JudgeIsLocalUnlock(), 1);
}

}  // namespace
