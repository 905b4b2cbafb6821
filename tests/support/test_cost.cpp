// Runs one test under ctest and writes what it cost: wall time and the CPU
// time (user and system) of the test and every process it waited for, one
// line per run appended to a file of the build folder, which
// scripts/test.sh sorts into the costliest tests of the pass.
//   test_cost <file> <name> <program> [args...]
// The test's name is <name> itself, or <name>.<Suite.Case> when the
// arguments carry --gtest_filter=Suite.Case (the name ctest gives the case).
// A program's listing of its tests (--gtest_list_tests) is run, not
// written. The line: name, exit status, wall s, user s, system s.
// The test's exit (its status or the signal that ended it) is passed on.
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

pid_t child = -1;

void pass_on(int sig)
{
    if (child > 0) kill(child, sig);
}

double seconds(const timeval& tv) { return static_cast<double>(tv.tv_sec) + tv.tv_usec / 1e6; }

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 4) {
        fprintf(stderr, "usage: test_cost <file> <name> <program> [args...]\n");
        return 2;
    }
    const char* file = argv[1];
    std::string name = argv[2];
    bool listing = false;
    for (int i = 4; i < argc; i++) {
        if (strncmp(argv[i], "--gtest_filter=", 15) == 0) name += std::string(".") + (argv[i] + 15);
        if (strcmp(argv[i], "--gtest_list_tests") == 0) listing = true;
    }
    timespec start{};
    clock_gettime(CLOCK_MONOTONIC, &start);
    const pid_t parent = getpid();
    child = fork();
    if (child < 0) {
        perror("test_cost: fork");
        return 2;
    }
    if (child == 0) {
        // The test dies with its runner (a ctest time-out kills the runner).
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent) _exit(127);
        execv(argv[3], argv + 3);
        fprintf(stderr, "test_cost: cannot run %s: %s\n", argv[3], strerror(errno));
        _exit(127);
    }
    struct sigaction sa {};
    sa.sa_handler = pass_on;
    sigemptyset(&sa.sa_mask);
    for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGQUIT}) sigaction(sig, &sa, nullptr);
    int status = 0;
    rusage ru{};
    pid_t r;
    while ((r = wait4(child, &status, 0, &ru)) < 0 && errno == EINTR) {
    }
    if (r != child) {
        perror("test_cost: wait4");
        return 2;
    }
    timespec end{};
    clock_gettime(CLOCK_MONOTONIC, &end);
    const double wall = static_cast<double>(end.tv_sec - start.tv_sec) + (end.tv_nsec - start.tv_nsec) / 1e9;
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (!listing) {
        char line[1024];
        int n = snprintf(line, sizeof line, "%s %d %.3f %.3f %.3f\n", name.c_str(), code, wall,
                         seconds(ru.ru_utime), seconds(ru.ru_stime));
        int fd = open(file, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
        if (fd >= 0 && n > 0) {
            // One write of one short line: lines of tests run side by side
            // never mix.
            if (write(fd, line, static_cast<size_t>(n) < sizeof line ? static_cast<size_t>(n) : sizeof line - 1) < 0)
                perror("test_cost: write");
        }
        if (fd >= 0) close(fd);
    }
    if (WIFSIGNALED(status)) {
        // Ends the same way, so ctest reports the signal; no core of our own.
        rlimit none{0, 0};
        setrlimit(RLIMIT_CORE, &none);
        signal(WTERMSIG(status), SIG_DFL);
        raise(WTERMSIG(status));
    }
    return code;
}
