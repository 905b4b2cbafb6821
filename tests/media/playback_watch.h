// The screen as a person watches a clip play back: the camera band's
// numbers the LCD's video plane shows (the idle source's band), each with the
// host time it first showed, read from the frame buffer's shared file.
#pragma once

#include "camera_band.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace playback_watch {

using namespace std::chrono_literals;

// The band numbers the screen shows, each with the host time it first showed.
class Screen_Watch {
public:
    explicit Screen_Watch(const ut::Temp_Root& root) : root_(root) { thread_ = std::thread([this] { run(); }); }
    ~Screen_Watch() { stop(); }
    void stop()
    {
        done_ = true;
        if (thread_.joinable()) thread_.join();
    }
    struct Shown {
        int64_t number;
        std::chrono::steady_clock::time_point at;
    };
    std::vector<Shown> shown()
    {
        std::lock_guard<std::mutex> g(lock_);
        return shown_;
    }
    int64_t last()
    {
        std::lock_guard<std::mutex> g(lock_);
        return shown_.empty() ? -1 : shown_.back().number;
    }
    uint32_t lcd_format() const { return lcd_format_; }

private:
    void run()
    {
        std::unique_ptr<camera_band::Remote_View_Poll> poll;
        while (!done_) {
            if (poll == nullptr || !poll->ok()) poll = std::make_unique<camera_band::Remote_View_Poll>(root_);
            const int64_t n = poll->ok() ? poll->number() : -1;
            if (n > 0 && n != last()) {
                std::lock_guard<std::mutex> g(lock_);
                shown_.push_back({n, std::chrono::steady_clock::now()});
                if (lcd_format_ == 0) {
                    fb_shm::Snapshot shot;
                    std::string why;
                    if (fb_shm::read_snapshot(root_.host(fb_shm::kUnitPath), shot, why))
                        lcd_format_ = shot.word(fb_shm::W_LCD_VIDEO_FORMAT);
                }
            }
            // A picture stands 50 ms of unit time: a look every 2 ms of host time sees each one.
            std::this_thread::sleep_for(2ms);
        }
    }
    const ut::Temp_Root& root_;
    std::atomic<bool> done_{false};
    std::mutex lock_;
    std::vector<Shown> shown_;
    std::atomic<uint32_t> lcd_format_{0};
    std::thread thread_;
};

}  // namespace playback_watch
