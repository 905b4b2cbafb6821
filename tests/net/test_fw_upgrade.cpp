// Firmware packages in the test process: upgrade.ini's reading, the
// archive listing's judgement, the install from the SD card with the
// package check before the first copy (signature, items, space, device
// type), the NAND loader, the production-test folder and a kill between
// two copies.
#include "fw_test_util.h"
#include "net/upgrade/fw_package.h"
#include "net/upgrade/upgrade.h"
#include "platform/plat_fs.h"
#include "platform/unit_root.h"
#include "stdout_capture.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sys/stat.h>

namespace {

using namespace std::chrono_literals;
using fw_test::Item;

// Unit time at 100 times: the NAND loader's two 3-s waits pass quickly.
const bool kScaled = (setenv("UNIT_TIME_SCALE", "100", 1), true);

// The device type the unit accepts as its own, and the default for packages made here. Tests of a
// foreign type pass another string.
const std::string kType = "KW208-a1.2";

// ---- upgrade.ini ----

struct Ini_Case {
    // With result -1 only the empty item list is checked, so the other expectations of such a case
    // are left blank.
    const char* name;
    std::string text;
    int result;
    std::string type, version;
    std::vector<std::pair<std::string, std::string>> items;
    int reboot;
};

TEST(UpgradeIni, ParsesTheSectionsAsTheUnitReadsThem)
{
    // The two lines stand on either side of the length limit, counted without the line end: 100
    // characters spoil the file, 99 do not.
    const std::string long_line(100, 'x');
    const std::string just_short(99, 'y');
    // Some rules show only in the data. With ENABLE=0 followed by ENABLE=1 the first value stands,
    // so reboot is 0. A file without a reset section also gives 0. In the case of the
    // 100-character line a good item comes first, and the whole file is still refused.
    const std::vector<Ini_Case> cases = {
        {"backslash destinations and trimmed names",
         "[DEVICE TYPE]\r\n  KW208  \r\n[FIRMWARE VER]\r\nV2.1\r\n[FIRMWARE PARSER]\r\n app.bin = \\mnt\\nand1-2\\app.bin \r\n[END]\r\n",
         0, "KW208", "V2.1", {{"app.bin", "/mnt/nand1-2/app.bin"}}, 0},
        {"FIREWARE headers",
         "[FIREWARE VER]\nV3\n[FIREWARE PARSER]\na=/x/a\n[FIREWARE RESET]\nFW ENABLE = 1\n[END]\n", 0, "", "V3",
         {{"a", "/x/a"}}, 1},
        {"a header right after [DEVICE TYPE] leaves it empty and counts",
         "[DEVICE TYPE]\n\n   \n[FIRMWARE PARSER]\nb=/x/b\n", 0, "", "", {{"b", "/x/b"}}, 0},
        {"an item without '=' is skipped, blank lines too",
         "[FIRMWARE PARSER]\nnoequals\n\n \r\nc=/x/c\n[FIRMWARE RESET]\nENABLE=0\nENABLE=1\n", 0, "", "",
         {{"c", "/x/c"}}, 0},
        {"a line of 100 characters makes the file invalid", "[FIRMWARE PARSER]\na=/x/a\n" + long_line + "\n", -1, "",
         "", {}, 0},
        {"99 characters are still a line", "[FIRMWARE PARSER]\na=/x/a\n" + just_short + "\n", 0, "", "",
         {{"a", "/x/a"}}, 0},
        {"an item name too long for its field is refused",
         "[FIRMWARE PARSER]\n" + std::string(40, 'n') + "=/x/a\n", -1, "", "", {}, 0},
    };
    for (const auto& c : cases) {
        // A zeroed parser for each case, so no item or flag carries over from the one before.
        Upgrade_Ini_Parser p{};
        EXPECT_EQ(UpgradeIni_ParseText(&p, c.text.data(), c.text.size()), c.result) << c.name;
        if (c.result == 0) {
            EXPECT_EQ(p.device_type, c.type) << c.name;
            EXPECT_EQ(p.firmware_ver, c.version) << c.name;
            EXPECT_EQ(p.reboot, c.reboot) << c.name;
            // Fatal, because the loop below indexes p.items by the expected count.
            ASSERT_EQ(p.item_count, static_cast<int>(c.items.size())) << c.name;
            for (size_t i = 0; i < c.items.size(); i++) {
                EXPECT_EQ(p.items[i].file, c.items[i].first) << c.name;
                EXPECT_EQ(p.items[i].destination, c.items[i].second) << c.name;
            }
        } else {
            // Items read before the bad line have to be gone too: "a=/x/a" precedes the
            // 100-character line, yet the count is 0.
            EXPECT_EQ(p.item_count, 0) << c.name;
        }
        // Called after a refused text as well as after an accepted one.
        UpgradeIni_Free(&p);
    }
}

TEST(UpgradeIni, MicrocontrollerEntriesAndTableNames)
{
    const std::string text = "[STM32]\nfw = stm32.bin\nupdate = enable\n[END]\n";
    Upgrade_Ini_Parser p{};
    ASSERT_EQ(UpgradeIni_ParseText(&p, text.data(), text.size()), 0);
    EXPECT_EQ(p.stm32_fw_present, 1);
    EXPECT_STREQ(p.stm32_fw, "stm32.bin");
    // The word "enable" counts here, where the reset section uses 1 and 0.
    EXPECT_EQ(p.stm32_update_enable, 1);
    UpgradeIni_Free(&p);
    // Known table names map to a number of their own, and any other name gives 0.
    EXPECT_EQ(Get_Configfig_Type("ip_map_table.csv"), 1);
    EXPECT_EQ(Get_Configfig_Type("ds4_namelist_table.csv"), 10);
    EXPECT_EQ(Get_Configfig_Type("other.csv"), 0);
}

// ---- the archive listing ----

TEST(ArchiveListing, OnlyFilesAndFoldersUnderOneTopFolderWithinTheSpace)
{
    // The frame that zipinfo prints around its entries. The parser has to pass over these lines
    // and not take them for members.
    const std::string zip_head = "Archive:  p.zip\nZip file size: 810 bytes, number of entries: 3\n";
    const std::string zip_tail = "3 files, 16 bytes uncompressed, 16 bytes compressed:  0.0%\n";
    // Builds one entry line in zipinfo's form. The first character is the kind: '-' for a file,
    // 'd' for a folder, 'l' for a link.
    auto zline = [](char type, int size, const std::string& name) {
        return std::string(1, type) + "rw-r--r--  3.0 unx " + std::to_string(size) + " tx stor 20261217.044055 " + name +
               "\n";
    };
    struct Case {
        const char* name;
        Fw_Archive_Kind kind;
        std::string listing;
        uint64_t free;
        std::string top;  // "" refused
    };
    // free counts bytes: a file of 2048 bytes with 2047 free is refused. The other cases have 1 <<
    // 20 bytes, so space is not what refuses them. The name "a b.bin" checks that a blank does not
    // cut a name short.
    const std::vector<Case> cases = {
        {"a plain package", FW_ARCHIVE_ZIP,
         zip_head + zline('d', 0, "pkg/") + zline('-', 3, "pkg/upgrade.ini") + zline('-', 9, "pkg/firmware/a b.bin") +
             zip_tail,
         1 << 20, "pkg"},
        {"a link", FW_ARCHIVE_ZIP, zip_head + zline('-', 3, "pkg/upgrade.ini") + zline('l', 11, "pkg/firmware/l"), 1 << 20,
         ""},
        {"a climbing name", FW_ARCHIVE_ZIP, zip_head + zline('-', 3, "pkg/../evil"), 1 << 20, ""},
        {"an absolute name", FW_ARCHIVE_ZIP, zip_head + zline('-', 3, "/etc/evil"), 1 << 20, ""},
        {"two top folders", FW_ARCHIVE_ZIP, zip_head + zline('-', 3, "pkg/upgrade.ini") + zline('-', 3, "two/x"), 1 << 20,
         ""},
        {"a file at the top", FW_ARCHIVE_ZIP, zip_head + zline('-', 3, "upgrade.ini"), 1 << 20, ""},
        {"more than the free space", FW_ARCHIVE_ZIP, zip_head + zline('-', 2048, "pkg/upgrade.ini"), 2047, ""},
        {"a tar package", FW_ARCHIVE_TGZ,
         "drwxr-xr-x 0/0               0 2026-12-17 04:40:55 pkg/\n"
         "-rw-r--r-- 0/0               3 2026-12-17 04:40:55 pkg/upgrade.ini\n",
         1 << 20, "pkg"},
        {"a tar link", FW_ARCHIVE_TGZ, "lrwxrwxrwx 0/0 0 2026-12-17 04:40:55 pkg/l -> /mnt/nand1-1/upgrade_key.pem\n",
         1 << 20, ""},
        {"a tar hard link", FW_ARCHIVE_TGZ, "hrw-r--r-- 0/0 0 2026-12-17 04:40:55 pkg/h link to pkg/upgrade.ini\n",
         1 << 20, ""},
    };
    for (const auto& c : cases) {
        std::vector<Fw_Archive_Member> m;
        std::string why;
        // Parsing succeeds for the refused listings too. It only reads the members, and the
        // judgement is left to fw_archive_check().
        ASSERT_EQ(fw_archive_parse_listing(c.kind, c.listing, &m, &why), 0) << c.name << ": " << why;
        EXPECT_EQ(fw_archive_check(m, c.free, &why), c.top) << c.name;
    }
    std::vector<Fw_Archive_Member> m;
    std::string why;
    // A line that does not fit the form fails the parse instead of being skipped, and the reason
    // is filled in.
    EXPECT_EQ(fw_archive_parse_listing(FW_ARCHIVE_TGZ, "garbage\n", &m, &why), -1);
    EXPECT_FALSE(why.empty());
}

// ---- the SD-card install ----

struct Sd_Unit {
    ut::Temp_Root root;
    Sd_Unit()
    {
        fw_test::install_key(root);
        root.write("/mnt/nand1-2/app.bin", "old app");
        root.write("/mnt/nand1-2/tune.wav", "old tune");
        root.write("/mnt/nand1-2/gone.txt", "to be deleted");
    }
    // The item order counts: app.bin is copied before tune.wav, which the kill test relies on. One
    // destination has backslashes on purpose, and DELETE names a file to remove instead of a
    // source.
    std::string good_ini(bool reboot = true, const std::string& type = kType) const
    {
        return fw_test::ini(type, "V2.0.0",
                            {{"app.bin", "\\mnt\\nand1-2\\app.bin"}, {"tune.wav", "/mnt/nand1-2/tune.wav"},
                             {"DELETE", "/mnt/nand1-2/gone.txt"}},
                            reboot);
    }
    // The sources for the two copied items; the DELETE entry needs none.
    const std::map<std::string, std::string> files = {{"app.bin", "new app"}, {"tune.wav", "new tune"}};
    // Builds and signs the package in the card's package folder. The result is a path as the unit
    // sees it, so outside programs need root.host() around it.
    std::string make(const std::string& ini_text, const std::string& name = "pkg.zip",
                     const std::vector<std::string>& options = {})
    {
        const std::string out = std::string(FW_SD_PACKAGE_DIR) + "/" + name;
        EXPECT_TRUE(fw_test::make(root, fw_test::folder(root, "pkg", ini_text, files), out, options));
        return out;
    }
    std::map<std::string, std::string> destinations() const
    {
        std::map<std::string, std::string> d;
        for (const char* p : {"/mnt/nand1-2/app.bin", "/mnt/nand1-2/tune.wav", "/mnt/nand1-2/gone.txt",
                              "/mnt/nand1-1/upgrade_key.pem"})
            d[p] = root.exists(p) ? root.read(p) : "<none>";
        return d;
    }
};

TEST(SdInstall, ASignedPackageIsCheckedCopiedAndAsksForTheRestart)
{
    // Each archive kind gets a new unit, so the second round starts from the old files again.
    for (const char* name : {"pkg.zip", "pkg.tar.gz"}) {
        Sd_Unit u;
        const std::string pkg = u.make(u.good_ini(), name);
        // Started after the package is made, so it holds only what the install prints.
        ut::Stdout_Capture out;
        // The first argument picks the place to unpack: 0 the work folder on the card, 1 the one
        // on NAND. The result is 0 when a restart is asked for, 1 when installed without one, and
        // -1 when refused.
        EXPECT_EQ(start_updatefile_and_reboot_forsdcard(0, pkg.c_str()), 0) << name << out.text();
        EXPECT_EQ(u.root.read("/mnt/nand1-2/app.bin"), "new app") << name;
        EXPECT_EQ(u.root.read("/mnt/nand1-2/tune.wav"), "new tune");
        EXPECT_FALSE(u.root.exists("/mnt/nand1-2/gone.txt"));
        EXPECT_FALSE(u.root.exists(FW_WORK_SD)) << "the work folder is removed";
        EXPECT_TRUE(u.root.exists(pkg)) << "the card's package stays";
        EXPECT_STREQ(FW_Ver_Save, "V2.0.0");
        EXPECT_NE(out.text().find("FwUpadte_remove:/mnt/nand1-2/gone.txt"), std::string::npos);
    }
    // Without the reboot flag: 1, unpacked on NAND.
    Sd_Unit u;
    const std::string pkg = u.make(u.good_ini(false));
    EXPECT_EQ(start_updatefile_and_reboot_forsdcard(1, pkg.c_str()), 1);
    EXPECT_EQ(u.root.read("/mnt/nand1-2/app.bin"), "new app");
    EXPECT_FALSE(u.root.exists(FW_WORK_NAND));
}

// Checks the package format with outside programs, so an error shared by the packing tool and the
// unit's own check would still show.
TEST(SdInstall, TheToolsOutputIsAcceptedByOpensslAndSha256sum)
{
    Sd_Unit u;
    const std::string pkg = u.make(u.good_ini());
    const std::string x = u.root.host("/x");
    ASSERT_EQ(fw_test::run({"unzip", "-q", u.root.host(pkg), "-d", x}), 0);
    // Run inside pkg, because the names in the list are relative to that folder.
    ASSERT_EQ(fw_test::run({"sh", "-c", "cd '" + x + "/pkg' && sha256sum -c --quiet upgrade.sha256"}), 0);
    // upgrade.sig is base64 text, while openssl wants the raw signature bytes.
    ASSERT_EQ(fw_test::run({"sh", "-c", "cd '" + x + "/pkg' && base64 -d upgrade.sig > ../sig.bin"}), 0);
    // The signature covers only upgrade.sha256; the files are bound to it through their sums in
    // that list. -rawin passes the list itself, since Ed25519 signs the message and not a digest
    // made beforehand.
    EXPECT_EQ(fw_test::run({"openssl", "pkeyutl", "-verify", "-pubin", "-inkey", u.root.host(UPGRADE_KEY_FILE), "-rawin",
                            "-in", x + "/pkg/upgrade.sha256", "-sigfile", x + "/sig.bin"}),
              0);
}

// Each refused package leaves every destination as it was and no work folder.
TEST(SdInstall, RefusedPackagesChangeNothing)
{
    struct Case {
        const char* name;
        // Receives the whole unit, so a case can also change the unit's surroundings, as the one
        // about space does.
        std::function<std::string(Sd_Unit&)> make;  // the package's unit path
    };
    // Repacks an unpacked copy of a made package after a change (sh -c text
    // is the test's own, no outside input).
    auto repack = [](Sd_Unit& u, const std::string& pkg, const std::string& change) {
        const std::string x = u.root.host("/repack");
        EXPECT_EQ(fw_test::run({"unzip", "-q", u.root.host(pkg), "-d", x}), 0);
        // The old archive is removed first, because zip would otherwise update it and keep its
        // former members. -y stores a link as a link; without it the link's target would be packed
        // and the link case would test nothing.
        EXPECT_EQ(fw_test::run({"sh", "-c", "cd '" + x + "' && " + change + " && rm -f '" + u.root.host(pkg) +
                                                "' && zip -qry '" + u.root.host(pkg) + "' pkg"}),
                  0);
        return pkg;
    };
    // Apart from the one property it names, each case starts from a package in good order. The
    // cases that pass a changed ini to make() are signed with that ini, so their signature fits
    // and a later check has to refuse them.
    const std::vector<Case> cases = {
        {"unsigned", [](Sd_Unit& u) { return u.make(u.good_ini(), "pkg.zip", {"--unsigned"}); }},
        {"another key",
         [](Sd_Unit& u) {
             // The signature is well formed and fits the files, but it was made with a key other
             // than the one the unit holds.
             const std::string key = u.root.host("/other.pem");
             EXPECT_EQ(fw_test::run({"openssl", "genpkey", "-algorithm", "ed25519", "-out", key}), 0);
             return u.make(u.good_ini(), "pkg.zip", {"--key", key});
         }},
        {"a file changed after signing",
         [&](Sd_Unit& u) { return repack(u, u.make(u.good_ini()), "echo evil > pkg/firmware/tune.wav"); }},
        {"an item added after signing",
         [&](Sd_Unit& u) {
             // The added section is correct in itself and names a file the package has. What gives
             // it away is that upgrade.ini no longer fits its sum.
             return repack(u, u.make(u.good_ini()),
                           "printf '[FIRMWARE PARSER]\\r\\napp.bin = /mnt/nand1-2/extra.bin\\r\\n' >> pkg/upgrade.ini");
         }},
        {"a link member",
         [&](Sd_Unit& u) { return repack(u, u.make(u.good_ini()), "ln -s /etc/passwd pkg/firmware/link"); }},
        {"a ../ member",
         [&](Sd_Unit& u) {
             const std::string pkg = u.make(u.good_ini());
             // Python's zipfile stores the name exactly as given, and mode 'a' leaves the signed
             // members untouched. Unpacked in /mnt/sdcard/fwtemp, pkg/../../evil would end up as
             // /mnt/sdcard/evil.
             EXPECT_EQ(fw_test::run({"python3", "-c",
                                     "import sys,zipfile; zipfile.ZipFile(sys.argv[1],'a').writestr('pkg/../../evil','x')",
                                     u.root.host(pkg)}),
                       0);
             return pkg;
         }},
        {"a 100-character line",
         [](Sd_Unit& u) { return u.make(u.good_ini() + std::string(100, '#') + "\r\n"); }},
        {"too little space on the card",
         [](Sd_Unit& u) {
             // Sets the free space the unit sees on the card, in kilobytes, so no card has to be
             // filled.
             u.root.write(PLAT_SDCARD_FREE_FILE, "0");
             return u.make(u.good_ini());
         }},
        {"a foreign device type", [](Sd_Unit& u) { return u.make(u.good_ini(true, "OTHER-9")); }},
        {"the upgrade key as a destination",
         [](Sd_Unit& u) {
             // The doubled slash names the same file as the plain path, so comparing the
             // destination with the key's path as bare text would miss it.
             return u.make(fw_test::ini(kType, "V2", {{"app.bin", "/mnt/nand1-1//upgrade_key.pem"}}, true));
         }},
        {"a destination in the work folder",
         [](Sd_Unit& u) { return u.make(fw_test::ini(kType, "V2", {{"app.bin", "/mnt/sdcard/fwtemp/x"}}, true)); }},
        {"a climbing source",
         [](Sd_Unit& u) {
             // Signed as it stands: the check of the items refuses it.
             return u.make(fw_test::ini(kType, "V2", {{"../upgrade.ini", "/mnt/nand1-2/x"}}, true));
         }},
    };
    for (const auto& c : cases) {
        Sd_Unit u;
        // Taken before the case runs, so a change made at any point after this shows in the
        // comparison.
        const auto before = u.destinations();
        const std::string pkg = c.make(u);
        ut::Stdout_Capture out;
        EXPECT_EQ(start_updatefile_and_reboot_forsdcard(0, pkg.c_str()), -1) << c.name << "\n" << out.text();
        EXPECT_EQ(u.destinations(), before) << c.name;
        EXPECT_FALSE(u.root.exists(FW_WORK_SD)) << c.name;
        // The places where a climbing member could land if it were unpacked.
        EXPECT_FALSE(u.root.exists("/evil") || u.root.exists("/mnt/evil") || u.root.exists("/mnt/sdcard/evil"))
            << c.name;
    }
    // Without a key every package is refused.
    Sd_Unit u;
    const std::string pkg = u.make(u.good_ini());
    // The package itself is signed correctly here; only the unit's key is gone, and a missing key
    // has to refuse and not skip the check.
    unlink(u.root.host(UPGRADE_KEY_FILE).c_str());
    EXPECT_EQ(start_updatefile_and_reboot_forsdcard(0, pkg.c_str()), -1);
    EXPECT_EQ(u.root.read("/mnt/nand1-2/app.bin"), "old app");
}

TEST(SdInstall, AKillBetweenTwoCopiesLeavesEachFileOldOrNewAndWhole)
{
    Sd_Unit u;
    const std::string pkg = u.make(u.good_ini());
    // The install runs in a child process, so the kill ends only that one while the files it wrote
    // stay for the checks. The fault point is set inside the child too, so the second try below
    // runs without it.
    int status = ut::in_child([&] {
        setenv("UNIT_FAULT_POINT", "fw_copy_between_files", 1);
        start_updatefile_and_reboot_forsdcard(0, pkg.c_str());
        // Reached only if the fault point did not fire. The status is then 0 and the next check
        // fails.
        _exit(0);
    });
    // A death by signal is reported as 128 plus its number, here 128 + 9 = 137.
    EXPECT_EQ(status, 128 + SIGKILL);
    // The kill falls after the first copy and before the second, so app.bin is already new and
    // tune.wav still whole and old.
    EXPECT_EQ(u.root.read("/mnt/nand1-2/app.bin"), "new app");
    EXPECT_EQ(u.root.read("/mnt/nand1-2/tune.wav"), "old tune");
    EXPECT_FALSE(u.root.exists("/mnt/nand1-2/app.bin.fwnew"));
    // The next try installs it whole, and no temporary is left.
    EXPECT_EQ(start_updatefile_and_reboot_forsdcard(0, pkg.c_str()), 0);
    EXPECT_EQ(u.root.read("/mnt/nand1-2/tune.wav"), "new tune");
    EXPECT_FALSE(u.root.exists("/mnt/nand1-2/tune.wav.fwnew"));
}

// ---- the NAND loader and the production-test folder ----

TEST(NandLoader, Yaffs2WritesTheWriterFileAndRunsTheScriptElseTheFileIsMoved)
{
    ut::Temp_Root root;
    root.write("/mnt/nand1-2/fwtemp/pkg/firmware/conprog.bin", "image");
    // Stands in for the output of the mount command; the file system it names for /mnt/nand1-2
    // decides which of the two ways is taken.
    root.write("/sim/canned/mount", "/dev/mtdblock2 on /mnt/nand1-2 type yaffs2 (rw)\n");
    ASSERT_EQ(FwUpadte_FileCopy("/mnt/nand1-2/fwtemp/pkg/firmware/conprog.bin", "/mnt/nand1-1/conprog.bin"), 0);
    // The image to execute is the source in the work folder, not the destination, so the source
    // has to stay there while the script runs.
    EXPECT_EQ(root.read(FW_NANDWRITER_INI),
              "[NandLoader File Name]\nN32926_NANDLoader_240MHz_Fast_Logo.bin\n\n[Execute File Name]\n"
              "/mnt/nand1-2/fwtemp/pkg/firmware/conprog.bin\n\n[Execute Image Number]\n1\n\n"
              "[Execute Image Address]\n0\n");
    EXPECT_NE(root.read("/sim/commands.log").find(" /mnt/nand1-2/bsp_update_tool/update.sh\n"), std::string::npos);
    // On yaffs2 the destination is never written as a file.
    EXPECT_FALSE(root.exists("/mnt/nand1-1/conprog.bin"));
    // A failing script fails the install.
    root.write("/sim/canned/update.sh.status", "1");
    // Calls the step directly, with the script's exit status set to 1.
    EXPECT_EQ(BspUpdate_Process(FW_NAND_LOADER, "/mnt/nand1-2/fwtemp/pkg/firmware/conprog.bin", "/x"), -1);
    // No yaffs2: the file is moved to its place.
    root.write("/sim/canned/mount", "/dev/sda1 on / type ext4 (rw)\n");
    // The same call as at the start, now with another file system. It also shows that the two runs
    // before left the source in place.
    ASSERT_EQ(FwUpadte_FileCopy("/mnt/nand1-2/fwtemp/pkg/firmware/conprog.bin", "/mnt/nand1-1/conprog.bin"), 0);
    EXPECT_EQ(root.read("/mnt/nand1-1/conprog.bin"), "image");
    EXPECT_FALSE(root.exists("/mnt/nand1-2/fwtemp/pkg/firmware/conprog.bin"));
}

TEST(NandLoader, RomImagesAreOverwrittenInPlace)
{
    ut::Temp_Root root;
    // Longer than the new image on purpose. If the 18 old bytes were overwritten without cutting
    // the file, "shortger old image" would remain.
    root.write("/mnt/nand1-2/lib_romfs.bin", "a longer old image");
    root.write("/w/rom.bin", "short");
    ASSERT_EQ(FwUpadte_FileCopy("/w/rom.bin", "/mnt/nand1-2/lib_romfs.bin"), 0);
    EXPECT_EQ(root.read("/mnt/nand1-2/lib_romfs.bin"), "short");
    EXPECT_FALSE(root.exists("/w/rom.bin")) << "the source is deleted";
}

TEST(ProductionTest, InstallsTheSignedFolderAndWritesTheSerialWithCrlf)
{
    ut::Temp_Root root;
    fw_test::install_key(root);
    root.write("/mnt/nand1-2/app.bin", "old");
    const std::string dir = FW_PRODUCTION_DIR;
    // The folder as the tool signs it: the package's own folder, unpacked.
    const std::string src = fw_test::folder(root, "KW208_ProductionTest",
                                            fw_test::ini(kType, "P1", {{"app.bin", "/mnt/nand1-2/app.bin"}}, true),
                                            {{"app.bin", "production"}});
    ASSERT_TRUE(fw_test::make(root, src, "/pkgs/prod.zip"));
    // The archive's top folder is named KW208_ProductionTest, so unpacking it on the card gives
    // the folder that FW_PRODUCTION_DIR names.
    ASSERT_EQ(fw_test::run({"unzip", "-q", root.host("/pkgs/prod.zip"), "-d", root.host("/mnt/sdcard")}), 0);
    // The results differ from the SD-card install: 1 means installed and 0 means that nothing was
    // installed.
    EXPECT_EQ(ProductionTestUpdate(), 1);
    EXPECT_EQ(root.read("/mnt/nand1-2/app.bin"), "production");
    const std::string temp = root.read(dir + "/temp.txt");
    // Fatal, because size() - 2 would wrap around on a shorter text and substr would throw.
    ASSERT_GE(temp.size(), 2u);
    EXPECT_EQ(temp.substr(temp.size() - 2), "\r\n");
    // Changed after signing: nothing is installed.
    root.write(dir + "/firmware/app.bin", "tampered");
    // Put back, so that an install of the changed folder would be visible.
    root.write("/mnt/nand1-2/app.bin", "old");
    EXPECT_EQ(ProductionTestUpdate(), 0);
    EXPECT_EQ(root.read("/mnt/nand1-2/app.bin"), "old");
}

TEST(SdCard, PackagesOnTheCardAndTheDeviceType)
{
    ut::Temp_Root root;
    EXPECT_EQ(VerifyOldSdUpdate(), 0);
    root.write(std::string(FW_SD_PACKAGE_DIR) + "/readme.txt", "");
    EXPECT_EQ(VerifyOldSdUpdate(), 0);
    root.write(std::string(FW_SD_PACKAGE_DIR) + "/fw.zip", "");
    // The name is enough: the .zip is empty and still counts as a package, while the .txt before
    // it does not.
    EXPECT_EQ(VerifyOldSdUpdate(), 1);
    Upgrade_Ini_Parser p{};
    snprintf(p.device_type, sizeof p.device_type, "  KW208-a1.2 ");
    // Blanks around the type are ignored in the comparison.
    EXPECT_EQ(FwDeviceTypeVerify(&p), 0);
    snprintf(p.device_type, sizeof p.device_type, "KW999");
    EXPECT_EQ(FwDeviceTypeVerify(&p), -1);
    uint64_t total = 0, free_kb = 0;
    // The number is free space in kilobytes, and getDiscSize() reports it in the same unit.
    root.write(PLAT_SDCARD_FREE_FILE, "1234");
    ASSERT_EQ(getDiscSize("/mnt/sdcard", &total, &free_kb), 0);
    EXPECT_NEAR(static_cast<double>(free_kb), 1234.0, 4.0) << "in whole blocks";
    EXPECT_EQ(getDiscSize("/no/such/place", &total, &free_kb), -1);
}

}  // namespace

namespace {

TEST(OtherPaths, TheResourceAndRemotePathsAcceptAForeignDeviceType)
{
    // The SD-card install refuses the type OTHER-9, while the two entry points tested here take
    // the same ini. Without the reboot flag both return 1.
    Sd_Unit u;
    const std::string ini = u.good_ini(false, "OTHER-9");
    const std::string rid0 = u.make(ini, "rid0.zip");
    ut::Stdout_Capture out;
    EXPECT_EQ(start_updatefile_and_reboot_fornewrs(rid0.c_str()), 1) << out.text();
    EXPECT_EQ(u.root.read("/mnt/nand1-2/app.bin"), "new app");
    EXPECT_FALSE(u.root.exists(FW_HAVE_UPDATED_NEWRS_FILE)) << "no report is left for the next start";
    EXPECT_NE(out.text().find("rs transfer: rid 0 applied with result 0"), std::string::npos);
    // Set back so that the second install has something to change.
    u.root.write("/mnt/nand1-2/app.bin", "old app");
    const std::string remote = u.make(ini, "remote.tar.gz");
    EXPECT_EQ(start_updatefile_and_reboot(0, remote.c_str()), 1);
    EXPECT_EQ(u.root.read("/mnt/nand1-2/app.bin"), "new app");
    // Unlike the SD-card install, which leaves its package on the card.
    EXPECT_FALSE(u.root.exists(remote)) << "the fetched package is deleted";
    // A name that is neither archive kind is refused and deleted.
    u.root.write("/mnt/nand1-2/fw.bin", "x");
    EXPECT_EQ(start_updatefile_and_reboot_fornewrs("/mnt/nand1-2/fw.bin"), -1);
    EXPECT_FALSE(u.root.exists("/mnt/nand1-2/fw.bin"));
}

}  // namespace

#include "platform/fault_point.h"

#include <atomic>
#include <thread>

namespace {

// The two flags form a handshake between threads: the installing thread sets install_held when it
// has stopped, and the test sets install_release to let it go on.
std::atomic<bool> install_held{false};
std::atomic<bool> install_release{false};

// Runs on the installing thread at each fault point the install passes. It stops only at the point
// between two copies, so the install is held half done while the test tries others.
void hold_install(const char* name)
{
    if (strcmp(name, "fw_copy_between_files") != 0) return;
    install_held = true;
    while (!install_release) std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

TEST(OneInstall, ASecondInstallMeanwhileIsRefusedAndTheFirstFinishes)
{
    Sd_Unit u;
    const std::string pkg = u.make(u.good_ini());
    // Set before the thread starts, so the install cannot pass the point unobserved.
    plat_fault_set_observer(hold_install);
    // A value that none of the install results here equals, so a call that never stored its result
    // would show.
    int first = -9;
    // The thread writes first and the test reads it only after join(), so a plain int is enough.
    std::thread t([&] { first = start_updatefile_and_reboot_forsdcard(0, pkg.c_str()); });
    ASSERT_TRUE(ut::wait_until([] { return install_held.load(); }, 60s));
    ut::Stdout_Capture out;
    // Asks for the work folder on NAND, while the first install uses the one on the card. The
    // refusal therefore does not come from a clash over the folder.
    EXPECT_EQ(start_updatefile_and_reboot_forsdcard(1, pkg.c_str()), -1);
    // This path deletes a package whose name it refuses, but being turned away by a running
    // install must not cost the package.
    EXPECT_EQ(start_updatefile_and_reboot_fornewrs(pkg.c_str()), -1);
    EXPECT_TRUE(u.root.exists(pkg)) << "the refused second install leaves the package alone";
    EXPECT_EQ(ProductionTestUpdate(), 0);
    EXPECT_NE(out.text().find("firmware upgrade: another install is under way"), std::string::npos);
    EXPECT_FALSE(u.root.exists(FW_WORK_NAND)) << "the second install made no work folder";
    // The order matters: release, then join, then remove the observer, since the first install may
    // still be inside it until the thread has ended.
    install_release = true;
    t.join();
    plat_fault_set_observer(nullptr);
    // The first install ends as if nothing had come in between, and the second file, not yet
    // copied while it was held, is new as well.
    EXPECT_EQ(first, 0);
    EXPECT_EQ(u.root.read("/mnt/nand1-2/tune.wav"), "new tune");
}

}  // namespace
