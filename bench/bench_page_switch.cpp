// Page switches from touch to pixel: indoor_app on the simulated board, a
// touch released on the simulator's console, until the OSD plane of the
// frame buffer equals the target page's settled picture with the display
// power on. Two roads: the idle screen woken to the home page (page 1, its
// shortcut slots and status bar read from the parameters) by a tap, and page
// 11 back to the home page by a touch on its back item. Baseline in the same run: a
// bare memcpy of one 800 x 480 x 2 frame. Goal: every switch within 50 ms.
//   bench_page_switch [switches]
#include "bench_unit.h"
#include "platform/fb_shm.h"

#include <algorithm>
#include <cstring>
#include <vector>

using namespace bench;

namespace {

constexpr double kGoalMs = 50.0;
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

// Until the display is on and no update came for 500 ms.
bool settle(int ctl, const Frame_Buffer& fb)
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
        } else if (Clock::now() - quiet_since > std::chrono::milliseconds(500) && display_on(ctl)) {
            return true;
        }
    }
    return false;
}

bool wait_dark(int ctl)
{
    for (int i = 0; i < 1500; i++) {
        if (!display_on(ctl)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

// Presses, then times from the release to the target picture shown, lit. -1 on a time-out.
Unit_On_Board* unit_of_run = nullptr;

double timed_touch(int ctl, const Frame_Buffer& fb, int x, int y, const std::vector<uint8_t>& target)
{
    command(ctl, "touch " + std::to_string(x) + " " + std::to_string(y) + " press");
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    const Clock::time_point t0 = Clock::now();
    command(ctl, "touch " + std::to_string(x) + " " + std::to_string(y) + " release");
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

void report(const char* road, const std::vector<double>& t, double base, bool* met)
{
    const double worst = t.empty() ? 0 : *std::max_element(t.begin(), t.end());
    const double med = median(t);
    printf("%-34s %3zu switches  median %7.2f ms (%6.0fx memcpy)  worst %7.2f ms (%6.0fx)\n", road, t.size(), med,
           med / base, worst, worst / base);
    if (worst > kGoalMs) *met = false;
}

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
        command(b.ctl, "dip " + std::to_string(5 + i % 2));
        for (int k = 0; k < 500 && !fb.shows(page11); k++) std::this_thread::sleep_for(std::chrono::milliseconds(10));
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
    printf("goal: every switch within %.0f ms from touch to pixel: %s\n", kGoalMs, met ? "MET" : "NOT MET");
    return b.stop(met ? 0 : 1);
}
