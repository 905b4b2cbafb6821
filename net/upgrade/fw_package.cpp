// The firmware package check: what an archive holds before it is unpacked,
// and whether the unpacked package is the one its maker signed.
#include "net/upgrade/fw_package.h"

#include "base/util/base64.h"
#include "platform/unit_root.h"

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Judges a firmware package before and after it is unpacked, and hands the reason for a refusal
// back through why. Before unpacking, the archive's kind selects a listing command, the command's
// text is parsed into members, and the members are judged as a whole to yield the one top folder.
// After unpacking, the items of the parsed upgrade.ini decide which files are hashed into a
// manifest, and the signature is tested over exactly that text. A separate check judges where the
// items may read and write. Nothing is kept between calls, so the caller carries the results from
// step to step and stops at the first refusal.
bool ends_with(std::string_view s, std::string_view tail)
{
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// Splits off the next whitespace-separated field of line from at.
bool next_field(std::string_view line, size_t& at, std::string_view& field)
{
    while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) at++;
    // Only blanks were left: there is no field, and field keeps its old value.
    if (at >= line.size()) return false;
    size_t start = at;
    while (at < line.size() && line[at] != ' ' && line[at] != '\t') at++;
    // at stops on the blank after the field, not behind it. The listing parser needs this to test
    // for the single space before a name.
    field = line.substr(start, at - start);
    return true;
}

bool parse_u64(std::string_view text, uint64_t& value)
{
    // Nineteen digits reach at most 9999999999999999999, below the 64-bit limit
    // 18446744073709551615, so the multiply and add below cannot overflow.
    if (text.empty() || text.size() > 19) return false;
    value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<uint64_t>(c - '0');
    }
    return true;
}

// Path components of a relative or absolute name.
std::vector<std::string_view> components(std::string_view path)
{
    std::vector<std::string_view> out;
    size_t at = 0;
    // The <= gives a trailing slash its own empty last component: "a/b/" yields "a", "b" and "".
    // An empty path yields one empty component, so the result is never empty.
    while (at <= path.size()) {
        size_t slash = path.find('/', at);
        if (slash == std::string_view::npos) slash = path.size();
        out.push_back(path.substr(at, slash - at));
        at = slash + 1;
    }
    return out;
}

// Compares whole components, so "a/../b" is caught while a name such as "a..b" passes.
bool has_dotdot(std::string_view path)
{
    for (auto c : components(path))
        if (c == "..") return true;
    return false;
}

// The destination's folder and name with empty and "." components dropped.
std::string normal_path(std::string_view path)
{
    std::string out;
    for (auto c : components(path)) {
        // "/a//b/./c/" becomes "/a/b/c". A ".." is kept as it stands, so callers have to refuse it
        // beforehand.
        if (c.empty() || c == ".") continue;
        out += "/";
        out += c;
    }
    return out.empty() ? "/" : out;
}

// The slash test after the prefix keeps "/a/bc" from counting as under "/a/b". Both sides must
// already be normalised, without a trailing slash.
bool under(const std::string& path, std::string_view folder)
{
    return path == folder || (path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
                              path[folder.size()] == '/');
}

std::string hex(const unsigned char* p, size_t n)
{
    static const char* d = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; i++) {
        // High half first, in lower case: byte 0x3F gives "3f". These characters are part of the
        // signed manifest, so a change of case would make every signature fail.
        s += d[p[i] >> 4];
        s += d[p[i] & 15];
    }
    return s;
}

int sha256_file(const std::string& unit_path, std::string* out, std::string* why)
{
    // O_NOFOLLOW makes the open fail when the name itself is a symbolic link. fstat then looks at
    // the opened descriptor, so the file whose type is judged is the one that gets hashed.
    int fd = open(plat_path(unit_path).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    struct stat st {};
    if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        if (fd >= 0) close(fd);
        *why = unit_path + " is missing or not a plain file";
        return -1;
    }
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    bool ok = ctx && EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) == 1;
    std::vector<unsigned char> buf(1 << 16);
    ssize_t n;
    while (ok && (n = read(fd, buf.data(), buf.size())) != 0) {
        if (n < 0) {
            // A read interrupted by a signal is no error; it is simply tried again.
            if (errno == EINTR) continue;
            ok = false;
            break;
        }
        ok = EVP_DigestUpdate(ctx.get(), buf.data(), static_cast<size_t>(n)) == 1;
    }
    close(fd);
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (!ok || EVP_DigestFinal_ex(ctx.get(), md, &len) != 1) {
        *why = unit_path + " cannot be read";
        return -1;
    }
    *out = hex(md, len);
    return 0;
}

// Only the last component counts, and it must match exactly: "a/DELETE" is a delete item,
// "DELETE.txt" is not.
bool is_delete_item(const char* file)
{
    const char* slash = strrchr(file, '/');
    return strcmp(slash != nullptr ? slash + 1 : file, "DELETE") == 0;
}

}  // namespace

Fw_Archive_Kind fw_archive_kind(const char* package)
{
    // A null package is treated as an empty name and so counts as a zip. The comparison is
    // case-sensitive.
    return ends_with(package != nullptr ? package : "", ".gz") ? FW_ARCHIVE_TGZ : FW_ARCHIVE_ZIP;
}

// The options fix the columns that fw_archive_parse_listing counts. Numeric owners contain no
// blanks that would shift the fields, and -T makes zipinfo print date and time as one field.
// Changing an option means changing the field numbers there too.
std::vector<std::string> fw_archive_list_argv(Fw_Archive_Kind kind, const std::string& package)
{
    if (kind == FW_ARCHIVE_TGZ) return {"tar", "--numeric-owner", "--full-time", "-tzvf", package};
    return {"unzip", "-Z", "-T", "-s", package};
}

int fw_archive_parse_listing(Fw_Archive_Kind kind, std::string_view text, std::vector<Fw_Archive_Member>* members,
                             std::string* why)
{
    members->clear();
    size_t at = 0;
    while (at < text.size()) {
        size_t nl = text.find('\n', at);
        if (nl == std::string_view::npos) nl = text.size();
        std::string_view line = text.substr(at, nl - at);
        at = nl + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.empty()) continue;
        if (kind == FW_ARCHIVE_ZIP) {
            // Header and trailer lines of zipinfo.
            if (line.rfind("Archive:", 0) == 0 || line.rfind("Zip file size:", 0) == 0) continue;
            // The totals line begins with a digit, whereas a member line begins with its mode.
            // Without the digit test a member whose name holds these words would be skipped and
            // never judged.
            if (line.find(" files, ") != std::string_view::npos && line.find("uncompressed") != std::string_view::npos &&
                line[0] >= '0' && line[0] <= '9')
                continue;
            if (line.rfind("Empty zipfile.", 0) == 0) continue;
        }
        // zip: mode, version, system, size, text/binary, method, date.time, name
        // tar: mode, owner/group, size, date, time, name
        const int fields = kind == FW_ARCHIVE_ZIP ? 7 : 5;
        // Counted from 0: in the tar line "-rw-r--r-- 0/0 1234 ..." field 2 is the size 1234,
        // while zipinfo puts version and system before it, which makes it field 3.
        const int size_field = kind == FW_ARCHIVE_ZIP ? 3 : 2;
        size_t p = 0;
        std::string_view f;
        Fw_Archive_Member m;
        bool ok = true;
        for (int i = 0; i < fields && ok; i++) {
            ok = next_field(line, p, f);
            if (!ok) break;
            if (i == 0) m.type = f[0];
            if (i == size_field) ok = parse_u64(f, m.size);
        }
        // Exactly one space before the name.
        if (!ok || p + 1 >= line.size() || line[p] != ' ') {
            *why = "listing line not understood: " + std::string(line.substr(0, 120));
            // members still holds the lines read before this one, so it must not be used after -1.
            return -1;
        }
        // The rest of the line is taken whole, so blanks inside a name survive.
        m.name = std::string(line.substr(p + 1));
        if (kind == FW_ARCHIVE_TGZ && (m.type == 'l' || m.type == 'h')) {
            // tar prints a link's target behind its name. Cutting it off leaves the member's own
            // name for the refusal that fw_archive_check gives to links.
            size_t arrow = m.name.find(m.type == 'l' ? " -> " : " link to ");
            if (arrow != std::string::npos) m.name.resize(arrow);
        }
        members->push_back(std::move(m));
    }
    return 0;
}

std::string fw_archive_check(const std::vector<Fw_Archive_Member>& members, uint64_t free_bytes, std::string* why)
{
    std::string top;
    uint64_t total = 0;
    if (members.empty()) {
        *why = "the archive holds nothing";
        return "";
    }
    for (const auto& m : members) {
        if (m.type != '-' && m.type != 'd') {
            *why = "member " + m.name + " is not a file or folder";
            return "";
        }
        std::string_view name = m.name;
        // Just one slash is removed: "pkg/" becomes "pkg", but "pkg//" keeps an empty component
        // and is refused below.
        if (m.type == 'd' && !name.empty() && name.back() == '/') name.remove_suffix(1);
        if (name.empty() || name[0] == '/' || name.find('\\') != std::string_view::npos ||
            name.find('\0') != std::string_view::npos) {
            *why = "member name " + m.name + " is not a relative path";
            return "";
        }
        auto parts = components(name);
        for (auto c : parts)
            if (c.empty() || c == "." || c == "..") {
                *why = "member name " + m.name + " climbs or is not plain";
                return "";
            }
        std::string first(parts[0]);
        // A single component is accepted only for the top folder itself: "pkg/" passes, a file
        // "readme" beside it does not. The top folder must not start with a dot, while names
        // further down may.
        if (first[0] == '.' || (parts.size() == 1 && m.type != 'd')) {
            *why = "member " + m.name + " is not under the package folder";
            return "";
        }
        if (top.empty()) top = first;
        else if (top != first) {
            *why = "the archive holds more than one top folder (" + top + ", " + first + ")";
            return "";
        }
        // The sum sticks at the maximum instead of wrapping. Two listed sizes of nineteen digits
        // can exceed 64 bits, and a wrapped total would look small enough to fit.
        if (total > UINT64_MAX - m.size) total = UINT64_MAX;
        else total += m.size;
    }
    if (total > free_bytes) {
        *why = "the package needs " + std::to_string(total / 1024 + 1) + " KiB, " + std::to_string(free_bytes / 1024) +
               " KiB are free";
        return "";
    }
    return top;
}

int fw_package_manifest(const std::string& folder, const Upgrade_Ini_Parser* parser, std::string* manifest,
                        std::string* why)
{
    std::map<std::string, std::string> lines;  // path -> digest, sorted by path
    // Naming the key inserts it with an empty digest, which the second loop fills. Being a map,
    // lines also merges items that share a source: two items from "a.bin" give one line
    // "firmware/a.bin", sorted before "upgrade.ini".
    lines["upgrade.ini"];
    for (int i = 0; i < parser->item_count; i++)
        if (!is_delete_item(parser->items[i].file)) lines[std::string("firmware/") + parser->items[i].file];
    manifest->clear();
    for (auto& kv : lines) {
        // The first file that cannot be hashed ends the work, and manifest then holds only the
        // lines before it.
        if (sha256_file(folder + "/" + kv.first, &kv.second, why) != 0) return -1;
        *manifest += kv.second + "  " + kv.first + "\n";
    }
    return 0;
}

int fw_package_verify(const std::string& folder, const Upgrade_Ini_Parser* parser, std::string* why)
{
    std::string pem;
    // Without a key the package is refused rather than the signature test skipped, so removing the
    // key does not switch the check off.
    if (plat_read_file(UPGRADE_KEY_FILE, pem, 16384) != 0) {
        *why = std::string("no upgrade key ") + UPGRADE_KEY_FILE + ": every package is refused";
        return -1;
    }
    // The BIO reads straight from pem's memory without a copy, so pem must outlive it and stay
    // unchanged.
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), BIO_free);
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
        bio ? PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr) : nullptr, EVP_PKEY_free);
    if (!key || EVP_PKEY_id(key.get()) != EVP_PKEY_ED25519) {
        *why = std::string(UPGRADE_KEY_FILE) + " is no Ed25519 public key";
        return -1;
    }
    std::string sig_text;
    if (plat_read_file((folder + "/" + FW_SIGNATURE_FILE).c_str(), sig_text, 1024) != 0) {
        *why = "the package is not signed (no upgrade.sig)";
        return -1;
    }
    while (!sig_text.empty() && (sig_text.back() == '\n' || sig_text.back() == '\r' || sig_text.back() == ' '))
        sig_text.pop_back();
    uint8_t sig[128];
    // Trailing line ends are gone by now, so one still inside means more than one line. That
    // becomes -1 and takes the same refusal as a wrong length.
    int sig_len = sig_text.find_first_of("\r\n") == std::string::npos
                      ? base64_64_to_bits(sig, sizeof sig, sig_text.c_str())
                      : -1;
    // An Ed25519 signature has exactly 64 bytes, which is 88 base64 characters with padding.
    if (sig_len != 64) {
        *why = "upgrade.sig is no Ed25519 signature";
        return -1;
    }
    std::string manifest;
    if (fw_package_manifest(folder, parser, &manifest, why) != 0) return -1;
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    // Ed25519 takes no separate digest, hence the null type and the one-shot verify call. The
    // result is compared with 1 because OpenSSL can also report errors as negative values, which a
    // plain truth test would accept.
    bool good = ctx && EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) == 1 &&
                EVP_DigestVerify(ctx.get(), sig, static_cast<size_t>(sig_len),
                                 reinterpret_cast<const unsigned char*>(manifest.data()), manifest.size()) == 1;
    if (!good) {
        *why = "the signature does not match the package";
        return -1;
    }
    return 0;
}

int fw_package_check_items(const Upgrade_Ini_Parser* parser, std::string* why)
{
    // The key's real place, so that no spelling or linked folder reaches it.
    char real_key_dir[PATH_MAX];
    std::string key = UPGRADE_KEY_FILE;
    std::string key_dir = key.substr(0, key.find_last_of('/'));
    // The folder is resolved rather than the file, so this works even when the key file does not
    // exist. If the folder cannot be resolved, the mapped path is used as it is.
    std::string key_real = realpath(plat_path(key_dir).c_str(), real_key_dir) != nullptr
                               ? std::string(real_key_dir) + key.substr(key.find_last_of('/'))
                               : plat_path(key);
    for (int i = 0; i < parser->item_count; i++) {
        const Upgrade_Ini_Item& it = parser->items[i];
        std::string_view src = it.file;
        if (src.empty() || src[0] == '/' || has_dotdot(src)) {
            *why = std::string("item source ") + it.file + " is not a relative path inside the package";
            return -1;
        }
        std::string_view dst = it.destination;
        if (dst.empty() || dst[0] != '/' || has_dotdot(dst)) {
            *why = std::string("item destination ") + it.destination + " is not an absolute path without ..";
            return -1;
        }
        // ".." was refused above, since normal_path would keep it. Normalising first makes
        // "/x//y/." compare like "/x/y" against the work folders.
        std::string n = normal_path(dst);
        for (const char* w : {FW_WORK_NAND, FW_WORK_SD, FW_TFTP_DIR})
            if (under(n, w)) {
                *why = std::string("item destination ") + it.destination + " lies in a work folder";
                return -1;
            }
        // The file a copy would write: into a folder, the source's name.
        std::string target = n;
        struct stat st {};
        // The trailing slash has to be read from dst because n has lost it. With destination
        // "/a/b/" and source "x/y.bin" the file written is "/a/b/y.bin".
        if (dst.back() == '/' || (stat(plat_path(n).c_str(), &st) == 0 && S_ISDIR(st.st_mode))) {
            std::string_view base = src.substr(src.find_last_of('/') == std::string_view::npos ? 0 : src.find_last_of('/') + 1);
            target = n + "/" + std::string(base);
        }
        std::string folder = target.substr(0, target.find_last_of('/'));
        if (folder.empty()) folder = "/";
        char real[PATH_MAX];
        // The target itself may not exist yet and realpath needs an existing path, so its folder
        // is resolved and the name put back on.
        std::string real_target = realpath(plat_path(folder).c_str(), real) != nullptr
                                      ? std::string(real) + target.substr(target.find_last_of('/'))
                                      : plat_path(target);
        // The first comparison catches the key by its plain name, the second catches it through a
        // folder that links to the key's folder.
        if (target == key || real_target == key_real) {
            *why = std::string("item destination ") + it.destination + " is the upgrade key";
            return -1;
        }
    }
    return 0;
}
