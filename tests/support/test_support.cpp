// Shared test helpers: unit roots, child processes, the simulator and its control socket.
#include "test_support.h"

#include "tools/unit_sim/screen_view.h"

#include "platform/unit_root.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <memory>
#include <poll.h>
#include <sched.h>
#include <sstream>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

namespace {

// Only the unit's timer thread may take SIGALRM: block it in the test's main
// thread before any thread exists, as the unit's main does.
struct Block_Alarm {
    Block_Alarm()
    {
        sigset_t s;
        sigemptyset(&s);
        sigaddset(&s, SIGALRM);
        // Threads started later and forked processes inherit this mask, so Child clears it again
        // before it runs a program.
        pthread_sigmask(SIG_BLOCK, &s, nullptr);
        // A write to a pipe or socket whose reader is gone then fails with an error instead of
        // ending the test; Child::write_stdin depends on this when the program has already exited.
        signal(SIGPIPE, SIG_IGN);
    }
};
// Built during static initialisation, so the mask and the SIGPIPE setting are in place before main
// runs.
Block_Alarm block_alarm;

void remove_tree(const std::string& dir)
{
    // An empty or very short path is refused, as is one outside /tmp/; a root such as
    // /tmp/ut-XXXXXX has 14 characters and passes.
    if (dir.size() < 8 || dir.rfind("/tmp/", 0) != 0) return;  // never anything but our temp roots
    // In this process: a forked "rm -rf" would copy the test's page tables
    // for each root it removes. Symbolic links are removed, not followed.
    std::error_code ec;
    // The error_code form reports a failure instead of throwing, which matters because this runs
    // from a destructor.
    std::filesystem::remove_all(dir, ec);
}

}  // namespace

namespace ut {

namespace {

// As scripts/prepare-root.sh: the sound cards of the simulated board, our
// alsa-lib plugin module played against the simulator's sound part.
void write_sound_config(const Temp_Root& root)
{
    const std::string module = build_path("platform/sound_card/libasound_module_unit_sound.so");
    root.write("/sim/asound.conf",
               "pcm_type.unit { lib \"" + module + "\" }\n"
               "ctl_type.unit { lib \"" + module + "\" }\n"
               "pcm.!default {\n"
               "    @args [ CARD ]\n"
               "    @args.CARD { type string default \"0\" }\n"
               "    type unit\n"
               "    card $CARD\n"
               "}\n"
               "ctl.!default { type unit card default }\n"
               "ctl.hw {\n"
               "    @args [ CARD ]\n"
               "    @args.CARD { type string default \"0\" }\n"
               "    type unit\n"
               "    card $CARD\n"
               "}\n");
    // The setting belongs to the process environment, so a Child started later inherits it, unless
    // its own env map replaces it.
    setenv("ALSA_CONFIG_PATH", root.host("/sim/asound.conf").c_str(), 1);
}

}  // namespace

// Makes a fresh folder and points UNIT_ROOT, HOME, the platform layer and alsa-lib at it. These
// settings are process-wide: a root made later in the same process takes them over. dir_ has to be
// set first, since host() and write() build their paths from it.
Temp_Root::Temp_Root()
{
    char tmpl[] = "/tmp/ut-XXXXXX";
    // mkdtemp puts the chosen name into tmpl itself, so tmpl is a writable array and not a pointer
    // to a literal.
    char* d = mkdtemp(tmpl);
    if (d == nullptr) abort();
    dir_ = d;
    setenv("UNIT_ROOT", dir_.c_str(), 1);
    // As scripts/run.sh: the business log's name follows HOME straight on.
    setenv("HOME", (dir_ + "/").c_str(), 1);
    plat_set_root(dir_);
    for (const char* sub : {"/dev", "/sim", "/tmp", "/mnt/nand1-1", "/mnt/nand1-2", "/mnt/sdcard", "/var",
                            "/sys/class/video4linux/video1"})
        plat_mkdirs(sub);
    write("/dev/rtc0", "");  // the board's real-time clock (the platform serves it)
    // (sys/class/video4linux/video1: the JPEG engine is /dev/video1.)
    write_sound_config(*this);
}

Temp_Root::~Temp_Root()
{
    // UT_KEEP_ROOT with any value, even an empty one, leaves the tree in place to be looked at
    // after the test.
    if (getenv("UT_KEEP_ROOT") == nullptr) remove_tree(dir_);
}

// Maps a path of the unit to one of the host, with or without a leading slash: "/var/x" and
// "var/x" both give dir_ + "/var/x".
std::string Temp_Root::host(const std::string& unit_path) const
{
    return unit_path.empty() || unit_path[0] != '/' ? dir_ + "/" + unit_path : dir_ + unit_path;
}

// Replaces the whole file and creates the folders above it that do not exist yet. The stream
// closes on return, so the content can be read at once by this or another process.
void Temp_Root::write(const std::string& unit_path, const std::string& content) const
{
    std::string h = host(unit_path);
    std::string parent = h.substr(0, h.find_last_of('/'));
    std::string cmd;
    // Calls mkdir on each prefix that ends before a slash, then on the full parent: for
    // /tmp/ut-a/var that is /tmp, /tmp/ut-a and /tmp/ut-a/var. Folders already there just make
    // mkdir fail, which is ignored. Starting at 1 skips the empty prefix before the first slash.
    for (size_t i = 1; i <= parent.size(); i++)
        if (i == parent.size() || parent[i] == '/') mkdir(parent.substr(0, i).c_str(), 0755);
    std::ofstream f(h, std::ios::binary | std::ios::trunc);
    f << content;
}

// A file that cannot be opened reads as an empty string, the same as an empty file; exists() tells
// the two apart.
std::string Temp_Root::read(const std::string& unit_path) const
{
    std::ifstream f(host(unit_path), std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// Uses lstat, so a symbolic link counts as existing even when its target is gone.
bool Temp_Root::exists(const std::string& unit_path) const
{
    struct stat st;
    return lstat(host(unit_path).c_str(), &st) == 0;
}

// Stretches long limits for slow machines. With UT_PATIENCE=3 a limit of 20 s becomes 60 s, while
// 2 s stays 2 s, so short waits that expect nothing to happen do not grow. A value outside 1 to
// 10, or one that is no number, counts as 1. The variable is read once, at the first call.
std::chrono::milliseconds patient(std::chrono::milliseconds limit)
{
    static const int factor = [] {
        const char* env = getenv("UT_PATIENCE");
        const long v = env != nullptr ? strtol(env, nullptr, 10) : 1;
        return v >= 1 && v <= 10 ? static_cast<int>(v) : 1;
    }();
    return limit >= std::chrono::seconds(5) ? limit * factor : limit;
}

// Returns true as soon as pred holds, false when a look that ended at or after the limit still
// failed. pred is called at least once, even with a zero timeout, and runs in the calling thread.
bool wait_until(const std::function<bool()>& pred, std::chrono::milliseconds timeout)
{
    timeout = patient(timeout);
    // A look costs the test and often the simulator or the unit too (a
    // console round trip, a screen composed): the pause between looks grows
    // from 1 ms to 10 ms, and is at least four times what the last look took
    // (at most 50 ms), so a wait never spins against the processes it waits
    // on and looks take at most a fifth of a processor.
    using clock = std::chrono::steady_clock;
    const auto end = clock::now() + timeout;
    auto pause = std::chrono::microseconds(1000);
    for (;;) {
        const auto before = clock::now();
        if (pred()) return true;
        const auto after = clock::now();
        if (after >= end) return false;
        // A look of 3 ms is followed by a rest of at least 12 ms; one of 20 ms would ask for 80 ms
        // and gets 50 ms.
        auto rest = std::max<clock::duration>(pause, std::min<clock::duration>(4 * (after - before),
                                                                                std::chrono::milliseconds(50)));
        // The sleep is cut at the end of the wait, so a last look is made right at the limit.
        std::this_thread::sleep_for(std::min<clock::duration>(rest, end - after));
        pause = std::min(2 * pause, std::chrono::microseconds(10000));
    }
}

// Runs body in a forked copy of the test until done() holds or the copy ends by itself. done() is
// called in the parent, so it must look at something both processes share, such as a file or a
// socket, not at variables body changes. Returns -1 when neither happened in time, the exit status
// of a child that ended itself, or 128 plus the signal: 137 for one killed here after done() held.
int in_child(const std::function<void()>& body, const std::function<bool()>& done)
{
    // Text still buffered at the fork would exist in both processes and could be printed twice.
    fflush(stdout);
    pid_t pid = fork();
    if (pid == 0) {
        body();
        // The child must not return into the test framework's code, so after body it sleeps until
        // the parent kills it.
        for (;;) pause();
    }
    int status = 0;
    bool reaped = false;
    // The assignment inside the test records that the child was collected; done() is then skipped,
    // and the kill below is not sent to a process that no longer exists.
    bool ended = wait_until([&] { return (reaped = waitpid(pid, &status, WNOHANG) == pid) || done(); },
                            std::chrono::seconds(20));
    if (!reaped) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
    if (!ended) return -1;
    return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
}

// Starts a program with its input and output on pipes, standard output and standard error sharing
// one so their order is kept. Entries of env replace inherited variables of the same name; the
// rest of the environment is passed on. argv[0] must be a path, as execve does not search PATH.
Child::Child(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env)
{
    int out[2], in[2];
    // Close-on-exec keeps these ends out of other programs the test starts; a stray copy of a
    // write end would hold back the end of file. The copies dup2 makes on 0, 1 and 2 do not carry
    // the flag and survive the exec.
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(in, O_CLOEXEC) != 0) abort();
    std::vector<std::string> envs;
    for (char** e = environ; *e != nullptr; e++) {
        std::string kv = *e;
        std::string k = kv.substr(0, kv.find('='));
        if (env.count(k) == 0) envs.push_back(kv);
    }
    for (auto& [k, v] : env) envs.push_back(k + "=" + v);
    // These arrays point into the strings of envs and argv, so envs must be complete by now:
    // growing it later could move the strings. They are built before the fork because allocating
    // in the child of a process with several threads can hang.
    std::vector<char*> cenv, cargv;
    for (auto& e : envs) cenv.push_back(const_cast<char*>(e.c_str()));
    cenv.push_back(nullptr);
    for (auto& a : argv) cargv.push_back(const_cast<char*>(a.c_str()));
    cargv.push_back(nullptr);
    const pid_t parent = getpid();
    pid_ = fork();
    if (pid_ == 0) {
        // Dies with the test (its starting thread), so a killed run leaves
        // no simulator or unit behind.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        // If the parent died before prctl took effect, no death signal would come; the changed
        // parent id shows that case.
        if (getppid() != parent) _exit(127);
        // A process group of its own lets the destructor kill the program together with the
        // processes it started.
        setpgid(0, 0);
        sigset_t none;
        sigemptyset(&none);
        // A signal mask and ignored signals survive execve, so without these resets the program
        // would start with SIGALRM blocked and SIGPIPE ignored.
        sigprocmask(SIG_SETMASK, &none, nullptr);
        ::signal(SIGPIPE, SIG_DFL);
        dup2(in[0], 0);
        dup2(out[1], 1);
        dup2(out[1], 2);
        execve(cargv[0], cargv.data(), cenv.data());
        // _exit skips the exit handlers and stdio buffers copied from the test.
        _exit(127);
    }
    // The parent gives up its copy of the write end; otherwise reader() would never see the end of
    // the output.
    close(out[1]);
    close(in[0]);
    out_fd_ = out[0];
    in_fd_ = in[1];
    thread_ = std::thread([this] { reader(); });
}

// The order matters: the kill closes the program's end of the output pipe, which lets reader()
// finish, so the join can return; out_fd_ is closed after that because reader() still uses it.
Child::~Child()
{
    if (pid_ > 0 && running()) {
        kill(-pid_, SIGKILL);
        // Sent to the process as well, in case it has not yet reached setpgid and the group does
        // not exist.
        kill(pid_, SIGKILL);
    }
    if (pid_ > 0) wait_exit(std::chrono::seconds(10));
    if (in_fd_ >= 0) close(in_fd_);
    if (thread_.joinable()) thread_.join();
    if (out_fd_ >= 0) close(out_fd_);
}

// Runs in thread_ and cuts the output into lines_, without their newlines. Text after the last
// newline waits in partial_: "ab\ncd" gives the line "ab" and leaves "cd". lock_ is taken after
// each read, so callers are not held up while the program is silent.
void Child::reader()
{
    char buf[4096];
    for (;;) {
        ssize_t n = read(out_fd_, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        std::lock_guard<std::mutex> g(lock_);
        partial_.append(buf, static_cast<size_t>(n));
        size_t nl;
        while ((nl = partial_.find('\n')) != std::string::npos) {
            lines_.push_back(partial_.substr(0, nl));
            partial_.erase(0, nl + 1);
        }
        cond_.notify_all();
    }
    std::lock_guard<std::mutex> g(lock_);
    // At the end of the output an unfinished line counts as a line, so wait_line can find it too.
    if (!partial_.empty()) lines_.push_back(partial_);
    partial_.clear();
    eof_ = true;
    cond_.notify_all();
}

// Returns the index of the first line at or after from that contains text, or -1 at the limit.
// Lines are only ever appended, so an index stays valid and index + 1 can be the next call's from.
int Child::wait_line(const std::string& text, std::chrono::milliseconds timeout, size_t from)
{
    std::unique_lock<std::mutex> g(lock_);
    auto end = std::chrono::steady_clock::now() + patient(timeout);
    // Each line is looked at once: a wake looks only at the lines that came since.
    size_t next = from;
    for (;;) {
        for (; next < lines_.size(); next++)
            if (lines_[next].find(text) != std::string::npos) return static_cast<int>(next);
        if (cond_.wait_until(g, end) == std::cv_status::timeout) {
            // Lines may have arrived between the time-out and getting the lock back, so they are
            // looked at before giving up.
            for (; next < lines_.size(); next++)
                if (lines_[next].find(text) != std::string::npos) return static_cast<int>(next);
            return -1;
        }
    }
}

std::vector<std::string> Child::lines()
{
    std::lock_guard<std::mutex> g(lock_);
    return lines_;
}

std::string Child::output()
{
    std::lock_guard<std::mutex> g(lock_);
    std::string s;
    for (auto& l : lines_) s += l + "\n";
    return s + partial_;
}

// Taken before an action, the count serves as the from of wait_line, so that older lines do not
// match.
size_t Child::line_count()
{
    std::lock_guard<std::mutex> g(lock_);
    return lines_.size();
}

// Also collects the exit status. waitpid delivers it once, so it is kept in status_ and exited_
// stops further calls. A normal exit with 3 gives 3, an end by SIGKILL gives 137.
bool Child::running()
{
    if (exited_) return false;
    int st;
    pid_t r = waitpid(pid_, &st, WNOHANG);
    if (r == pid_) {
        exited_ = true;
        status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        return false;
    }
    return true;
}

// Returns -1 if the program still runs at the limit; it is then left running. Otherwise waits for
// reader() to reach the end of the output, so that lines() is complete in the usual case.
int Child::wait_exit(std::chrono::milliseconds timeout)
{
    if (!wait_until([this] { return !running(); }, timeout)) return -1;
    // The output may still be in the pipe; a process it started may keep the
    // pipe open, so do not wait for ever.
    std::unique_lock<std::mutex> g(lock_);
    cond_.wait_for(g, std::chrono::seconds(5), [this] { return eof_; });
    return status_;
}

void Child::signal(int sig)
{
    if (pid_ > 0) kill(pid_, sig);
}

void Child::close_stdin()
{
    if (in_fd_ >= 0) close(in_fd_);
    // Keeps the destructor from closing the same descriptor number again.
    in_fd_ = -1;
}

// Repeats after partial writes and drops the rest of the text without a report if a write fails.
void Child::write_stdin(const std::string& text)
{
    size_t off = 0;
    while (off < text.size()) {
        ssize_t n = ::write(in_fd_, text.data() + off, text.size() - off);
        if (n <= 0) return;
        off += static_cast<size_t>(n);
    }
}

namespace {

// The build tree is the nearest folder above the running program that holds
// a CMakeCache.txt; the source tree is the one that cache names. Found at run
// time, so that no compile line carries a clone's own path and a second clone
// builds from the compiler cache.
struct Tree_Dirs {
    std::string build, source;
};

const Tree_Dirs& tree_dirs()
{
    // Worked out at the first use and kept for the life of the process.
    static const Tree_Dirs dirs = [] {
        Tree_Dirs d;
        char exe[4096];
        ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
        if (n <= 0) abort();
        // readlink adds no terminating zero, so the string is built from the returned length.
        std::string dir(exe, static_cast<size_t>(n));
        for (;;) {
            // Each round drops the last part of the path: /b/tests/x is followed by /b/tests, then
            // /b. Reaching the top without a cache file ends the test program.
            size_t slash = dir.rfind('/');
            if (slash == std::string::npos || slash == 0) {
                fprintf(stderr, "test support: no CMakeCache.txt above %.*s\n", static_cast<int>(n), exe);
                abort();
            }
            dir.erase(slash);
            std::ifstream cache(dir + "/CMakeCache.txt");
            if (!cache) continue;
            d.build = dir;
            std::string line;
            const std::string key = "CMAKE_HOME_DIRECTORY:INTERNAL=";
            while (std::getline(cache, line))
                if (line.rfind(key, 0) == 0) d.source = line.substr(key.size());
            if (d.source.empty()) abort();
            return d;
        }
    }();
    return dirs;
}

}  // namespace

std::string build_dir() { return tree_dirs().build; }
std::string build_path(const std::string& relative) { return tree_dirs().build + "/" + relative; }
std::string source_path(const std::string& relative) { return tree_dirs().source + "/" + relative; }

// Waits for two inputs in turn, each a "menu-input type 1 " line and a "menu-input-done" line
// after it. Returns the index just past the last one, to be used as the next from, or -1. The
// timeout holds for each of the four waits, not for the whole.
int wait_touch_taken(Child& app, size_t from, std::chrono::milliseconds timeout)
{
    size_t next = from;
    for (int input = 0; input < 2; input++) {
        const int touch = app.wait_line("menu-input type 1 ", timeout, next);
        if (touch < 0) return -1;
        const int done = app.wait_line("menu-input-done", timeout, static_cast<size_t>(touch) + 1);
        if (done < 0) return -1;
        next = static_cast<size_t>(done) + 1;
    }
    return static_cast<int>(next);
}

Sim_Control::Sim_Control(const Temp_Root& root) : path_(root.host("/sim/control.sock")) {}

Sim_Control::~Sim_Control()
{
    if (fd_ >= 0) close(fd_);
}

// Tries again until the simulator listens on its socket, so it can be called while the simulator
// is still starting. Each try uses a new socket, as one whose connect failed is not reliably
// usable again.
bool Sim_Control::connect(std::chrono::milliseconds timeout)
{
    return wait_until(
        [this] {
            int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            struct sockaddr_un sa;
            memset(&sa, 0, sizeof sa);
            sa.sun_family = AF_UNIX;
            strncpy(sa.sun_path, path_.c_str(), sizeof sa.sun_path - 1);
            if (::connect(fd, reinterpret_cast<struct sockaddr*>(&sa), sizeof sa) == 0) {
                fd_ = fd;
                return true;
            }
            close(fd);
            return false;
        },
        timeout);
}

// Sends one line and gathers the reply up to a line "ok" or one starting with "error:". The reply
// "a", "ok" returns "a\n" with *ok true. An error line is added to what came before it, and *ok
// stays false for that and for each failure to send or receive.
std::string Sim_Control::cmd(const std::string& line, bool* ok)
{
    if (ok != nullptr) *ok = false;
    if (fd_ < 0) return "not connected";
    std::string l = line + "\n";
    if (send(fd_, l.data(), l.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(l.size())) return "send failed";
    std::string reply;
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
        size_t nl;
        // A recv may end in the middle of a line; buffer_ keeps the unfinished part for the next
        // round.
        while ((nl = buffer_.find('\n')) != std::string::npos) {
            std::string got = buffer_.substr(0, nl);
            buffer_.erase(0, nl + 1);
            if (got == "ok") {
                if (ok != nullptr) *ok = true;
                return reply;
            }
            if (got.rfind("error:", 0) == 0) return reply + got;
            reply += got + "\n";
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0) return reply + "(time-out)";
        struct pollfd p = {fd_, POLLIN, 0};
        // On a time-out or an interrupted poll the loop goes round, and the time left decides
        // whether to stop.
        if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
        char buf[4096];
        ssize_t n = recv(fd_, buf, sizeof buf, 0);
        if (n <= 0) return reply + "(closed)";
        buffer_.append(buf, static_cast<size_t>(n));
    }
}

// Makes a pseudo-terminal and links it into the root at unit_path, where the unit opens it as a
// device. If a step fails, close_all() leaves master_ at -1, which read() and write() take as
// closed.
Pty::Pty(const Temp_Root& root, const std::string& unit_path) : link_(root.host(unit_path))
{
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) {
        close_all();
        return;
    }
    const char* name = ptsname(master_);
    // The test holds the slave side open as well: with no slave open, reads of the master fail on
    // Linux, and the unit may open and close the device in between.
    if (name != nullptr) slave_ = open(name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (slave_ < 0) {
        close_all();
        return;
    }
    struct termios t;
    if (tcgetattr(slave_, &t) == 0) {
        // Raw mode passes bytes unchanged, without echo or newline translation, as binary data
        // needs.
        cfmakeraw(&t);
        tcsetattr(slave_, TCSANOW, &t);
    }
    unlink(link_.c_str());
    if (symlink(name, link_.c_str()) != 0) close_all();
}

Pty::~Pty() { close_all(); }

void Pty::close_all()
{
    if (master_ >= 0) close(master_);
    if (slave_ >= 0) close(slave_);
    master_ = slave_ = -1;
    unlink(link_.c_str());
}

// Returns as soon as n bytes have come, or whatever came by the timeout, so the caller must check
// the size.
std::vector<uint8_t> Pty::read(size_t n, std::chrono::milliseconds timeout)
{
    std::vector<uint8_t> out;
    auto end = std::chrono::steady_clock::now() + timeout;
    while (out.size() < n && master_ >= 0) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        struct pollfd p = {master_, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
        uint8_t buf[4096];
        // Asks for no more than is still wanted, so later bytes stay for the next read. For n =
        // 5000 the first read asks for 4096.
        size_t want = n - out.size() < sizeof buf ? n - out.size() : sizeof buf;
        ssize_t got = ::read(master_, buf, want);
        if (got > 0) out.insert(out.end(), buf, buf + got);
    }
    return out;
}

// True once all bytes are handed over. The descriptor does not block, so a full terminal buffer
// gives EAGAIN and the loop waits for room, for 10 s in total.
bool Pty::write(const std::vector<uint8_t>& bytes)
{
    size_t off = 0;
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (off < bytes.size() && master_ >= 0) {
        ssize_t n = ::write(master_, bytes.data() + off, bytes.size() - off);
        if (n > 0) {
            off += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EINTR) return false;
        if (std::chrono::steady_clock::now() >= end) return false;
        struct pollfd p = {master_, POLLOUT, 0};
        poll(&p, 1, 10);
    }
    return off == bytes.size();
}

// Asks for the lowest round-robin priority, which still runs ahead of all normal threads. The
// result is not checked: without the privilege the scheduling stays as it was.
void realtime(pid_t who)
{
    sched_param rt{};
    rt.sched_priority = sched_get_priority_min(SCHED_RR);
    sched_setscheduler(who, SCHED_RR, &rt);
}

// Returns the simulator once it has printed its ready line, or null after the limit; the Child is
// then destroyed, which ends the process.
std::unique_ptr<Child> start_sim(const Temp_Root& root, const std::vector<std::string>& extra,
                                 const std::map<std::string, std::string>& env)
{
    std::vector<std::string> argv = {build_path("tools/unit_sim/unit_sim"), "--root", root.dir(),
                                     "--no-console"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    auto c = std::make_unique<Child>(argv, env);
    if (c->wait_line("ready, root", std::chrono::seconds(20)) < 0) return nullptr;
    return c;
}

Screen Screen::png(const std::string& path)
{
    Screen s;
    Screen_Image image;
    // On failure the Screen goes back with the reader's message in error_ and its size and pixels
    // not filled in.
    if (!screen_png_read(path, image, s.error_)) return s;
    s.width_ = image.width;
    s.height_ = image.height;
    s.pixels_ = std::move(image.pixels);
    return s;
}

Screen Screen::shared_file(const Temp_Root& root)
{
    Screen s;
    fb_shm::Snapshot shot;
    if (!fb_shm::read_snapshot(root.host(fb_shm::kUnitPath), shot, s.error_)) return s;
    Screen_Image image;
    screen_compose(shot, true, image);
    s.width_ = image.width;
    s.height_ = image.height;
    s.pixels_ = std::move(image.pixels);
    return s;
}

// A point outside the picture reads as 0, the same as a pixel of colour 0. Pixels lie row by row:
// at a width of 320, point 5,2 is element 645.
uint16_t Screen::pixel(int x, int y) const
{
    if (x < 0 || y < 0 || x >= width_ || y >= height_) return 0;
    return pixels_[static_cast<size_t>(y) * width_ + x];
}

namespace {
std::string pixel_text(int x, int y, uint16_t got, uint16_t want)
{
    char t[96];
    snprintf(t, sizeof t, "pixel %d,%d is 0x%04X, not 0x%04X", x, y, got, want);
    return t;
}
}  // namespace

// Stops at the first pixel that differs and describes it in why. An empty rectangle gives true
// here and false in has_ink().
bool Screen::all(int x, int y, int w, int h, uint16_t c, std::string* why) const
{
    for (int j = y; j < y + h; j++)
        for (int i = x; i < x + w; i++)
            if (pixel(i, j) != c) {
                if (why != nullptr) *why = pixel_text(i, j, pixel(i, j), c);
                return false;
            }
    return true;
}

bool Screen::has_ink(int x, int y, int w, int h, uint16_t c) const
{
    for (int j = y; j < y + h; j++)
        for (int i = x; i < x + w; i++)
            if (pixel(i, j) == c) return true;
    return false;
}

bool Screen::equals(int x, int y, int w, int h, const std::vector<uint16_t>& image, std::string* why) const
{
    // The size is checked first, so the index below stays inside image.
    if (image.size() != static_cast<size_t>(w) * h) {
        if (why != nullptr) *why = "the image is not " + std::to_string(w) + "x" + std::to_string(h);
        return false;
    }
    for (int j = 0; j < h; j++)
        for (int i = 0; i < w; i++) {
            uint16_t want = image[static_cast<size_t>(j) * w + i];
            if (pixel(x + i, y + j) != want) {
                if (why != nullptr) *why = pixel_text(x + i, y + j, pixel(x + i, y + j), want);
                return false;
            }
        }
    return true;
}

void set_unit_clock(const Temp_Root& root, time_t unit_now)
{
    struct timespec host;
    clock_gettime(CLOCK_REALTIME, &host);
    const long long host_us = static_cast<long long>(host.tv_sec) * 1000000 + host.tv_nsec / 1000;
    // Stores the difference in microseconds, not the time itself: unit time 1000 s at host time
    // 400.5 s gives 599500000. It is negative when the unit's clock is behind the host's.
    root.write("/var/unit_clock", std::to_string(static_cast<long long>(unit_now) * 1000000 - host_us) + "\n");
}

time_t local_time_today(int hour, int minute)
{
    time_t now = time(nullptr);
    struct tm tm;
    localtime_r(&now, &tm);
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = 0;
    // Lets mktime work out whether summer time holds at the new hour, which can differ from now on
    // the day of a change.
    tm.tm_isdst = -1;
    return mktime(&tm);
}

// Builds a packet of 0x02, a length that counts the type and the payload, the type, the payload, a
// sum and a tail of 0x03. Type 0x10 with payload 01 02 gives 02 03 10 01 02 13 03 03. The length
// is one byte, so the payload may have at most 254 bytes.
std::vector<uint8_t> mcu_packet(uint8_t type, const std::vector<uint8_t>& payload)
{
    std::vector<uint8_t> f = {0x02, static_cast<uint8_t>(payload.size() + 1), type};
    uint8_t sum = type;
    for (uint8_t b : payload) {
        f.push_back(b);
        // The sum covers the type and payload and keeps its low eight bits: 0xF0 + 0x20 gives
        // 0x10.
        sum = static_cast<uint8_t>(sum + b);
    }
    f.push_back(sum);
    // At least one 0x03 is added, then more up to a multiple of four: 6 bytes become 8, and 8
    // become 12.
    do f.push_back(0x03);
    while (f.size() % 4 != 0);
    return f;
}

}  // namespace ut
