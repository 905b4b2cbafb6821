// Writes the factory parameter file "io_data_default_table.csv" from the
// parameter catalogue, readable by the unit's own user only.
//   make_io_default <output file>
#include "base/store/io_param.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

int main(int argc, char** argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: %s <output file>\n", argv[0]);
        return 2;
    }
    std::string text;
    if (io_param_default_table_text(text) != 0) {
        fprintf(stderr, "make_io_default: the catalogue does not form a table\n");
        return 1;
    }
    std::string tmp = std::string(argv[1]) + ".tmp";
    int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    bool ok = fd >= 0 && fchmod(fd, 0600) == 0 &&
              write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) && fsync(fd) == 0;
    if (fd >= 0 && close(fd) != 0) ok = false;
    if (!ok || rename(tmp.c_str(), argv[1]) != 0) {
        fprintf(stderr, "make_io_default: %s not written: %s\n", argv[1], strerror(errno));
        unlink(tmp.c_str());
        return 1;
    }
    return 0;
}
