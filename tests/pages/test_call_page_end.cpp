// The call pages (13, an intercom or inner call; 27, a door call) on the
// screen task in the test's process: the end of a page's call closes the
// page without a word to the call server, even when the server holds the
// next call by then (it came in before the page closed); a page left while
// its call runs hangs that call up. What the pages post is read from the
// call server's queue, whose thread does not run here.
#include "page_screen.h"

#include "call/call_server.h"
#include "ui/video_menu.h"

#include <algorithm>
#include <cstring>

namespace {

using namespace page_test;

constexpr int kHome = 1, kIntercomCall = 13, kDoorCall = 27;

struct Call_Page_End : Page_Screen {
    void SetUp() override
    {
        Page_Screen::SetUp();
        init_vdp_common_queue(&vdp_callserver_mesg_queue, 1000, nullptr, nullptr);
    }
    void TearDown() override
    {
        on_screen([] {
            CallServer_Run.state = CS_STATE_WAIT;
            CallServer_Run.flags = 0;
        });
    }

    // The page over the home page, and a call of this unit's screen ringing.
    void open(int page, uint8_t call_type)
    {
        on_screen([&] {
            StartInitOneMenu(kHome, 0, 1);
            StartInitOneMenu(page, 0, 1);
            CallServer_Run.call_type = call_type;
            CallServer_Run.state = CS_STATE_RING;
            CallServer_Run.flags |= CS_FLAG_LOCAL_CALL;
        });
        ASSERT_EQ(current_page(), page);
    }

    // The message types posted to the call server since the last look.
    std::vector<int> posted()
    {
        std::vector<int> out;
        uint8_t* p = nullptr;
        while (pop_vdp_common_queue(&vdp_callserver_mesg_queue, &p, 1) >= static_cast<int>(sizeof(Call_Server_Msg))) {
            Call_Server_Msg m;
            memcpy(&m, p, sizeof m);
            out.push_back(m.type);
            purge_vdp_common_queue(&vdp_callserver_mesg_queue);
        }
        return out;
    }
};

TEST_F(Call_Page_End, TheEndOfThePagesCallNeverHangsUpTheNextCall)
{
    const uint8_t failure_why_none[4] = {0, 0, 0, 0};
    struct Case {
        const char* what;
        int page;
        uint8_t call_type;
        int inform;
        std::vector<uint8_t> data;
    } cases[] = {
        {"incoming intercom or inner call ended", kIntercomCall, 10, 58, {}},
        {"incoming call ended (intercom form)", kIntercomCall, 10, 50, {}},
        {"outgoing call ended", kIntercomCall, 9, 56, {}},
        {"outgoing call ended (intercom form)", kIntercomCall, 9, 48, {}},
        {"call failed", kIntercomCall, 9, 60, {failure_why_none, failure_why_none + 4}},
        {"door call ended", kDoorCall, 1, INFORM_DOOR_CALL_ENDED, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_NO_FATAL_FAILURE(open(c.page, c.call_type));
        posted();
        // The server already rings the next call when the end reaches the page.
        if (c.data.empty()) ASSERT_EQ(API_add_Inform_to_VideoMenu_queue(static_cast<uint8_t>(c.inform)), 0);
        else
            ASSERT_EQ(API_add_Inform_with_data_to_VideoMenu_queue(static_cast<uint8_t>(c.inform), c.data.data(),
                                                                   static_cast<int>(c.data.size())),
                      0);
        EXPECT_NE(current_page(), c.page);
        const auto types = posted();
        EXPECT_EQ(std::count(types.begin(), types.end(), CS_MSG_LOCAL_BYE), 0);
    }
}

TEST_F(Call_Page_End, LeavingThePageWhileItsCallRunsHangsItUp)
{
    for (int page : {kIntercomCall, kDoorCall}) {
        SCOPED_TRACE(page);
        ASSERT_NO_FATAL_FAILURE(open(page, page == kDoorCall ? 1 : 10));
        posted();
        on_screen([] { StartInitOneMenu(kHome, 0, 1); });
        ASSERT_EQ(current_page(), kHome);
        const auto types = posted();
        EXPECT_EQ(std::count(types.begin(), types.end(), CS_MSG_LOCAL_BYE), 1);
    }
}

}  // namespace
