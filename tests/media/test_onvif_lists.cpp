// The ONVIF client's parsers of what a camera announces, its stream address
// builder and its lists, without a network: names as the pages show them,
// the address a discovery takes from an XAddrs list, what a login hands the
// RTSP reader.
#include "media/onvif/onvif.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

TEST(OnvifParse, DeviceNameDecodesEscapesCutsAt99AndReplacesControlBytes)
{
    struct Case {
        const char* scopes;
        int result;
        const char* name;
    };
    const std::string long_name(120, 'n');
    const std::string long_scope = "onvif://www.onvif.org/name/" + long_name;
    const Case cases[] = {
        {"onvif://www.onvif.org/type/video onvif://www.onvif.org/name/Front%20Door onvif://x", 0, "Front Door"},
        {"onvif://www.onvif.org/name/A%2zB%4", 0, "A%2zB%4"},          // no two hex digits: kept
        {"onvif://www.onvif.org/name/Bell%0A%00%7Fx", 0, "Bell???x"},  // control bytes
        {"onvif://www.onvif.org/name/", 0, ""},
        {"onvif://www.onvif.org/type/video", -1, ""},
        {long_scope.c_str(), 0, nullptr},
    };
    for (const Case& c : cases) {
        char name[ONVIF_NAME_SIZE] = "";
        EXPECT_EQ(GetDeviceName(c.scopes, name, sizeof name), c.result) << c.scopes;
        if (c.result == 0 && c.name != nullptr) EXPECT_STREQ(name, c.name) << c.scopes;
        if (c.name == nullptr) EXPECT_EQ(std::string(name), long_name.substr(0, 99));
    }
}

TEST(OnvifParse, XaddrsGiveTheLastHostOfAtMost15Characters)
{
    struct Case {
        const char* xaddrs;
        const char* ip;  // null: none
    };
    const Case cases[] = {
        {"http://198.18.0.2/onvif/device_service", "198.18.0.2"},
        {"http://[fd00:1234:5678::2]/onvif/device_service http://198.18.0.2/onvif/device_service", "198.18.0.2"},
        {"http://198.18.0.2/onvif/device_service http://[fd00:1234:5678::2]/onvif/device_service", "198.18.0.2"},
        {"http://10.0.0.1/onvif/device_service http://10.0.0.2/onvif/device_service", "10.0.0.2"},
        {"http://198.18.0.2/onvif/media_service", nullptr},
        {"http:///onvif/device_service", nullptr},
        {"", nullptr},
    };
    for (const Case& c : cases) {
        char ip[ONVIF_IP_SIZE] = "";
        EXPECT_EQ(onvif_xaddrs_ip(c.xaddrs, ip, sizeof ip), c.ip != nullptr ? 0 : -1) << c.xaddrs;
        if (c.ip != nullptr) EXPECT_STREQ(ip, c.ip) << c.xaddrs;
    }
}

TEST(OnvifParse, RtspAddressEncodesTheLoginAndIsNeverCut)
{
    char out[ONVIF_ADDR_SIZE];
    ASSERT_EQ(onvif_rtsp_with_credentials("rtsp://10.0.0.2:554/s", "us er", "a:b@c/d%e", out, sizeof out), 0);
    EXPECT_STREQ(out, "rtsp://us%20er:a%3Ab%40c%2Fd%25e@10.0.0.2:554/s");
    EXPECT_EQ(onvif_rtsp_with_credentials("http://10.0.0.2/s", "u", "p", out, sizeof out), -1);
    // 249 characters fit, 250 do not.
    const std::string head = "rtsp://u:p@";
    const std::string fits = "rtsp://" + std::string(249 - head.size(), 'x');
    ASSERT_EQ(onvif_rtsp_with_credentials(fits.c_str(), "u", "p", out, sizeof out), 0);
    EXPECT_EQ(strlen(out), 249u);
    EXPECT_EQ(onvif_rtsp_with_credentials((fits + "x").c_str(), "u", "p", out, sizeof out), -1);
}

TEST(OnvifLists, DeviceListHoldsOneHundredAndTheStreamListTen)
{
    onvif_device_init();
    for (int i = 0; i < ONVIF_DEVICE_MAX; i++) {
        const std::string ip = "10.0.1." + std::to_string(i);
        ASSERT_EQ(onvif_device_add_addr(("http://" + ip + "/onvif/device_service").c_str(), ip.c_str(), "Cam"), 0);
    }
    EXPECT_EQ(onvif_device_add_addr("http://10.0.2.1/onvif/device_service", "10.0.2.1", "Cam"), -1);
    EXPECT_EQ(onvif_device_get_total(), ONVIF_DEVICE_MAX);
    EXPECT_EQ(onvif_discovery_device_list_set_name(99, "Last"), 0);
    char name[ONVIF_NAME_SIZE];
    EXPECT_EQ(onvif_discovery_device_list_get_name(99, name), 0);
    EXPECT_STREQ(name, "Last");
    EXPECT_EQ(onvif_discovery_device_list_get_name(100, name), -1);
    EXPECT_EQ(onvif_discovery_device_list_get_name(-1, name), -1);

    onvif_dis_dat_init();
    Onvif_Stream_Entry e{};
    EXPECT_EQ(onvif_dis_get_dat(0, &e), -1);
    EXPECT_EQ(onvif_discovery_result_list_set_avtive(0), -1);
    for (int i = 0; i < ONVIF_STREAM_MAX; i++) {
        snprintf(e.key, sizeof e.key, "key%d", i);
        e.channel = i;
        ASSERT_EQ(onvif_dis_set_dat(&e), 0);
    }
    snprintf(e.key, sizeof e.key, "key3");
    e.channel = 33;
    EXPECT_EQ(onvif_dis_set_dat(&e), 0);  // replaced
    snprintf(e.key, sizeof e.key, "key10");
    EXPECT_EQ(onvif_dis_set_dat(&e), -1);
    EXPECT_EQ(onvif_discovery_result_list_total(), ONVIF_STREAM_MAX);
    EXPECT_EQ(onvif_discovery_result_list_set_avtive(3), 0);
    int channel = 0;
    EXPECT_EQ(onvif_discovery_result_list_get_active_url(nullptr, &channel, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(channel, 33);
    EXPECT_EQ(ONVIF_soap_wsse_add_UsernameTokenDigest0(7), 7);
}

}  // namespace
