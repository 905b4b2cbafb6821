// The crash report: the fault, the call chain by frame pointers, and a
// process that ends with its signal.
#include "base/util/crash_report.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <cstring>
#include <unistd.h>

extern "C" {

volatile uintptr_t crash_report_bad_address = 0x10;

__attribute__((noinline)) void crash_report_touch(volatile int* p)
{
    *p = 0;
}

// Not a leaf, so that every compiler gives it a frame record.
__attribute__((noinline)) void crash_report_fault_here()
{
    volatile int local = 1;
    crash_report_touch(&local);
    *reinterpret_cast<volatile int*>(crash_report_bad_address) = local;
    asm volatile("" ::: "memory");
}

__attribute__((noinline)) void crash_report_caller()
{
    crash_report_fault_here();
    asm volatile("" ::: "memory");
}

}

namespace {

void install_and_crash()
{
    dup2(2, 1);  // the report goes to standard output; the death test reads stderr
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_sigaction = DebugBacktrace;
    sa.sa_flags = SA_SIGINFO;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGSEGV, &sa, nullptr);
    crash_report_caller();
}

TEST(CrashReport, FaultIsReportedWithItsCallChainAndEndsTheProcess)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(install_and_crash(), ::testing::KilledBySignal(SIGSEGV),
                "unhandled page fault \\(11\\) at: 0x00000010\n"
                "0: [^\n]*crash_report_fault_here\\+0x[0-9a-f]+\\) \\[0x[0-9a-f]+\\]\n"
                "Backstrace \\([1-9][0-9]* deep\\)\n"
                "==[^\n]*crash_report_caller\\+0x[0-9a-f]+\\) \\[0x[0-9a-f]+\\]==");
}

TEST(CrashReport, FrameWalkStopsAtABrokenChain)
{
    void* out[8];
    EXPECT_EQ(backtrace_frames(nullptr, out, 8), 0);
    EXPECT_EQ(backtrace_frames(reinterpret_cast<void*>(uintptr_t{0x1000}), out, 8), 0) << "unmapped";

    // Three records climbing the stack, the last pointing nowhere.
    alignas(16) void* stack[6] = {};
    stack[0] = &stack[2];
    stack[1] = reinterpret_cast<void*>(uintptr_t{0x111});
    stack[2] = &stack[4];
    stack[3] = reinterpret_cast<void*>(uintptr_t{0x222});
    stack[4] = nullptr;
    stack[5] = reinterpret_cast<void*>(uintptr_t{0x333});
    ASSERT_EQ(backtrace_frames(stack, out, 8), 3);
    EXPECT_EQ(out[2], reinterpret_cast<void*>(uintptr_t{0x333}));
    EXPECT_EQ(backtrace_frames(stack, out, 2), 2) << "bounded by max";

    // A record that points at itself must not loop.
    stack[0] = &stack[0];
    EXPECT_EQ(backtrace_frames(stack, out, 8), 1);
}

TEST(CrashReport, UnknownAddressIsShownBare)
{
    char text[64];
    backtrace_frame_symbols(reinterpret_cast<void*>(uintptr_t{0x1000}), text, sizeof text);
    EXPECT_STREQ(text, "[0x1000]");
}

}  // namespace
