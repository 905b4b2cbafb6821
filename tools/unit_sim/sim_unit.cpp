// The unit part: starts the program played against (--run) once the board's
// devices are up, keeps its output in a time-stamped log under the unit root
// and reads the page informs out of it; plays the board's reboot (the unit's
// reboot stand-in sends unit-reboot): the program killed, its files under
// <root>/tmp removed, the parts back at power-on, the program started again;
// ends the program when the simulator stops.
#include "sim.h"
#include "sim_status.h"
#include "sim_unit.h"

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <deque>
#include <dirent.h>
#include <fcntl.h>
#include <set>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr size_t kRecentMax = 2000;  // lines kept for unit-log
constexpr size_t kLineMax = 4096;    // a longer line is cut into pieces

struct Inform_Name {
    int code;
    const char* name;
};
constexpr std::array<Inform_Name, 13> kInforms = {{
    {21, "ring stopped"},
    {28, "door call ringing"},
    {29, "call ended"},
    {30, "talking"},
    {42, "caller's name"},
    {59, "call diverted"},
    {61, "door unlocked (lock 1)"},
    {62, "door unlocked (lock 2)"},
    {72, "divert answered here"},
    {77, "download started or cancelled"},
    {78, "download failed"},
    {79, "download progress"},
    {80, "download finished"},
}};

// The pages a person meets, by number (the page framework's "menu: page N
// shown" lines name them only by number).
struct Page_Name {
    int number;
    const char* name;
};
constexpr std::array<Page_Name, 14> kPages = {{
    {1, "home page"},
    {2, "monitor list"},
    {3, "intercom page"},
    {5, "call scene page"},
    {11, "settings page"},
    {13, "intercom call page"},
    {14, "name list"},
    {19, "keypad"},
    {27, "call page"},
    {28, "monitor page"},
    {29, "date and time page"},
    {30, "shortcut setting page"},
    {31, "fish-eye view"},
    {32, "adjustments view"},
}};

std::string page_name(int number)
{
    for (const auto& p : kPages)
        if (p.number == number) return p.name;
    return "page " + std::to_string(number);
}

struct Unit_State {
    pid_t pid = -1;
    int out_fd = -1;
    FILE* log = nullptr;
    std::string partial;
    std::deque<std::string> recent;
    int last_inform = -1;
    std::string call = "idle";
    std::string page = "none yet";
    int shown_page = -1;            // from "menu: page N shown"; 0 closed, -1 none yet
    int shown_view = 0;
    bool serial_open = false;
    int boots = 0;
    std::set<std::string> tmp_at_start;  // <root>/tmp before the first start: the simulator's own
    std::vector<std::function<void()>> at_reboot;
};
Unit_State unit;

std::set<std::string> tmp_entries()
{
    std::set<std::string> names;
    DIR* d = opendir(sim_path("/tmp").c_str());
    if (d == nullptr) return names;
    while (dirent* e = readdir(d))
        if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) names.insert(e->d_name);
    closedir(d);
    return names;
}

void remove_host_tree(const std::string& path)
{
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) return;
    if (S_ISDIR(st.st_mode)) {
        if (DIR* d = opendir(path.c_str())) {
            while (dirent* e = readdir(d))
                if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) remove_host_tree(path + "/" + e->d_name);
            closedir(d);
        }
        rmdir(path.c_str());
    } else {
        unlink(path.c_str());
    }
}

void take_inform(int code)
{
    unit.last_inform = code;
    switch (code) {
    case 28: unit.call = "ringing"; unit.page = "call page"; break;
    case 30: case 72: unit.call = "talking"; unit.page = "call page"; break;
    case 29: unit.call = "idle"; unit.page = "call page closed"; break;
    default: break;
    }
}

// The page framework's report of the page it put on the screen.
void take_page_line(const std::string& text)
{
    int number = 0, view = 0;
    if (sscanf(text.c_str(), "menu: page %d view %d shown", &number, &view) == 2 ||
        sscanf(text.c_str(), "menu: page %d shown", &number) == 1) {
        unit.shown_page = number;
        unit.shown_view = view;
        sim_status_poke();
    } else if (text.rfind("menu: closed", 0) == 0) {
        unit.shown_page = 0;
        unit.shown_view = 0;
        sim_status_poke();
    }
}

void take_one_line(const std::string& text)
{
    // The simulator's own time format ("[    12.345]"), so that the two logs
    // read alike side by side (--interleave).
    const int64_t ms = sim_now_ms();
    char stamp[32];
    snprintf(stamp, sizeof stamp, "[%6lld.%03lld] ", static_cast<long long>(ms / 1000),
             static_cast<long long>(ms % 1000));
    std::string line = stamp + text + "\n";
    if (unit.log != nullptr) {
        fputs(line.c_str(), unit.log);
        fflush(unit.log);
    }
    unit.recent.push_back(line);
    if (unit.recent.size() > kRecentMax) unit.recent.pop_front();
    if (sim_follow_unit()) sim_console(std::string(stamp) + "unit  " + text);  // as the simulator's log lines
    sim_unit_line_seen(text);
    if (!unit.serial_open && text.find("Set Serial Param Success") != std::string::npos) {
        unit.serial_open = true;
        sim_status_poke();
    }
    if (text.rfind("menu: ", 0) == 0) take_page_line(text);
    int code = sim_unit_inform_of(text);
    if (code >= 0) {
        take_inform(code);
        sim_status_poke();
    }
}

// A line of the unit's output: a carriage return ends a line as a newline
// does ("...\r" alone, "\n\r"), so every line of a write gets its stamp.
void take_line(const std::string& text)
{
    size_t from = 0;
    for (;;) {
        const size_t cr = text.find('\r', from);
        const std::string piece = text.substr(from, cr == std::string::npos ? std::string::npos : cr - from);
        if (!piece.empty() || (cr == std::string::npos && from == 0)) take_one_line(piece);
        if (cr == std::string::npos) break;
        from = cr + 1;
    }
}

void reap(bool wait)
{
    if (unit.pid < 0) return;
    int status = 0;
    pid_t r = waitpid(unit.pid, &status, wait ? 0 : WNOHANG);
    if (r != unit.pid) return;
    unit.pid = -1;
    if (WIFEXITED(status)) sim_log("event", "the unit ended, exit status %d", WEXITSTATUS(status));
    else if (WIFSIGNALED(status)) sim_log("event", "the unit ended by signal %d", WTERMSIG(status));
}

void on_output(int fd)
{
    char buf[4096];
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) return;
    if (n <= 0) {
        if (!unit.partial.empty()) take_line(unit.partial);
        unit.partial.clear();
        sim_unwatch_fd(fd);
        close(fd);
        unit.out_fd = -1;
        reap(true);
        return;
    }
    unit.partial.append(buf, static_cast<size_t>(n));
    size_t nl;
    while ((nl = unit.partial.find('\n')) != std::string::npos) {
        take_line(unit.partial.substr(0, nl));
        unit.partial.erase(0, nl + 1);
    }
    while (unit.partial.size() > kLineMax) {
        take_line(unit.partial.substr(0, kLineMax));
        unit.partial.erase(0, kLineMax);
    }
}

void spawn()
{
    const auto& argv_s = sim_options().run;
    int p[2];
    if (pipe2(p, O_CLOEXEC) != 0) {
        sim_log("event", "the unit cannot be started: %s", strerror(errno));
        return;
    }
    std::vector<char*> argv;
    for (auto& a : argv_s) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = fork();
    if (pid < 0) {
        sim_log("event", "the unit cannot be started: %s", strerror(errno));
        close(p[0]);
        close(p[1]);
        return;
    }
    if (pid == 0) {
        // A process group of its own: Ctrl-C reaches the simulator, which
        // ends the unit with the signal it was told.
        setpgid(0, 0);
        // A simulator that dies (a test kills it) takes the unit with it.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() == 1) _exit(1);
        int null_fd = open("/dev/null", O_RDONLY);
        if (null_fd >= 0) dup2(null_fd, 0);
        dup2(p[1], 1);
        dup2(p[1], 2);
        signal(SIGINT, SIG_DFL);
        signal(SIGTERM, SIG_DFL);
        signal(SIGPIPE, SIG_DFL);
        execvp(argv[0], argv.data());
        dprintf(2, "cannot run %s: %s\n", argv[0], strerror(errno));
        _exit(127);
    }
    close(p[1]);
    unit.pid = pid;
    unit.out_fd = p[0];
    sim_watch_fd(p[0], on_output);
    sim_log("sim", "started %s (pid %d), its output in %s", argv_s[0].c_str(), static_cast<int>(pid),
            sim_path("/sim/unit.log").c_str());
    sim_log("event", "unit: started, boot %d", ++unit.boots);
}

void first_spawn()
{
    unit.tmp_at_start = tmp_entries();
    spawn();
}

// Takes what the program wrote before it went, up to the end of its output.
void drain_output()
{
    if (unit.out_fd < 0) return;
    char buf[4096];
    ssize_t n;
    fcntl(unit.out_fd, F_SETFL, O_NONBLOCK);
    while ((n = read(unit.out_fd, buf, sizeof buf)) > 0) unit.partial.append(buf, static_cast<size_t>(n));
    size_t nl;
    while ((nl = unit.partial.find('\n')) != std::string::npos) {
        take_line(unit.partial.substr(0, nl));
        unit.partial.erase(0, nl + 1);
    }
    if (!unit.partial.empty()) take_line(unit.partial);
    unit.partial.clear();
    sim_unwatch_fd(unit.out_fd);
    close(unit.out_fd);
    unit.out_fd = -1;
}

// The board's reboot: the program goes at once (as the power does), what it
// left under /tmp (a RAM disk on the board) goes with it, every part is
// back at power-on, and the program starts again on the files it installed.
void reboot()
{
    if (unit.pid > 0) {
        kill(unit.pid, SIGKILL);
        reap(true);
    }
    drain_output();
    sim_log("event", "unit: rebooting");
    for (const auto& name : tmp_entries())
        if (unit.tmp_at_start.count(name) == 0) remove_host_tree(sim_path("/tmp/" + name));
    unit.last_inform = -1;
    unit.call = "idle";
    unit.page = "none yet";
    unit.shown_page = -1;
    unit.shown_view = 0;
    unit.serial_open = false;
    for (auto& fn : unit.at_reboot) fn();
    sim_status_poke();
    spawn();
}

void stop()
{
    if (unit.pid > 0) {
        kill(unit.pid, sim_options().stop_signal);
        // Give it 3 s (host time) to go, then kill it.
        for (int i = 0; i < 300 && unit.pid > 0; i++) {
            reap(false);
            if (unit.pid > 0) usleep(10000);
        }
        if (unit.pid > 0) {
            kill(unit.pid, SIGKILL);
            reap(true);
        }
    }
    if (unit.out_fd >= 0) {
        char buf[4096];
        ssize_t n;
        fcntl(unit.out_fd, F_SETFL, O_NONBLOCK);
        while ((n = read(unit.out_fd, buf, sizeof buf)) > 0) unit.partial.append(buf, static_cast<size_t>(n));
        size_t nl;
        while ((nl = unit.partial.find('\n')) != std::string::npos) {
            take_line(unit.partial.substr(0, nl));
            unit.partial.erase(0, nl + 1);
        }
    }
}

void register_commands()
{
    sim_command("unit-reboot", "unit-reboot",
                "the unit reboots (its reboot program sends this): with --run the program is killed, its files "
                "under <root>/tmp removed, the parts put back at power-on and the program started again; with "
                "--on-reboot record (or without --run) only logged",
                [](const std::vector<std::string>& a, std::string& r) {
                    if (!a.empty()) {
                        r = "unit-reboot takes no arguments";
                        return false;
                    }
                    if (sim_options().run.empty() || sim_options().on_reboot == "record") {
                        sim_log("event", "unit: reboot asked, recorded only");
                        r = "recorded";
                        return true;
                    }
                    // After this answer: the asking program is the one killed.
                    sim_after(0, reboot);
                    r = "rebooting";
                    return true;
                });
    sim_command("unit-log", "unit-log [lines]",
                "the unit's last output lines with their time in ms (default 20; all of it is <root>/sim/unit.log)",
                [](const std::vector<std::string>& a, std::string& r) {
                    long n = 20;
                    if (a.size() > 1 || (a.size() == 1 && !sim_arg_int(a, 0, 1, kRecentMax, "lines", n, r)))
                        return false;
                    if (sim_options().run.empty()) {
                        r = "the simulator did not start the unit (--run): its output is not here";
                        return false;
                    }
                    size_t from = unit.recent.size() > static_cast<size_t>(n) ? unit.recent.size() - n : 0;
                    for (size_t i = from; i < unit.recent.size(); i++) r += unit.recent[i];
                    return true;
                });
}

}  // namespace

const char* sim_inform_name(int code)
{
    for (auto& i : kInforms)
        if (i.code == code) return i.name;
    return "";
}

int sim_unit_inform_of(const std::string& line)
{
    // The screen task's line for each inform it takes: "[screen] inform <code> ...".
    static constexpr const char kTaken[] = "[screen] inform ";
    if (line.compare(0, sizeof kTaken - 1, kTaken) != 0) return -1;
    const char* p = line.c_str() + sizeof kTaken - 1;
    char* end = nullptr;
    long code = strtol(p, &end, 10);
    if (end == p || code < 0 || code > 255 || (*end != '\0' && *end != ' ')) return -1;
    return static_cast<int>(code);
}

bool sim_unit_running() { return unit.pid > 0; }

bool sim_unit_serial_open() { return unit.serial_open; }

std::string sim_unit_call_state() { return unit.call; }

std::string sim_unit_last_inform()
{
    if (unit.last_inform < 0) return "";
    std::string name = sim_inform_name(unit.last_inform);
    return std::to_string(unit.last_inform) + (name.empty() ? "" : " " + name);
}

std::string sim_unit_page() { return unit.page; }

std::string sim_unit_shown_page()
{
    if (unit.shown_page < 0) return "none yet";
    if (unit.shown_page == 0) return "none (closed)";
    // The page alone: the call and monitor pages carry their fish-eye
    // regions as a view from the start.
    return page_name(unit.shown_page);
}

void sim_at_reboot(std::function<void()> fn) { unit.at_reboot.push_back(std::move(fn)); }

void sim_unit_start()
{
    register_commands();
    if (sim_options().run.empty()) return;
    unit.log = fopen(sim_path("/sim/unit.log").c_str(), "w");
    // After the loop is up: the control socket and every device are there first.
    sim_after(0, first_spawn);
    sim_at_stop(stop);
}
