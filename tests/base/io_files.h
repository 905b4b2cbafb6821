// Parameter files for the tests: the factory file as the project installs
// it, and current files built from it with rows changed, removed or added.
#pragma once

#include "base/store/io_param.h"
#include "base/store/io_server.h"
#include "test_support.h"

#include <atomic>
#include <string>
#include <sys/stat.h>

namespace io_test {

// Wraps the parameter server's start-up loads so that a test sees them end
// (then): the server takes messages from there on. Call before the task starts.
inline void on_startup_loads_done(void (*then)())
{
    static void (*real)() = io_server_hooks.startup_loads;
    static std::atomic<void (*)()> after{nullptr};
    after = then;
    io_server_hooks.startup_loads = [] {
        if (real != nullptr) real();
        else load_io_data_table();
        if (auto f = after.load()) f();
    };
}

// Starts task 12 and waits until its thread ran its start-up loads.
inline bool start_io_server()
{
    static std::atomic<bool> done{false};
    done = false;
    on_startup_loads_done([] { done = true; });
    qel_TaskInit_io_server();
    return ut::wait_until([] { return done.load(); }, std::chrono::seconds(20));
}

inline std::string default_text()
{
    std::string text;
    if (io_param_default_table_text(text) != 0) return {};
    return text;
}

// The factory file installed under the root, as scripts/prepare-root.sh does.
inline void install_default(const ut::Temp_Root& root)
{
    root.write(IO_DATA_DEFAULT_FILE, default_text());
    chmod(root.host(IO_DATA_DEFAULT_FILE).c_str(), 0600);
}

inline std::string line_of(int index, const std::string& value)
{
    return "value=," + io_param_key(index) + "," + value + "\r\n";
}

inline size_t find_line(const std::string& file, int index)
{
    return file.find("value=," + io_param_key(index) + ",");
}

// file with the row of index holding value.
inline std::string with_value(std::string file, int index, const std::string& value)
{
    size_t at = find_line(file, index);
    if (at == std::string::npos) return file;
    size_t end = file.find('\n', at);
    return file.replace(at, end + 1 - at, line_of(index, value));
}

inline std::string without_row(std::string file, int index)
{
    size_t at = find_line(file, index);
    if (at == std::string::npos) return file;
    size_t end = file.find('\n', at);
    return file.erase(at, end + 1 - at);
}

// The value field of index's row in file ("" when absent).
inline std::string value_in(const std::string& file, int index)
{
    size_t at = find_line(file, index);
    if (at == std::string::npos) return {};
    at += line_of(index, "").size() - 2;
    size_t end = file.find_first_of("\r\n", at);
    return file.substr(at, end - at);
}

inline mode_t mode_of(const ut::Temp_Root& root, const char* unit_path)
{
    struct stat st;
    if (stat(root.host(unit_path).c_str(), &st) != 0) return 0;
    return st.st_mode & 0777;
}

}  // namespace io_test
