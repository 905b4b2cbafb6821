// Waits for a forked child of the test (power-cut tests kill themselves at a
// fault point in one).
#pragma once

#include "test_support.h"

#include <csignal>
#include <sys/wait.h>

namespace ut {

// 128 + the signal that ended the child, or its exit status; -1 (the child
// killed) when it has not ended within timeout.
inline int wait_child_exit(pid_t pid, std::chrono::milliseconds timeout = std::chrono::seconds(60))
{
    int status = 0;
    if (!wait_until([&] { return waitpid(pid, &status, WNOHANG) == pid; }, timeout)) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        return -1;
    }
    return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
}

}  // namespace ut
