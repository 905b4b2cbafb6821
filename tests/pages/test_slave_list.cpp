// Page 33's module beside its page: the doubly linked slave list (its node
// functions and the entries it keeps itself) and the page timer's callback.
#include "pages/settings/master_slave_pages.h"
#include "platform/post_trace.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Zeroing the record first leaves every other field empty, and strnlen caps the copy at the size
// of MFG_SN, so a serial that fills the field ends without a terminator.
Dev_Reg_Record unit(const char* serial)
{
    Dev_Reg_Record r{};
    memcpy(r.MFG_SN, serial, strnlen(serial, sizeof r.MFG_SN));
    return r;
}

std::string serial(const Dev_Reg_Record& r) { return std::string(r.MFG_SN, strnlen(r.MFG_SN, sizeof r.MFG_SN)); }

// The serials from the head, following next, and from the tail, following prev.
std::vector<std::string> walk(const Slave_List_Node& head, bool forward)
{
    std::vector<std::string> out;
    // The list is circular through its head, so coming back to the head's address ends the walk.
    // The head must have been through InitList, and its own record is never read.
    for (const Slave_List_Node* n = forward ? head.next : head.prev; n != &head; n = forward ? n->next : n->prev)
        out.push_back(serial(n->record));
    return out;
}

TEST(SlaveList, NodesLinkAtBothEndsAndUnlinkAndTheListKeepsItsOwnEntries)
{
    Slave_List_Node head{nullptr, nullptr, {}}, a{nullptr, nullptr, unit("a")}, b{nullptr, nullptr, unit("b")},
        c{nullptr, nullptr, unit("c")};
    InitList(&head);
    EXPECT_EQ(IsListEmpty(&head), 1);
    // The order grows from "a" to "b, a" to "b, a, c". Walking it both ways checks the next and
    // prev links separately.
    AddListNodeTail(&head, &a);
    AddListNodeHead(&head, &b);
    AddListNodeTail(&head, &c);
    EXPECT_EQ(IsListEmpty(&head), 0);
    EXPECT_EQ(walk(head, true), (std::vector<std::string>{"b", "a", "c"}));
    EXPECT_EQ(walk(head, false), (std::vector<std::string>{"c", "a", "b"}));
    DelListNode(&a);
    DelListNode(&a);  // no longer linked: nothing happens
    EXPECT_EQ(walk(head, true), (std::vector<std::string>{"b", "c"}));
    EXPECT_EQ(walk(head, false), (std::vector<std::string>{"c", "b"}));
    DelListNode(&b);
    DelListNode(&c);
    EXPECT_EQ(IsListEmpty(&head), 1);
    DelListNode(&head);  // an empty list stays one
    EXPECT_EQ(IsListEmpty(&head), 1);

    // The entries slaveList keeps, by index from its head.
    for (const char* s : {"one", "two", "three"}) {
        // This record goes out of scope after each pass, yet the serials are read back later, so
        // the list has to hold copies.
        const Dev_Reg_Record e = unit(s);
        ASSERT_EQ(API_AddOneSlaveListNode(&e), 0);
    }
    // Holds only if slaveList was empty when the test began.
    EXPECT_EQ(slaveListNum, 3);
    Dev_Reg_Record r;
    ASSERT_EQ(API_GetOneSlaveListNode(1, &r), 0);
    EXPECT_EQ(serial(r), "two");
    // With three entries the valid indexes are 0 to 2, so 3 is the first one past the end.
    EXPECT_EQ(API_GetOneSlaveListNode(3, &r), -1);
    EXPECT_EQ(API_GetOneSlaveListNode(-1, &r), -1);
    EXPECT_EQ(API_DelOneSlaveListNode(1), 0);
    // Removing "two" moved "three" down to index 1, so index 2 no longer exists.
    EXPECT_EQ(API_DelOneSlaveListNode(2), -1);
    EXPECT_EQ(walk(slaveList, true), (std::vector<std::string>{"one", "three"}));
    EXPECT_EQ(walk(slaveList, false), (std::vector<std::string>{"three", "one"}));
    // The result is the number of entries removed.
    EXPECT_EQ(API_DelAllSlaveListNode(), 2);
    EXPECT_EQ(slaveListNum, 0);
    EXPECT_EQ(IsListEmpty(&slaveList), 1);
    EXPECT_EQ(API_AddOneSlaveListNode(nullptr), -1);
}

// At namespace scope because the observer lambda captures nothing.
std::vector<std::string> posts;

TEST(SlaveList, ThePageTimerRestartsTheAutoCloseFourTimesThenAsksForARefresh)
{
    post_trace_set_quiet(true);
    post_trace_set_observer([](const char* name, const char* args) { posts.push_back(std::string(name) + " " + args); });
    // The callback's count carries over between calls: four pass silently, then the fifth and
    // sixth post once each.
    for (int i = 0; i < 4; i++) MENU_033_MasterDeviceManageTimerProcess();
    EXPECT_TRUE(posts.empty());
    MENU_033_MasterDeviceManageTimerProcess();
    MENU_033_MasterDeviceManageTimerProcess();
    EXPECT_EQ(posts, (std::vector<std::string>{"API_add_Inform_to_VideoMenu_queue 14",
                                               "API_add_Inform_to_VideoMenu_queue 14"}));
    // Detached so that later posts in this process don't land in the vector.
    post_trace_set_observer(nullptr);
}

}  // namespace
