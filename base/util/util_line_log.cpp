// Line-numbered log files: line counts and the front trim.
#include "base/util/util_line_log.h"

#include "platform/fault_point.h"
#include "platform/unit_root.h"

#include <cerrno>
#include <cstdio>

// Keeps a log in which the number of lines equals the number of line feeds. One helper flattens a
// record to a single line, opening counts the line feeds and completes a torn last line, and
// trimming cuts whole lines off the front before one replace of the file.
int line_log_count_ends(std::string_view text)
{
    int n = 0;
    for (char c : text) n += c == '\n';
    return n;
}

std::string line_log_one_line(std::string_view record)
{
    std::string line(record);
    for (size_t i = 0; i + 1 < line.size(); i++)
        if (line[i] == '\n') line[i] = ' ';
    if (line.empty() || line.back() != '\n') line += '\n';
    return line;
}

int line_log_count(const char* unit_path, bool* mended)
{
    if (mended != nullptr) *mended = false;
    FILE* f = plat_fopen(unit_path, "a+");
    if (f == nullptr) return -1;
    fseek(f, 0, SEEK_SET);
    int lines = 0;
    char buffer[4096];
    size_t n;
    // Starting out as a line end lets an empty file count 0 lines and stay empty.
    char last = '\n';
    while ((n = fread(buffer, 1, sizeof buffer, f)) > 0) {
        lines += line_log_count_ends(std::string_view(buffer, n));
        last = buffer[n - 1];
    }
    if (last != '\n') {
        fputc('\n', f);
        lines++;
        if (mended != nullptr) *mended = true;
    }
    fclose(f);
    return lines;
}

int line_log_trim(const char* unit_path, int min_lines, int drop, const char* fault_point, int mode)
{
    std::string data;
    if (plat_read_file(unit_path, data) != 0) return -1;
    int lines = line_log_count_ends(data);
    if (lines < min_lines || drop <= 0) return lines;
    if (drop > lines) drop = lines;
    size_t from = 0;
    // Each pass moves to the start of the next line: for "a\nb\nc\n" and drop 2, from goes 0, 2,
    // 4. The cap above keeps find from running out of line ends, which would wrap from back to 0.
    for (int i = 0; i < drop; i++) from = data.find('\n', from) + 1;
    std::string_view kept = std::string_view(data).substr(from);
    if (fault_point != nullptr) plat_fault_point(fault_point);
    if (plat_write_file_atomic(unit_path, kept.data(), kept.size(), static_cast<mode_t>(mode)) != 0) return -1;
    return lines - drop;
}
