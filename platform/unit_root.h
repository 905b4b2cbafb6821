// Unit root: every absolute path of the unit goes through here.
//
// The code writes the unit's paths as they are on the board ("/dev/touch_key",
// "/mnt/nand1-2/io_data_table.csv", "/tmp/otac_if_socket"). On the host they
// land under the directory named by UNIT_ROOT, which acts like a chroot: a
// path can never climb out of it. The board build uses them as they stand.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>
#include <sys/types.h>

// Reads UNIT_ROOT once. On the host a missing or empty UNIT_ROOT is fatal:
// the program says so on stderr and exits with status 2, so that nothing
// touches the host's own /dev, /mnt or /tmp.
void plat_root_init();

// The root directory ("" on the board). Calls plat_root_init() if needed.
const std::string& plat_root();

// Tests and tools may name the root themselves instead of UNIT_ROOT.
void plat_set_root(std::string_view dir);

// Host path of a unit path. Absolute paths are normalised ("..", ".", "//")
// and placed under the root; relative paths are returned unchanged.
std::string plat_path(std::string_view unit_path);

// The unit path of a host path under the root ("" when it lies outside).
std::string plat_unit_path(std::string_view host_path);

int plat_open(const char* unit_path, int flags, mode_t mode = 0);
// Opens a file the unit reads or writes as a file: never blocks on the open
// (a named pipe in its place would hold the task for ever) and refuses with
// a line anything that is not a regular file (a pipe, a folder, a device):
// -1 with errno EINVAL. The descriptor is blocking unless flags ask
// otherwise. With O_NOFOLLOW a link fails with ELOOP (the caller says so).
int plat_open_regular(const char* unit_path, int flags, mode_t mode = 0);
// Opens (flags with O_CREAT: or makes) a file the unit writes: its folder
// must be a folder, not a link (else -1, ENOTDIR, with a line); a link, a
// pipe or a device at the name is removed with a line (never what it points
// to) and the file made new with O_EXCL|O_NOFOLLOW, as temporary files are.
int plat_open_own_file(const char* unit_path, int flags, mode_t mode);
// fopen through plat_open_regular (reading) or plat_open_own_file (writing,
// a new file 0666 less the umask, as fopen): only ever a regular file, and a
// file written never through a link.
FILE* plat_fopen(const char* unit_path, const char* mode);

// Creates the directory and its parents (like mkdir -p). 0 or -1.
int plat_mkdirs(const char* unit_path, mode_t mode = 0755);

// Creates a temporary file at a host path, new and never through a link: a
// stale file or link of that name is removed first, then the file is made
// with O_CREAT|O_EXCL|O_NOFOLLOW, so a link planted there (or one that
// appears between the two steps) is never followed. Write-only, mode as
// given (the umask does not change it). The descriptor or -1 (errno set).
int plat_create_new_host_file(const std::string& host_path, mode_t mode);
// The same for a unit path.
int plat_create_new_file(const char* unit_path, mode_t mode);

// Replaces a file as a whole: writes a temporary file "<file>.tmp" beside it
// (created new, never through a link), syncs it, renames it over the old
// one and syncs the folder. A power cut leaves either the old file or the
// new one, never a half-written one. 0 or -1 (errno set).
int plat_write_file_atomic(const char* unit_path, const void* data, size_t length,
                           mode_t mode = 0644);
// The same through a temporary file of a given name (a fixed one the
// board's own tools know), created new in the same way; it must lie in
// the same file system as the file.
int plat_write_file_atomic_through(const char* unit_path, const char* temp_unit_path, const void* data,
                                   size_t length, mode_t mode = 0644);
// The same for a host path (tools that write into a unit root from outside).
int plat_write_host_file_atomic(const std::string& host_path, const void* data, size_t length,
                                mode_t mode = 0644);

// Reads a whole file (at most max_bytes; more: -1 with EFBIG) through
// plat_open_regular. 0 or -1.
int plat_read_file(const char* unit_path, std::string& out, size_t max_bytes = 64u << 20);
// Reads a file of lines through plat_open_regular, at most max_bytes of it:
// a longer file is cut after the last whole line within them and *cut is
// set (the caller says so). 0 or -1.
int plat_read_file_lines(const char* unit_path, std::string& out, size_t max_bytes, bool* cut);
