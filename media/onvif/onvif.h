// ONVIF cameras: finding them on the LAN with WS-Discovery, the list of the
// cameras found, checking that a saved camera still answers, and logging in
// to one to learn the RTSP address of a media profile. Every call blocks its
// caller (the video-menu thread) for the exchange: 1 s time-outs, 2 s for a
// discovery. Results: 0, -1 or gSOAP's error code.
#pragma once

#include <cstdint>

struct soap;

constexpr int ONVIF_DEVICE_MAX = 100;
constexpr int ONVIF_ADDR_SIZE = 250;  // a service address: 249 characters
constexpr int ONVIF_NAME_SIZE = 100;  // a camera's name: 99 characters
constexpr int ONVIF_IP_SIZE = 16;     // a dotted quad
constexpr int ONVIF_CRED_SIZE = 100;  // a user name or a password: 99 characters
constexpr int ONVIF_STREAM_MAX = 10;
constexpr int ONVIF_KEY_SIZE = 100;

// One discovered device: "http://<ip>/onvif/device_service", its name from
// its scopes, its IPv4 address.
struct Onvif_Device_Entry {
    char addr[ONVIF_ADDR_SIZE];
    char name[ONVIF_NAME_SIZE];
    char ip[ONVIF_IP_SIZE];
};

struct Onvif_Device_List {
    int32_t count;
    Onvif_Device_Entry entry[ONVIF_DEVICE_MAX];
};
extern Onvif_Device_List onvif_discovery_device;

// One stream of the stream list (nothing fills the list: it stays empty).
struct Onvif_Stream_Entry {
    char rtsp[ONVIF_ADDR_SIZE];
    int32_t channel;
    char key[ONVIF_KEY_SIZE];
    int32_t width;
    int32_t height;
    int32_t rate;
};

struct Onvif_Stream_List {
    int32_t active;
    int32_t count;
    Onvif_Stream_Entry entry[ONVIF_STREAM_MAX];
};
extern Onvif_Stream_List onvif_discovery_dat;

// What a login learns, for its caller. rtsp is "rtsp://user:password@..."
// with the user and password percent-encoded where a URL's user part cannot
// hold a character; it holds the password: never print it.
struct Onvif_Stream_Info {
    char device_addr[ONVIF_ADDR_SIZE];
    char rtsp[ONVIF_ADDR_SIZE];
    int32_t channel;
    int32_t width;
    int32_t height;
    uint8_t unused[4];
    char user[ONVIF_CRED_SIZE];
    char password[ONVIF_CRED_SIZE];
};

// The saved cameras of the camera list (the pages' camera list, filled in
// app/hooks.cpp). A discovery that finds a saved camera's name answered from
// a new address moves it there when cameras are addressed by DHCP
// (parameter 184). Every member may be null: no saved cameras.
struct Onvif_Hooks {
    int (*saved_camera_count)();
    // The name and device URL of saved camera index; 0, or -1 past the end.
    int (*saved_camera_get)(int index, char* name, int name_size, char* url, int url_size);
    // Gives saved camera index the device URL and rewrites its row; 0 or -1.
    int (*saved_camera_move)(int index, const char* url);
};
extern Onvif_Hooks onvif_hooks;

// ---- discovery and checks -------------------------------------------------
// Multicast probe: the device list rebuilt from the answers of 2 s.
int onvif_device_discovery();
// Unicast probe of one dotted quad; name gets the camera's name
// (ONVIF_NAME_SIZE bytes). -1 when ip is not a dotted quad (nothing sent).
int GetNameByIp(const char* ip, char* name);
// 0 when the camera at the service address answers (with DHCP addressing:
// answers with the saved name; else a new discovery and -1).
int onvif_check_online(const char* device_addr, const char* saved_name);
// Logs in to the camera and fetches the RTSP address of profile channel.
int onvif_Login(const char* device_addr, const char* user, const char* password, int channel,
                Onvif_Stream_Info* info);
int onvif_get_rtsp_rul_by_deviceUrl(const char* device_addr, const char* user, const char* password, int channel,
                                    Onvif_Stream_Info* info);
int get_rtsp_url_from_device_addr_with_psw(const char* device_addr, const char* user, const char* password,
                                           int channel, Onvif_Stream_Info* info);

// ---- the parsers of what cameras send ---------------------------------------
// The name of a scope list's "onvif://www.onvif.org/name/<name>" (percent
// escapes decoded, cut at size - 1 bytes, control bytes replaced by '?');
// -1 without such a scope.
int GetDeviceName(const char* scopes, char* name, int size);
// The IPv4 host of an XAddrs list: the last "http://<host>/onvif/device_service"
// whose host is at most 15 characters; -1 when none.
int onvif_xaddrs_ip(const char* xaddrs, char* ip, int size);
// "urn:uuid:<n>d68a-1dd2-11b2-a105-010203040506", n in 8888..17887; kept in
// the context's memory.
const char* GetRandMessageId(struct soap* soap);
// "rtsp://user:password@<rest>" of a stream URI, user and password
// percent-encoded; -1 without "rtsp://" or when it does not fit size - 1.
int onvif_rtsp_with_credentials(const char* uri, const char* user, const char* password, char* out, int size);

// ---- the device list --------------------------------------------------------
int onvif_device_init();
int onvif_device_get_total();
int onvif_discovery_device_list_total();
int onvif_discovery_device_list_get_ip(int n, char* ip);
int onvif_discovery_device_list_get_name(int n, char* name);
int onvif_discovery_device_list_set_name(int n, const char* name);
int onvif_discovery_device_list_get_url(int n, char* addr);
int onvif_device_get_addr(int n, char* addr, char* name);
// Adds a device found; -1 with 100 listed, 0 when the address is listed or a
// saved camera of that name has it. With DHCP addressing a saved camera of
// that name elsewhere is moved to addr when ip is on the unit's subnet.
int onvif_device_add_addr(const char* addr, const char* ip, const char* name);
int onvif_discovery_device_list_delete(const char* addr);
// These do nothing (0).
int onvif_discovery_device_list_set_url(int n, const char* addr);
int onvif_discovery_device_list_set_ip(int n, const char* ip);
int onvif_discovery_device_list_set_usr_psw(int n, const char* user, const char* password);
int onvif_discovery_device_list_get_usr_psw(int n, char* user, char* password);
int onvif_discovery_device_list_get_rtsp(int n, char* rtsp);

// ---- the stream list (always empty) ---------------------------------------------
int onvif_dis_dat_init();
int onvif_dis_get_dat(int n, Onvif_Stream_Entry* out);
int onvif_dis_set_dat(const Onvif_Stream_Entry* entry);
int onvif_discovery_result_list_total();
int onvif_discovery_result_list_get_active();
int onvif_discovery_result_list_set_avtive(int n);
int onvif_discovery_result_list_get_active_url(char* addr, int* channel, int* width, int* height, int* rate);
int onvif_discovery_result_list_get_index_url(int n, char* addr, int* channel);

// ---- camera inspection (nothing calls these) ----------------------------------
// Each asks the camera at the service address with the default camera
// credentials (onvif_default_credentials) and prints what it answers.
int UserGetCapabilities(const char* device_addr);
int UserGetProfiles(const char* device_addr);
int UserGetUri(const char* device_addr, int channel);
int UserGetServices(const char* device_addr);
int UserGetVideoSources(const char* device_addr);
int UserGetVideoEncoderConfiguration(const char* device_addr, const char* token);
int UserGetVideoEncoderConfigurations(const char* device_addr);
int UserGetVideoEncoderConfigurationOptions(const char* device_addr, const char* token);
// Reads profile channel's encoder configuration, sets its width, height,
// frame-rate limit, encoding interval and H.264 profile (0 Baseline .. 3
// High) and writes it back.
int UserSetVideoEncoderConfiguration(const char* device_addr, int channel, int width, int height, int rate,
                                     int interval, int h264_profile);
// The default camera credentials: the setting file
// "/mnt/nand1-2/onvif_default_user.cfg" ("user=...", "password=..." lines),
// else the factory values. 0.
int onvif_default_credentials(char* user, int user_size, char* password, int password_size);
// Adds the WS-Security UsernameToken (password digest, id "user") to the
// context's header; 0 or gSOAP's error.
int ONVIF_soap_wsse_add_UsernameTokenDigest(struct soap* soap, const char* user, const char* password);
int ONVIF_soap_wsse_add_UsernameTokenDigest0(int value);
