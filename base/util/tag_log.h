// Tagged diagnostic lines: "[TAG]-[file.cpp]-[0042]-text". Modules that
// trace this way (the G9 channel, the video links, Wi-Fi) keep their lines
// easy to pick out of the unit's standard output.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <cstring>

inline const char* tag_log_base_name(const char* path)
{
    const char* slash = strrchr(path, '/');
    return slash != nullptr ? slash + 1 : path;
}

inline void tag_log_print(const char* tag, const char* file, int line, const char* fmt, ...)
    __attribute__((format(printf, 4, 5)));

inline void tag_log_print(const char* tag, const char* file, int line, const char* fmt, ...)
{
    // One printf for the whole line, so lines of different threads never mix.
    char text[512];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    printf("[%s]-[%s]-[%04d]-%s\n", tag, tag_log_base_name(file), line, text);
}

#define TAG_LOG(tag, ...) tag_log_print(tag, __FILE__, __LINE__, __VA_ARGS__)
