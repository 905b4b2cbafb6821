// Page switches from touch to pixel: indoor_app on the simulated board, a
// touch released on the simulator's console, until the OSD plane of the
// frame buffer equals the target page's settled picture with the display
// power on. Two fixed roads: the idle screen woken to the home page (page 1,
// its shortcut slots and status bar read from the parameters) by a tap, and
// page 11 back to the home page by a touch on its back item. Then every page
// (and view) a touch reaches from the home page, and from the installer tab
// the DIP switch opens: found by touching each item of each page reached
// (from the generator's manifest), each opened by its touch and left (the
// back key, else its back or cancel item) `switches` times. Baseline in the
// same run: a bare memcpy of one 800 x 480 x 2 frame. Goal: every road's
// median within 50 ms and its worst within 100 ms.
//   bench_page_switch [switches]
#include "bench_build_dir.h"
#include "bench_unit.h"
#include "platform/fb_shm.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <vector>

using namespace bench;

namespace {

constexpr double kGoalMs = 50.0, kWorstGoalMs = 100.0;
// The back item of page 11 and a point of no item on the home page (between
// the shortcut slots and the function items).
constexpr int kBackX = 660, kBackY = 32;
constexpr int kTapX = 235, kTapY = 200;

struct Frame_Buffer {
    const uint8_t* base = nullptr;
    size_t size = 0;
    bool open(const std::string& root)
    {
        const std::string path = root + fb_shm::kUnitPath;
        int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return false;
        struct stat st;
        if (fstat(fd, &st) != 0) return false;
        size = static_cast<size_t>(st.st_size);
        void* m = mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
        ::close(fd);
        if (m == MAP_FAILED) return false;
        base = static_cast<const uint8_t*>(m);
        return true;
    }
    uint32_t word(size_t w) const { return fb_shm::get_word(base, w); }
    const uint8_t* osd() const { return base + word(fb_shm::W_OSD_OFFSET); }
    size_t osd_length() const { return word(fb_shm::W_OSD_LENGTH); }
    std::vector<uint8_t> copy_osd() const { return std::vector<uint8_t>(osd(), osd() + osd_length()); }
    bool shows(const std::vector<uint8_t>& picture) const
    {
        const uint32_t seq = word(fb_shm::W_SEQUENCE);
        if (seq & 1) return false;
        return memcmp(osd(), picture.data(), picture.size()) == 0 && word(fb_shm::W_SEQUENCE) == seq;
    }
};

// The display power output as the board holds it (the cheap question: screen-info composes the screen).
bool display_on(int ctl) { return command(ctl, "get 10").rfind("1\n", 0) == 0; }

// Until the display is on (or, lit or not, when lit is false) and no update
// came for quiet_ms.
bool settle(int ctl, const Frame_Buffer& fb, int quiet_ms = 500, bool lit = true)
{
    const Clock::time_point end = Clock::now() + std::chrono::seconds(30);
    uint32_t updates = fb.word(fb_shm::W_UPDATES);
    Clock::time_point quiet_since = Clock::now();
    while (Clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        const uint32_t u = fb.word(fb_shm::W_UPDATES);
        if (u != updates) {
            updates = u;
            quiet_since = Clock::now();
        } else if (Clock::now() - quiet_since > std::chrono::milliseconds(quiet_ms) && (!lit || display_on(ctl))) {
            return true;
        }
    }
    return false;
}

bool wait_dark(int ctl, int limit_ms = 30000)
{
    for (int i = 0; i < limit_ms / 20; i++) {
        if (!display_on(ctl)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

Unit_On_Board* unit_of_run = nullptr;

// Until the target picture is shown, lit; ms from t0, -1 on a time-out.
double until_shown(int ctl, const Frame_Buffer& fb, Clock::time_point t0, const std::vector<uint8_t>& target)
{
    const Clock::time_point end = t0 + std::chrono::seconds(10);
    double first_equal = -1;
    while (Clock::now() < end) {
        const bool eq = fb.shows(target);
        if (eq && first_equal < 0) first_equal = ms_since(t0, Clock::now());
        if (eq && display_on(ctl)) {
            if (getenv("BENCH_VERBOSE") != nullptr && unit_of_run != nullptr) {
                // With UNIT_TRACE=1: where the unit took the input and was done with it.
                Clock::time_point in{}, done{}, post{};
                unit_of_run->unit_out.find("API_add_hal_message_to_VideoMenu_queue", t0, &post, 100);
                unit_of_run->unit_out.find("menu-input type", t0, &in, 100);
                unit_of_run->unit_out.find("menu-input-done", t0, &done, 100);
                fprintf(stderr, "posted %.2f, taken %.2f, done %.2f, equal %.2f ms\n", ms_since(t0, post),
                        ms_since(t0, in), ms_since(t0, done), first_equal);
            }
            return ms_since(t0, Clock::now());
        }
    }
    return -1;
}

// A touch held hold_ms; the time of its release.
Clock::time_point touch(int ctl, int x, int y, int hold_ms = 60)
{
    command(ctl, "touch " + std::to_string(x) + " " + std::to_string(y) + " press");
    std::this_thread::sleep_for(std::chrono::milliseconds(hold_ms));
    const Clock::time_point t0 = Clock::now();
    command(ctl, "touch " + std::to_string(x) + " " + std::to_string(y) + " release");
    return t0;
}

// Presses, then times from the release to the target picture shown, lit. -1 on a time-out.
double timed_touch(int ctl, const Frame_Buffer& fb, int x, int y, const std::vector<uint8_t>& target,
                   int hold_ms = 60)
{
    const Clock::time_point t0 = touch(ctl, x, y, hold_ms);
    return until_shown(ctl, fb, t0, target);
}

double median(std::vector<double> v)
{
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

double memcpy_frame_ms()
{
    std::vector<uint8_t> a(800 * 480 * 2, 0x5A), b(a.size());
    std::vector<double> t;
    for (int i = 0; i < 200; i++) {
        a[static_cast<size_t>(i)] = static_cast<uint8_t>(i);
        const Clock::time_point t0 = Clock::now();
        memcpy(b.data(), a.data(), a.size());
        t.push_back(ms_since(t0, Clock::now()));
        if (b[static_cast<size_t>(i)] != a[static_cast<size_t>(i)]) return -1;
    }
    return median(t);
}

struct Road_Figure {
    std::string road;
    double median = 0, worst = 0;
    size_t switches = 0;
};
std::vector<Road_Figure> figures;

void report(const std::string& road, const std::vector<double>& t, double base, bool* met)
{
    const double worst = t.empty() ? 0 : *std::max_element(t.begin(), t.end());
    const double med = median(t);
    printf("%-48s %3zu switches  median %7.2f ms (%6.0fx memcpy)  worst %7.2f ms (%6.0fx)\n", road.c_str(), t.size(),
           med, med / base, worst, worst / base);
    if (med > kGoalMs || worst > kWorstGoalMs) *met = false;
    figures.push_back({road, med, worst, t.size()});
}

// ---- every page a touch reaches ----

struct Rect {
    int x1, y1, x2, y2;
};
// The items of every page definition of the generated set, by code.
std::map<int, std::map<int, Rect>> manifest_items()
{
    std::ifstream in(std::string(BENCH_BUILD_DIR) + "/tools/make_ui_res/res/manifest/manifest.txt");
    std::map<int, std::map<int, Rect>> out;
    std::string line;
    int page = -1;
    while (std::getline(in, line)) {
        int code = 0, tab = 0;
        Rect r{};
        if (sscanf(line.c_str(), "page %d", &page) == 1) continue;
        if (sscanf(line.c_str(), "item %d tab %d rect %d %d %d %d", &code, &tab, &r.x1, &r.y1, &r.x2, &r.y2) == 6)
            out[page][code] = r;
    }
    return out;
}

// A page with the view (sub-layout) it shows; page 0: the menu closed.
struct Node {
    int page = 0, view = 0;
    bool operator<(const Node& o) const { return page != o.page ? page < o.page : view < o.view; }
    bool operator==(const Node& o) const { return page == o.page && view == o.view; }
    bool operator!=(const Node& o) const { return !(*this == o); }
    std::string name() const
    {
        if (page == 0) return "closed";
        return "page " + std::to_string(page) + (view != 0 ? " view " + std::to_string(view) : "");
    }
};

// The page the unit last said it shows, among its lines since from.
std::optional<Node> shown_since(Unit_On_Board& b, Clock::time_point from)
{
    std::optional<Node> last;
    for (const Line& l : b.unit_out.all("menu: ", from, Clock::time_point::max())) {
        Node n;
        const size_t at = l.text.find("menu: ");
        const char* t = l.text.c_str() + at;
        if (sscanf(t, "menu: page %d view %d shown", &n.page, &n.view) == 2) last = n;
        else if (sscanf(t, "menu: page %d tab %d shown", &n.page, &n.view) == 2) last = n;  // in place
        else if (sscanf(t, "menu: page %d shown", &n.page) == 1) last = Node{n.page, 0};
        else if (strncmp(t, "menu: closed", 12) == 0) last = Node{};
    }
    return last;
}

// A touch on a road: on page `from`, item `item`, which shows `to`.
struct Step {
    Node from;
    int item;
    Node to;
};
enum class Root { Home, Installer };
struct Route {
    Root root = Root::Home;
    std::vector<Step> steps;
};

// Pages whose items are not touched to look further: the picker and the
// keypad (their keys choose and type), and the pages whose items act on
// the unit as a whole (restore, production test, firmware and software
// upgrade).
const std::set<int> kNotExplored = {12, 17, 18, 19, 46, 49, 50, 68, 69};

struct Explorer {
    Unit_On_Board& b;
    const Frame_Buffer& fb;
    const std::map<int, std::map<int, Rect>> items;
    int runs = 20;
    double base = 0;
    bool* met = nullptr;
    int dip = 11;  // the fixed roads left the switch at 6
    std::map<Node, Route> routes;
    std::vector<std::string> skipped;
    const Clock::time_point begun = Clock::now();
    Clock::time_point last_touch{};
    static constexpr int kHoldMs = 30, kPauseMs = 30;
    // The list items of the page conventions: rows 7-11, next and previous screen.
    static constexpr int kRowFirst = 7, kRowLast = 11, kListNext = 201, kListPrev = 202, kScreensMax = 4;

    Explorer(Unit_On_Board& board, const Frame_Buffer& frames) : b(board), fb(frames), items(manifest_items()) {}

    std::map<int, Rect> items_of(const Node& n) const
    {
        std::map<int, Rect> out;
        for (int p : {n.page, n.view}) {
            auto it = items.find(p);
            if (p != 0 && it != items.end()) out.insert(it->second.begin(), it->second.end());
        }
        return out;
    }
    // Touches an item of the page on show; the page shown once the screen
    // settled (the same node when nothing changed).
    Node touch_item(const Node& on, int item, int quiet_ms = 250)
    {
        const Rect r = items_of(on).at(item);
        const Clock::time_point t0 = touch(b.ctl, (r.x1 + r.x2) / 2, (r.y1 + r.y2) / 2, kHoldMs);
        last_touch = t0;
        const bool settled = settle(b.ctl, fb, quiet_ms, false);
        const Node m = shown_since(b, t0).value_or(on);
        if (getenv("BENCH_TRACE") != nullptr)
            fprintf(stderr, "%8.0f ms: %s item %d -> %s%s (%.0f ms)\n", ms_since(begun, Clock::now()),
                    on.name().c_str(), item, m.name().c_str(), settled ? "" : ", not settled",
                    ms_since(t0, Clock::now()));
        return m;
    }
    // The root's page, from the screen closed: the home page woken by a tap,
    // or the installer tab the DIP switch opens over it.
    std::optional<Node> reset(Root root)
    {
        if (getenv("BENCH_TRACE") != nullptr)
            fprintf(stderr, "%8.0f ms: reset to %s\n", ms_since(begun, Clock::now()),
                    root == Root::Home ? "home" : "installer");
        command(b.ctl, "key 3");
        if (!wait_dark(b.ctl, 1000)) {
            // A page that takes no keys (the keypad): the home page opened
            // over it, then closed.
            command(b.ctl, "page-open 1");
            settle(b.ctl, fb, 250, false);
            command(b.ctl, "key 3");
            if (!wait_dark(b.ctl)) return std::nullopt;
        }
        // The wake-up tap; once more when the screen had only just closed
        // (a tap then may come before the close is done).
        std::optional<Node> n;
        Clock::time_point t0;
        for (int attempt = 0; attempt < 3 && !n; attempt++) {
            std::this_thread::sleep_for(std::chrono::milliseconds(attempt == 0 ? 100 : 500));
            t0 = touch(b.ctl, kTapX, kTapY);
            settle(b.ctl, fb, 250);
            n = shown_since(b, t0);
        }
        if (root == Root::Installer) {
            t0 = Clock::now();
            command(b.ctl, "dip " + std::to_string(dip++ % 4 + 4));
            std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the board reports the room twice
            if (!settle(b.ctl, fb, 250)) return std::nullopt;
            n = shown_since(b, t0);
        }
        return n;
    }
    bool go_to(const Node& target)
    {
        const Route& r = routes.at(target);
        std::optional<Node> at = reset(r.root);
        for (const Step& s : r.steps) {
            if (!at || *at != s.from) return false;
            at = touch_item(s.from, s.item);
        }
        return at && *at == target;
    }
    // Leaves `to` for `from` (the back key, else its back or cancel item):
    // the way that worked (0: the key), -1 for none.
    int leave(const Node& to, const Node& from)
    {
        const Clock::time_point t0 = Clock::now();
        command(b.ctl, "key 7");
        settle(b.ctl, fb, 250);
        Node at = shown_since(b, t0).value_or(to);
        if (at == from) return 0;
        // The back and cancel items; between views of one page (the settings
        // tabs) the other items but the list's rows and keys.
        std::vector<int> ways = {200, 134, 173};
        if (from.page == to.page)
            for (const auto& [item, rect] : items_of(to))
                if ((item < 7 || item > 11) && (item < 200 || item > 202) && item != 134 && item != 173)
                    ways.push_back(item);
        for (int item : ways) {
            if (items_of(to).count(item) == 0) continue;
            if (at != to && !go_to(to)) return -1;
            at = touch_item(to, item);
            if (at == from) return item;
        }
        return -1;
    }
    bool back_by_key(const Node& to)
    {
        const Clock::time_point t0 = Clock::now();
        command(b.ctl, "key 7");
        settle(b.ctl, fb, 250, false);
        return shown_since(b, t0) == std::optional<Node>(to);
    }
    double timed_leave(int way, const Node& to, const std::vector<uint8_t>& target)
    {
        if (way != 0) {
            const Rect r = items_of(to).at(way);
            return timed_touch(b.ctl, fb, (r.x1 + r.x2) / 2, (r.y1 + r.y2) / 2, target, kHoldMs);
        }
        const Clock::time_point t0 = Clock::now();
        command(b.ctl, "key 7");
        return until_shown(b.ctl, fb, t0, target);
    }
    // `to`, just reached from `from` by `item`: opened and left `runs` times.
    // Back on `from` when it returns true.
    bool time_road(const Node& from, int item, const Node& to)
    {
        const std::string road = from.name() + " -> " + to.name() + " (item " + std::to_string(item) + ")";
        // Settled: no update for longer than a counter's second.
        if (!settle(b.ctl, fb, 1100, false)) {
            skipped.push_back(road + ": its picture does not settle");
            return go_to(from);
        }
        const Node now_on = shown_since(b, last_touch).value_or(to);
        if (now_on != to) {
            skipped.push_back(road + ": it leaves by itself (for " + now_on.name() + ")");
            return now_on == from || go_to(from);
        }
        std::vector<uint8_t> to_picture = fb.copy_osd();
        const int way = leave(to, from);
        if (way < 0) {
            skipped.push_back(road + ": no way back");
            return go_to(from);
        }
        if (!settle(b.ctl, fb, 500)) return false;
        std::vector<uint8_t> from_picture = fb.copy_osd();
        const Rect r = items_of(from).at(item);
        std::vector<double> opened, left;
        int lost = 0;
        bool on_from = true;
        for (int i = 0; i < runs && lost < 3; i++) {
            std::this_thread::sleep_for(std::chrono::milliseconds(kPauseMs));
            const Clock::time_point t0 = touch(b.ctl, (r.x1 + r.x2) / 2, (r.y1 + r.y2) / 2, kHoldMs);
            double t = until_shown(b.ctl, fb, t0, to_picture);
            on_from = false;
            if (t < 0) {
                // Opened with another picture (the clock's minute changed, say):
                // taken again, and this switch again.
                lost++;
                settle(b.ctl, fb, 500);
                if (shown_since(b, t0) != std::optional<Node>(to)) break;
                to_picture = fb.copy_osd();
                i--;
            } else {
                opened.push_back(t);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(kPauseMs));
            const Clock::time_point t1 = Clock::now();
            t = timed_leave(way, to, from_picture);
            if (t < 0) {
                lost++;
                settle(b.ctl, fb, 500);
                if (shown_since(b, t1) != std::optional<Node>(from)) break;
                from_picture = fb.copy_osd();
            } else {
                left.push_back(t);
            }
            on_from = true;
        }
        if (!on_from) {
            skipped.push_back(road + ": it did not open or close again");
            *met = false;
        } else if (lost >= 3) {
            skipped.push_back(road + ": its pictures kept changing");
        }
        if (!opened.empty()) report("open " + road, opened, base, met);
        if (!left.empty())
            report("leave " + to.name() + (way != 0 ? " (item " + std::to_string(way) + ")" : " (back key)"), left,
                   base, met);
        return on_from || go_to(from);
    }
    // The page on show at its list screen `screen` (its next item touched
    // that many times).
    bool go_to_screen(const Node& n, int screen)
    {
        if (!go_to(n)) return false;
        for (int i = 0; i < screen; i++)
            if (touch_item(n, kListNext) != n) return false;
        return true;
    }
    // A node's items touched in turn, and on each further screen of its
    // list (item 201) its rows: a page not seen before is timed at once and
    // queued to be looked at in its turn.
    void explore(const Node& n, std::vector<Node>& queue)
    {
        if (!go_to(n)) return;
        const std::map<int, Rect> its = items_of(n);
        std::vector<uint8_t> first_screen = fb.copy_osd();
        for (int screen = 0; screen < kScreensMax; screen++) {
            if (screen > 0) {
                if (its.count(kListNext) == 0) return;
                const std::vector<uint8_t> before = fb.copy_osd();
                if (touch_item(n, kListNext) != n) return;
                const std::vector<uint8_t> after = fb.copy_osd();
                if (after == before || after == first_screen) return;  // one screen, or round again
            }
            for (const auto& [item, rect] : its) {
                if (item == kListNext || item == kListPrev) continue;
                if (screen > 0 && (item < kRowFirst || item > kRowLast)) continue;
                const Node m = touch_item(n, item);
                if (m == n) continue;
                bool back = false;
                if (m.page != 0 && routes.count(m) == 0) {
                    Route r = routes.at(n);
                    for (int i = 0; i < screen; i++) r.steps.push_back({n, kListNext, n});
                    r.steps.push_back({n, item, m});
                    routes[m] = r;
                    queue.push_back(m);
                    back = time_road(n, item, m);
                } else if (m.page != 0) {
                    // Known already: back by the back key, else by the road again.
                    back = back_by_key(n);
                }
                if ((!back || screen > 0) && !go_to_screen(n, screen)) return;
            }
        }
    }
    // Every page reached from the roots.
    void run()
    {
        std::vector<Node> queue;
        for (Root root : {Root::Home, Root::Installer}) {
            const std::optional<Node> n = reset(root);
            if (!n || routes.count(*n) != 0) continue;
            routes[*n] = Route{root, {}};
            queue.push_back(*n);
        }
        for (size_t q = 0; q < queue.size(); q++) {
            const Node n = queue[q];  // the queue grows meanwhile
            if (kNotExplored.count(n.page) == 0) explore(n, queue);
        }
    }
};

}  // namespace

int main(int argc, char** argv)
{
    const int runs = argc > 1 ? atoi(argv[1]) : 20;
    Unit_On_Board b;
    b.factory_file = true;
    b.ui_res = true;
    b.sim_realtime = true;
    if (!b.start(BENCH_BUILD_DIR)) return b.stop(2);
    unit_of_run = &b;
    Frame_Buffer fb;
    if (!fb.open(b.root)) {
        fprintf(stderr, "no frame buffer under %s\n", b.root.c_str());
        return b.stop(2);
    }
    // The settled pictures: page 1 (woken), page 11 (the installer tab, by the DIP switch).
    command(b.ctl, "touch " + std::to_string(kTapX) + " " + std::to_string(kTapY));
    if (!settle(b.ctl, fb)) return b.stop(2);
    const std::vector<uint8_t> page1 = fb.copy_osd();
    command(b.ctl, "dip 3");  // the first report only arms the switch
    command(b.ctl, "dip 4");
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    if (!settle(b.ctl, fb)) return b.stop(2);
    const std::vector<uint8_t> page11 = fb.copy_osd();
    if (page11 == page1) {
        fprintf(stderr, "page 11 did not open\n");
        return b.stop(2);
    }

    std::vector<double> wake, back;
    int lost = 0;
    for (int i = 0; i < runs; i++) {
        // From page 11 back to page 1 by its back item.
        double t = timed_touch(b.ctl, fb, kBackX, kBackY, page1);
        if (t < 0) lost++;
        else back.push_back(t);
        // Closed, then woken by a tap.
        command(b.ctl, "key 3");
        if (!wait_dark(b.ctl)) return b.stop(2);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        t = timed_touch(b.ctl, fb, kTapX, kTapY, page1);
        if (t < 0) lost++;
        else wake.push_back(t);
        // To page 11 again, untimed.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const Clock::time_point opened = Clock::now();
        command(b.ctl, "dip " + std::to_string(5 + i % 2));
        Clock::time_point at;
        b.unit_out.find("menu: page 11 ", opened, &at, 5000);
        // After a DIP event the board's input thread reports the room to the MCU twice, 200 ms
        // apart, and reads no input meanwhile: the next touch is not timed through that.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    const double base = memcpy_frame_ms();
    printf("memcpy of one 800 x 480 x 2 frame: %.3f ms (median)\n", base);
    bool met = lost == 0;
    report("idle screen to page 1 (tap)", wake, base, &met);
    report("page 11 to page 1 (back item)", back, base, &met);
    if (lost > 0) printf("%d switches never showed their page\n", lost);

    Explorer every(b, fb);
    every.runs = runs;
    every.base = base;
    every.met = &met;
    const Clock::time_point started = Clock::now();
    every.run();
    printf("%zu pages and views reached by touch, %zu figures of opening and leaving them, in %.0f s\n",
           every.routes.size(), figures.size() - 2, ms_since(started, Clock::now()) / 1000);
    for (const std::string& s : every.skipped) printf("not timed: %s\n", s.c_str());
    const auto by_median = [](const Road_Figure& a, const Road_Figure& c) { return a.median < c.median; };
    const auto slowest = std::max_element(figures.begin(), figures.end(), by_median);
    if (slowest != figures.end())
        printf("slowest: %s, median %.2f ms, worst %.2f ms\n", slowest->road.c_str(), slowest->median, slowest->worst);
    printf("goal: every road's median within %.0f ms and its worst within %.0f ms from touch to pixel: %s\n", kGoalMs,
           kWorstGoalMs, met ? "MET" : "NOT MET");
    return b.stop(met ? 0 : 1);
}
