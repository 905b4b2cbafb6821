// Resource locks (RsSync_Run): entries {RID, count} under one mutex; count
// -1 means written, n > 0 read by n. An entry goes when its last holder
// releases it.
#include "net/resource/rs_sync.h"

#include <mutex>
#include <vector>

namespace {

struct Rs_Sync_Entry {
    uint32_t rid;
    int16_t count;
};

struct Rs_Sync_Run {
    std::mutex lock;
    std::vector<Rs_Sync_Entry> entries;
};
Rs_Sync_Run RsSync_Run;

// The pointer points into the vector, so it holds only until the next push_back or erase and only
// while the caller keeps the mutex.
Rs_Sync_Entry* find(uint32_t rid)
{
    for (auto& e : RsSync_Run.entries)
        if (e.rid == rid) return &e;
    return nullptr;
}

// Does nothing when rid has no entry. Any pointer from find is stale afterwards, so callers return
// right after it.
void drop(uint32_t rid)
{
    auto& v = RsSync_Run.entries;
    for (auto it = v.begin(); it != v.end(); ++it)
        if (it->rid == rid) {
            v.erase(it);
            return;
        }
}

}  // namespace

int RsSync_Init()
{
    std::lock_guard<std::mutex> g(RsSync_Run.lock);
    RsSync_Run.entries.clear();
    return 0;
}

int RsSync_Read(uint32_t rid)
{
    std::lock_guard<std::mutex> g(RsSync_Run.lock);
    Rs_Sync_Entry* e = find(rid);
    if (e == nullptr) {
        RsSync_Run.entries.push_back({rid, 1});
        return 0;
    }
    // A full count is refused like a written one: one more reader at 32767 would wrap to a
    // negative count and look like a writer.
    if (e->count < 0 || e->count == INT16_MAX) return -1;
    e->count++;
    return 0;
}

int RsSync_Write(uint32_t rid)
{
    std::lock_guard<std::mutex> g(RsSync_Run.lock);
    // Any entry blocks a writer, the caller's own read lock included, so a reader cannot upgrade.
    if (find(rid) != nullptr) return -1;
    RsSync_Run.entries.push_back({rid, -1});
    return 0;
}

int RsSync_Read_Release(uint32_t rid)
{
    std::lock_guard<std::mutex> g(RsSync_Run.lock);
    Rs_Sync_Entry* e = find(rid);
    if (e == nullptr || e->count <= 0) return -1;
    // Two readers go 2, 1, 0, and the entry is erased only at the last step.
    if (--e->count == 0) drop(rid);
    return 0;
}

int RsSync_Write_Release(uint32_t rid)
{
    std::lock_guard<std::mutex> g(RsSync_Run.lock);
    Rs_Sync_Entry* e = find(rid);
    if (e == nullptr || e->count != -1) return -1;
    drop(rid);
    return 0;
}
