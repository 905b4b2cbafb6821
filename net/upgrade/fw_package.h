// The firmware package check: the archive's listing read and judged before
// anything is unpacked, and the Ed25519 signature over the package's
// manifest (sha256sum lines of upgrade.ini and every item's source).
#pragma once

#include "net/upgrade/upgrade.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

enum Fw_Archive_Kind { FW_ARCHIVE_ZIP = 0, FW_ARCHIVE_TGZ = 1 };

struct Fw_Archive_Member {
    char type = '?';     // '-' file, 'd' folder, 'l' link, 'h' hard link, others
    uint64_t size = 0;
    std::string name;    // as listed ("pkg/firmware/x.bin", folders end in '/')
};

// The kind by the package's name: ".gz" a gzip tar, anything else a zip.
Fw_Archive_Kind fw_archive_kind(const char* package);
// The listing program's argument vector for a package (a unit path).
std::vector<std::string> fw_archive_list_argv(Fw_Archive_Kind kind, const std::string& package);
// Reads the listing ("unzip -Z -T -s", "tar --numeric-owner --full-time
// -tzvf"). 0, or -1 with why when a line is not a member line.
int fw_archive_parse_listing(Fw_Archive_Kind kind, std::string_view text, std::vector<Fw_Archive_Member>* members,
                             std::string* why);
// Judges the members: only files and folders, all under one top folder,
// no absolute name, no "." or ".." component, no backslash, at most
// free_bytes in all. The top folder's name, or "" with why.
std::string fw_archive_check(const std::vector<Fw_Archive_Member>& members, uint64_t free_bytes, std::string* why);

// The manifest of a package folder (unit path) for its parsed description:
// "<sha256 hex>  <path>\n" for upgrade.ini and each item's firmware/<source>
// (DELETE items have none), sorted by path, each once. 0, or -1 with why
// when a source is missing or not a plain file.
int fw_package_manifest(const std::string& folder, const Upgrade_Ini_Parser* parser, std::string* manifest,
                        std::string* why);
// Checks upgrade.sig (base64 Ed25519) of the folder over its manifest with
// the public key in UPGRADE_KEY_FILE. 0, or -1 with why.
int fw_package_verify(const std::string& folder, const Upgrade_Ini_Parser* parser, std::string* why);
// Checks the items: sources relative without "..", destinations absolute,
// without "..", outside the work folders and never the key file. 0 or -1 with why.
int fw_package_check_items(const Upgrade_Ini_Parser* parser, std::string* why);
