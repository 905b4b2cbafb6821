// WS-Discovery of ONVIF cameras: the multicast probe that rebuilds the list
// of devices found, the unicast probe for one camera's name, the check that
// a saved camera still answers, the parsers of what a probe answer holds,
// and the device and stream lists.
#include "media/onvif/onvif.h"
#include "media/onvif/onvif_soap.h"

#include "base/store/io_param.h"
#include "base/store/io_server.h"

#include <arpa/inet.h>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <ifaddrs.h>
#include <mutex>
#include <netinet/in.h>
#include <string>
#include <string_view>

Onvif_Device_List onvif_discovery_device;
Onvif_Stream_List onvif_discovery_dat;
Onvif_Hooks onvif_hooks;

namespace {

constexpr const char* kMulticastEndpoint = "soap.udp://239.255.255.250:3702";
constexpr const char* kDeviceType = "tdn:NetworkVideoTransmitter";
constexpr std::string_view kNameScope = "onvif://www.onvif.org/name/";
constexpr std::string_view kHttp = "http://";
constexpr std::string_view kDevicePath = "/onvif/device_service";
constexpr int kIpMax = 15;

// The lists are the video-menu thread's; the lock keeps a console or test
// thread beside it sound.
std::recursive_mutex list_lock;

void copy_text(char* out, int size, std::string_view text)
{
    if (out == nullptr || size <= 0) return;
    const size_t n = std::min(text.size(), static_cast<size_t>(size - 1));
    memcpy(out, text.data(), n);
    out[n] = '\0';
}

int hex_value(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// A dotted quad of four numbers 0..255 (no blanks, no signs, no more).
bool dotted_quad(const char* text, in_addr* out)
{
    if (text == nullptr) return false;
    const size_t length = strlen(text);
    if (length < 7 || length > static_cast<size_t>(kIpMax)) return false;
    int parts = 0;
    const char* p = text;
    while (parts < 4) {
        if (!isdigit(static_cast<unsigned char>(*p))) return false;
        int value = 0, digits = 0;
        while (isdigit(static_cast<unsigned char>(*p)) && digits < 4) {
            value = value * 10 + (*p - '0');
            p++;
            digits++;
        }
        if (digits > 3 || value > 255) return false;
        parts++;
        if (parts < 4) {
            if (*p != '.') return false;
            p++;
        }
    }
    if (*p != '\0') return false;
    return out == nullptr || inet_pton(AF_INET, text, out) == 1;
}

bool dhcp_addressing()
{
    uint8_t value[4] = {};
    if (io_server_read_number(ID_184_IPC_DHCP_Enable, value) != 0) return false;
    return value[0] != 0;
}

// True when address lies on the subnet of one of the unit's own IPv4
// interfaces (loopback aside).
bool on_unit_subnet(in_addr address)
{
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return false;
    bool found = false;
    for (ifaddrs* i = list; i != nullptr && !found; i = i->ifa_next) {
        if (i->ifa_addr == nullptr || i->ifa_netmask == nullptr || i->ifa_addr->sa_family != AF_INET) continue;
        const auto own = reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr.s_addr;
        const auto mask = reinterpret_cast<const sockaddr_in*>(i->ifa_netmask)->sin_addr.s_addr;
        if ((ntohl(own) >> 24) == 127) continue;
        found = (own & mask) == (address.s_addr & mask);
    }
    freeifaddrs(list);
    return found;
}

// Adds a device; may_move says whether a saved camera of that name may be
// moved to addr (the answer came from the address it announced, on the
// unit's subnet).
int device_add(const char* addr, const char* ip, const char* name, bool may_move)
{
    std::lock_guard<std::recursive_mutex> hold(list_lock);
    if (onvif_discovery_device.count >= ONVIF_DEVICE_MAX) return -1;
    for (int i = 0; i < onvif_discovery_device.count; i++)
        if (strcmp(onvif_discovery_device.entry[i].addr, addr) == 0) return 0;
    const int saved = onvif_hooks.saved_camera_count != nullptr ? onvif_hooks.saved_camera_count() : 0;
    for (int i = 0; i < saved && onvif_hooks.saved_camera_get != nullptr; i++) {
        char saved_name[ONVIF_NAME_SIZE] = "", saved_url[ONVIF_ADDR_SIZE] = "";
        if (onvif_hooks.saved_camera_get(i, saved_name, sizeof saved_name, saved_url, sizeof saved_url) != 0) continue;
        if (strcmp(saved_name, name) != 0) continue;
        if (strcmp(saved_url, addr) == 0) return 0;
        if (!dhcp_addressing()) continue;
        if (!may_move) {
            printf("onvif: saved camera \"%s\" answered as %s from another host: left at %s\n", name, addr, saved_url);
            continue;
        }
        const int r = onvif_hooks.saved_camera_move != nullptr ? onvif_hooks.saved_camera_move(i, addr) : -1;
        printf("onvif: saved camera \"%s\" moved from %s to %s%s\n", name, saved_url, addr, r == 0 ? "" : " (not saved)");
    }
    Onvif_Device_Entry& e = onvif_discovery_device.entry[onvif_discovery_device.count];
    copy_text(e.addr, sizeof e.addr, addr);
    copy_text(e.name, sizeof e.name, name);
    copy_text(e.ip, sizeof e.ip, ip);
    onvif_discovery_device.count++;
    return 0;
}

void make_probe(struct soap* soap, wsdd__ProbeType* probe)
{
    soap_default_wsdd__ProbeType(soap, probe);
    auto* scopes = static_cast<wsdd__ScopesType*>(soap_malloc(soap, sizeof(wsdd__ScopesType)));
    if (scopes != nullptr) {
        soap_default_wsdd__ScopesType(soap, scopes);
        scopes->__item = soap_strdup(soap, "");
    }
    probe->Types = soap_strdup(soap, kDeviceType);
    probe->Scopes = scopes;
}

// The first match of an answer with scopes; null (with the line) otherwise.
const wsdd__ProbeMatchType* first_match(const __wsdd__ProbeMatches& resp)
{
    if (resp.wsdd__ProbeMatches == nullptr) {
        printf("111111111111111111111111 wsdd__ProbeMatches just null\n");
        return nullptr;
    }
    const wsdd__ProbeMatchType* match = resp.wsdd__ProbeMatches->ProbeMatch;
    if (match == nullptr || resp.wsdd__ProbeMatches->__sizeProbeMatch <= 0) {
        printf("wsdd__ProbeMatches->ProbeMatch just null\n");
        return nullptr;
    }
    if (match->Scopes == nullptr) {
        printf("resp.wsdd__ProbeMatches->ProbeMatch->Scopes just null\n");
        return nullptr;
    }
    if (match->Scopes->__item == nullptr) {
        printf("resp.wsdd__ProbeMatches->ProbeMatch->Scopes->__item just null\n");
        return nullptr;
    }
    return match;
}

// One discovery answer: its device added (the sender given).
void take_answer(struct soap* soap, const __wsdd__ProbeMatches& resp)
{
    const wsdd__ProbeMatchType* match = first_match(resp);
    if (match == nullptr) return;
    char name[ONVIF_NAME_SIZE] = "", ip[ONVIF_IP_SIZE] = "";
    if (GetDeviceName(match->Scopes->__item, name, sizeof name) != 0) {
        printf("onvif: an answer without a name scope: skipped\n");
        return;
    }
    if (onvif_xaddrs_ip(match->XAddrs, ip, sizeof ip) != 0) {
        printf("onvif: an answer without a device address: skipped\n");
        return;
    }
    printf("deviceIp: %s, deviceName: %s\n", ip, name);
    char addr[ONVIF_ADDR_SIZE];
    snprintf(addr, sizeof addr, "http://%s/onvif/device_service", ip);
    in_addr announced{};
    bool may_move = false;
    if (dotted_quad(ip, &announced) && soap->peer.addr.sa_family == AF_INET)
        may_move = soap->peer.in.sin_addr.s_addr == announced.s_addr && on_unit_subnet(announced);
    if (device_add(addr, ip, name, may_move) != 0) printf("onvif: the device list is full: %s not added\n", addr);
}

}  // namespace

int GetDeviceName(const char* scopes, char* name, int size)
{
    if (scopes == nullptr || name == nullptr || size <= 0) return -1;
    const char* at = strstr(scopes, kNameScope.data());
    if (at == nullptr) return -1;
    const char* p = at + kNameScope.size();
    int n = 0;
    while (*p != '\0' && *p != ' ' && *p != '\t' && *p != '\r' && *p != '\n') {
        unsigned char c = static_cast<unsigned char>(*p);
        if (c == '%' && hex_value(p[1]) >= 0 && hex_value(p[2]) >= 0) {
            c = static_cast<unsigned char>(hex_value(p[1]) * 16 + hex_value(p[2]));
            p += 3;
        } else {
            p++;
        }
        if (c < 0x20 || c == 0x7F) c = '?';
        if (n < size - 1) name[n++] = static_cast<char>(c);
    }
    name[n] = '\0';
    return 0;
}

int onvif_xaddrs_ip(const char* xaddrs, char* ip, int size)
{
    if (xaddrs == nullptr || ip == nullptr || size <= 0) return -1;
    std::string_view rest(xaddrs);
    std::string_view found;
    for (size_t at = rest.find(kHttp); at != std::string_view::npos; at = rest.find(kHttp)) {
        rest.remove_prefix(at + kHttp.size());
        const size_t end = rest.find(kDevicePath);
        if (end == std::string_view::npos) break;
        const std::string_view host = rest.substr(0, end);
        if (!host.empty() && host.size() <= static_cast<size_t>(kIpMax) &&
            host.find_first_of(" \t\r\n/") == std::string_view::npos)
            found = host;
    }
    if (found.empty() || found.size() >= static_cast<size_t>(size)) return -1;
    copy_text(ip, size, found);
    return 0;
}

int onvif_device_discovery()
{
    if (!onvif_network_allowed()) return -1;
    struct soap* soap = onvif_soap_new(2);
    if (soap == nullptr) return -1;
    printf("onvif_device_discovery: probing %s\n", kMulticastEndpoint);
    onvif_soap_header(soap);
    wsdd__ProbeType probe;
    make_probe(soap, &probe);
    int result = soap_send___wsdd__Probe(soap, kMulticastEndpoint, nullptr, &probe);
    onvif_device_init();
    while (result == SOAP_OK) {
        __wsdd__ProbeMatches resp;
        soap_default___wsdd__ProbeMatches(soap, &resp);
        result = soap_recv___wsdd__ProbeMatches(soap, &resp);
        if (result == SOAP_FAULT) {
            printf("soap error 1: %d, %s, %s\n", soap->error, onvif_fault_code(soap), onvif_fault_string(soap));
            break;
        }
        if (result != SOAP_OK) break;
        take_answer(soap, resp);
    }
    printf("onvif_device_discovery: %d devices (result %d)\n", onvif_device_get_total(), result);
    fflush(stdout);
    onvif_soap_free(soap);
    return result;
}

int GetNameByIp(const char* ip, char* name)
{
    if (name != nullptr) name[0] = '\0';
    if (!dotted_quad(ip, nullptr) || !onvif_network_allowed()) return -1;
    struct soap* soap = onvif_soap_new(1);
    if (soap == nullptr) return -1;
    onvif_soap_header(soap);
    wsdd__ProbeType probe;
    make_probe(soap, &probe);
    char endpoint[64];
    snprintf(endpoint, sizeof endpoint, "soap.udp://%s:3702", ip);
    int result = soap_send___wsdd__Probe(soap, endpoint, nullptr, &probe);
    printf("soap_send___wsdd__Probe result = %d\n", result);
    if (result == SOAP_OK) {
        __wsdd__ProbeMatches resp;
        soap_default___wsdd__ProbeMatches(soap, &resp);
        result = soap_recv___wsdd__ProbeMatches(soap, &resp);
        if (result == SOAP_FAULT) {
            printf("soap error 1: %d, %s, %s\n", soap->error, onvif_fault_code(soap), onvif_fault_string(soap));
        } else if (result != SOAP_OK) {
            printf("soap_recv___wsdd__ProbeMatches result = %d\n", result);
        } else {
            const wsdd__ProbeMatchType* match = first_match(resp);
            if (match == nullptr || GetDeviceName(match->Scopes->__item, name, ONVIF_NAME_SIZE) != 0) {
                result = -1;
            } else {
                printf("deviceName: %s\n", name);
            }
        }
    }
    fflush(stdout);
    onvif_soap_free(soap);
    return result;
}

int onvif_check_online(const char* device_addr, const char* saved_name)
{
    if (device_addr == nullptr || saved_name == nullptr) return -1;
    std::string_view addr(device_addr);
    if (addr.substr(0, kHttp.size()) != kHttp) return -1;
    addr.remove_prefix(kHttp.size());
    const size_t end = addr.find(kDevicePath);
    if (end == std::string_view::npos || end > static_cast<size_t>(kIpMax)) return -1;
    char ip[ONVIF_IP_SIZE];
    copy_text(ip, sizeof ip, addr.substr(0, end));
    char name[ONVIF_NAME_SIZE] = "";
    const int r = GetNameByIp(ip, name);
    if (!dhcp_addressing()) return r;
    if (r == 0 && strcmp(name, saved_name) == 0) return 0;
    onvif_device_discovery();
    return -1;
}

// ---- the device list ----------------------------------------------------------

int onvif_device_init()
{
    std::lock_guard<std::recursive_mutex> hold(list_lock);
    onvif_discovery_device.count = 0;
    return 0;
}

int onvif_device_get_total()
{
    std::lock_guard<std::recursive_mutex> hold(list_lock);
    return onvif_discovery_device.count;
}

int onvif_discovery_device_list_total() { return onvif_device_get_total(); }

namespace {
// Entry n, or null past the count (the lock held by the caller).
Onvif_Device_Entry* device_at(int n)
{
    if (n < 0 || n >= onvif_discovery_device.count) return nullptr;
    return &onvif_discovery_device.entry[n];
}
}  // namespace

int onvif_discovery_device_list_get_ip(int n, char* ip)
{
    std::lock_guard<std::recursive_mutex> hold(list_lock);
    const Onvif_Device_Entry* e = device_at(n);
    if (e == nullptr || ip == nullptr) return -1;
    copy_text(ip, ONVIF_IP_SIZE, e->ip);
    return 0;
}

int onvif_discovery_device_list_get_name(int n, char* name)
{
    std::lock_guard<std::recursive_mutex> hold(list_lock);
    const Onvif_Device_Entry* e = device_at(n);
    if (e == nullptr || name == nullptr) return -1;
    copy_text(name, ONVIF_NAME_SIZE, e->name);
    return 0;
}

int onvif_discovery_device_list_set_name(int n, const char* name)
{
    std::lock_guard<std::recursive_mutex> hold(list_lock);
    Onvif_Device_Entry* e = device_at(n);
    if (e == nullptr || name == nullptr) return -1;
    copy_text(e->name, sizeof e->name, name);
    return 0;
}

int onvif_discovery_device_list_get_url(int n, char* addr)
{
    std::lock_guard<std::recursive_mutex> hold(list_lock);
    const Onvif_Device_Entry* e = device_at(n);
    if (e == nullptr || addr == nullptr) return -1;
    copy_text(addr, ONVIF_ADDR_SIZE, e->addr);
    return 0;
}

int onvif_device_get_addr(int n, char* addr, char* name)
{
    std::lock_guard<std::recursive_mutex> hold(list_lock);
    const Onvif_Device_Entry* e = device_at(n);
    if (e == nullptr) return -1;
    if (addr != nullptr) copy_text(addr, ONVIF_ADDR_SIZE, e->addr);
    if (name != nullptr) copy_text(name, ONVIF_NAME_SIZE, e->name);
    return 0;
}

int onvif_device_add_addr(const char* addr, const char* ip, const char* name)
{
    if (addr == nullptr || ip == nullptr || name == nullptr) return -1;
    in_addr address{};
    const bool may_move = dotted_quad(ip, &address) && on_unit_subnet(address);
    return device_add(addr, ip, name, may_move);
}

int onvif_discovery_device_list_delete(const char* addr)
{
    if (addr == nullptr) return -1;
    std::lock_guard<std::recursive_mutex> hold(list_lock);
    for (int i = 0; i < onvif_discovery_device.count; i++) {
        if (strcmp(onvif_discovery_device.entry[i].addr, addr) != 0) continue;
        memmove(&onvif_discovery_device.entry[i], &onvif_discovery_device.entry[i + 1],
                sizeof(Onvif_Device_Entry) * static_cast<size_t>(onvif_discovery_device.count - i - 1));
        onvif_discovery_device.count--;
        return 0;
    }
    return -1;
}

int onvif_discovery_device_list_set_url(int, const char*) { return 0; }
int onvif_discovery_device_list_set_ip(int, const char*) { return 0; }
int onvif_discovery_device_list_set_usr_psw(int, const char*, const char*) { return 0; }
int onvif_discovery_device_list_get_usr_psw(int, char*, char*) { return 0; }
int onvif_discovery_device_list_get_rtsp(int, char*) { return 0; }

// ---- the stream list ----------------------------------------------------------------

int onvif_dis_dat_init()
{
    std::lock_guard<std::recursive_mutex> hold(list_lock);
    onvif_discovery_dat.active = 0;
    onvif_discovery_dat.count = 0;
    return 0;
}

int onvif_dis_get_dat(int n, Onvif_Stream_Entry* out)
{
    std::lock_guard<std::recursive_mutex> hold(list_lock);
    if (out == nullptr || n < 0 || n >= onvif_discovery_dat.count) return -1;
    *out = onvif_discovery_dat.entry[n];
    return 0;
}

int onvif_dis_set_dat(const Onvif_Stream_Entry* entry)
{
    if (entry == nullptr) return -1;
    std::lock_guard<std::recursive_mutex> hold(list_lock);
    for (int i = 0; i < onvif_discovery_dat.count; i++) {
        if (strncmp(onvif_discovery_dat.entry[i].key, entry->key, ONVIF_KEY_SIZE) == 0) {
            onvif_discovery_dat.entry[i] = *entry;
            return 0;
        }
    }
    if (onvif_discovery_dat.count >= ONVIF_STREAM_MAX) return -1;
    onvif_discovery_dat.entry[onvif_discovery_dat.count++] = *entry;
    return 0;
}

int onvif_discovery_result_list_total()
{
    std::lock_guard<std::recursive_mutex> hold(list_lock);
    return onvif_discovery_dat.count;
}

int onvif_discovery_result_list_get_active()
{
    std::lock_guard<std::recursive_mutex> hold(list_lock);
    return onvif_discovery_dat.active;
}

int onvif_discovery_result_list_set_avtive(int n)
{
    std::lock_guard<std::recursive_mutex> hold(list_lock);
    if (n < 0 || n >= onvif_discovery_dat.count) return -1;
    onvif_discovery_dat.active = n;
    return 0;
}

int onvif_discovery_result_list_get_active_url(char* addr, int* channel, int* width, int* height, int* rate)
{
    std::lock_guard<std::recursive_mutex> hold(list_lock);
    const int n = onvif_discovery_dat.active;
    if (n < 0 || n >= onvif_discovery_dat.count) return -1;
    const Onvif_Stream_Entry& e = onvif_discovery_dat.entry[n];
    if (addr != nullptr) copy_text(addr, ONVIF_ADDR_SIZE, e.rtsp);
    if (channel != nullptr) *channel = e.channel;
    if (width != nullptr) *width = e.width;
    if (height != nullptr) *height = e.height;
    if (rate != nullptr) *rate = e.rate;
    return 0;
}

int onvif_discovery_result_list_get_index_url(int n, char* addr, int* channel)
{
    std::lock_guard<std::recursive_mutex> hold(list_lock);
    if (n < 0 || n >= onvif_discovery_dat.count) return -1;
    const Onvif_Stream_Entry& e = onvif_discovery_dat.entry[n];
    if (addr != nullptr) copy_text(addr, ONVIF_ADDR_SIZE, e.rtsp);
    if (channel != nullptr) *channel = e.channel;
    return 0;
}
