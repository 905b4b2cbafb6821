// Console lines of gateway_bridge, each written with one call.
#include "gateway_bridge/bridge_trace.h"

#include "gateway_bridge/vdp_logfile.h"

#include <cstdarg>
#include <cstdio>
#include <pthread.h>
#include <string>

namespace {

// The flush brings the line out at once even when standard output is a pipe or file and therefore
// fully buffered.
void put(const char* text)
{
    fputs(text, stdout);
    fflush(stdout);
}

}  // namespace

// Text beyond 1023 characters is cut, its closing newline included.
void bridge_say(const char* fmt, ...)
{
    char text[1024];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    put(text);
}

// The finished text goes on as an argument of "%s", so a percent sign in it is not read as a
// format again.
void bridge_say_log(const char* fmt, ...)
{
    char text[1024];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    put(text);
    PushBusinessMessage("%s", text);
}

void bridge_say_bytes(const char* head, const uint8_t* bytes, int length)
{
    std::string line = head;
    char b[8];
    for (int i = 0; i < length; i++) {
        snprintf(b, sizeof b, " %d ", bytes[i]);
        line += b;
    }
    line += "\n\r";
    put(line.c_str());
}

// A null name leaves the thread's name alone. "vdp_namelist_manange.c" loses its ending and is cut
// to "vdp_namelist_ma".
void bridge_name_thread(const char* file)
{
    std::string name = file != nullptr ? file : "";
    if (name.size() > 2 && name.compare(name.size() - 2, 2, ".c") == 0) name.resize(name.size() - 2);
    if (name.size() > 15) name.resize(15);  // the kernel's limit
    if (!name.empty()) pthread_setname_np(pthread_self(), name.c_str());
}
