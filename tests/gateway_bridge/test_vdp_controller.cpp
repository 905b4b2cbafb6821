// The gateway's rings, task rounds, routing by target and the reply wait.
#include "gateway_bridge/vdp_controller.h"
#include "gateway_bridge/vdp_default_manange.h"

#include "test_support.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;

// A copy, so the bytes stay valid after the message is removed and its slot used again.
Bytes slot_bytes(const Bridge_Slot* s) { return Bytes(s->data, s->data + s->length); }

Bytes oldest(Bridge_Queue* q)
{
    Bridge_Slot* s = nullptr;
    // Passing 0 looks at the oldest message without removing it. An empty result can only mean an
    // empty ring, because push refuses messages of length 0.
    if (pop_vdp_common_queue(q, 0, &s) != 1) return {};
    return slot_bytes(s);
}

int sem_value(sem_t* s)
{
    // Stays -1 if the semaphore cannot be read, so a failure never looks like a count.
    int v = -1;
    sem_getvalue(s, &v);
    return v;
}

// Everything left in a ring, oldest first, taking it out.
std::vector<Bytes> drain(Bridge_Queue* q)
{
    std::vector<Bytes> out;
    // Look, copy, then remove. Removing first would let the slot be refilled before its bytes were
    // saved.
    for (Bytes b = oldest(q); !b.empty(); b = oldest(q)) {
        out.push_back(b);
        pop_vdp_common_queue(q, 1);
    }
    return out;
}

TEST(BridgeQueue, HoldsThirtyTwoMessagesAndRefusesTheThirtyThird)
{
    Bridge_Queue q;
    ASSERT_EQ(init_vdp_common_queue(&q, nullptr, nullptr, nullptr), 0);
    for (int i = 0; i < BRIDGE_QUEUE_SLOTS; i++) {
        const uint8_t m[] = {106, 0, static_cast<uint8_t>(i), 0};
        // A push returns the slot it used, so a new ring answers 0, 1, 2 and so on up to 31.
        EXPECT_EQ(push_vdp_common_queue(&q, m, sizeof m), i);
    }
    const uint8_t extra[] = {106, 0, 99, 0};
    EXPECT_EQ(push_vdp_common_queue(&q, extra, sizeof extra), -1);
    EXPECT_EQ(sem_value(&q.sem), BRIDGE_QUEUE_SLOTS) << "a refused push posts nothing";

    for (int i = 0; i < BRIDGE_QUEUE_SLOTS; i++) {
        EXPECT_EQ(oldest(&q), (Bytes{106, 0, static_cast<uint8_t>(i), 0}));
        // The result also tells whether more is waiting: 2 for the first 31 messages, 1 for the
        // last.
        EXPECT_EQ(pop_vdp_common_queue(&q, 1), i + 1 < BRIDGE_QUEUE_SLOTS ? 2 : 1);
    }
    // An empty ring gives 0 both when looking and when taking.
    EXPECT_EQ(pop_vdp_common_queue(&q, 0), 0);
    EXPECT_EQ(pop_vdp_common_queue(&q, 1), 0);
}

TEST(BridgeQueue, WrapsAroundKeepingTheOrder)
{
    Bridge_Queue q;
    ASSERT_EQ(init_vdp_common_queue(&q, nullptr, nullptr, nullptr), 0);
    const uint8_t m[] = {100, 0, 0, 0};
    // Moves the starting point to slot 20, so that the next full load has to run over the end of
    // the array.
    for (int i = 0; i < 20; i++) ASSERT_EQ(push_vdp_common_queue(&q, m, sizeof m), i);
    drain(&q);
    // Slots 20..31, then 0..19: full again after 32.
    for (int i = 0; i < BRIDGE_QUEUE_SLOTS; i++) {
        const uint8_t w[] = {100, 0, static_cast<uint8_t>(i)};
        // Message 0 goes to slot 20, message 11 to slot 31, message 12 to slot 0 and message 31 to
        // slot 19.
        EXPECT_EQ(push_vdp_common_queue(&q, w, sizeof w), (20 + i) % BRIDGE_QUEUE_SLOTS);
    }
    EXPECT_EQ(push_vdp_common_queue(&q, m, sizeof m), -1);
    auto got = drain(&q);
    ASSERT_EQ(got.size(), static_cast<size_t>(BRIDGE_QUEUE_SLOTS));
    // Byte 2 carries the sequence number, so the order is checked across the wrap.
    for (int i = 0; i < BRIDGE_QUEUE_SLOTS; i++) EXPECT_EQ(got[static_cast<size_t>(i)][2], i);
}

TEST(BridgeQueue, TakesOnlyLengthsThatFitASlot)
{
    Bridge_Queue q;
    // One byte more than a slot holds, so the same buffer serves both the longest allowed length
    // and the first refused one.
    Bytes big(BRIDGE_MSG_MAX + 1, 0x5A);
    EXPECT_EQ(push_vdp_common_queue(&q, big.data(), 4), -1) << "a ring not set up takes nothing";
    ASSERT_EQ(init_vdp_common_queue(&q, nullptr, nullptr, nullptr), 0);
    for (int bad : {0, -1, BRIDGE_MSG_MAX + 1}) EXPECT_EQ(push_vdp_common_queue(&q, big.data(), bad), -1) << bad;
    EXPECT_EQ(push_vdp_common_queue(&q, nullptr, 4), -1);
    // Slot 0, then slot 1 below: the refused pushes before these used up no slot.
    EXPECT_EQ(push_vdp_common_queue(&q, big.data(), BRIDGE_MSG_MAX), 0);
    EXPECT_EQ(push_vdp_common_queue(&q, big.data(), 1), 1);
    auto got = drain(&q);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0], Bytes(big.begin(), big.begin() + BRIDGE_MSG_MAX));
    EXPECT_EQ(got[1], Bytes{0x5A});
}

// A task of the test: three rings whose handlers note what they got.
struct Recorded {
    // Guards calls, so that a handler may run on a task's thread while the test reads the list.
    std::mutex lock;
    std::vector<std::string> calls;  // "uart 106 0 1", ...
};
// Shared by the handlers, which are plain functions and have no other place to report to. Nothing
// clears it, so a case that compares the whole list counts on starting with it empty.
Recorded rec;

void note(const char* origin, const uint8_t* d, int n)
{
    std::string s = origin;
    // Notes four bytes at most, so {106, 0, 1, 0} from the uart ring becomes "uart 106 0 1 0".
    for (int i = 0; i < n && i < 4; i++) s += " " + std::to_string(d[i]);
    std::lock_guard<std::mutex> g(rec.lock);
    rec.calls.push_back(s);
}
void on_uart(uint8_t* d, int n) { note("uart", d, n); }
void on_udp(uint8_t* d, int n) { note("udp", d, n); }
void on_inner(uint8_t* d, int n) { note("inner", d, n); }

std::vector<std::string> calls()
{
    // The copy is made under the lock, so the caller can compare it while handlers go on adding.
    std::lock_guard<std::mutex> g(rec.lock);
    return rec.calls;
}

struct Test_Task : ::testing::Test {
    Bridge_Queue uart, udp, inner;
    // The program's own record for id 106, because routing finds tasks by id. Only its rings
    // belong to the test.
    Bridge_Task* task = &task_call_survey;

    void SetUp() override
    {
        ASSERT_EQ(init_vdp_common_queue(&uart, nullptr, on_uart, task), 0);
        ASSERT_EQ(init_vdp_common_queue(&udp, nullptr, on_udp, task), 0);
        ASSERT_EQ(init_vdp_common_queue(&inner, nullptr, on_inner, task), 0);
        // After the three rings, since the record refers to them. The run flag is set by the cases
        // themselves, which also call the rounds on their own thread.
        ASSERT_EQ(vdp_task_setup(task, BRIDGE_TASK_CALL_SURVEY, &inner, &uart, &udp, "test_task.c"), 0);
    }
    void TearDown() override { vdp_task_stop_thread(task); }
};

TEST_F(Test_Task, EachRoundTakesOneMessagePerRingInTheOrderUartUdpInner)
{
    for (uint8_t i = 1; i <= 2; i++) {
        const uint8_t m[] = {106, 0, i, 0};
        // Pushed in the reverse of the order expected below, so the order of handling cannot come
        // from the order of arrival.
        vdp_task_push(task, &inner, m, sizeof m);
        vdp_task_push(task, &udp, m, sizeof m);
        vdp_task_push(task, &uart, m, sizeof m);
    }
    // Two messages in each of three rings, one wake for each.
    EXPECT_EQ(sem_value(&task->wake), 6);
    vdp_task_round(task);
    EXPECT_EQ(calls(), (std::vector<std::string>{"uart 106 0 1 0", "udp 106 0 1 0", "inner 106 0 1 0"}));
    vdp_task_round(task);
    // Six calls in all: the second round took the three messages that the first left behind.
    EXPECT_EQ(calls().size(), 6u);
    EXPECT_EQ(calls().back(), "inner 106 0 2 0");
    for (Bridge_Queue* q : {&uart, &udp, &inner}) EXPECT_EQ(pop_vdp_common_queue(q, 0), 0);
}

// Routing by byte 0: a table of origin, target, whether the target runs and
// where the message must end up.
TEST_F(Test_Task, RoutesByTargetAndOriginOnlyWhereTheTaskCanTakeIt)
{
    // Task 109 has only an inner ring.
    Bridge_Queue log_inner;
    ASSERT_EQ(init_vdp_common_queue(&log_inner, nullptr, nullptr, &task_logfile), 0);
    // No uart or udp ring, so a message from those links has nowhere to go even while the task
    // runs.
    ASSERT_EQ(vdp_task_setup(&task_logfile, BRIDGE_TASK_LOGFILE, &log_inner, nullptr, nullptr, "log.c"), 0);

    using Route = void (*)(uint8_t*, int);
    // The rows show that a stopped task is treated differently by origin: a uart message is still
    // queued for it, while udp and inner messages are dropped.
    struct Case {
        const char* name;
        Route route;
        uint8_t target;
        int running;
        Bridge_Queue* expect;  // nullptr: dropped
    } cases[] = {
        {"uart to a task id nobody holds", vdp_controller_uart_data_process, 104, 1, nullptr},
        {"uart to the acknowledge id", vdp_controller_uart_data_process, 1, 1, nullptr},
        {"uart to a stopped task", vdp_controller_uart_data_process, 106, 0, &uart},
        {"udp to a stopped task", vdp_controller_udp_data_process, 106, 0, nullptr},
        {"udp to a running task", vdp_controller_udp_data_process, 106, 1, &udp},
        {"inner to a stopped task", vdp_controller_inner_data_process, 106, 0, nullptr},
        {"inner to a running task", vdp_controller_inner_data_process, 106, 1, &inner},
        {"uart to a task without a uart ring", vdp_controller_uart_data_process, 109, 1, nullptr},
        {"inner to the log task", vdp_controller_inner_data_process, 109, 1, &log_inner},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both records get the same flag, because a row may name either task as its target.
        task->run.store(c.running);
        task_logfile.run.store(c.running);
        // The two counts are added up, so the difference covers whichever task the row addresses.
        int wake_before = sem_value(&task->wake) + sem_value(&task_logfile.wake);
        uint8_t m[] = {c.target, 0, 3, 0, 7};
        c.route(m, sizeof m);
        // All four rings are emptied in every row. This shows that the message landed in one ring
        // at most and leaves nothing for the next row.
        for (Bridge_Queue* q : {&uart, &udp, &inner, &log_inner}) {
            auto got = drain(q);
            if (q == c.expect) {
                ASSERT_EQ(got.size(), 1u);
                EXPECT_EQ(got[0], (Bytes{c.target, 0, 3, 0, 7})) << "routed unchanged";
            } else {
                EXPECT_TRUE(got.empty());
            }
        }
        int wake_after = sem_value(&task->wake) + sem_value(&task_logfile.wake);
        EXPECT_EQ(wake_after - wake_before, c.expect != nullptr ? 1 : 0) << "the target is woken when it got one";
    }
    // The records are global and outlive the rings used here, so neither may be left marked as
    // running.
    task->run.store(0);
    task_logfile.run.store(0);
}

TEST_F(Test_Task, TheControllerRoutesWhatTheLinksDeliver)
{
    ASSERT_EQ(init_vdp_controller_task(), 0);
    // Without this the udp message would be dropped, since that origin needs a running target.
    task->run.store(1);
    const uint8_t from_mcu[] = {106, 0, 3, 0, 109};
    const uint8_t from_peer[] = {106, 100, 4, 0};
    ASSERT_EQ(API_controller_recv_uart_data(from_mcu, sizeof from_mcu), 0);
    ASSERT_EQ(API_controller_recv_udp_manage_data(from_peer, sizeof from_peer), 0);
    // One round is enough for both messages, because each link has its own ring and a round takes
    // one message from each.
    vdp_task_round(&task_control);
    EXPECT_EQ(drain(&uart), (std::vector<Bytes>{{106, 0, 3, 0, 109}}));
    EXPECT_EQ(drain(&udp), (std::vector<Bytes>{{106, 100, 4, 0}}));
    task->run.store(0);
}

TEST(BridgeTask, TaskIdsMapToTheirRecords)
{
    EXPECT_EQ(GetTaskAccordingMsgID(100), &task_net_manange);
    EXPECT_EQ(GetTaskAccordingMsgID(101), &task_io_server);
    EXPECT_EQ(GetTaskAccordingMsgID(106), &task_call_survey);
    EXPECT_EQ(GetTaskAccordingMsgID(107), &task_default_manage);
    EXPECT_EQ(GetTaskAccordingMsgID(108), &task_namelist_manange);
    EXPECT_EQ(GetTaskAccordingMsgID(109), &task_logfile);
    // Ids on both sides of the known ones and in the gap between 101 and 106 must give nullptr,
    // which routing treats as a drop.
    for (int id : {0, 1, 99, 102, 103, 104, 105, 110, 255}) EXPECT_EQ(GetTaskAccordingMsgID(id), nullptr) << id;
}

TEST(BridgeTask, ThePlaceholderTaskTakesEveryMessageRoutedToIt)
{
    ASSERT_EQ(init_vdp_default_manage_task(), 0);
    EXPECT_EQ(task_default_manage.run.load(), 1);
    // Five messages per ring, far below its 32 slots, so none is refused however late the task
    // gets to them.
    for (uint8_t i = 0; i < 5; i++) {
        uint8_t m[] = {107, 0, i, 0};
        vdp_controller_udp_data_process(m, sizeof m);
        vdp_controller_inner_data_process(m, sizeof m);
        vdp_controller_uart_data_process(m, sizeof m);
    }
    // Here the task's own thread does the emptying. The test only looks, passing 0, so it never
    // takes a message itself.
    EXPECT_TRUE(ut::wait_until(
        [] {
            return pop_vdp_common_queue(&vdp_default_manange_uart_queue, 0) == 0 &&
                   pop_vdp_common_queue(&vdp_default_manange_udp_queue, 0) == 0 &&
                   pop_vdp_common_queue(&vdp_default_manange_inner_queue, 0) == 0;
        },
        20s));
    EXPECT_EQ(exit_vdp_default_manage_task(), 0);
    EXPECT_EQ(task_default_manage.run.load(), 0);
}

// The reply wait.

struct Reply_Wait : ::testing::Test {
    // The ring has no handler and no thread serves it, so only the wait and the test take messages
    // out.
    Bridge_Queue q;
    void SetUp() override { ASSERT_EQ(init_vdp_common_queue(&q, nullptr, nullptr, &task_io_server), 0); }
    void push(Bytes m) { ASSERT_GE(push_vdp_common_queue(&q, m.data(), static_cast<int>(m.size())), 0); }
};

TEST_F(Reply_Wait, TakesTheReplyAndKeepsAnUnrelatedMessageForTheHandler)
{
    push({100, 101, 0x87, 0, 1});  // the reply to another command
    // Command 6 with bit 7 set gives 0x86, the reply being waited for. 0x87 answers command 7.
    push({100, 101, 0x86, 0, 20, 0, '1', '0'});
    push({100, 0, 3, 0});
    uint8_t buf[BRIDGE_MSG_MAX];
    int len = sizeof buf;
    EXPECT_EQ(WaitForBusinessACK(&q, 6, buf, &len, 1000), 1);
    // len went in as the room available and comes back as the reply's 8 bytes.
    EXPECT_EQ(Bytes(buf, buf + len), (Bytes{100, 101, 0x86, 0, 20, 0, '1', '0'}));
    // The reply was taken from the middle, and its two neighbours keep their order.
    EXPECT_EQ(drain(&q), (std::vector<Bytes>{{100, 101, 0x87, 0, 1}, {100, 0, 3, 0}}));
    EXPECT_EQ(sem_value(&q.sem), 2) << "one post per message still in the ring";
}

TEST_F(Reply_Wait, AReplyThatArrivesLaterStillEndsTheWait)
{
    // The unrelated message goes first, so the wait may wake for something that is not its reply
    // and has to go on waiting.
    std::thread peer([this] {
        push({100, 101, 0x87, 0});
        push({100, 101, 0x86, 0, 5});
    });
    uint8_t buf[BRIDGE_MSG_MAX];
    int len = 3;  // clipped to the caller's room
    EXPECT_EQ(WaitForBusinessACK(&q, 6, buf, &len, 20000), 1);
    // Joined before the ring is examined, so nothing is still being pushed.
    peer.join();
    // Only 3 of the reply's 5 bytes fit. The rest is lost with the message, which is no longer in
    // the ring afterwards.
    EXPECT_EQ(len, 3);
    EXPECT_EQ(Bytes(buf, buf + 3), (Bytes{100, 101, 0x86}));
    EXPECT_EQ(drain(&q), (std::vector<Bytes>{{100, 101, 0x87, 0}}));
}

TEST_F(Reply_Wait, TimesOutWithoutTakingWhatIsNotTheReply)
{
    push({100, 101, 0x87, 0});
    // The command is byte 2, so the search must pass over this message without reading it as one.
    push({100, 101});  // too short to carry a command
    uint8_t buf[BRIDGE_MSG_MAX];
    int len = sizeof buf;
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(WaitForBusinessACK(&q, 6, buf, &len, 40), -1);
    // Slightly less than the 40 ms asked for, to leave room for timer rounding.
    EXPECT_GE(std::chrono::steady_clock::now() - t0, 35ms);
    // Whatever the wait counted down while searching is back, so a later reader is still woken for
    // both messages.
    EXPECT_EQ(sem_value(&q.sem), 2);
    EXPECT_EQ(drain(&q).size(), 2u);
}

// A handler that waits on its own ring: the message it works on and the
// unrelated one after it reach their handler; only the reply is taken.
Bridge_Queue* own_ring = nullptr;
// Globals, because a handler gets only the bytes and their length.
int own_wait_result = 0;
Bytes own_reply;
void waiting_handler(uint8_t* d, int n)
{
    note("inner", d, n);
    // Only command 1 starts a wait. Otherwise the unrelated message in the second round would wait
    // 20 seconds for a reply that was already taken.
    if (d[BRIDGE_HEAD_CMD] != 1) return;
    uint8_t buf[BRIDGE_MSG_MAX];
    int len = sizeof buf;
    own_wait_result = WaitForBusinessACK(own_ring, 6, buf, &len, 20000);
    // Left empty when the wait fails, so buf is not read unless it was filled.
    own_reply.assign(buf, buf + (own_wait_result == 1 ? len : 0));
}

TEST(ReplyWaitInAHandler, LeavesTheHandledAndTheUnrelatedMessagesAlone)
{
    Bridge_Queue ring;
    own_ring = &ring;
    ASSERT_EQ(init_vdp_common_queue(&ring, nullptr, waiting_handler, &task_net_manange), 0);
    ASSERT_EQ(vdp_task_setup(&task_net_manange, 100, &ring, nullptr, nullptr, "t.c"), 0);
    const Bytes m = {100, 0, 1, 0}, unrelated = {100, 101, 0x87, 0}, reply = {100, 101, 0x86, 0, 9};
    // All three are queued before the first round, so the reply already stands behind the
    // unrelated message when the handler starts to wait.
    for (const Bytes* b : {&m, &unrelated, &reply})
        ASSERT_GE(vdp_task_push(&task_net_manange, &ring, b->data(), static_cast<int>(b->size())), 0);
    vdp_task_round(&task_net_manange);
    EXPECT_EQ(own_wait_result, 1);
    EXPECT_EQ(own_reply, reply);
    vdp_task_round(&task_net_manange);
    // 135 is 0x87. The reply does not appear, because the wait took it before a round could hand
    // it to the handler.
    EXPECT_EQ(calls(), (std::vector<std::string>{"inner 100 0 1 0", "inner 100 101 135 0"}));
    EXPECT_EQ(pop_vdp_common_queue(&ring, 0), 0);
    // Three messages were pushed and two rounds were run. The count still reaches 0, so the reply
    // taken by the wait was counted down as well.
    EXPECT_EQ(sem_value(&ring.sem), 0);
}

}  // namespace
