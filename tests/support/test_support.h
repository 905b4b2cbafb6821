// Shared helpers for the tests: a temporary unit root, child processes with
// their output captured line by line, the simulator's control socket, and
// waiting on an observable condition (never a fixed sleep).
#pragma once

#include <chrono>
#include <sys/types.h>
#include <condition_variable>
#include <cstdint>
#include <ctime>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace ut {

// A fresh unit root under /tmp with the unit's folders and the marker of the
// real-time clock (/dev/rtc0); UNIT_ROOT names it and the platform layer uses
// it, HOME is it with a trailing slash. Removed when the test ends.
class Temp_Root {
public:
    Temp_Root();
    ~Temp_Root();
    Temp_Root(const Temp_Root&) = delete;
    Temp_Root& operator=(const Temp_Root&) = delete;
    const std::string& dir() const { return dir_; }
    std::string host(const std::string& unit_path) const;  // host path of a unit path
    void write(const std::string& unit_path, const std::string& content) const;
    std::string read(const std::string& unit_path) const;
    bool exists(const std::string& unit_path) const;

private:
    std::string dir_;
};

// A wait's limit as the run stretches it: limits of 5 s and more are the
// most a stall may take and are multiplied by UT_PATIENCE (1 to 10, 1 when
// unset; the ThreadSanitizer pass, whose programs run many times slower,
// sets it); shorter ones are windows that stay as they are. A wait that
// holds returns as soon as it holds, so a longer limit costs a passing run
// nothing.
std::chrono::milliseconds patient(std::chrono::milliseconds limit);

// Looks at pred until it holds or the time is up (the limit as patient()
// stretches it), a little less often the
// longer it waits (1 ms to 10 ms apart, and never busier than a third of the
// time when a look is costly); one last look at the end.
bool wait_until(const std::function<bool()>& pred, std::chrono::milliseconds timeout);

// A child process with stdout and stderr captured; lines are kept and can
// be waited for. It is killed when the thread that started it ends (start
// children on the test's own thread), so a killed test leaves no orphan.
class Child {
public:
    Child(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env = {});
    ~Child();  // kills the process if it still runs
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    int pid() const { return pid_; }
    // Waits for a line containing text, counting from line index from (and
    // returns its index, or -1 on time-out).
    int wait_line(const std::string& text, std::chrono::milliseconds timeout, size_t from = 0);
    std::vector<std::string> lines();
    std::string output();
    size_t line_count();
    bool running();
    // Waits for the process to end and its output to be read to the end;
    // returns its exit status, 128+signal, or -1 on time-out.
    int wait_exit(std::chrono::milliseconds timeout);
    void signal(int sig);
    void write_stdin(const std::string& text);
    // The process reads end of file on its standard input from now on.
    void close_stdin();

private:
    void reader();
    int pid_ = -1;
    int out_fd_ = -1;
    int in_fd_ = -1;
    int status_ = -1;
    bool exited_ = false;
    bool eof_ = false;
    std::thread thread_;
    std::mutex lock_;
    std::condition_variable cond_;
    std::vector<std::string> lines_;
    std::string partial_;
};

// A touch taken by indoor_app with UNIT_TRACE=1: the screen task's done line
// after each of the touch's own two inputs (the press and the release),
// counting from line index from. An inform taken between them ends in
// "menu-input-done" as well, so the release's is not the next done line.
// The index after the release's done line, or -1 on time-out.
int wait_touch_taken(Child& app, size_t from, std::chrono::milliseconds timeout);

// The build tree the running program belongs to, and paths in it (the
// programs it built) and in the source tree it was configured from.
std::string build_dir();
std::string build_path(const std::string& relative);
std::string source_path(const std::string& relative);

// The simulator's control socket at <root>/sim/control.sock.
class Sim_Control {
public:
    explicit Sim_Control(const Temp_Root& root);
    ~Sim_Control();
    bool connect(std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // Sends one command; returns the reply lines before "ok", or sets ok false.
    std::string cmd(const std::string& line, bool* ok = nullptr);

private:
    std::string path_;
    int fd_ = -1;
    std::string buffer_;
};

// A pseudo-terminal whose slave is linked at a unit path (e.g. /dev/ttyS0):
// the test holds the master and plays the far end of the unit's serial port.
// A slave descriptor is kept open too, so the line stays up while the unit
// closes and reopens its side.
class Pty {
public:
    Pty(const Temp_Root& root, const std::string& unit_path);
    ~Pty();
    Pty(const Pty&) = delete;
    Pty& operator=(const Pty&) = delete;
    bool ok() const { return master_ >= 0; }
    int master() const { return master_; }
    int slave() const { return slave_; }
    // Reads until n bytes came or the time is up; returns what came.
    std::vector<uint8_t> read(size_t n, std::chrono::milliseconds timeout);
    // Writes all bytes (waiting while the line is full). False on failure.
    bool write(const std::vector<uint8_t>& bytes);
    // Closes both descriptors and removes the link: the unit's side loses its line.
    void close_all();

private:
    std::string link_;
    int master_ = -1;
    int slave_ = -1;
};

// Puts a process (or, with 0, the calling thread) in the real-time
// round-robin class at its lowest priority where the system allows it: the
// simulated board plays hardware that nothing else holds up on the board.
void realtime(pid_t who);

// Starts unit_sim on the root (console off) and waits until it is ready.
std::unique_ptr<Child> start_sim(const Temp_Root& root, const std::vector<std::string>& extra = {},
                                 const std::map<std::string, std::string>& env = {});

// The unit's screen as a person sees it, judged by pixels (RGB565): a
// screenshot the simulator's `screen` wrote, or the frame buffer's shared
// file under a root put through the simulator's composition (the display
// power taken as on), never the unit's own buffers.
class Screen {
public:
    static Screen png(const std::string& path);
    static Screen shared_file(const Temp_Root& root);
    bool ok() const { return error_.empty(); }
    const std::string& error() const { return error_; }
    int width() const { return width_; }
    int height() const { return height_; }
    uint16_t pixel(int x, int y) const;  // 0 outside the screen
    // Every pixel of the region is c (why: the first one that is not).
    bool all(int x, int y, int w, int h, uint16_t c, std::string* why = nullptr) const;
    // Some pixel of the region is c: ink of that colour is there.
    bool has_ink(int x, int y, int w, int h, uint16_t c) const;
    // The region at x, y equals an image of w x h values, row after row.
    bool equals(int x, int y, int w, int h, const std::vector<uint16_t>& image, std::string* why = nullptr) const;

private:
    int width_ = 0;
    int height_ = 0;
    std::vector<uint16_t> pixels_;
    std::string error_;
};

// A packet as the MCU sends it on the serial line: STX, length, type,
// payload, sum, ETX, padded with ETX to a multiple of 4 bytes.
std::vector<uint8_t> mcu_packet(uint8_t type, const std::vector<uint8_t>& payload);

// Sets the unit's virtual wall clock under the root (<root>/var/unit_clock)
// so that a unit started now finds it at unit_now; the host's clock is left
// alone. Call it before the programs start: each reads the offset once.
void set_unit_clock(const Temp_Root& root, time_t unit_now);
// Today's local hh:mm:00 (seconds since 1970), for set_unit_clock.
time_t local_time_today(int hour, int minute);

// Runs body in a forked child, which then waits to be killed (a power-cut
// test sets UNIT_FAULT_POINT in it). Returns when the child ends or done()
// holds (the child is then killed): its exit status or 128+signal, or -1
// when neither came within 20 s. Fork before the test starts threads.
int in_child(const std::function<void()>& body, const std::function<bool()>& done = [] { return false; });

}  // namespace ut
