// The screen task in the test's process over the generated resource set,
// for the pages' tests: code run on the screen's own thread, touches posted
// as the board's input at the centres of the manifest's item rectangles,
// and what the sundry task is asked for (beeps, ring control).
#pragma once

#include "ui/video_menu.h"
#include "ui/page_framework.h"
#include "base/hw/sundry.h"
#include "base/mcu/hal_input.h"
#include "platform/hook.h"
#include "platform/post_trace.h"
#include "platform/plat_time.h"
#include "../ui/ui_res.h"

#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <sstream>

extern Vdp_Common_Queue vdp_sundry_mesg_queue;

namespace page_test {

using namespace std::chrono_literals;

inline std::mutex calls_mu;
inline std::vector<std::string> calls;

inline void record(const char* name, const char* args)
{
    std::lock_guard<std::mutex> l(calls_mu);
    calls.push_back(std::string(name) + " " + args);
}

inline std::vector<std::string> calls_with(const std::string& part)
{
    std::lock_guard<std::mutex> l(calls_mu);
    std::vector<std::string> out;
    for (auto& c : calls)
        if (c.find(part) != std::string::npos) out.push_back(c);
    return out;
}

inline void clear_calls()
{
    std::lock_guard<std::mutex> l(calls_mu);
    calls.clear();
}

// Code handed to the screen task's thread.
inline std::mutex run_mu;
inline std::function<void()> run_body;
inline void run_handler(uint8_t*, int)
{
    std::function<void()> f;
    {
        std::lock_guard<std::mutex> l(run_mu);
        f.swap(run_body);
    }
    if (f) f();
}

// Runs body on the screen's thread once everything queued before it is
// handled; returns when it has run.
inline void on_screen(std::function<void()> body)
{
    std::promise<void> done;
    auto f = done.get_future();
    {
        std::lock_guard<std::mutex> l(run_mu);
        run_body = [&] {
            body();
            done.set_value();
        };
    }
    const uint8_t byte = 0;
    ASSERT_EQ(video_menu_host_run(&byte, 1), 0);
    ASSERT_EQ(f.wait_for(30s), std::future_status::ready);
}

inline int current_page()
{
    int page = -1;
    on_screen([&] { page = GetCurMenuCnt(); });
    return page;
}

// The items of every page of the generated set, from its manifest.
struct Rect {
    int x1, y1, x2, y2;
};
inline const std::map<int, std::map<int, Rect>>& manifest()
{
    static const std::map<int, std::map<int, Rect>> pages = [] {
        std::map<int, std::map<int, Rect>> out;
        std::istringstream in(ui_test::read_host_file(ui_test::res_build_path("manifest/manifest.txt")));
        std::string line;
        int page = -1;
        while (std::getline(in, line)) {
            std::istringstream w(line);
            std::string kind, k;
            w >> kind;
            if (kind == "page") {
                w >> page;
            } else if (kind == "item") {
                int code;
                Rect r;
                w >> code >> k >> k >> k >> r.x1 >> r.y1 >> r.x2 >> r.y2;
                out[page][code] = r;
            }
        }
        return out;
    }();
    return pages;
}

// A touch release at the centre of an item of a page (or a sub-layout),
// stamped now, then everything it set off handled.
inline void touch(int page, int code)
{
    const auto& items = manifest().at(page);
    ASSERT_EQ(items.count(code), 1u) << "page " << page << " has no item " << code;
    const Rect& r = items.at(code);
    std::vector<uint8_t> m(HAL_INPUT_MSG_SIZE);
    hal_input_msg_build(10, Hal_Event{HAL_KIND_TOUCH_SCREEN, 0, INPUT_RELEASE, 0,
                                      static_cast<uint16_t>((r.x1 + r.x2) / 2), static_cast<uint16_t>((r.y1 + r.y2) / 2)},
                        false, m.data());
    // Stamped a moment after now: later than the last page switch. Releases
    // 400 ms apart in unit time never make a double click.
    plat_sleep_ms(1);
    timeval now;
    plat_gettimeofday(&now);
    const int64_t us = static_cast<int64_t>(now.tv_sec) * 1000000 + now.tv_usec + 1000;
    for (int i = 0; i < 4; i++) {
        m[4 + i] = static_cast<uint8_t>(static_cast<uint32_t>(us / 1000000) >> (8 * i));
        m[8 + i] = static_cast<uint8_t>(static_cast<uint32_t>(us % 1000000) >> (8 * i));
    }
    ASSERT_EQ(API_add_hal_message_to_VideoMenu_queue(m.data(), static_cast<int>(m.size())), 0);
    on_screen([] {});
}

// The sundry task's queue without its thread.
struct Hardware {
    std::vector<int> beeps;
    std::vector<int> ring;  // ring-control commands
    void take()
    {
        uint8_t* p = nullptr;
        int n;
        while ((n = pop_vdp_common_queue(&vdp_sundry_mesg_queue, &p, 1)) > 0) {
            if (p[2] == SUNDRY_MSG_BEEP && n >= 5) beeps.push_back(p[4]);
            if (p[2] == SUNDRY_MSG_RING && n >= 5) ring.push_back(p[4]);
            purge_vdp_common_queue(&vdp_sundry_mesg_queue);
        }
    }
    int count_beeps(int kind)
    {
        take();
        return static_cast<int>(std::count(beeps.begin(), beeps.end(), kind));
    }
};

class Page_Screen : public ::testing::Test {
protected:
    ut::Temp_Root root;
    Hardware hw;

    void SetUp() override
    {
        ui_test::install_ui_res(root);
        init_vdp_common_queue(&vdp_sundry_mesg_queue, 4000, nullptr, &task_sundry);
        hook_set_quiet(true);
        post_trace_set_quiet(true);
        hook_set_observer(record);
        post_trace_set_observer(record);
        video_menu_set_host_handler(run_handler);
        qel_TaskInit_video_menu();
        on_screen([] {});
        clear_calls();
    }
    ut::Screen screen() const { return ut::Screen::shared_file(root); }
};

// Columns of a region holding ink of colour c.
inline int ink_right(const ut::Screen& s, int x, int y, int w, int h, uint16_t c)
{
    for (int i = x + w - 1; i >= x; i--)
        if (s.has_ink(i, y, 1, h, c)) return i;
    return -1;
}

// The pixels of colour c in a region, as a mask, for comparing two places.
inline std::vector<bool> ink_mask(const ut::Screen& s, int x, int y, int w, int h, uint16_t c)
{
    std::vector<bool> m;
    for (int j = y; j < y + h; j++)
        for (int i = x; i < x + w; i++) m.push_back(s.pixel(i, j) == c);
    return m;
}

}  // namespace page_test
