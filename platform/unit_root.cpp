// Unit root: maps the unit's absolute paths under $UNIT_ROOT on the host.
#include "platform/unit_root.h"

#include "platform/fault_point.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Translates the unit's absolute paths into host paths below one root directory and builds the
// unit's file opening, reading and whole-file replacing on that translation. The root lives in
// root_state, settled on first use by plat_root_init or beforehand by plat_set_root; plat_path and
// plat_unit_path read it through plat_root. Opening goes in layers: plat_open translates,
// plat_open_regular adds a check of the file's kind, plat_open_own_file adds the treatment of
// links, and plat_fopen picks between the last two. Replacing a file runs through
// write_atomic_through, whichever entry point was called.
struct Root_State {
    std::once_flag once;
    std::string dir;   // without trailing slash; "" on the board
    bool set = false;
};
Root_State root_state;

// Works on the text alone, so links on disk are not looked at. "/tmp/../../dev//video0" pushes
// tmp, pops it at the first "..", ignores the second and gives "/dev/video0". The result starts
// with "/" even for relative input, and ends with one only when it is "/" itself.
std::string normalise(std::string_view path)
{
    std::vector<std::string_view> parts;
    size_t i = 0;
    while (i < path.size()) {
        while (i < path.size() && path[i] == '/') i++;
        size_t j = i;
        while (j < path.size() && path[j] != '/') j++;
        std::string_view part = path.substr(i, j - i);
        if (part.empty() || part == ".") {
        } else if (part == "..") {
            if (!parts.empty()) parts.pop_back();  // never above "/"
        } else {
            parts.push_back(part);
        }
        i = j;
    }
    std::string out;
    for (auto p : parts) {
        out += '/';
        out += p;
    }
    if (out.empty()) out = "/";
    return out;
}

}  // namespace

void plat_root_init()
{
    std::call_once(root_state.once, [] {
        if (root_state.set) return;
#ifdef UNIT_BOARD
        root_state.dir.clear();
#else
        const char* env = getenv("UNIT_ROOT");
        if (env == nullptr || env[0] == '\0') {
            fprintf(stderr,
                    "UNIT_ROOT is not set: the host build keeps every path of the unit "
                    "(/dev, /mnt, /tmp) under that directory. Set UNIT_ROOT=<dir> "
                    "(scripts/run.sh does it for you).\n");
            exit(2);
        }
        std::string dir = env;
        // A relative UNIT_ROOT is tied to the working directory of this moment: normalise alone
        // would turn "run/root" into "/run/root", and a later chdir must not move the root.
        if (dir[0] != '/') {
            char cwd[4096];
            if (getcwd(cwd, sizeof cwd) != nullptr) dir = std::string(cwd) + "/" + dir;
        }
        root_state.dir = normalise(dir);
        // A root of "/" is kept as "", the same form as on the board, so plat_path returns the
        // normalised path without a second slash in front.
        if (root_state.dir == "/") root_state.dir.clear();
#endif
        root_state.set = true;
    });
}

const std::string& plat_root()
{
    plat_root_init();
    return root_state.dir;
}

void plat_set_root(std::string_view dir)
{
    // Spends the once flag on an empty call, so a later plat_root_init neither reads UNIT_ROOT nor
    // exits when it is missing.
    std::call_once(root_state.once, [] {});
    root_state.dir = normalise(dir);
    if (root_state.dir == "/") root_state.dir.clear();
    root_state.set = true;
}

std::string plat_path(std::string_view unit_path)
{
    if (unit_path.empty() || unit_path[0] != '/') return std::string(unit_path);
    const std::string& root = plat_root();
    // Normalised before the root goes in front, so that ".." is used up here and cannot eat into
    // the root. With root "/srv/unit", "/dev/../../tmp/a" becomes "/srv/unit/tmp/a".
    std::string norm = normalise(unit_path);
    if (root.empty()) return norm;
    if (norm == "/") return root;
    return root + norm;
}

std::string plat_unit_path(std::string_view host_path)
{
    const std::string& root = plat_root();
    std::string norm = normalise(host_path);
    if (root.empty()) return norm;
    if (norm == root) return "/";
    // The slash after the prefix is required: with root "/srv/unit", "/srv/unit/tmp/a" gives
    // "/tmp/a", while "/srv/unit2/a" shares the letters but lies outside and gives "".
    if (norm.size() > root.size() && norm.compare(0, root.size(), root) == 0 &&
        norm[root.size()] == '/')
        return norm.substr(root.size());
    return {};
}

int plat_open(const char* unit_path, int flags, mode_t mode)
{
    return open(plat_path(unit_path).c_str(), flags | O_CLOEXEC, mode);
}

namespace {

const char* kind_of(mode_t mode)
{
    if (S_ISFIFO(mode)) return "a named pipe";
    if (S_ISDIR(mode)) return "a folder";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
    if (S_ISSOCK(mode)) return "a socket";
    return "not a regular file";
}

// fopen's mode text as open flags; -1 for a mode fopen would refuse.
int fopen_flags(const char* mode)
{
    if (mode == nullptr) return -1;
    // The plus may stand anywhere in the mode, so "r+b" and "rb+" give the same flags.
    const bool plus = std::strchr(mode, '+') != nullptr;
    switch (mode[0]) {
    case 'r': return plus ? O_RDWR : O_RDONLY;
    case 'w': return (plus ? O_RDWR : O_WRONLY) | O_CREAT | O_TRUNC;
    case 'a': return (plus ? O_RDWR : O_WRONLY) | O_CREAT | O_APPEND;
    default: return -1;
    }
}

}  // namespace

int plat_open_regular(const char* unit_path, int flags, mode_t mode)
{
    // O_NONBLOCK: opening a pipe without a writer would wait for ever.
    int fd = plat_open(unit_path, flags | O_NONBLOCK, mode);
    if (fd < 0) {
        if (errno == ENXIO) {  // a pipe opened for writing without a reader
            printf("%s is a named pipe, not a file: refused.\n", unit_path);
            errno = EINVAL;
        }
        return -1;
    }
    struct stat st;
    if (fstat(fd, &st) != 0) {
        int e = errno;
        close(fd);
        errno = e;
        return -1;
    }
    // Asked of the open descriptor rather than of the name, so the answer holds for the very
    // object the caller gets. A pipe opened for reading gets this far, because O_NONBLOCK lets
    // that open succeed without a writer.
    if (!S_ISREG(st.st_mode)) {
        printf("%s is %s, not a file: refused.\n", unit_path, kind_of(st.st_mode));
        close(fd);
        errno = EINVAL;
        return -1;
    }
    // O_NONBLOCK served the open only; it stays on when the caller asked for it in flags.
    if ((flags & O_NONBLOCK) == 0) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

int plat_open_own_file(const char* unit_path, int flags, mode_t mode)
{
    const std::string host = plat_path(unit_path);
    const size_t slash = host.find_last_of('/');
    const std::string folder = slash == std::string::npos || slash == 0 ? "/" : host.substr(0, slash);
    struct stat st;
    // lstat looks at the folder's own entry, so a link to a folder counts as a link and is
    // refused. If the folder is missing, the open below reports the error.
    if (lstat(folder.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) {
        printf("%s: its folder is %s: refused.\n", unit_path, S_ISLNK(st.st_mode) ? "a link" : "not a folder");
        errno = ENOTDIR;
        return -1;
    }
    int fd = plat_open_regular(unit_path, flags | O_NOFOLLOW, mode);
    // Only ELOOP (a link, from O_NOFOLLOW) and EINVAL (a pipe or a device) lead on to the
    // replacement below; a missing file, a lack of permission and the like go straight back to the
    // caller.
    if (fd >= 0 || (errno != ELOOP && errno != EINVAL)) return fd;
    // A link, a pipe or a device stands at the name: it is removed (never
    // what it points to) and the file made new, as a temporary file is.
    if (lstat(host.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) {
        errno = EISDIR;
        return -1;
    }
    printf("%s was %s: removed, a new file made.\n", unit_path, S_ISLNK(st.st_mode) ? "a link" : kind_of(st.st_mode));
    if (unlink(host.c_str()) != 0 && errno != ENOENT) return -1;
    // O_EXCL makes this fail with EEXIST if something takes the name again after the unlink.
    // O_TRUNC is dropped because the file starts out empty.
    return open(host.c_str(), (flags & ~O_TRUNC) | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
}

FILE* plat_fopen(const char* unit_path, const char* mode)
{
    int flags = fopen_flags(mode);
    if (flags < 0) {
        errno = EINVAL;
        return nullptr;
    }
    // A file the unit writes is never reached through a link.
    int fd = (flags & O_ACCMODE) != O_RDONLY ? plat_open_own_file(unit_path, flags, 0666)
                                             : plat_open_regular(unit_path, flags, 0);
    if (fd < 0) return nullptr;
    // fdopen takes the descriptor over only on success; on failure it is still open and is closed
    // here, with fdopen's errno carried past close.
    FILE* f = fdopen(fd, mode);
    if (f == nullptr) {
        int e = errno;
        close(fd);
        errno = e;
    }
    return f;
}

int plat_mkdirs(const char* unit_path, mode_t mode)
{
    std::string host = plat_path(unit_path);
    // Starts at 1 to skip the leading slash, then makes one folder at each slash and one at the
    // end: "/a/b" tries "/a", then "/a/b". Since it walks the host path, missing folders of the
    // root itself are made as well.
    for (size_t i = 1; i <= host.size(); i++) {
        if (i == host.size() || host[i] == '/') {
            std::string part = host.substr(0, i);
            if (mkdir(part.c_str(), mode) != 0 && errno != EEXIST) return -1;
        }
    }
    return 0;
}

int plat_create_new_host_file(const std::string& host_path, mode_t mode)
{
    // unlink removes a link itself, never what it points to.
    if (unlink(host_path.c_str()) != 0 && errno != ENOENT) return -1;
    int fd = open(host_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) return -1;
    fchmod(fd, mode);  // the umask must not widen or narrow what the caller asked
    return fd;
}

int plat_create_new_file(const char* unit_path, mode_t mode)
{
    return plat_create_new_host_file(plat_path(unit_path), mode);
}

int plat_write_file_atomic(const char* unit_path, const void* data, size_t length, mode_t mode)
{
    return plat_write_host_file_atomic(plat_path(unit_path), data, length, mode);
}

namespace {

int write_atomic_through(const std::string& host, const std::string& tmp, const void* data, size_t length,
                         mode_t mode)
{
    int fd = plat_create_new_host_file(tmp, mode);
    if (fd < 0) return -1;
    const char* p = static_cast<const char*>(data);
    size_t left = length;
    // write may take fewer bytes than offered, so p and left move on by what was taken. With
    // length 0 the loop is skipped and the file becomes empty.
    while (left > 0) {
        ssize_t n = write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            int e = errno;
            close(fd);
            unlink(tmp.c_str());
            errno = e;
            return -1;
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
    // Synced before the rename: otherwise the new name could reach the disk ahead of its contents,
    // and a power cut could leave an empty or partial file.
    if (fsync(fd) != 0 || close(fd) != 0) {
        int e = errno;
        unlink(tmp.c_str());
        errno = e;
        return -1;
    }
    plat_fault_point_at("write_atomic_before_rename", host.c_str());
    if (rename(tmp.c_str(), host.c_str()) != 0) {
        int e = errno;
        unlink(tmp.c_str());
        errno = e;
        return -1;
    }
    std::string dir = host.substr(0, host.find_last_of('/') == std::string::npos
                                         ? 0 : host.find_last_of('/'));
    if (dir.empty()) dir = "/";
    // The rename is a change to the folder, which needs its own fsync to last. The result is not
    // reported, since the new file already stands under its name by then.
    int dfd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        fsync(dfd);
        close(dfd);
    }
    return 0;
}

}  // namespace

int plat_write_host_file_atomic(const std::string& host, const void* data, size_t length, mode_t mode)
{
    return write_atomic_through(host, host + ".tmp", data, length, mode);
}

int plat_write_file_atomic_through(const char* unit_path, const char* temp_unit_path, const void* data,
                                   size_t length, mode_t mode)
{
    return write_atomic_through(plat_path(unit_path), plat_path(temp_unit_path), data, length, mode);
}

int plat_read_file(const char* unit_path, std::string& out, size_t max_bytes)
{
    out.clear();
    int fd = plat_open_regular(unit_path, O_RDONLY);
    if (fd < 0) return -1;
    char buf[8192];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            int e = errno;
            close(fd);
            errno = e;
            return -1;
        }
        if (n == 0) break;
        // Tested before the append, so out never grows past max_bytes and a file of exactly that
        // size is accepted. On a failure out keeps what was read so far.
        if (out.size() + static_cast<size_t>(n) > max_bytes) {
            close(fd);
            errno = EFBIG;
            return -1;
        }
        out.append(buf, static_cast<size_t>(n));
    }
    close(fd);
    return 0;
}

int plat_read_file_lines(const char* unit_path, std::string& out, size_t max_bytes, bool* cut)
{
    out.clear();
    if (cut != nullptr) *cut = false;
    int fd = plat_open_regular(unit_path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    char buf[8192];
    bool more = false;
    for (;;) {
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            const int e = errno;
            close(fd);
            errno = e;
            return -1;
        }
        if (n == 0) break;
        out.append(buf, static_cast<size_t>(n));
        // Going past the limit is how a longer file is noticed; one of exactly max_bytes runs to
        // its end with more still false.
        if (out.size() > max_bytes) {
            more = true;
            break;
        }
    }
    close(fd);
    if (more) {
        const size_t end = out.rfind('\n', max_bytes);
        // With no newline to cut at, there is no whole line to keep, and out comes back empty with
        // *cut set.
        out.resize(end == std::string::npos ? 0 : end + 1);
        if (cut != nullptr) *cut = true;
    }
    return 0;
}
