#include "base/util/util_fs.h"

#include "platform/cmd_runner.h"

#include <string>

int GetFileSystemType()
{
    // The mount table is searched here rather than piped through grep: no shell.
    std::string out;
    if (plat_run({"mount"}, &out, 5) < 0) return -1;
    return out.find("yaffs2") != std::string::npos ? 1 : 0;
}
