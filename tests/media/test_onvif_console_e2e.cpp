// The ONVIF exchanges typed on the simulator's console, as docs/media.md
// shows them: indoor_app on its simulated board in namespace 1, two
// simulated cameras (tools/ip_camera) in namespaces 2 and 3. Judged: the
// unit's printed outcomes, and that the login's password shows in no line of
// the unit, the simulator or its log (the camera pages' view:
// tests/pages/test_ipc_pages_e2e.cpp).
#include "netns.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;

// The colon and the at sign separate the parts of a URL's login, so they have to be
// percent-encoded before the password can stand in a stream address.
const std::string kPassword = "pa:ss@w0rd";

TEST(OnvifConsole, DiscoverNameAndLoginPrintOutcomesWithoutThePassword)
{
    UT_REQUIRE_NETNS();
    ut::Netns_Group net(3, "onvifc");
    ASSERT_TRUE(net.ok()) << net.error();
    ut::Temp_Root root;
    ut::Child prepare({"/bin/sh", ut::source_path("scripts/prepare-root.sh"), root.dir(), ut::build_path("")});
    ASSERT_EQ(prepare.wait_exit(20s), 0) << prepare.output();
    // Gives wlan0 the address of namespace 1, which puts the unit on the cameras' network.
    root.write("/mnt/nand1-1/route.sh", "#!/bin/sh\n/sbin/ifconfig wlan0 " + net.address_text(1) + " up #ip\n");
    const std::string camera = ut::source_path("tools/ip_camera/ip_camera.py");
    // As scripts/run.sh camera starts them, but Garage with a password that
    // a URL cannot hold as it stands.
    ut::Child front(net.exec_argv(2, {"/usr/bin/python3", camera, "--ip", net.address_text(2), "--name", "Front Door",
                                      "--profiles", "640x480,1280x720"}));
    ut::Child garage(net.exec_argv(3, {"/usr/bin/python3", camera, "--ip", net.address_text(3), "--name", "Garage",
                                       "--password", kPassword}));
    // Both cameras must be up before the unit is asked to look for them, or the count of two could
    // fall short.
    ASSERT_GE(front.wait_line("ip_camera: ready", 20s), 0) << front.output();
    ASSERT_GE(garage.wait_line("ip_camera: ready", 20s), 0) << garage.output();

    // The simulator and the unit get the same root and time scale, so they work on the same files
    // and at the same pace.
    const std::map<std::string, std::string> env = {{"UNIT_ROOT", root.dir()}, {"UNIT_TIME_SCALE", "10"}};
    auto sim = ut::start_sim(root, {}, env);
    ASSERT_NE(sim, nullptr);
    ut::Child app(net.exec_argv(1, {ut::build_path("base/indoor_app")}), env);
    ASSERT_GE(app.wait_line("registration: role ", 40s), 0) << app.output();

    // One command typed on the simulator: the unit's lines from its answer on.
    auto ask = [&](const std::string& line, const std::string& answer) {
        // Taken before the command is sent, so the answer to an earlier login cannot pass for this
        // one's.
        const size_t from = app.line_count();
        ut::Sim_Control ctl(root);
        EXPECT_TRUE(ctl.connect());
        bool ok = false;
        ctl.cmd(line, &ok);
        EXPECT_TRUE(ok) << line;
        const int at = app.wait_line(answer, 20s, from);
        EXPECT_GE(at, 0) << line << "\n" << app.output();
        std::vector<std::string> out;
        // The lambda returns a value, so it cannot use ASSERT; it hands back an empty list and the
        // caller's ASSERT_FALSE ends the test.
        if (at < 0) return out;
        const auto all = app.lines();
        for (size_t i = static_cast<size_t>(at); i < all.size(); i++)
            if (all[i].rfind("page input: ", 0) == 0) out.push_back(all[i]);
        return out;
    };

    auto found = ask("onvif-discover", "page input: onvif-discover: ");
    ASSERT_FALSE(found.empty());
    EXPECT_EQ(found[0], "page input: onvif-discover: -1, 2 devices");
    // The devices' lines follow the line with the count, so the output is read only after the
    // second one has been printed.
    ASSERT_TRUE(app.wait_line("page input: onvif device 1: ", 5s) >= 0);
    const std::string all = app.output();
    // The two searches carry no device number, since either camera may answer first.
    EXPECT_NE(all.find("] Front Door http://198.18.0.2/onvif/device_service"), std::string::npos);
    EXPECT_NE(all.find("[198.18.0.3] Garage http://198.18.0.3/onvif/device_service"), std::string::npos);

    auto named = ask("onvif-name 198.18.0.2", "page input: onvif-name ");
    ASSERT_FALSE(named.empty());
    EXPECT_EQ(named[0], "page input: onvif-name 198.18.0.2: 0 Front Door");

    auto login = ask("onvif-login http://198.18.0.2/onvif/device_service admin tivok 1", "page input: onvif-login ");
    ASSERT_FALSE(login.empty());
    // The password appears only as its length, five characters, and the address holds <login> in
    // place of name and password. Channel 1 is the second entry of this camera's profile list,
    // 1280x720.
    EXPECT_EQ(login[0], "page input: onvif-login http://198.18.0.2/onvif/device_service admin <5 chars> 1: 0 "
                        "channel 1 1280x720 rtsp://<login>@198.18.0.2:554/profile_1");
    auto garage_login = ask("onvif-login http://198.18.0.3/onvif/device_service admin " + kPassword + " 0",
                            "page input: onvif-login ");
    ASSERT_FALSE(garage_login.empty());
    // The ten characters show that the password arrived whole, with its special characters, and
    // the result 0 that the camera accepted it.
    EXPECT_EQ(garage_login[0], "page input: onvif-login http://198.18.0.3/onvif/device_service admin <10 chars> 0: 0 "
                               "channel 0 640x480 rtsp://<login>@198.18.0.3:554/profile_0");
    auto wrong = ask("onvif-login http://198.18.0.3/onvif/device_service admin nope 0", "page input: onvif-login ");
    ASSERT_FALSE(wrong.empty());
    // The same camera turns down another password, so the success above was no blanket yes.
    EXPECT_NE(wrong[0].find("<4 chars> 0: -1 "), std::string::npos) << wrong[0];

    // Collected after the last login, so the failed one is covered as well.
    for (const auto& [what, text] : std::vector<std::pair<std::string, std::string>>{
             {"the unit's output", app.output()},
             {"the simulator's output", sim->output()},
             {"the simulator's log", root.read("/sim/sim.log")}}) {
        EXPECT_EQ(text.find(kPassword), std::string::npos) << what;
        // The same password in its percent-encoded form, which a printed stream address would
        // contain.
        EXPECT_EQ(text.find("pa%3Ass%40w0rd"), std::string::npos) << what;
    }
}

}  // namespace
