// Firmware upgrade on the whole unit, started by the simulator (--run),
// which plays the reboot: a package from the SD card is installed, the unit
// restarts on the installed files and a door call then rings the new tune;
// a package applied as resource 0 by a peer is reported after the restart.
#include "base/store/io_param.h"
#include "base/store/io_server.h"
#include "fw_test_util.h"
#include "netns.h"
#include "ring_tunes.h"
#include "sim_expect.h"
#include "sound_rec.h"
#include "tests/base/io_files.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using namespace std::chrono_literals;

// 1 s of 1 kHz at 8 kHz.
std::string tone_1khz()
{
    std::string pcm;
    for (int i = 0; i < 8000; i++) {
        // At 8000 samples a second a 1 kHz sine repeats after 8 samples. The phase 0.3 keeps the
        // samples off the zero crossings: i = 0 gives 8000 * sin(0.3) = 2364, i = 4 gives -2364.
        // The peak of 8000 fits 16 bits.
        const int v = static_cast<int>(std::lround(8000.0 * std::sin(2.0 * M_PI * 1000.0 * i / 8000.0 + 0.3)));
        // Low byte first, as 16-bit WAV samples are stored: 2364 = 0x093C becomes 3C 09. The mask
        // also takes the right two's complement bytes of a negative value, so -2364 becomes C4 F6.
        pcm.push_back(static_cast<char>(v & 0xFF));
        pcm.push_back(static_cast<char>((v >> 8) & 0xFF));
    }
    return pcm;
}

// Member order matters: root is built first because env and ctl are initialised from it, and it is
// destroyed last, after the simulator's child object.
struct Unit_Run {
    ut::Temp_Root root;
    // Handed over when the simulator is launched, so a change has to be made before that, as
    // Rid0_Unit::begin() does with the time scale.
    std::map<std::string, std::string> env = {{"UNIT_ROOT", root.dir()}, {"UNIT_TIME_SCALE", "10"}};
    std::unique_ptr<ut::Child> sim;
    ut::Sim_Control ctl{root};

    // Only prepares files and starts no process, so a test can still add its own files under root
    // before start() or begin().
    Unit_Run()
    {
        std::string table = io_test::default_text();
        // Door station 1 is set to tune 4, whose file the SD package replaces; with tune 1 the
        // door call would not show the installed file.
        table = io_test::with_value(table, ID_156_DS1_TUNE_SELECT, io_param_number_text(ID_156_DS1_TUNE_SELECT, 4));
        root.write(IO_DATA_DEFAULT_FILE, table);
        // Both tunes start as noise, so a clean 1 kHz in the later recording can only come from
        // the replaced file.
        ut::install_ring_tunes(root, {{1, "/mnt/nand1-2/rings/one.wav", "One", ut::wav_file(8000, 1, ut::pcm_noise(8000, 1, 3))},
                                      {4, "/mnt/nand1-2/rings/four.wav", "Four", ut::wav_file(8000, 1, ut::pcm_noise(8000, 1, 5))}});
        fw_test::install_key(root);
    }
    bool start()
    {
        sim = ut::start_sim(root, {"--without", "camera", "--run", ut::build_path("base/indoor_app")}, env);
        // The checks run in this order and stop at the first failure: ctl is not used without a
        // simulator, and the log is searched from byte 0 for the first start.
        return sim != nullptr && ctl.connect() && unit_says("clock: ", 0);
    }
    std::string cmd(const std::string& line) { return ut::sim_ok(ctl, line); }
    // The unit's output (<root>/sim/unit.log) from byte from on.
    std::string unit_log() const { return root.exists("/sim/unit.log") ? root.read("/sim/unit.log") : ""; }
    // Taken before an action, this is the mark from which unit_says() searches, so older text does
    // not count.
    size_t unit_log_size() const { return unit_log().size(); }
    // Here from is a byte offset into the log, while in says() it is a line index of the
    // simulator's output; the two marks must not be mixed. An offset past the end finds nothing
    // yet and the wait goes on.
    bool unit_says(const std::string& text, size_t from, std::chrono::milliseconds t = 60s) const
    {
        return ut::wait_until([&] { return unit_log().find(text, from) != std::string::npos; }, t);
    }
    bool says(const std::string& text, size_t from, std::chrono::milliseconds t = 60s)
    {
        return sim->wait_line(text, t, from) >= 0;
    }
};

TEST(FwUpgradeOnUnit, AnSdPackageIsInstalledTheUnitRestartsAndRingsTheNewTune)
{
    Unit_Run u;
    // Has to exist beforehand, or its absence at the end would not prove that the DELETE entry
    // worked.
    u.root.write("/mnt/nand1-2/gone.txt", "to be deleted");
    const std::string src = fw_test::folder(
        u.root, "pkg",
        fw_test::ini("KW208-a1.2", "V2.0.0",
                     {{"tone.wav", "/mnt/nand1-2/rings/four.wav"},
                      {"filler.bin", "/mnt/nand1-2/filler.bin"},
                      {"DELETE", "/mnt/nand1-2/gone.txt"}},
                     true),
        // 2 MB that do not compress: the install lasts many LED periods, so
        // its LED scene is shown however the host schedules the LED timer.
        {{"tone.wav", ut::wav_file(8000, 1, tone_1khz())}, {"filler.bin", ut::pcm_noise(1 << 20, 1, 7)}});
    ASSERT_TRUE(fw_test::make(u.root, src, std::string(FW_SD_PACKAGE_DIR) + "/fw.zip"));
    ASSERT_TRUE(u.start());
    // Both marks are taken before the command, so output that appears while the command is still
    // returning is not missed.
    const size_t from = u.sim->line_count();
    const size_t log_from = u.unit_log_size();
    u.cmd("fw-sd");
    ASSERT_TRUE(u.unit_says("[post] API_add_Inform_to_VideoMenu_queue 63", log_from));
    ASSERT_TRUE(u.says("event unit: rebooting", from));
    ASSERT_GE(u.sim->wait_line("unit: started, boot 2", 20s, from), 0);
    const size_t boot = u.sim->line_count();
    // One second is enough for these two, as the second start has already been seen and the text
    // belongs to the first run.
    EXPECT_TRUE(u.unit_says("firmware upgrade: /mnt/sdcard/Kw208_FwUpdate/fw.zip from the SD card, result 0", log_from, 1s));
    EXPECT_TRUE(u.unit_says("SoftRestar: the unit reboots", log_from, 1s));
    // The log holds the text of both runs. Searching from the last reboot message makes the later
    // wait for "clock: " match the second start and not the first.
    const size_t boot_log = u.unit_log().rfind("SoftRestar: the unit reboots");
    // Beep 6 (one long) as it starts and again once installed, and the upgrade's LED scene.
    int beeps = 0;
    bool upgrade_leds = false;
    const auto lines = u.sim->lines();
    // Stops at the reboot line, so beeps and LED changes of the second start are not counted.
    for (size_t i = from; i < lines.size() && lines[i].find("event unit: rebooting") == std::string::npos; i++) {
        // Counts switch-ons only, so one long beep adds 1 and the two expected beeps give 2.
        if (lines[i].find("beeper sound = 1 (beeper on)") != std::string::npos) beeps++;
        if (lines[i].find("event leds: red") != std::string::npos) upgrade_leds = true;
    }
    EXPECT_EQ(beeps, 2);
    EXPECT_TRUE(upgrade_leds);
    // The board's outputs are back at power-on for the new start.
    EXPECT_TRUE(u.says("= 0 at power-on", from, 1s));
    EXPECT_FALSE(u.root.exists("/mnt/nand1-2/gone.txt"));
    EXPECT_FALSE(u.root.exists(FW_WORK_SD));
    // The new start reads the installed tune: door station 1 rings 1 kHz.
    ASSERT_TRUE(u.unit_says("clock: ", boot_log));
    // The call is placed only after the restarted unit has begun its bus stack; boot keeps lines
    // of the first run from matching.
    ASSERT_TRUE(u.says("unit -> bus stack start", boot));
    u.cmd("bus-call door1");
    std::vector<ut::Recording> recs;
    // recs is refreshed on each poll. The empty test comes before recs[0] is touched, and closed
    // is awaited so that the file is read only when the recording has ended.
    ASSERT_TRUE(ut::wait_until([&] { return !(recs = ut::sound_recordings(u.ctl)).empty() && recs[0].closed; }, 60s));
    const ut::Wav w = ut::read_wav(u.root.host(recs[0].file));
    ASSERT_TRUE(w.ok);
    std::vector<int16_t> mono;
    // Samples are interleaved, so this keeps the first channel: with 2 channels, frame 3 is read
    // at index 6.
    for (size_t f = 0; f < w.frames(); f++) mono.push_back(w.samples[f * w.channels]);
    EXPECT_NEAR(ut::tone_hz(mono, w.rate), 1000.0, 30.0);
}

}  // namespace

// ---- resource 0 from a peer (network namespaces; needs root) ----

namespace {

const char* kUnitIp = "198.18.0.1";

// The app runs in namespace 1 and the peer in namespace 2. Tests call begin() in place of start(),
// as it builds the network first. peer is declared after net and so is destroyed before it.
struct Rid0_Unit : Unit_Run {
    std::unique_ptr<ut::Netns_Group> net;
    std::unique_ptr<ut::Child> peer;
    int id = 0;

    bool begin()
    {
        env["UNIT_TIME_SCALE"] = "20";
        net = std::make_unique<ut::Netns_Group>(2);
        if (!net->ok()) return false;
        std::vector<std::string> run = {"--without", "camera", "--run"};
        // The namespace command line goes after --run, so the simulator launches the app inside
        // namespace 1 while its own process is started outside.
        for (const auto& a : net->exec_argv(1, {ut::build_path("base/indoor_app")})) run.push_back(a);
        sim = ut::start_sim(root, run, env);
        if (sim == nullptr || !ctl.connect() || !unit_says("registration: role", 0)) return false;
        // A copy, so the peer's time scale of 2 leaves the unit's environment at 20.
        auto peer_env = env;
        peer_env["UNIT_TIME_SCALE"] = "2";
        peer = std::make_unique<ut::Child>(
            net->exec_argv(2, {ut::build_path("tools/udp_peer/udp_peer"), "--port", "25008", "--remote-port", "25008",
                               "--to", kUnitIp}),
            peer_env);
        return peer->wait_line("ready port=25008", 10s) >= 0;
    }
    // A peer command's first line that starts with one of the ends.
    std::string peer_run(const std::string& command, const std::vector<std::string>& ends)
    {
        // Marked before the command is written, so a quick answer is not missed and answers to
        // earlier commands are not taken for this one.
        const size_t from = peer->line_count();
        peer->write_stdin(command + "\n");
        // Returned when no line matches within 60 s; it equals none of the expected answers, so
        // the caller's comparison fails and shows it.
        std::string found = "timeout";
        ut::wait_until(
            [&] {
                auto lines = peer->lines();
                // Lines are tried in order, so the earliest match wins. rfind(e, 0) == 0 is a
                // starts-with test, and the comma expression stores the line before returning
                // true.
                for (size_t i = from; i < lines.size(); i++)
                    for (const auto& e : ends)
                        if (lines[i].rfind(e, 0) == 0) return found = lines[i], true;
                return false;
            },
            60s);
        return found;
    }
    std::string req(uint16_t command, const std::string& hex)
    {
        char line[256];
        // A new id for each request, 61001 first, so an answer to an earlier request cannot match.
        const int n = 61000 + ++id;
        snprintf(line, sizeof line, "req %s 0x%04x %s id=%d", kUnitIp, command, hex.c_str(), n);
        std::string l = peer_run(line, {"rsp id=" + std::to_string(n) + " ", "no-rsp id=" + std::to_string(n)});
        // "no-rsp ..." and "timeout" go back unchanged, so a failed comparison shows what
        // happened.
        if (l.rfind("rsp", 0) != 0) return l;
        // Reduces the line to command and data: "rsp id=61001 cmd=0x3091 ... data=000000" becomes
        // "0x3091 000000". The 6 characters are "0x" and four hex digits.
        return l.substr(l.find("cmd=") + 4, 6) + " " + l.substr(l.find("data=") + 5);
    }
    std::string put_package(const std::string& ini_text, const std::vector<std::string>& options = {})
    {
        const std::string src = fw_test::folder(root, "pkg", ini_text, {{"app.bin", "new app"}});
        EXPECT_TRUE(fw_test::make(root, src, "/peer/fw.zip", options));
        // The failure answers are listed too, so a refused transfer returns at once and not after
        // 60 s.
        return peer_run("put 0 " + root.host("/peer/fw.zip") + " 1024 fw.zip", {"put-end", "put-refused", "put-failed", "error"});
    }
    // The done report 0x3013 for rid 0 with its result byte, from line from on.
    bool reported(const std::string& result, size_t from)
    {
        return ut::wait_until(
                   [&] {
                       auto lines = peer->lines();
                       // The data begins with the resource id 0 as two bytes, then the result:
                       // "00" looks for data=000000, "01" for data=000001.
                       for (size_t i = from; i < lines.size(); i++)
                           if (lines[i].find("cmd=0x3013") != std::string::npos &&
                               lines[i].find("data=0000" + result) != std::string::npos)
                               return true;
                       return false;
                   },
                   60s);
    }
};

std::string hex_of(const std::string& text)
{
    static const char* d = "0123456789abcdef";
    std::string h;
    // The unsigned char keeps the index within 0 to 15 for bytes above 0x7F as well. "V2.0.0"
    // gives 56322e302e30.
    for (unsigned char c : text) h += std::string(1, d[c >> 4]) + d[c & 15];
    return h;
}

TEST(FwUpgradeRid0, ThePackageIsInstalledTheUnitRebootsAndThePeerHearsAfter20s)
{
    if (geteuid() != 0) GTEST_SKIP() << "network namespaces need root";
    Rid0_Unit u;
    u.root.write("/mnt/nand1-2/app.bin", "old app");
    ASSERT_TRUE(u.begin());
    // A foreign device type: accepted through resource 0.
    ASSERT_EQ(u.put_package(fw_test::ini("OTHER-9", "V2.0.0", {{"app.bin", "/mnt/nand1-2/app.bin"}}, true)),
              "put-end rid=0 result=0");
    const size_t sim_from = u.sim->line_count();
    // Taken before the request, so the wait for the report spans the whole restart.
    const size_t peer_from = u.peer->line_count();
    // The answer 0x3091 only accepts the request; the outcome of the install follows separately in
    // the report 0x3013.
    EXPECT_EQ(u.req(0x3011, "0000"), "0x3091 000000");
    ASSERT_TRUE(u.says("event unit: rebooting", sim_from));
    ASSERT_TRUE(u.says("unit: started, boot 2", sim_from));
    EXPECT_EQ(u.root.read("/mnt/nand1-2/app.bin"), "new app");
    // 20 s of unit time after the start the peer hears result 0 ...
    EXPECT_TRUE(u.reported("00", peer_from));
    EXPECT_FALSE(u.root.exists(FW_HAVE_UPDATED_NEWRS_FILE));
    // ... and the version request answers the new version.
    const std::string ver = u.req(0x3012, "0000");
    EXPECT_EQ(ver.rfind("0x3092 000000", 0), 0u) << ver;
    EXPECT_NE(ver.find(hex_of("V2.0.0")), std::string::npos) << ver;
}

TEST(FwUpgradeRid0, WithoutTheRebootFlagTheReportComesAtOnceABadPackageGetsResult1)
{
    if (geteuid() != 0) GTEST_SKIP() << "network namespaces need root";
    Rid0_Unit u;
    u.root.write("/mnt/nand1-2/app.bin", "old app");
    ASSERT_TRUE(u.begin());
    ASSERT_EQ(u.put_package(fw_test::ini("KW208-a1.2", "V2.0.1", {{"app.bin", "/mnt/nand1-2/app.bin"}}, false)),
              "put-end rid=0 result=0");
    // Set again before the second request below, or the first report could be met a second time.
    size_t peer_from = u.peer->line_count();
    EXPECT_EQ(u.req(0x3011, "0000"), "0x3091 000000");
    EXPECT_TRUE(u.reported("00", peer_from));
    EXPECT_EQ(u.root.read("/mnt/nand1-2/app.bin"), "new app");
    // Searches the simulator's whole output, so a reboot at any point up to here would show.
    EXPECT_EQ(u.sim->output().find("unit: rebooting"), std::string::npos);
    // Unsigned: refused, result 1, nothing changed.
    u.root.write("/mnt/nand1-2/app.bin", "old app");
    // The transfer itself still ends with result 0: the signature counts only when the install is
    // requested, and the refusal arrives in the report.
    ASSERT_EQ(u.put_package(fw_test::ini("KW208-a1.2", "V2.0.2", {{"app.bin", "/mnt/nand1-2/app.bin"}}, true),
                            {"--unsigned"}),
              "put-end rid=0 result=0");
    peer_from = u.peer->line_count();
    EXPECT_EQ(u.req(0x3011, "0000"), "0x3091 000000");
    EXPECT_TRUE(u.reported("01", peer_from));
    EXPECT_EQ(u.root.read("/mnt/nand1-2/app.bin"), "old app");
    EXPECT_EQ(u.sim->output().find("unit: rebooting"), std::string::npos);
}

}  // namespace
