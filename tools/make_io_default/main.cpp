// Writes the factory parameter file "io_data_default_table.csv" from the
// parameter catalogue, readable by the unit's own user only.
//   make_io_default <output file>
#include "base/store/io_param.h"
#include "platform/unit_root.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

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
    // A host path: the file is written where it is named, not under a unit root.
    if (plat_write_host_file_atomic(argv[1], text.data(), text.size(), 0600) != 0) {
        fprintf(stderr, "make_io_default: %s not written: %s\n", argv[1], strerror(errno));
        return 1;
    }
    return 0;
}
