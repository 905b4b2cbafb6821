// Firmware upgrade: reads a package's upgrade.ini, checks the package
// (listing, signature, items) before the first file is touched, copies its
// files into place and restarts the unit into them; after the restart the
// resource requester hears how it went.
#include "net/upgrade/upgrade.h"

#include "base/hw/beep.h"
#include "base/hw/led.h"
#include "base/supervise/device_identity.h"
#include "base/supervise/health.h"
#include "base/util/util_fs.h"
#include "base/util/util_net.h"
#include "net/upgrade/fw_package.h"
#include "net/resource/rs_transfer.h"
#include "net/resource/rs_update.h"
#include "platform/cmd_runner.h"
#include "platform/fault_point.h"
#include "platform/plat_fs.h"
#include "platform/plat_time.h"
#include "platform/unit_root.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <unistd.h>


// An install runs as check, copy and restart under install_lock, which is tried and not waited
// for, so a second install fails at once. check_package unpacks into a work folder and fills a
// Package with the parsed items. copy_items hands them in turn to FwUpadte_FileCopy, which queues
// plain copies in copy_batch and flushes that queue before any other kind of item, so the order of
// the ini holds. The two installs that serve a requester leave a marker before the restart, and
// IsHaveUpdate or IsHaveUpdateNewRs reads it afterwards. The SD card and production-test installs
// report through their result whether a restart is wanted.
Upgrade_Screen_Hooks upgrade_screen_hooks{};

void upgrade_inform(uint8_t code)
{
    // The hooks start out null, so an inform sent before the screen side sets them is dropped and
    // the install goes on.
    if (upgrade_screen_hooks.inform != nullptr) upgrade_screen_hooks.inform(code);
}

void upgrade_inform(uint8_t code, const uint8_t* data, int length)
{
    if (upgrade_screen_hooks.inform_with_data != nullptr) upgrade_screen_hooks.inform_with_data(code, data, length);
}

namespace {

constexpr int kInformSdUpgrade = 63;
constexpr int kBeepGood = BEEP_DL1;   // 6
constexpr int kBeepRefused = BEEP_DI3;  // 2
// Goes to RsTrs_FwUpdateDoneReport directly when no restart is needed, or through the second line
// of the marker that IsHaveUpdateNewRs reads after one.
constexpr uint32_t kRidFirmware = 0;
constexpr int kToolTimeoutS = 300;

// One install at a time: the paths share the work folders.
std::mutex install_lock;

// While an install copies its items (under install_lock), plain copies are
// written to their temporaries and queued here; one sync per file system
// then puts them all on the medium before they are renamed into place, in
// order (flush_copies). Outside an install each copy is synced alone.
struct Pending_Copy {
    // Both are unit paths; plat_path maps them at each use, so a host path must not be stored
    // here.
    std::string tmp, target;
};
// Points at a local vector of copy_items and is null at other times. Null also tells
// copy_through_temporary to sync and rename at once.
std::vector<Pending_Copy>* copy_batch = nullptr;
// copy_items clears it at the start of an install, so the fault point is not reached before the
// first item is in place.
bool renamed_any = false;  // a kill between two renames is a point worth testing

// Syncs and renames the queued copies. 0, or -1 when a rename failed (the
// rest of the queue is dropped with its temporaries).
int flush_copies()
{
    // Nothing queued counts as success, so callers may flush without asking whether an install is
    // running.
    if (copy_batch == nullptr || copy_batch->empty()) return 0;
    // Holds the devices already synced. Three copies that lie on two file systems cost two syncfs
    // calls, not three.
    std::vector<dev_t> synced;
    for (const auto& c : *copy_batch) {
        int fd = open(plat_path(c.tmp).c_str(), O_RDONLY | O_CLOEXEC);
        struct stat st {};
        if (fd >= 0 && fstat(fd, &st) == 0 && std::find(synced.begin(), synced.end(), st.st_dev) == synced.end()) {
            // The data must be on the medium before the renames below. Renamed first, a target
            // could carry its new name with incomplete contents after a power cut.
            syncfs(fd);
            synced.push_back(st.st_dev);
        }
        if (fd >= 0) close(fd);
    }
    int rc = 0;
    for (const auto& c : *copy_batch) {
        // After the first failed rename the remaining entries fall through to the unlink. With A,
        // B and C queued and B failing, A stays in place and the temporaries of B and C are
        // removed.
        if (rc == 0) {
            if (renamed_any) plat_fault_point("fw_copy_between_files");
            if (rename(plat_path(c.tmp).c_str(), plat_path(c.target).c_str()) == 0) {
                renamed_any = true;
                continue;
            }
            printf("firmware upgrade: %s cannot be put in place: %s\n", c.target.c_str(), strerror(errno));
            rc = -1;
        }
        unlink(plat_path(c.tmp).c_str());
    }
    // Empties the queue on failure too, so a later flush does not try the same temporaries again.
    copy_batch->clear();
    return rc;
}

bool ends_with(const std::string& s, const char* tail)
{
    size_t n = strlen(tail);
    // The length is compared first because size() - n is unsigned and would wrap for a text
    // shorter than the tail.
    return s.size() >= n && s.compare(s.size() - n, n, tail) == 0;
}

void copy_text(char* out, size_t size, const char* in)
{
    // Cuts the text to size - 1 characters and ends it with a NUL. size must be at least 1 and in
    // must not overlap out.
    snprintf(out, size, "%s", in);
}

int remove_entry(const char* path, const struct stat*, int, struct FTW*)
{
    remove(path);
    // Returns 0 even when remove fails, because another value would end the walk and leave the
    // rest of the tree behind.
    return 0;
}

// Removes a folder and everything in it (links themselves, never what they name).
void remove_tree(const std::string& unit_path)
{
    const std::string host = plat_path(unit_path);
    struct stat st {};
    // lstat looks at the entry itself: a link is unlinked below as a plain entry, and a path that
    // does not exist needs no work.
    if (lstat(host.c_str(), &st) != 0) return;
    if (!S_ISDIR(st.st_mode)) {
        unlink(host.c_str());
        return;
    }
    // FTW_DEPTH visits the contents before their folder, which must be empty when remove reaches
    // it. FTW_PHYS keeps the walk from following links out of the tree.
    nftw(host.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS);
}

// Links are skipped because chmod follows them and would change the file they name, which may lie
// outside the tree. A failed chmod returns -1, which ends the walk and makes open_up_tree fail.
int open_up_entry(const char* path, const struct stat* st, int type, struct FTW*)
{
    // u+rwX,go+rX: readable by all, folders enterable; never world-writable.
    if (type == FTW_SL || type == FTW_SLN) return 0;
    // Bits are added to those already set: a file of mode 0600 becomes 0644, while 0700 has an
    // execute bit and becomes 0755 through the next step.
    mode_t mode = (st->st_mode & 07777) | S_IRUSR | S_IWUSR | S_IRGRP | S_IROTH;
    if (S_ISDIR(st->st_mode) || (st->st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) != 0)
        mode |= S_IXUSR | S_IXGRP | S_IXOTH;
    return chmod(path, mode) == 0 ? 0 : -1;
}

// chmod -R u+rwX,go+rX of a unit path. 0 or -1.
int open_up_tree(const std::string& unit_path)
{
    return nftw(plat_path(unit_path).c_str(), open_up_entry, 16, FTW_PHYS) == 0 ? 0 : -1;
}

void delete_file(const char* unit_path)
{
    // A null path is ignored, so the refusal path of start_updatefile_and_reboot may pass on a
    // null package name.
    if (unit_path != nullptr) unlink(plat_path(unit_path).c_str());
}

// The folder a work folder lies in (its free space bounds the unpack).
std::string parent_of(const std::string& path)
{
    size_t s = path.find_last_of('/');
    // "/mnt/a/work" gives "/mnt/a"; "/work" and a name without a slash give "/".
    return s == 0 || s == std::string::npos ? "/" : path.substr(0, s);
}

// Owns the parser's item array and frees it when it goes out of scope. A copy of this struct would
// free the same array twice, so it is handed on by pointer or by its members.
struct Package {
    std::string work;    // the work folder
    std::string folder;  // work/<top folder>
    Upgrade_Ini_Parser parser{};
    ~Package() { UpgradeIni_Free(&parser); }
};

// Lists, unpacks and checks a package: 0 with pkg filled, or -1 (the work
// folder is removed again). Nothing outside the work folder is touched.
int check_package(const char* package, const std::string& work, Fw_Archive_Kind kind, bool device_check, Package* pkg)
{
    std::string why;
    std::string listing;
    std::vector<Fw_Archive_Member> members;
    // The listing is taken and judged before anything is unpacked, so a package refused on its
    // listing leaves the work folder as it was.
    if (plat_run(fw_archive_list_argv(kind, package), &listing, kToolTimeoutS, 16u << 20) != 0) {
        printf("firmware upgrade: %s cannot be listed\n", package);
        return -1;
    }
    uint64_t total_kb = 0, free_kb = 0;
    // An unknown free space counts as none.
    if (getDiscSize(parent_of(work).c_str(), &total_kb, &free_kb) != 0) free_kb = 0;
    std::string top;
    // top stays empty both when the listing cannot be parsed and when the members are refused, so
    // one test below covers the two, with the reason in why. The free space is passed in bytes,
    // hence the factor 1024.
    if (fw_archive_parse_listing(kind, listing, &members, &why) == 0) top = fw_archive_check(members, free_kb * 1024, &why);
    if (top.empty()) {
        printf("firmware upgrade: %s refused: %s\n", package, why.c_str());
        return -1;
    }
    // Clears what an interrupted install may have left, since mkdir fails on an existing folder
    // and old files must not mix with the new ones. From here on a failure leaves the folder
    // behind for the callers, which remove it after a -1.
    remove_tree(work);
    if (mkdir(plat_path(work).c_str(), 0700) != 0) {
        printf("firmware upgrade: work folder %s cannot be made: %s\n", work.c_str(), strerror(errno));
        return -1;
    }
    pkg->work = work;
    pkg->folder = work + "/" + top;
    // --no-same-owner keeps tar from restoring the owners recorded in the archive, and -o keeps
    // unzip from stopping to ask before it overwrites. The package name is one argument of its
    // own, so blanks in it do not split it.
    std::vector<std::string> unpack =
        kind == FW_ARCHIVE_TGZ ? std::vector<std::string>{"tar", "--no-same-owner", "-xzf", package, "-C", work}
                               : std::vector<std::string>{"unzip", "-o", "-q", package, "-d", work};
    int rc = plat_run(unpack, nullptr, kToolTimeoutS);
    // The modes come from the archive, so they are opened up before the ini and the items are
    // read.
    if (rc == 0) rc = open_up_tree(pkg->folder);
    if (rc != 0) {
        printf("firmware upgrade: %s cannot be unpacked\n", package);
        return -1;
    }
    if (UpgradeIni_Parser(&pkg->parser, (pkg->folder + "/upgrade.ini").c_str()) != 0) {
        printf("firmware upgrade: %s has no valid upgrade.ini\n", package);
        return -1;
    }
    // Needs the parsed ini, so it follows the parser. The || skips the item check when the
    // verification has failed, and why then keeps the first reason.
    if (fw_package_verify(pkg->folder, &pkg->parser, &why) != 0 || fw_package_check_items(&pkg->parser, &why) != 0) {
        printf("firmware upgrade: %s refused: %s\n", package, why.c_str());
        return -1;
    }
    if (device_check && FwDeviceTypeVerify(&pkg->parser) != 0) {
        printf("firmware upgrade: %s is for device type \"%s\", not this unit\n", package, pkg->parser.device_type);
        return -1;
    }
    // Set once every check has passed, so a refused package does not change the saved version.
    copy_text(FW_Ver_Save, sizeof FW_Ver_Save, pkg->parser.firmware_ver);
    return 0;
}

void sync_folders(const Upgrade_Ini_Parser& parser, int count);

// Copies every item from folder/firmware; stops at the first failure (the
// files copied before it stay). 0 or -1.
int copy_items(const std::string& folder, const Upgrade_Ini_Parser& parser)
{
    std::vector<Pending_Copy> batch;
    // From here FwUpadte_FileCopy queues plain copies. The pointer must be null again before batch
    // goes out of scope.
    copy_batch = &batch;
    renamed_any = false;
    int rc = 0;
    // Declared outside the loop because its final value is the number of items handled without a
    // failure: if item 3 (from 0) fails, i is 3 and sync_folders covers items 0 to 2.
    int i = 0;
    for (; i < parser.item_count; i++) {
        std::string source = folder + "/firmware/" + parser.items[i].file;
        if (FwUpadte_FileCopy(source.c_str(), parser.items[i].destination) != 0) {
            printf("firmware upgrade: %s could not be installed to %s\n", parser.items[i].file,
                   parser.items[i].destination);
            rc = -1;
            break;
        }
    }
    // The copies before a failure stay, as they would one by one.
    if (flush_copies() != 0) rc = -1;
    // Reset after the flush, which still needs the queue, and on the failure path as well.
    copy_batch = nullptr;
    sync_folders(parser, i);
    return rc;
}

bool known_kind(const char* package, Fw_Archive_Kind* kind)
{
    std::string p = package != nullptr ? package : "";
    // The test is case-sensitive and looks at the tail alone: "fw.tar.gz" is taken as a tar
    // archive, "fw.tgz" does not end in ".gz" and is refused. *kind is not written when the result
    // is false.
    if (ends_with(p, ".gz")) *kind = FW_ARCHIVE_TGZ;
    else if (ends_with(p, ".zip")) *kind = FW_ARCHIVE_ZIP;
    else return false;
    return true;
}

// Copies source to target through "<target>.fwnew", synced and renamed.
int copy_through_temporary(const std::string& source, const std::string& target)
{
    // O_NOFOLLOW refuses a source that is itself a link, and the S_ISREG test below refuses
    // folders and devices.
    int in = open(plat_path(source).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    struct stat st {};
    if (in < 0 || fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
        if (in >= 0) close(in);
        return -1;
    }
    // The temporary lies beside the target, so the rename stays within one file system, where it
    // replaces the old file in one step.
    std::string tmp = target + ".fwnew";
    // The mask drops set-id bits and write permission for group and others: a source of mode 0777
    // is created as 0755, and 0644 stays 0644.
    int out = plat_create_new_file(tmp.c_str(), st.st_mode & 0755);
    if (out < 0) {
        close(in);
        return -1;
    }
    std::vector<char> buf(1 << 16);
    bool ok = true;
    for (;;) {
        ssize_t n = read(in, buf.data(), buf.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // A read of 0 is the end of the file; a negative result other than EINTR makes the
            // copy fail.
            ok = n == 0;
            break;
        }
        // write may accept fewer bytes than asked. If 40000 of 65536 bytes go out, off becomes
        // 40000 and the next round writes the other 25536.
        for (ssize_t off = 0; off < n;) {
            ssize_t w = write(out, buf.data() + off, static_cast<size_t>(n - off));
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) {
                ok = false;
                break;
            }
            off += w;
        }
        if (!ok) break;
    }
    close(in);
    // With a batch open the fsync is left out, because flush_copies syncs the whole file system
    // once for all the queued files.
    if (copy_batch == nullptr && fsync(out) != 0) ok = false;
    // close can report a write error that had not shown before, so its result counts as well.
    if (close(out) != 0) ok = false;
    if (ok && copy_batch != nullptr) {
        // Success here means written and queued. The target still holds its old contents until
        // flush_copies renames the temporary.
        copy_batch->push_back({tmp, target});
        return 0;
    }
    if (ok && rename(plat_path(tmp).c_str(), plat_path(target).c_str()) != 0) ok = false;
    if (!ok) {
        // A failed copy leaves no temporary behind, and the old target is untouched because the
        // rename did not happen.
        unlink(plat_path(tmp).c_str());
        return -1;
    }
    // The folder is synced once when the items are done (sync_folders): a
    // power cut before that leaves this file old or new, whole either way.
    return 0;
}

// Syncs the folders the items wrote into, so that the renames are on the
// medium before the unit restarts.
void sync_folders(const Upgrade_Ini_Parser& parser, int count)
{
    std::vector<std::string> done;
    for (int i = 0; i < count && i < parser.item_count; i++) {
        std::string folder = parent_of(parser.items[i].destination);
        // Several items often share a folder, and one fsync covers all the renames made in it.
        if (std::find(done.begin(), done.end(), folder) != done.end()) continue;
        done.push_back(folder);
        int dir = open(plat_path(folder).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dir >= 0) {
            // fsync on the folder itself is what puts its changed entries on the medium; syncing a
            // file does not promise that for its name.
            fsync(dir);
            close(dir);
        }
    }
}

// Rule 3: a ROM image overwritten from its start in 512-byte blocks.
int overwrite_in_place(const char* source, FILE* dst)
{
    // Takes over dst: it is closed here on every path, so the caller must not use it afterwards.
    FILE* src = plat_fopen(source, "rb");
    if (src == nullptr) {
        fclose(dst);
        return -1;
    }
    char block[512];
    long written = 0;
    bool ok = true;
    size_t n;
    while ((n = fread(block, 1, sizeof block, src)) > 0) {
        if (fwrite(block, 1, n, dst) != n) {
            ok = false;
            break;
        }
        // Counts the bytes written so that the file can be cut to the new length. For an image of
        // 700 bytes over an old one of 1000, the blocks are 512 and 188 and the file is truncated
        // at 700.
        written += static_cast<long>(n);
    }
    // fread returns 0 for both the end and an error, and ferror tells them apart.
    if (ferror(src)) ok = false;
    fclose(src);
    // The stdio buffer must be empty before ftruncate and fsync, which work on the descriptor and
    // do not see buffered data.
    if (fflush(dst) != 0) ok = false;
    if (ok && ftruncate(fileno(dst), written) != 0) ok = false;
    if (fsync(fileno(dst)) != 0) ok = false;
    if (fclose(dst) != 0) ok = false;
    if (!ok) return -1;
    // The source goes only after the new image has been written, synced and closed without an
    // error.
    delete_file(source);
    return 0;
}

std::string trimmed(const char* text)
{
    std::string s = text;
    size_t b = s.find_first_not_of(" \t");
    size_t e = s.find_last_not_of(" \t");
    // For " ab " b is 1 and e is 2, so two characters from position 1 are kept. A text of blanks
    // alone gives an empty string.
    return b == std::string::npos ? "" : s.substr(b, e - b + 1);
}

// The name of the first package on the SD card ("" when none).
std::string first_sd_package()
{
    DIR* d = opendir(plat_path(FW_SD_PACKAGE_DIR).c_str());
    if (d == nullptr) return "";
    std::vector<std::string> names;
    while (dirent* e = readdir(d))
        if (strstr(e->d_name, ".zip") != nullptr) names.emplace_back(e->d_name);
    closedir(d);
    if (names.empty()) return "";
    // readdir returns names in no set order. Sorting makes the choice repeatable: with "b.zip" and
    // "a.zip" on the card, "a.zip" is taken.
    std::sort(names.begin(), names.end());
    return std::string(FW_SD_PACKAGE_DIR) + "/" + names[0];
}

bool sd_card_present()
{
    // The card counts as present when its folder can be opened; nothing here asks whether anything
    // is mounted on it.
    DIR* d = opendir(plat_path(PLAT_SDCARD_DIR).c_str());
    if (d == nullptr) return false;
    closedir(d);
    return true;
}

}  // namespace

// ---- upgrade.ini ----

int Judge_IsSpaceLine(const char* line)
{
    // An empty line counts as blank too. A tab is content here, although Delete_StrHeadTailSpace
    // strips it.
    for (const char* p = line; *p != '\0'; p++)
        if (*p != ' ' && *p != '\r' && *p != '\n') return 0;
    return 1;
}

void Delete_Linebreak(char* line)
{
    size_t n = strlen(line);
    while (n > 0 && (line[n - 1] == '\r' || line[n - 1] == '\n')) line[--n] = '\0';
}

void Delete_StrHeadTailSpace(char* text)
{
    // Trailing blanks go first, so a text of blanks alone is already empty before the leading ones
    // are counted.
    size_t n = strlen(text);
    while (n > 0 && (text[n - 1] == ' ' || text[n - 1] == '\t')) text[--n] = '\0';
    size_t b = 0;
    while (text[b] == ' ' || text[b] == '\t') b++;
    // The + 1 moves the NUL along. For "  ab " n is 4 after the tail is cut and b is 2, so 3 bytes
    // move: two letters and the NUL.
    if (b > 0) memmove(text, text + b, n - b + 1);
}

int Judge_UpgradeIniKeyType(const char* line)
{
    // The marker may stand anywhere in the line, so text around it does no harm, and an item line
    // that contains a marker is taken as that marker.
    if (strstr(line, "[DEVICE TYPE]") != nullptr) return UPGRADE_INI_DEVICE_TYPE;
    // Both spellings of the marker are accepted, here and for the two sections below, and give the
    // same key.
    if (strstr(line, "[FIRMWARE VER]") != nullptr || strstr(line, "[FIREWARE VER]") != nullptr)
        return UPGRADE_INI_FIRMWARE_VER;
    if (strstr(line, "[FIRMWARE PARSER]") != nullptr || strstr(line, "[FIREWARE PARSER]") != nullptr)
        return UPGRADE_INI_FIRMWARE_PARSER;
    if (strstr(line, "[FIRMWARE RESET]") != nullptr || strstr(line, "[FIREWARE RESET]") != nullptr)
        return UPGRADE_INI_FIRMWARE_RESET;
    if (strstr(line, "[STM32]") != nullptr) return UPGRADE_INI_STM32;
    if (strstr(line, "[END]") != nullptr) return UPGRADE_INI_END;
    return UPGRADE_INI_NONE;
}

int Load_FwParserItems(Upgrade_Ini_Parser* parser, const char* line)
{
    // Splits at the first '=', so a later one belongs to the destination. A line without one
    // returns 1, which UpgradeIni_ParseText skips; -1 makes the whole file invalid.
    const char* eq = strchr(line, '=');
    if (eq == nullptr) return 1;
    char name[UPGRADE_INI_LINE_MAX];
    char dest[UPGRADE_INI_LINE_MAX];
    snprintf(name, sizeof name, "%.*s", static_cast<int>(eq - line), line);
    snprintf(dest, sizeof dest, "%s", eq + 1);
    Delete_StrHeadTailSpace(name);
    Delete_StrHeadTailSpace(dest);
    // Only the destination has its backslashes turned: "app.bin = \mnt\app.bin" gives the file
    // "app.bin" and the destination "/mnt/app.bin".
    for (char* p = dest; *p != '\0'; p++)
        if (*p == '\\') *p = '/';
    // A name cut short would install another file than the one meant.
    if (strlen(name) >= sizeof parser->items[0].file || strlen(dest) >= sizeof parser->items[0].destination) {
        printf("upgrade.ini: item \"%s\" is too long\n", line);
        return -1;
    }
    auto* grown = static_cast<Upgrade_Ini_Item*>(
        realloc(parser->items, sizeof(Upgrade_Ini_Item) * static_cast<size_t>(parser->item_count + 1)));
    // A failed realloc leaves the old array valid and still owned by the parser, so
    // UpgradeIni_Free can release it.
    if (grown == nullptr) return -1;
    parser->items = grown;
    Upgrade_Ini_Item& it = parser->items[parser->item_count++];
    copy_text(it.file, sizeof it.file, name);
    copy_text(it.destination, sizeof it.destination, dest);
    return 0;
}

void Load_Stm32UpdateItems(Upgrade_Ini_Parser* parser, const char* line)
{
    const char* eq = strchr(line, '=');
    if (eq == nullptr) return;
    char value[UPGRADE_INI_LINE_MAX];
    snprintf(value, sizeof value, "%s", eq + 1);
    Delete_StrHeadTailSpace(value);
    // The word is looked for in the whole line, value included, and "fw" is tried first: a line
    // that holds both "fw" and "update" sets the file name.
    if (strstr(line, "fw") != nullptr) {
        parser->stm32_fw_present = 1;
        copy_text(parser->stm32_fw, sizeof parser->stm32_fw, value);
    } else if (strstr(line, "update") != nullptr) {
        // "enable" must be in lower case, unlike the ENABLE of the reset section. Any other value
        // turns the update off.
        parser->stm32_update_enable = strstr(value, "enable") != nullptr ? 1 : 0;
    }
}

// Starts by overwriting the parser without freeing it, so it must not own items from an earlier
// parse. On -1 the items are already freed, and the caller has nothing to release.
int UpgradeIni_ParseText(Upgrade_Ini_Parser* parser, const char* text, size_t length)
{
    *parser = Upgrade_Ini_Parser{};
    int section = UPGRADE_INI_NONE;
    bool want_value = false;  // the next non-blank line is the section's value
    bool reset_seen = false;
    size_t at = 0;
    while (at < length) {
        const char* nl = static_cast<const char*>(memchr(text + at, '\n', length - at));
        size_t end = nl != nullptr ? static_cast<size_t>(nl - text) : length;
        size_t n = end - at;
        size_t content = n;
        while (content > 0 && (text[at + content - 1] == '\r')) content--;
        // The limit applies to the line without its trailing CRs and leaves room for the NUL in
        // the buffers. A NUL inside a line is refused because the string functions below would
        // stop at it and ignore the rest.
        if (content >= static_cast<size_t>(UPGRADE_INI_LINE_MAX) || memchr(text + at, '\0', n) != nullptr) {
            printf("upgrade.ini: a line of %zu characters, the file is invalid\n", content);
            UpgradeIni_Free(parser);
            return -1;
        }
        char line[UPGRADE_INI_LINE_MAX + 1];
        memcpy(line, text + at, content);
        line[content] = '\0';
        // Steps over the line feed. After a last line without one, at becomes length + 1, which
        // ends the loop as well.
        at = end + 1;
        if (Judge_IsSpaceLine(line)) continue;
        Delete_Linebreak(line);
        int key = Judge_UpgradeIniKeyType(line);
        if (key != UPGRADE_INI_NONE) {
            // [END] closes the section, so lines after it are ignored until another marker comes.
            section = key == UPGRADE_INI_END ? UPGRADE_INI_NONE : key;
            want_value = key == UPGRADE_INI_DEVICE_TYPE || key == UPGRADE_INI_FIRMWARE_VER;
            // Cleared at every marker, so a second reset section can replace the value of the
            // first.
            reset_seen = false;
            continue;
        }
        switch (section) {
        case UPGRADE_INI_DEVICE_TYPE:
        case UPGRADE_INI_FIRMWARE_VER:
            if (want_value) {
                char v[UPGRADE_INI_LINE_MAX + 1];
                copy_text(v, sizeof v, line);
                Delete_StrHeadTailSpace(v);
                if (section == UPGRADE_INI_DEVICE_TYPE) copy_text(parser->device_type, sizeof parser->device_type, v);
                else copy_text(parser->firmware_ver, sizeof parser->firmware_ver, v);
                want_value = false;
            }
            break;
        case UPGRADE_INI_FIRMWARE_PARSER:
            // Only a negative result stops the parse; the 1 for a line without '=' passes as a
            // harmless line.
            if (Load_FwParserItems(parser, line) < 0) {
                UpgradeIni_Free(parser);
                return -1;
            }
            break;
        case UPGRADE_INI_FIRMWARE_RESET:
            if (!reset_seen && strstr(line, "ENABLE") != nullptr) {
                // Any '1' in the line asks for a restart: "ENABLE = 1" sets reboot to 1 and
                // "ENABLE = 0" sets it to 0. Only the first ENABLE line of the section counts.
                parser->reboot = strchr(line, '1') != nullptr ? 1 : 0;
                reset_seen = true;
            }
            break;
        case UPGRADE_INI_STM32: Load_Stm32UpdateItems(parser, line); break;
        default: break;
        }
    }
    return 0;
}

int UpgradeIni_Parser(Upgrade_Ini_Parser* parser, const char* path)
{
    *parser = Upgrade_Ini_Parser{};
    std::string text;
    if (path == nullptr || plat_read_file(path, text, 1u << 20) != 0) {
        printf("upgrade.ini: %s cannot be opened\n", path != nullptr ? path : "");
        return -1;
    }
    return UpgradeIni_ParseText(parser, text.data(), text.size());
}

void UpgradeIni_Free(Upgrade_Ini_Parser* parser)
{
    if (parser == nullptr) return;
    free(parser->items);
    // The pointer and the count are cleared so that a second call does nothing. The Package
    // destructor relies on this after a failed parse, which has already freed the items.
    parser->items = nullptr;
    parser->item_count = 0;
}

void Printf_UpgradeIni_Parser_Stru(const Upgrade_Ini_Parser* parser)
{
    printf("DEVICE TYPE = %s\n", parser->device_type);
    printf("FIRMWARE VER = %s\n", parser->firmware_ver);
    printf("FIRMWARE ITEMS = %d\n", parser->item_count);
    for (int i = 0; i < parser->item_count; i++)
        printf("  %s = %s\n", parser->items[i].file, parser->items[i].destination);
    printf("FIRMWARE RESET = %d\n", parser->reboot);
    printf("STM32 FW = %s (%d)\n", parser->stm32_fw, parser->stm32_fw_present);
    printf("STM32 UPDATE = %d\n", parser->stm32_update_enable);
}

int Get_Configfig_Type(const char* name)
{
    // The position in this table is the result, counted from 1, so a new name belongs at the end.
    // "cds_namelist_table.csv" is at index 2 and gives 3; 0 means no match.
    static constexpr std::array<const char*, 10> kTables = {
        "ip_map_table.csv",       "device_map_table.csv",   "cds_namelist_table.csv", "ds_general_namelist_table.csv",
        "im_namelist_table.csv",  "imglmap_table.csv",      "ds1_namelist_table.csv", "ds2_namelist_table.csv",
        "ds3_namelist_table.csv", "ds4_namelist_table.csv"};
    if (name == nullptr) return 0;
    for (size_t i = 0; i < kTables.size(); i++)
        if (strcmp(name, kTables[i]) == 0) return static_cast<int>(i) + 1;
    return 0;
}

// ---- copying ----

int BspUpdate_Process(const char* loader, const char* file, const char* destination)
{
    int type = GetFileSystemType();
    if (type < 0) return -1;
    // On type 0 an ordinary move is enough, and it takes the source out of the work folder. Other
    // types go through the update script below.
    if (type == 0) {
        printf("BspUpdate_Process:fat copy:%s\n", destination);
        return plat_run({"mv", file, destination}, nullptr, kToolTimeoutS) == 0 ? 0 : -1;
    }
    // SetMtdWritePara
    std::string ini = std::string("[NandLoader File Name]\n") + loader + "\n\n[Execute File Name]\n" + file +
                      "\n\n[Execute Image Number]\n1\n\n[Execute Image Address]\n0\n";
    plat_mkdirs("/mnt/nand1-2/bsp_update_tool");
    // The script is run without arguments, so the ini with the names is written first, and a
    // failed write stops before the script starts.
    if (plat_write_file_atomic(FW_NANDWRITER_INI, ini.data(), ini.size()) != 0) return -1;
    // StartMtdWritePara
    plat_run({"ls", "-l"});
    plat_sleep_ms(3000);
    if (plat_run({FW_NAND_UPDATE_SCRIPT}, nullptr, kToolTimeoutS) != 0) return -1;
    plat_run({"ls", "-l"});
    plat_sleep_ms(3000);
    return 0;
}

int FwUpadte_FileCopy(const char* source, const char* destination)
{
    if (source == nullptr || destination == nullptr) return -1;
    const char* slash = strrchr(source, '/');
    // Plain means that the item can wait in the batch. DELETE, conprog.bin and the ROM images act
    // at once, so copies queued before them must be in place first.
    const bool plain = strcmp(slash != nullptr ? slash + 1 : source, "DELETE") != 0 &&
                       strstr(destination, "conprog.bin") == nullptr &&
                       strstr(destination, "/mnt/nand1-1/lumenhall.bin") == nullptr &&
                       strstr(destination, "lib_romfs.bin") == nullptr;
    // Another kind of item comes after the queued copies, in order.
    if (!plain && flush_copies() != 0) return -1;
    if (!plain && renamed_any) plat_fault_point("fw_copy_between_files");
    // During an install the item handled now counts as a change already made, so the next rename
    // passes the fault point; outside one the flag stays false.
    if (!plain) renamed_any = copy_batch != nullptr;
    if (strcmp(slash != nullptr ? slash + 1 : source, "DELETE") == 0) {
        printf("FwUpadte_remove:%s\n", destination);
        // A file that is already gone counts as deleted, so an install can be repeated after it
        // was cut short.
        if (unlink(plat_path(destination).c_str()) != 0 && errno != ENOENT) return -1;
        return 0;
    }
    if (strstr(destination, "conprog.bin") != nullptr) return BspUpdate_Process(FW_NAND_LOADER, source, destination);
    for (const char* rom : {"/mnt/nand1-1/lumenhall.bin", "/mnt/nand1-1/lib_romfs.bin", "/mnt/nand1-2/lib_romfs.bin"}) {
        if (strstr(destination, rom) == nullptr) continue;
        printf("FwUpadte_FileCopy Ext:%s\n", destination);
        // Opened without O_CREAT, so only an existing image is overwritten in place. A missing
        // one, or one that is a link, falls back to the normal copy below.
        int fd = open(plat_path(destination).c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
        FILE* dst = fd >= 0 ? fdopen(fd, "rb+") : nullptr;
        // overwrite_in_place now owns dst and with it fd, so neither may be closed here.
        if (dst != nullptr) return overwrite_in_place(source, dst);
        if (fd >= 0) close(fd);
        printf("Change to_FileCopy normal:%s\n", destination);
        break;
    }
    printf("FwUpadte_FileCopy normal:%s\n", destination);
    std::string target = destination;
    struct stat st {};
    // A destination that ends in a slash or names an existing folder takes the file's own name:
    // "/mnt/a/" with the source "work/firmware/x.bin" becomes "/mnt/a/x.bin".
    if (target.back() == '/' || (stat(plat_path(target).c_str(), &st) == 0 && S_ISDIR(st.st_mode))) {
        if (target.back() != '/') target += "/";
        target += slash != nullptr ? slash + 1 : source;
    }
    return copy_through_temporary(source, target);
}

// ---- the installs ----

int start_updatefile_and_reboot(uint32_t requester, const char* package)
{
    std::unique_lock<std::mutex> g(install_lock, std::try_to_lock);
    if (!g.owns_lock()) {
        printf("firmware upgrade: another install is under way\n");
        return -1;
    }
    Fw_Archive_Kind kind;
    // A name of unknown kind is deleted like any other refused package, so it does not stay behind
    // on the unit.
    if (!known_kind(package, &kind)) {
        delete_file(package);
        return -1;
    }
    Package pkg;
    int rc = check_package(package, FW_WORK_NAND, kind, false, &pkg);
    if (rc == 0) rc = copy_items(pkg.folder, pkg.parser);
    // Runs after success and failure alike, which is why check_package may leave its folder
    // behind. The parsed items live in memory and stay usable.
    remove_tree(FW_WORK_NAND);
    delete_file(package);
    if (rc != 0) return -1;
    // 1 means installed with no restart asked for, so no marker is written.
    if (!pkg.parser.reboot) return 1;
    plat_mkdirs(FW_TFTP_DIR);
    // Stores the four bytes of the requester as they are in memory; IsHaveUpdate accepts the file
    // only at exactly that size.
    if (plat_write_file_atomic(FW_HAVE_UPDATED_FILE, &requester, sizeof requester) != 0) return -1;
    plat_sleep_ms(50);
    SoftRestar();
    return 0;
}

int start_updatefile_and_reboot_fornewrs(const char* path)
{
    std::unique_lock<std::mutex> g(install_lock, std::try_to_lock);
    if (!g.owns_lock()) {
        printf("firmware upgrade: another install is under way\n");
        return -1;
    }
    const uint32_t requester = RsUpdate_Requester();
    Fw_Archive_Kind kind;
    Package pkg;
    // kind is set only when known_kind succeeds, and the conditional keeps it from being read
    // otherwise.
    int rc = known_kind(path, &kind) ? check_package(path, FW_WORK_NAND, kind, false, &pkg) : -1;
    if (rc == 0) rc = copy_items(pkg.folder, pkg.parser);
    if (rc != 0) {
        remove_tree(FW_WORK_NAND);
        // Only a failure deletes the package here; after a success the file stays where it is.
        delete_file(path);
        return -1;
    }
    if (!pkg.parser.reboot) {
        remove_tree(FW_WORK_NAND);
        // Without a restart the requester is told at once. Otherwise the report waits for
        // IsHaveUpdateNewRs.
        RsTrs_FwUpdateDoneReport(requester, kRidFirmware, 0);
        return 1;
    }
    char ip[NET_IP_STR_SIZE];
    ConvertIpInt2IpStr(requester, ip);
    char marker[96];
    // Three lines: the requester's address as text, the number 0 and the version.
    // IsHaveUpdateNewRs splits them at the first two line feeds, so the order must match there.
    int n = snprintf(marker, sizeof marker, "%s\n%d\n%s\n", ip, static_cast<int>(kRidFirmware), pkg.parser.firmware_ver);
    if (plat_write_file_atomic(FW_HAVE_UPDATED_NEWRS_FILE, marker, static_cast<size_t>(n)) != 0)
        printf("firmware upgrade: %s cannot be written\n", FW_HAVE_UPDATED_NEWRS_FILE);
    remove_tree(FW_WORK_NAND);
    plat_sleep_ms(50);
    SoftRestar();
    return 0;
}

int start_updatefile_and_reboot_forsdcard(int on_nand, const char* package)
{
    std::unique_lock<std::mutex> g(install_lock, std::try_to_lock);
    if (!g.owns_lock()) {
        printf("firmware upgrade: another install is under way\n");
        return -1;
    }
    if (package == nullptr) return -1;
    // Only the value 1 selects the work folder on the NAND; any other value unpacks on the card.
    const std::string work = on_nand == 1 ? FW_WORK_NAND : FW_WORK_SD;
    Package pkg;
    // The one install that asks for the device check, since a package on a card was not sent to
    // this particular unit.
    int rc = check_package(package, work, fw_archive_kind(package), true, &pkg);
    if (rc == 0) rc = copy_items(pkg.folder, pkg.parser);
    remove_tree(work);
    if (rc != 0) return -1;
    // 0 means the caller has to restart the unit and 1 that no restart is needed. The package file
    // is left where it is.
    return pkg.parser.reboot ? 0 : 1;
}

int Api_FwUpdate_UseSdCard()
{
    // The card is checked first; without one the name is empty and the same refusal with -2
    // follows.
    std::string package = sd_card_present() ? first_sd_package() : "";
    if (package.empty()) {
        printf("firmware upgrade: no package in %s\n", FW_SD_PACKAGE_DIR);
        API_Beep(kBeepRefused);
        return -2;
    }
    API_Beep(kBeepGood);
    upgrade_inform(kInformSdUpgrade);
    API_LedControl(LED_REQ_UPGRADE_ON, 0, 0);
    int rc = start_updatefile_and_reboot_forsdcard(0, package.c_str());
    // Switched off before the result is examined, so it goes off on success and failure alike.
    API_LedControl(LED_REQ_UPGRADE_OFF, 0, 0);
    printf("firmware upgrade: %s from the SD card, result %d\n", package.c_str(), rc);
    if (rc == 0) {
        API_Beep(kBeepGood);
        // Gives the beep a second before the restart begins.
        plat_sleep_ms(1000);
        SoftRestar();
    } else if (rc == 1) {
        API_Beep(kBeepGood);
    } else {
        API_Beep(kBeepRefused);
    }
    return rc;
}

int ProductionTestUpdate()
{
    std::unique_lock<std::mutex> g(install_lock, std::try_to_lock);
    if (!g.owns_lock()) {
        printf("firmware upgrade: another install is under way\n");
        // 0 tells the caller that no restart is needed, and an install already under way, an
        // invalid ini and refused files give the same answer.
        return 0;
    }
    const std::string folder = FW_PRODUCTION_DIR;
    Upgrade_Ini_Parser parser{};
    // A failed parse has freed its items already, so this return needs no UpgradeIni_Free, while
    // the later ones do.
    if (UpgradeIni_Parser(&parser, (folder + "/upgrade.ini").c_str()) != 0) return 0;
    std::string why;
    if (fw_package_verify(folder, &parser, &why) != 0 || fw_package_check_items(&parser, &why) != 0) {
        printf("firmware upgrade: the production-test files are refused: %s\n", why.c_str());
        UpgradeIni_Free(&parser);
        return 0;
    }
    copy_items(folder, parser);
    const int reboot = parser.reboot;
    UpgradeIni_Free(&parser);
    if (!reboot) return 0;
    Sys_Ver_Info info{};
    GetSysVerInfo(&info);
    // Written only when a restart is wanted: the unit's sn with CR LF goes into temp.txt in the
    // same folder.
    std::string text = std::string(info.sn) + "\r\n";
    plat_write_file_atomic((folder + "/temp.txt").c_str(), text.data(), text.size());
    return 1;
}

// Looks at names alone: 1 means that a file with ".zip" in its name lies in the card's package
// folder, not that it would pass the checks.
int VerifyOldSdUpdate() { return first_sd_package().empty() ? 0 : 1; }

int FwDeviceTypeVerify(const Upgrade_Ini_Parser* parser)
{
    if (parser == nullptr) return -1;
    Sys_Ver_Info info{};
    GetSysVerInfo(&info);
    std::string type = trimmed(parser->device_type);
    // strnlen bounds the read by the field, so a type that fills it without a NUL is read
    // correctly.
    std::string model(info.type, strnlen(info.type, sizeof info.type));
    // An empty type is refused, and the fixed name is accepted whatever this unit's own type is.
    return !type.empty() && (type == model || type == "KW208-a1.2") ? 0 : -1;
}

int getDiscSize(const char* path, uint64_t* total_kb, uint64_t* free_kb)
{
    struct statfs st {};
    if (path == nullptr || plat_statfs(path, &st) != 0) return -1;
    // Widened to 64 bits before the multiplication, which could overflow 32 bits on a large card.
    // 1000 blocks of 4096 bytes give 4000 KB.
    if (total_kb != nullptr) *total_kb = static_cast<uint64_t>(st.f_blocks) * st.f_bsize / 1024;
    // f_bavail leaves out the blocks reserved for the superuser, so this can be less than all the
    // free blocks.
    if (free_kb != nullptr) *free_kb = static_cast<uint64_t>(st.f_bavail) * st.f_bsize / 1024;
    return 0;
}

int IsHaveUpdateNewRs()
{
    std::string text;
    if (plat_read_file(FW_HAVE_UPDATED_NEWRS_FILE, text, 256) != 0) return 0;
    // Removed before it is parsed, so a marker that is not understood is not read again at every
    // start.
    delete_file(FW_HAVE_UPDATED_NEWRS_FILE);
    char ip_text[32] = {};
    int rid = -1;
    char version[64] = {};
    size_t a = text.find('\n');
    // b stays npos when there are fewer than two line feeds. rid then remains -1 and the marker is
    // refused below.
    size_t b = a == std::string::npos ? a : text.find('\n', a + 1);
    uint32_t ip = 0;
    if (b != std::string::npos) {
        copy_text(ip_text, sizeof ip_text, text.substr(0, a).c_str());
        // For the text "A\n0\n1.2\n" a is 1 and b is 3, so one character from position 2 gives 0,
        // and the version starts at position 4 and ends before its line feed.
        rid = atoi(text.substr(a + 1, b - a - 1).c_str());
        std::string v = text.substr(b + 1);
        v = v.substr(0, v.find_first_of("\r\n"));
        copy_text(version, sizeof version, v.c_str());
    }
    if (rid < 0 || ConvertIpStr2IpInt(ip_text, &ip) != 0) {
        printf("firmware upgrade: %s is not understood, no report\n", FW_HAVE_UPDATED_NEWRS_FILE);
        return 0;
    }
    snprintf(FW_Ver_Save, sizeof FW_Ver_Save, "%.17s", version);
    printf("firmware upgrade: version %s installed, %s is told in 20 s\n", FW_Ver_Save, ip_text);
    // Blocks the calling thread for 20 s before the report, so this must not run on a thread that
    // others wait for.
    plat_sleep_ms(20000);
    RsTrs_FwUpdateDoneReport(ip, static_cast<uint32_t>(rid), 0);
    return 1;
}

uint32_t IsHaveUpdate()
{
    std::string text;
    uint32_t requester = 0;
    // A file of any size other than 4 bytes is ignored, and the result stays 0, which stands for
    // no requester.
    if (plat_read_file(FW_HAVE_UPDATED_FILE, text, 16) == 0 && text.size() == sizeof requester)
        memcpy(&requester, text.data(), sizeof requester);
    // Comes after the marker has been read. The folder is emptied and made again at every call,
    // whether or not there was an update.
    remove_tree(FW_TFTP_DIR);
    plat_mkdirs(FW_TFTP_DIR);
    return requester;
}
