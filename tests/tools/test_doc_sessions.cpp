// The console sessions the README and docs/ show, played as written: each
// ```session block (commands after "> ", the answers a person reads) is fed
// to the simulator, which starts the unit, on standard input; every line of
// the block must come out in that order (a line of the block may be part of
// a longer line of the output). A block marked "run.sh" goes through
// scripts/run.sh itself, a block marked "gateway" plays gateway_bridge, and
// a block marked "run.sh pair" plays two units through scripts/run.sh pair
// (as root; "run.sh gateways" two gateways the same way), where a command "> 2: <command>" comes out as "2| > <command>"
// and any other as "1| > <command>"; "run.sh camera" plays a unit beside two simulated IP cameras. A
// command's echo may show a password as its length ("<5 chars>"). The README's door call is the one
// played through scripts/run.sh; the other sessions are played wherever in README.md or docs/ they stand.
#include "netns.h"
#include "test_support.h"

#include <algorithm>
#include <gtest/gtest.h>

#include <dirent.h>
#include <fstream>
#include <regex>
#include <sstream>

namespace {

using namespace std::chrono_literals;

struct Session {
    std::string where;   // file:line of the block
    std::string how;     // "", "gateway" or "run.sh"
    std::vector<std::string> lines;
};

std::vector<Session> sessions_in(const std::string& relative)
{
    std::vector<Session> out;
    std::ifstream in(ut::source_path(relative));
    std::string line;
    int nr = 0;
    Session* open = nullptr;
    while (std::getline(in, line)) {
        nr++;
        if (open == nullptr && line.rfind("```session", 0) == 0) {
            std::string how = line.substr(10);
            while (!how.empty() && how.front() == ' ') how.erase(0, 1);
            out.push_back({relative + ":" + std::to_string(nr), how, {}});
            open = &out.back();
        } else if (open != nullptr && line.rfind("```", 0) == 0) {
            open = nullptr;
        } else if (open != nullptr && !line.empty()) {
            open->lines.push_back(line);
        }
    }
    return out;
}

std::vector<Session> every_session()
{
    std::vector<Session> all = sessions_in("README.md");
    DIR* d = opendir(ut::source_path("docs").c_str());
    std::vector<std::string> docs;
    while (struct dirent* e = d != nullptr ? readdir(d) : nullptr) {
        std::string n = e->d_name;
        if (n.size() > 3 && n.compare(n.size() - 3, 3, ".md") == 0) docs.push_back("docs/" + n);
    }
    if (d != nullptr) closedir(d);
    std::sort(docs.begin(), docs.end());
    for (auto& f : docs)
        for (auto& s : sessions_in(f)) all.push_back(s);
    return all;
}

// Plays the session; the output's lines.
std::vector<std::string> play(const Session& s)
{
    ut::Temp_Root root;
    std::map<std::string, std::string> env = {
        {"UNIT_ROOT", root.dir()}, {"HOME", root.dir() + "/"}, {"UNIT_TIME_SCALE", "20"}, {"UNIT_NETNS", "0"},
        {"BUILD_DIR", ut::build_dir()}};
    std::vector<std::string> argv;
    if (s.how == "run.sh") {
        // The door call by touch: its 40 s ring must outlast the steps before
        // the answer (the camera's start, the screenshot) on a loaded host.
        env["UNIT_TIME_SCALE"] = "5";
        argv = {"/bin/sh", ut::source_path("scripts/run.sh"), "--no-build"};
    } else if (s.how == "run.sh pair" || s.how == "run.sh gateways" || s.how == "run.sh camera") {
        // A slave's monitor through its master waits 5.1 s of unit time for
        // each answer over UDP, which a loaded host must still meet.
        if (s.how == "run.sh pair") env["UNIT_TIME_SCALE"] = "5";
        // The camera's view closes by itself after the monitor time (30 s),
        // which the session's steps on it must still meet on a loaded host.
        if (s.how == "run.sh camera") env["UNIT_TIME_SCALE"] = "2";
        argv = {"/bin/sh", ut::source_path("scripts/run.sh"), s.how.substr(7), "--no-build"};
    } else {
        std::vector<std::string> prep = {"/bin/sh", ut::source_path("scripts/prepare-root.sh"), root.dir(),
                                         ut::build_dir()};
        if (s.how == "gateway") prep.push_back("--gateway");  // its network script and parameters
        ut::Child prepare(prep, env);
        EXPECT_EQ(prepare.wait_exit(30s), 0) << prepare.output();
        argv = {ut::build_path("tools/unit_sim/unit_sim"), "--root", root.dir(), "--brief"};
        if (s.how == "gateway")
            for (const char* a : {"--gateway", "--stop-signal", "KILL"}) argv.push_back(a);
        argv.push_back("--run");
        argv.push_back(ut::build_path(s.how == "gateway" ? "gateway_bridge/gateway_bridge" : "base/indoor_app"));
    }
    ut::Child sim(argv, env);
    for (auto& l : s.lines)
        if (l.rfind("> ", 0) == 0) sim.write_stdin(l.substr(2) + "\n");
    sim.close_stdin();
    EXPECT_EQ(sim.wait_exit(240s), 0) << s.where << "\n" << sim.output();
    return sim.lines();
}

// Whether an output line holds the wanted one; a command's echo may show a
// word the console keeps secret (a password) as its length, "<5 chars>".
bool holds(const std::string& line, const std::string& want)
{
    if (line.find(want) != std::string::npos) return true;
    if (want.rfind("> ", 0) != 0) return false;
    std::string pattern = ">";
    std::istringstream words(want.substr(2));
    for (std::string w; words >> w;) {
        std::string literal;
        for (char c : w) {
            if (std::string("\\^$.|?*+()[]{}").find(c) != std::string::npos) literal += '\\';
            literal += c;
        }
        pattern += " (" + literal + "|<" + std::to_string(w.size()) + " chars>)";
    }
    return std::regex_search(line, std::regex(pattern));
}

// Every line of the block, in order.
void check(const Session& s)
{
    SCOPED_TRACE(s.where);
    auto out = play(s);
    size_t at = 0;
    for (std::string want : s.lines) {
        if ((s.how == "run.sh pair" || s.how == "run.sh gateways") && want.rfind("> ", 0) == 0) {
            const bool two = want.rfind("> 2: ", 0) == 0;
            const size_t skip = two || want.rfind("> 1: ", 0) == 0 ? 5 : 2;
            want = std::string(two ? "2" : "1") + "| > " + want.substr(skip);
        }
        size_t i = at;
        while (i < out.size() && !holds(out[i], want)) i++;
        if (i == out.size()) {
            std::string got;
            for (size_t k = at; k < out.size(); k++) got += out[k] + "\n";
            ADD_FAILURE() << "missing or out of order: " << want << "\nthe output from there:\n" << got;
            return;
        }
        at = i + 1;
    }
}

TEST(DocSessions, TheReadmeDoorCallThroughRunSh)
{
    int played = 0;
    for (auto& s : sessions_in("README.md"))
        if (s.how == "run.sh") {
            check(s);
            played++;
        }
    EXPECT_GT(played, 0) << "the README's door call is the session played through scripts/run.sh";
}

// The sessions of two units, wherever the documents show them.
TEST(DocSessions, ThePairSessionsThroughRunSh)
{
    UT_REQUIRE_NETNS();
    int played = 0;
    for (auto& s : every_session())
        if (s.how == "run.sh pair") {
            check(s);
            played++;
        }
    EXPECT_GT(played, 0) << "a master and its slave are played through scripts/run.sh pair";
}

// A unit beside two simulated IP cameras, wherever the documents show it.
TEST(DocSessions, TheCameraSessionsThroughRunSh)
{
    UT_REQUIRE_NETNS();
    int played = 0;
    for (auto& s : every_session())
        if (s.how == "run.sh camera") {
            check(s);
            played++;
        }
    EXPECT_GT(played, 0) << "the README's camera view is played through scripts/run.sh camera";
}

TEST(DocSessions, TheGatewaysSessionsThroughRunSh)
{
    UT_REQUIRE_NETNS();
    int played = 0;
    for (auto& s : every_session())
        if (s.how == "run.sh gateways") {
            check(s);
            played++;
        }
    EXPECT_GT(played, 0) << "the relayed call is played through scripts/run.sh gateways";
}

TEST(DocSessions, EveryOtherSessionAnswersAsShown)
{
    auto sessions = every_session();
    ASSERT_FALSE(sessions.empty());
    for (auto& s : sessions)
        if (s.how.rfind("run.sh", 0) != 0) check(s);
}

}  // namespace
