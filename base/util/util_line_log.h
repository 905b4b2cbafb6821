// Line-numbered log files (the business logs of indoor_app and
// gateway_bridge): counting their lines and trimming their front through a
// whole-file replace, so a power cut leaves the old log or the trimmed one.
#pragma once

#include <string>
#include <string_view>

// A record as one line of the log: a line end inside it becomes a blank and
// a missing final one is added, so the line count follows the file.
std::string line_log_one_line(std::string_view record);

// The line ends in the text.
int line_log_count_ends(std::string_view text);

// Opens the log for appending (creating it when missing) and counts its
// lines by their line ends. A last line cut short by a power cut is ended
// (and counted), so that the next record does not join it; *mended is then
// true. The count, or -1 when the file cannot be opened (errno set).
int line_log_count(const char* unit_path, bool* mended = nullptr);

// When the log holds at least min_lines lines, replaces it as a whole by the
// lines after the first drop ones (plat_write_file_atomic; the fault point
// fault_point is passed once the kept lines are read, before the replace).
// The lines the log holds afterwards, or -1 when it cannot be read or
// replaced (it then stays as it was; errno set).
int line_log_trim(const char* unit_path, int min_lines, int drop, const char* fault_point, int mode = 0644);
