// The ONVIF client against simulated cameras (tools/ip_camera), each in a
// network namespace of its own; this process plays the unit in namespace 1.
// What is judged: the device list and the names as the pages read them,
// the requests as the cameras logged them, the stream address a login
// hands on, and the saved camera list after a discovery.
#include "media/onvif/onvif.h"

#include "../base/io_files.h"
#include "netns.h"
#include "stdout_capture.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <regex>
#include <unistd.h>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

std::string device_url(const std::string& ip) { return "http://" + ip + "/onvif/device_service"; }

// The cameras of a test: camera i lives in namespace i + 1; the unit in 1.
class Onvif : public ::testing::Test {
protected:
    ut::Temp_Root root;
    std::unique_ptr<ut::Netns_Group> net;
    std::vector<std::unique_ptr<ut::Child>> cameras;

    void SetUp() override { set_dhcp(1); }

    void set_dhcp(int value)
    {
        io_test::install_default(root);
        root.write(IO_DATA_TABLE_FILE,
                   io_test::with_value(io_test::default_text(), ID_184_IPC_DHCP_Enable, std::to_string(value)));
        ASSERT_EQ(load_io_data_table(), 0);
    }

    // Cameras given by their options (after --ip); the unit entered.
    void start(const std::vector<std::vector<std::string>>& options)
    {
        net = std::make_unique<ut::Netns_Group>(static_cast<int>(options.size()) + 1, "onvif");
        ASSERT_TRUE(net->ok()) << net->error();
        for (size_t i = 0; i < options.size(); i++) {
            const int unit = static_cast<int>(i) + 2;
            std::vector<std::string> argv = {"/usr/bin/python3", ut::source_path("tools/ip_camera/ip_camera.py"), "--ip",
                                             net->address_text(unit)};
            argv.insert(argv.end(), options[i].begin(), options[i].end());
            cameras.push_back(std::make_unique<ut::Child>(net->exec_argv(unit, argv)));
        }
        for (auto& c : cameras) ASSERT_GE(c->wait_line("ip_camera: ready", 30s), 0) << c->output();
        ASSERT_TRUE(net->enter(1));
    }
    std::string ip(int camera) const { return net->address_text(camera + 2); }
    // The camera's log lines holding text, once at least expect of them
    // came (the camera logs a request before it answers, but its output is
    // read here on a thread of its own).
    std::vector<std::string> logged(int camera, const std::string& text, size_t expect = 0)
    {
        auto take = [&] {
            std::vector<std::string> out;
            for (const auto& l : cameras[static_cast<size_t>(camera)]->lines())
                if (l.find(text) != std::string::npos) out.push_back(l);
            return out;
        };
        if (expect > 0) ut::wait_until([&] { return take().size() >= expect; }, 5s);
        return take();
    }
};

struct Listed {
    std::string ip, name, url;
};

std::vector<Listed> device_list()
{
    std::vector<Listed> out;
    for (int i = 0; i < onvif_discovery_device_list_total(); i++) {
        char ip[ONVIF_IP_SIZE], name[ONVIF_NAME_SIZE], url[ONVIF_ADDR_SIZE];
        EXPECT_EQ(onvif_discovery_device_list_get_ip(i, ip), 0);
        EXPECT_EQ(onvif_discovery_device_list_get_name(i, name), 0);
        EXPECT_EQ(onvif_discovery_device_list_get_url(i, url), 0);
        out.push_back({ip, name, url});
    }
    return out;
}

const Listed* find_ip(const std::vector<Listed>& list, const std::string& ip)
{
    for (const auto& l : list)
        if (l.ip == ip) return &l;
    return nullptr;
}

TEST_F(Onvif, DiscoveryFindsBothCamerasWithTheirNamesAndIpv4Addresses)
{
    UT_REQUIRE_NETNS();
    ASSERT_NO_FATAL_FAILURE(start({{"--name", "Front Door", "--xaddrs", "http://[fd00:1234:5678::2]/onvif/device_service http://198.18.0.2/onvif/device_service"},
           {"--name", "Garage"}}));
    const auto t0 = Clock::now();
    onvif_device_discovery();
    const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    EXPECT_GT(seconds, 1.8);
    EXPECT_LT(seconds, 5.0);

    const auto list = device_list();
    ASSERT_EQ(list.size(), 2u);
    const Listed* front = find_ip(list, ip(0));
    const Listed* garage = find_ip(list, ip(1));
    ASSERT_NE(front, nullptr);
    ASSERT_NE(garage, nullptr);
    EXPECT_EQ(front->name, "Front Door");
    EXPECT_EQ(front->url, device_url(ip(0)));
    EXPECT_EQ(garage->name, "Garage");
    char addr[ONVIF_ADDR_SIZE], name[ONVIF_NAME_SIZE];
    EXPECT_EQ(onvif_device_get_addr(2, addr, name), -1);

    // What the camera got: the probe's header and its type, by namespace.
    const auto probes = logged(0, "probe from " + net->address_text(1), 1);
    ASSERT_EQ(probes.size(), 1u);
    const std::string& p = probes[0];
    EXPECT_NE(p.find(" {http://schemas.xmlsoap.org/ws/2005/04/discovery}Probe "), std::string::npos) << p;
    EXPECT_NE(p.find(" to=urn:schemas-xmlsoap-org:ws:2005:04:discovery "), std::string::npos) << p;
    EXPECT_NE(p.find(" action=http://schemas.xmlsoap.org/ws/2005/04/discovery/Probe "), std::string::npos) << p;
    EXPECT_NE(p.find(" types={http://www.onvif.org/ver10/network/wsdl}NetworkVideoTransmitter"), std::string::npos)
        << p;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(p, m, std::regex(" message_id=urn:uuid:([0-9]+)d68a-1dd2-11b2-a105-010203040506 ")))
        << p;
    const int number = std::stoi(m[1]);
    EXPECT_GE(number, 8888);
    EXPECT_LE(number, 17887);

    // The list the pages keep: a device deleted moves the later one up.
    EXPECT_EQ(onvif_discovery_device_list_delete(list[0].url.c_str()), 0);
    EXPECT_EQ(onvif_discovery_device_list_delete(list[0].url.c_str()), -1);
    ASSERT_EQ(onvif_device_get_addr(0, addr, name), 0);
    EXPECT_EQ(addr, list[1].url);
}

TEST_F(Onvif, DiscoverySkipsAnAnswerWithoutScopesAndKeepsOneHundredDevices)
{
    UT_REQUIRE_NETNS();
    ASSERT_NO_FATAL_FAILURE(start({{"--name", "Hidden", "--no-scopes"}, {"--name", "Cam", "--answers", "101"}}));
    onvif_device_discovery();
    const auto list = device_list();
    EXPECT_EQ(list.size(), 100u);
    EXPECT_EQ(find_ip(list, ip(0)), nullptr);
    EXPECT_EQ(onvif_device_add_addr("http://10.9.9.9/onvif/device_service", "10.9.9.9", "One more"), -1);
}

TEST_F(Onvif, NameByIpAnswersTheNameRefusesWhatIsNoAddressAndGivesUpOnSilence)
{
    UT_REQUIRE_NETNS();
    ASSERT_NO_FATAL_FAILURE(start({{"--name", "Front%Door 50%"}, {"--name", "Mute", "--silent"}}));
    char name[ONVIF_NAME_SIZE];
    for (const char* bad : {"198.18.0", "198.18.0.2.1", "198.18.0.256", " 198.18.0.2", "198.18.0.2x", "", "a.b.c.d"}) {
        EXPECT_EQ(GetNameByIp(bad, name), -1) << bad;
    }
    EXPECT_EQ(GetNameByIp(ip(0).c_str(), name), 0);
    EXPECT_STREQ(name, "Front%Door 50%");
    // Only the good address reached the camera.
    EXPECT_EQ(logged(0, "probe from", 1).size(), 1u);

    const auto t0 = Clock::now();
    EXPECT_NE(GetNameByIp(ip(1).c_str(), name), 0);
    const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    EXPECT_GT(seconds, 0.8);
    EXPECT_LT(seconds, 3.5);
    EXPECT_EQ(logged(1, "probe from", 1).size(), 1u);

    // A saved camera checked without DHCP addressing: the answer decides.
    set_dhcp(0);
    EXPECT_EQ(onvif_check_online(device_url(ip(0)).c_str(), "anything"), 0);
    EXPECT_EQ(onvif_check_online("http://198.18.0.2:8080/x", "anything"), -1);
}

TEST_F(Onvif, LoginGivesTheProfilesSizeAndAnEncodedRtspAddress)
{
    UT_REQUIRE_NETNS();
    const std::string user = "ad:min", password = "p@ss:w/rd";
    ASSERT_NO_FATAL_FAILURE(start({{"--profiles", "640x480,1280x720", "--user", user, "--password", password},
           {"--uri-padding", "230", "--user", user, "--password", password}}));
    ut::Stdout_Capture out;
    Onvif_Stream_Info info{};
    const std::string url = device_url(ip(0));
    ASSERT_EQ(onvif_Login(url.c_str(), user.c_str(), password.c_str(), 1, &info), 0);
    EXPECT_EQ(info.channel, 1);
    EXPECT_EQ(info.width, 1280);
    EXPECT_EQ(info.height, 720);
    EXPECT_STREQ(info.device_addr, url.c_str());
    EXPECT_EQ(std::string(info.rtsp), "rtsp://ad%3Amin:p%40ss%3Aw%2Frd@" + ip(0) + ":554/profile_1");

    // Each request authenticated, in the ONVIF namespaces.
    const auto requests = logged(0, "request ", 3);
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_NE(requests[0].find("{http://www.onvif.org/ver10/device/wsdl}GetCapabilities user=ad:min auth=ok "
                               "category=Media"),
              std::string::npos)
        << requests[0];
    EXPECT_NE(requests[1].find("/onvif/media_service {http://www.onvif.org/ver10/media/wsdl}GetProfiles user=ad:min auth=ok"),
              std::string::npos)
        << requests[1];
    EXPECT_NE(requests[2].find("{http://www.onvif.org/ver10/media/wsdl}GetStreamUri user=ad:min auth=ok "
                               "profile=profile_1 stream=RTP-Unicast transport=UDP"),
              std::string::npos)
        << requests[2];

    struct Case {
        const char* what;
        int camera;
        const char* password;
        int channel;
    };
    for (const Case& c : {Case{"channel 2 of two profiles", 0, password.c_str(), 2},
                          Case{"a negative channel", 0, password.c_str(), -1},
                          Case{"a wrong password", 0, "p@ss:w/rD", 0},
                          Case{"an address over 249 characters with the login", 1, password.c_str(), 0}}) {
        Onvif_Stream_Info failed{};
        EXPECT_EQ(onvif_get_rtsp_rul_by_deviceUrl(device_url(ip(c.camera)).c_str(), user.c_str(), c.password,
                                                  c.channel, &failed),
                  -1)
            << c.what;
        EXPECT_STREQ(failed.rtsp, "") << c.what;
    }
    EXPECT_EQ(logged(0, "auth=wrong", 1).size(), 1u);
    // The camera's stream address of 249 characters without the login fits
    // nowhere once the login is in: refused, never cut.
    EXPECT_EQ(logged(1, "GetStreamUri", 1).size(), 1u);

    const std::string printed = out.text();
    EXPECT_EQ(printed.find(password), std::string::npos);
    EXPECT_EQ(printed.find("p%40ss"), std::string::npos);
}

TEST_F(Onvif, InspectionCallsUseTheDefaultCredentialsSettingAndWriteTheEncoderBack)
{
    UT_REQUIRE_NETNS();
    root.write("/mnt/nand1-2/onvif_default_user.cfg", "user=ad:min\npassword=p@ss:w/rd\n");
    ASSERT_NO_FATAL_FAILURE(start({{"--profiles", "640x480,1280x720", "--user", "ad:min", "--password", "p@ss:w/rd"}}));
    const std::string url = device_url(ip(0));
    const char* u = url.c_str();
    EXPECT_EQ(UserGetCapabilities(u), 0);
    EXPECT_EQ(UserGetServices(u), 0);
    EXPECT_EQ(UserGetProfiles(u), 0);
    EXPECT_EQ(UserGetUri(u, 1), 0);
    EXPECT_EQ(UserGetUri(u, 2), -1);
    EXPECT_EQ(UserGetVideoSources(u), 0);
    EXPECT_EQ(UserGetVideoEncoderConfiguration(u, "encoder_0"), 0);
    EXPECT_EQ(UserGetVideoEncoderConfigurations(u), 0);
    EXPECT_EQ(UserGetVideoEncoderConfigurationOptions(u, "encoder_0"), 0);
    EXPECT_EQ(UserSetVideoEncoderConfiguration(u, 1, 800, 600, 15, 2, 3), 0);
    // 20 requests: each call asks for the media address first, most the profiles too.
    const auto requests = logged(0, "request ", 20);
    EXPECT_EQ(requests.size(), 20u);
    for (const auto& r : requests) EXPECT_NE(r.find(" auth=ok"), std::string::npos) << r;
    const auto set = logged(0, "}SetVideoEncoderConfiguration ");
    ASSERT_EQ(set.size(), 1u);
    EXPECT_NE(set[0].find("encoder=encoder_1 size=800x600 rate=15 interval=2 h264=High"), std::string::npos) << set[0];

    // Without the setting the factory credentials go: this camera refuses them.
    ASSERT_EQ(unlink(root.host("/mnt/nand1-2/onvif_default_user.cfg").c_str()), 0);
    EXPECT_EQ(UserGetCapabilities(u), -1);
    EXPECT_EQ(logged(0, "user=admin auth=wrong", 1).size(), 1u);
}

// The saved camera list as the pages keep it (the fixture's own).
struct Saved {
    std::string name, url;
};
std::vector<Saved> saved;

void fill_hooks()
{
    onvif_hooks.saved_camera_count = [] { return static_cast<int>(saved.size()); };
    onvif_hooks.saved_camera_get = [](int i, char* name, int name_size, char* url, int url_size) {
        if (i < 0 || i >= static_cast<int>(saved.size())) return -1;
        snprintf(name, static_cast<size_t>(name_size), "%s", saved[static_cast<size_t>(i)].name.c_str());
        snprintf(url, static_cast<size_t>(url_size), "%s", saved[static_cast<size_t>(i)].url.c_str());
        return 0;
    };
    onvif_hooks.saved_camera_move = [](int i, const char* url) {
        if (i < 0 || i >= static_cast<int>(saved.size())) return -1;
        saved[static_cast<size_t>(i)].url = url;
        return 0;
    };
}

TEST_F(Onvif, DhcpAddressingMovesASavedCameraOnlyWhenItAnswersFromItsNewAddress)
{
    UT_REQUIRE_NETNS();
    // Camera 0 answers truthfully; camera 1 claims the address of a host
    // that is not it (198.18.0.4, namespace 4: nobody there).
    ASSERT_NO_FATAL_FAILURE(start({{"--name", "Front Door"}, {"--name", "Porch", "--xaddrs", "http://198.18.0.4/onvif/device_service"}, {"--silent"}}));
    fill_hooks();
    const std::string old_front = device_url("198.18.0.9"), old_porch = device_url("198.18.0.8");
    struct Case {
        int dhcp;
        std::string front, porch;
    };
    for (const Case& c : {Case{1, device_url(ip(0)), old_porch}, Case{0, old_front, old_porch}}) {
        set_dhcp(c.dhcp);
        saved = {{"Front Door", old_front}, {"Porch", old_porch}};
        onvif_device_discovery();
        EXPECT_EQ(saved[0].url, c.front) << "dhcp " << c.dhcp;
        EXPECT_EQ(saved[1].url, c.porch) << "dhcp " << c.dhcp;
        // Both still listed as found.
        EXPECT_EQ(onvif_discovery_device_list_total(), 2);
    }
    // A saved camera found where it is saved is not listed as new.
    set_dhcp(1);
    saved = {{"Front Door", device_url(ip(0))}};
    onvif_device_discovery();
    const auto list = device_list();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].name, "Porch");
    onvif_hooks = {};
}

}  // namespace
