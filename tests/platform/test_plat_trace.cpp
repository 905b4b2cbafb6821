// Trace marks: one whole line each on standard output, stamped with the
// monotonic clock, only when UNIT_TRACE asks for them.
#include "platform/hook.h"
#include "platform/plat_time.h"
#include "platform/plat_trace.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace {

// What fn printed on standard output.
template <typename Fn>
std::string stdout_of(Fn fn)
{
    char path[] = "/tmp/trace-out-XXXXXX";
    int fd = mkstemp(path);
    fflush(stdout);
    int saved = dup(STDOUT_FILENO);
    dup2(fd, STDOUT_FILENO);
    fn();
    fflush(stdout);
    dup2(saved, STDOUT_FILENO);
    close(saved);
    std::string text;
    char buf[4096];
    lseek(fd, 0, SEEK_SET);
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
    close(fd);
    unlink(path);
    return text;
}

TEST(PlatTrace, MarksAreStampedLinesAndStandInCallsAreMarked)
{
    setenv("UNIT_TRACE", "1", 1);  // read once, at the first mark of the process
    const long long before = plat_mono_us();
    std::string out = stdout_of([] {
        plat_trace("serial-in", "%s %d bytes", "/dev/ttyS0", 12);
        hook_call("UpdateSwVer");
    });
    ASSERT_TRUE(plat_trace_on());
    ASSERT_EQ(out.rfind("[trace] ", 0), 0u) << out;
    size_t end = 0;
    const long long stamp = std::stoll(out.substr(8), &end);
    EXPECT_GE(stamp, before);
    EXPECT_LE(stamp, plat_mono_us());
    EXPECT_EQ(out.substr(8 + end, 31), " serial-in /dev/ttyS0 12 bytes\n") << out;
    // The stand-in's mark comes first, then its usual line.
    EXPECT_NE(out.find(" hook UpdateSwVer \n[hook] UpdateSwVer \n"), std::string::npos) << out;
}

TEST(PlatTrace, NothingWithoutUnitTrace)
{
    unsetenv("UNIT_TRACE");
    std::string out = stdout_of([] { plat_trace("serial-in", "%d bytes", 12); });
    EXPECT_FALSE(plat_trace_on());
    EXPECT_EQ(out, "");
}

}  // namespace
