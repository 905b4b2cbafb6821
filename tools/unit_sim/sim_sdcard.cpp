// The SD card: present while the folder <root>/mnt/sdcard exists. Removing
// it moves the folder aside (<root>/sim/sdcard.removed), so an inserted card
// brings its files back; its free space can be set for the unit's
// file-system statistics (platform/plat_fs.h), and so can the NAND flash's
// data partition's ("nand free").
#include "sim.h"

#include "platform/plat_fs.h"
#include "platform/unit_root.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Plays the SD card and the free space of the flash with nothing but folders and small text files
// under the simulator's root. No state is held in memory: each command looks at the disk, changes
// it by a rename, a write or an unlink, and then reads the state back for its reply. A size file
// holds one decimal number of KB, and a missing file means the host's own figure. Starting this
// part clears nothing, so a removed card and the sizes set stay as an earlier run left them.
constexpr const char* kRemovedDir = "/sim/sdcard.removed";

bool is_dir(const std::string& path)
{
    struct stat st;
    // stat follows symbolic links, so a link to a folder counts as a card too; a plain file at the
    // path does not.
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string card_dir() { return sim_path(PLAT_SDCARD_DIR); }

// The free (or total) KiB set, or -1 for the host's own.
long long set_kb(const char* file = PLAT_SDCARD_FREE_FILE)
{
    FILE* f = fopen(sim_path(file).c_str(), "r");
    if (f == nullptr) return -1;
    long long kb = -1;
    // A file without a readable number is treated like a missing one, so callers need to test only
    // for a negative result.
    if (fscanf(f, "%lld", &kb) != 1) kb = -1;
    fclose(f);
    return kb;
}

std::string state()
{
    std::string r = is_dir(card_dir()) ? "card in" : "card out";
    const long long kb = set_kb();
    // Zero is a set value, a full card, which is why the test is >= 0. A card with 2048 set reads
    // "card in, free 2048 KB (set)"; the total size is added only when it is set as well.
    r += kb >= 0 ? ", free " + std::to_string(kb) + " KB (set)" : ", free space: the host's own";
    const long long total = set_kb(PLAT_SDCARD_SIZE_FILE);
    if (total >= 0) r += ", size " + std::to_string(total) + " KB (set)";
    return r;
}

// The card's clips and other files, one "<folder>/<name> <bytes>" a line.
std::string files()
{
    std::string r;
    std::vector<std::string> lines;
    for (const char* sub : {"video"}) {
        const std::string dir = card_dir() + "/" + sub;
        DIR* d = opendir(dir.c_str());
        // A card that is out, or one without this folder, simply gives no lines; the command then
        // succeeds with an empty text.
        if (d == nullptr) continue;
        while (const dirent* e = readdir(d)) {
            // Leaves out "." and ".." along with hidden files.
            if (e->d_name[0] == '.') continue;
            struct stat st;
            const std::string p = dir + "/" + e->d_name;
            // A file that went away since readdir fails here and is passed over, as are folders
            // and other things that are not regular files.
            if (stat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
            lines.push_back(std::string(sub) + "/" + e->d_name + " " + std::to_string(st.st_size) + " bytes");
        }
        closedir(d);
    }
    // readdir promises no order; sorting keeps the reply the same from call to call.
    std::sort(lines.begin(), lines.end());
    for (const auto& l : lines) r += l + "\n";
    if (!r.empty()) r.pop_back();
    return r;
}

bool remove_card(std::string& r)
{
    if (!is_dir(card_dir())) {
        r = "the card is out already";
        return false;
    }
    const std::string aside = sim_path(kRemovedDir);
    // Checked before the rename, because rename would quietly replace an empty folder of that
    // name. It can happen when the card's folder was made by hand while another card was set
    // aside.
    if (is_dir(aside)) {
        r = "a removed card's folder is in the way: " + aside;
        return false;
    }
    if (rename(card_dir().c_str(), aside.c_str()) != 0) {
        r = std::string("cannot take the card out: ") + strerror(errno);
        return false;
    }
    sim_log("sd-card", "card removed");
    r = state();
    return true;
}

bool insert_card(std::string& r)
{
    if (is_dir(card_dir())) {
        r = "the card is in already";
        return false;
    }
    const std::string aside = sim_path(kRemovedDir);
    // A card set aside comes back with its files; if there is none, a new empty card is made.
    // mkdir makes only the last folder, so its parent must exist. Either way errno tells why it
    // failed.
    const bool ok = is_dir(aside) ? rename(aside.c_str(), card_dir().c_str()) == 0 : mkdir(card_dir().c_str(), 0755) == 0;
    if (!ok) {
        r = std::string("cannot put the card in: ") + strerror(errno);
        return false;
    }
    sim_log("sd-card", "card inserted");
    r = state();
    return true;
}

// "free <KB>|host" or "size <KB>|host": the card's free space or its total.
bool set_free(const std::vector<std::string>& a, std::string& r)
{
    // The caller has already made sure that a[0] is "free" or "size"; that word alone picks the
    // file and the wording below.
    const bool size = a[0] == "size";
    const char* file = size ? PLAT_SDCARD_SIZE_FILE : PLAT_SDCARD_FREE_FILE;
    const char* what = size ? "size" : "free space";
    if (a.size() == 2 && a[1] == "host") {
        // Deleting the file is the way back to the host's figure, since set_kb gives -1 without
        // it. When nothing was set, unlink fails and that does no harm.
        unlink(sim_path(file).c_str());
        sim_log("sd-card", "%s: the host's own", what);
        r = state();
        return true;
    }
    long kb = 0;
    if (!sim_arg_int(a, 1, 0, 2000000000L, size ? "size KB" : "free KB", kb, r)) return false;
    // The same form that set_kb reads back: 2048 is stored as "2048" and a line break.
    const std::string text = std::to_string(kb) + "\n";
    if (plat_write_host_file_atomic(sim_path(file), text.data(), text.size()) != 0) {
        r = std::string("cannot set the ") + what + ": " + strerror(errno);
        return false;
    }
    sim_log("sd-card", "%s set to %ld KB", what, kb);
    r = state();
    return true;
}

// The NAND data partition's free space the unit sees.
std::string nand_state()
{
    // Reads by the same rule as set_kb: no file or no number gives -1, reported as the host's own
    // space.
    FILE* f = fopen(sim_path(PLAT_NAND_FREE_FILE).c_str(), "r");
    long long kb = -1;
    if (f != nullptr) {
        if (fscanf(f, "%lld", &kb) != 1) kb = -1;
        fclose(f);
    }
    return kb >= 0 ? "nand free " + std::to_string(kb) + " KB (set)" : "nand free space: the host's own";
}

bool set_nand_free(const std::vector<std::string>& a, std::string& r)
{
    // Works as set_free does for the card, but on the flash's own file, so the two free spaces are
    // set apart from each other.
    if (a.size() == 2 && a[1] == "host") {
        unlink(sim_path(PLAT_NAND_FREE_FILE).c_str());
        sim_log("sd-card", "nand free space: the host's own");
        r = nand_state();
        return true;
    }
    long kb = 0;
    if (!sim_arg_int(a, 1, 0, 2000000000L, "free KB", kb, r)) return false;
    const std::string text = std::to_string(kb) + "\n";
    if (plat_write_host_file_atomic(sim_path(PLAT_NAND_FREE_FILE), text.data(), text.size()) != 0) {
        r = std::string("cannot set the free space: ") + strerror(errno);
        return false;
    }
    sim_log("sd-card", "nand free space set to %ld KB", kb);
    r = nand_state();
    return true;
}

}  // namespace

void sim_sdcard_start()
{
    sim_command("sd-card", "sd-card [remove|insert|free <KB>|free host|size <KB>|size host|files]",
                "the SD card (<root>/mnt/sdcard): its state; take it out or put it in (its files stay with it); set "
                "the free space or the total size the unit sees, or give it the host's own; list its clips",
                [](const std::vector<std::string>& a, std::string& r) {
                    if (a.empty()) {
                        r = state();
                        return true;
                    }
                    // remove, insert and files take no further word, so "remove now" falls through
                    // to the usage text; free and size go on to set_free, which reads the second
                    // word itself.
                    if (a[0] == "remove" && a.size() == 1) return remove_card(r);
                    if (a[0] == "insert" && a.size() == 1) return insert_card(r);
                    if (a[0] == "free" || a[0] == "size") return set_free(a, r);
                    if (a[0] == "files" && a.size() == 1) {
                        r = files();
                        return true;
                    }
                    r = "usage: sd-card [remove|insert|free <KB>|free host|size <KB>|size host|files]";
                    return false;
                });
    sim_command("nand", "nand [free <KB>|free host]",
                "the NAND flash's data partition (/mnt/nand1-2): the free space the unit sees; set it, or give it "
                "the host's own",
                [](const std::vector<std::string>& a, std::string& r) {
                    if (a.empty()) {
                        r = nand_state();
                        return true;
                    }
                    if (a[0] == "free") return set_nand_free(a, r);
                    r = "usage: nand [free <KB>|free host]";
                    return false;
                });
}
