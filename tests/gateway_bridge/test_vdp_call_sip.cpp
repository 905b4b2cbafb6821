// The call relay's SIP call-state table: a client's and a server's calls
// walked through it, and pairs it has no row for.
#include "gateway_bridge/vdp_call_sip.h"

#include <gtest/gtest.h>

#include <set>
#include <utility>
#include <vector>

namespace {

TEST(CallSipTable, CallsWalkTheirStatesAndUnknownPairsLeaveTheState)
{
    const uint8_t data[4] = {1, 2, 3, 4};
    const struct {
        const char* what;
        int start;
        std::vector<std::pair<int, int>> steps;  // event, the state it leads to
    } walks[] = {
        {"a client's call answered and closed here", SIP_CLIENT_IDLE,
         {{SIP_EVT_SND_INVITE, 1}, {SIP_EVT_RCV_RING, 2}, {SIP_EVT_RCV_TALK, 3}, {SIP_EVT_SND_CLOSE, 4},
          {SIP_EVT_RCV_CLOSE, 0}}},
        {"a client's invite refused", SIP_CLIENT_IDLE, {{SIP_EVT_SND_INVITE, 1}, {SIP_EVT_RCV_ERROR, 0}}},
        {"a client's call closed by the peer while ringing", SIP_CLIENT_IDLE,
         {{SIP_EVT_SND_INVITE, 1}, {SIP_EVT_RCV_RING, 2}, {SIP_EVT_RCV_CLOSE, 0}}},
        {"a server's call answered and closed by the peer", SIP_SERVER_IDLE,
         {{SIP_EVT_RCV_INVITE, 6}, {SIP_EVT_SND_RING, 7}, {SIP_EVT_SND_TALK, 8}, {SIP_EVT_RCV_CLOSE, 5}}},
        {"a server's invite closed before it rang", SIP_SERVER_IDLE, {{SIP_EVT_RCV_INVITE, 6}, {SIP_EVT_RCV_CLOSE, 5}}},
        {"a server closing here", SIP_SERVER_IDLE,
         {{SIP_EVT_RCV_INVITE, 6}, {SIP_EVT_SND_RING, 7}, {SIP_EVT_SND_CLOSE, 9}, {SIP_EVT_RCV_CLOSE, 5}}},
    };
    for (const auto& w : walks) {
        SCOPED_TRACE(w.what);
        int state = w.start;
        for (const auto& [event, next] : w.steps) {
            state = public_call_method(state, event, data, sizeof data);
            EXPECT_EQ(state, next) << "event " << event;
        }
    }
    // No row: an idle client that hears a ring, a server asked to invite, a
    // state beyond the table.
    EXPECT_EQ(public_call_method(SIP_CLIENT_IDLE, SIP_EVT_RCV_RING, data, 4), -1);
    EXPECT_EQ(public_call_method(SIP_SERVER_IDLE, SIP_EVT_SND_INVITE, nullptr, 0), -1);
    EXPECT_EQ(public_call_method(10, SIP_EVT_RCV_CLOSE, nullptr, 0), -1);

    // Every row is one pair, leads to a state of its own side, and its handler does nothing.
    std::set<std::pair<int, int>> pairs;
    for (const Sip_Call_Row& row : public_call_Process) {
        EXPECT_TRUE(pairs.insert({row.state, row.event}).second) << row.state << "/" << row.event;
        EXPECT_EQ(row.state < SIP_SERVER_IDLE, row.next < SIP_SERVER_IDLE) << row.state << "/" << row.event;
        EXPECT_EQ(row.handler(data, sizeof data), 0);
    }
}

}  // namespace
