#include "base/util/crash_report.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <ucontext.h>
#include <unistd.h>

namespace {

// The faulting instruction and the frame pointer at the fault.
void registers_of(void* context, void** pc, void** fp)
{
    *pc = nullptr;
    *fp = nullptr;
    if (context == nullptr) return;
    const ucontext_t* uc = static_cast<const ucontext_t*>(context);
#if defined(__x86_64__)
    *pc = reinterpret_cast<void*>(uc->uc_mcontext.gregs[REG_RIP]);
    *fp = reinterpret_cast<void*>(uc->uc_mcontext.gregs[REG_RBP]);
#elif defined(__i386__)
    *pc = reinterpret_cast<void*>(uc->uc_mcontext.gregs[REG_EIP]);
    *fp = reinterpret_cast<void*>(uc->uc_mcontext.gregs[REG_EBP]);
#elif defined(__aarch64__)
    *pc = reinterpret_cast<void*>(uc->uc_mcontext.pc);
    *fp = reinterpret_cast<void*>(uc->uc_mcontext.regs[29]);
#elif defined(__arm__)
    *pc = reinterpret_cast<void*>(uc->uc_mcontext.arm_pc);
    *fp = reinterpret_cast<void*>(uc->uc_mcontext.arm_fp);
#else
    (void)uc;
#endif
}

// True when the word at p can be read without faulting: the chain may be
// corrupt, and the report must not fault a second time.
bool readable(const void* p, size_t length)
{
    // write(2) to a pipe reads the memory in the kernel and fails with
    // EFAULT instead of a signal.
    int fds[2];
    if (pipe(fds) != 0) return false;
    bool ok = write(fds[1], p, length) == static_cast<ssize_t>(length);
    close(fds[0]);
    close(fds[1]);
    return ok;
}

}  // namespace

int backtrace_frames(void* frame, void** addresses, int max)
{
    int n = 0;
    uintptr_t fp = reinterpret_cast<uintptr_t>(frame);
    while (n < max && fp != 0 && fp % sizeof(void*) == 0 && readable(reinterpret_cast<void*>(fp), 2 * sizeof(void*))) {
        // A frame record: the caller's frame pointer, then the return address.
        void* const* record = reinterpret_cast<void* const*>(fp);
        void* ret = record[1];
        if (ret == nullptr) break;
        addresses[n++] = ret;
        uintptr_t next = reinterpret_cast<uintptr_t>(record[0]);
        if (next <= fp) break;  // the chain must climb the stack
        fp = next;
    }
    return n;
}

void backtrace_frame_symbols(const void* address, char* out, size_t size)
{
    Dl_info info;
    memset(&info, 0, sizeof info);
    if (dladdr(address, &info) == 0 || info.dli_fname == nullptr) {
        snprintf(out, size, "[%p]", address);
        return;
    }
    char offset[32] = "";
    if (info.dli_sname != nullptr && info.dli_saddr != nullptr) {
        uintptr_t a = reinterpret_cast<uintptr_t>(address);
        uintptr_t s = reinterpret_cast<uintptr_t>(info.dli_saddr);
        if (a >= s) snprintf(offset, sizeof offset, "+%#lx", static_cast<unsigned long>(a - s));
        else snprintf(offset, sizeof offset, "-%#lx", static_cast<unsigned long>(s - a));
    }
    const bool named = info.dli_sname != nullptr;
    snprintf(out, size, "%s%s%s%s%s[%p]", info.dli_fname, named ? "(" : "", named ? info.dli_sname : "",
             offset, named ? ") " : " ", address);
}

void DebugBacktrace(int signal, siginfo_t* info, void* context)
{
    void* pc;
    void* fp;
    registers_of(context, &pc, &fp);
    void* fault = info != nullptr ? info->si_addr : nullptr;
    printf("\n\nunhandled page fault (%d) at: 0x%08lx\n", signal,
           static_cast<unsigned long>(reinterpret_cast<uintptr_t>(fault)));
    char text[512];
    backtrace_frame_symbols(pc, text, sizeof text);
    printf("%d: %s\n", 0, text);

    void* frames[BACKTRACE_MAX_FRAMES];
    int n = backtrace_frames(fp, frames, BACKTRACE_MAX_FRAMES);
    printf("Backstrace (%d deep)\n", n);
    for (int i = 0; i < n; i++) {
        backtrace_frame_symbols(frames[i], text, sizeof text);
        printf("==%s==\n", text);
    }
    fflush(stdout);

    // Resuming would run the faulting instruction again: end with the
    // signal's own default action.
    struct sigaction dfl;
    memset(&dfl, 0, sizeof dfl);
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    sigaction(signal, &dfl, nullptr);
    sigset_t unblock;
    sigemptyset(&unblock);
    sigaddset(&unblock, signal);
    pthread_sigmask(SIG_UNBLOCK, &unblock, nullptr);
    raise(signal);
}
