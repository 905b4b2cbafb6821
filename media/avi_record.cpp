// The AVI recorder: so far the removal of a record's clip or photo.
#include "media/avi_record.h"

#include "platform/unit_root.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace {

constexpr const char* kPhotoDir = "/mnt/nand1-2/photo";
constexpr const char* kVideoDir = "/mnt/sdcard/video";

// A file name of its own, never a path: a damaged record must not reach
// outside the photo and clip folders.
bool plain_file_name(const char* name)
{
    return name[0] != '\0' && strcmp(name, ".") != 0 && strcmp(name, "..") != 0 && strchr(name, '/') == nullptr;
}

}  // namespace

int Delete_VideoFile(const char* name)
{
    if (name == nullptr || !plain_file_name(name)) {
        printf("Delete_VideoFile: \"%s\" is not a file name: nothing removed\n", name != nullptr ? name : "");
        return 0;
    }
    char path[256];
    snprintf(path, sizeof path, "%s/%s", strstr(name, ".jpg") != nullptr ? kPhotoDir : kVideoDir, name);
    if (unlink(plat_path(path).c_str()) != 0 && errno != ENOENT)
        printf("Delete_VideoFile: %s: %s\n", path, strerror(errno));
    return 0;
}
