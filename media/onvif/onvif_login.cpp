// Logging in to an ONVIF camera: the WS-Security token on every request, the
// device service's media address, the profiles and the RTSP address of one,
// with the user and password put into it; and the camera inspection calls
// nothing uses yet, with the default camera credentials.
#include "media/onvif/onvif.h"
#include "media/onvif/onvif_soap.h"

#include "platform/unit_root.h"

#include "wsseapi.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

namespace {

// Walks a camera through dependent SOAP steps: the device service gives the media address, the
// media service gives the profiles, and a profile's token gives the stream address. Before each
// exchange prepare_request gives the context a new header and token. The replies lie in the memory
// of the soap context, so the pointers handed from step to step hold until onvif_soap_free. The
// login path ends with the address, login and picture size in the caller's Onvif_Stream_Info. The
// inspection calls run the same steps through an Inspect object and print what they find.
constexpr std::string_view kRtsp = "rtsp://";
constexpr const char* kDefaultUserFile = "/mnt/nand1-2/onvif_default_user.cfg";
constexpr const char* kFactoryUser = "admin";
constexpr const char* kFactoryPassword = "tivok";

// Cuts the text to what fits and ends it with a NUL: "admin" into 4 bytes gives "adm". Callers
// that must not lose characters check the length first.
void copy_text(char* out, int size, std::string_view text)
{
    if (out == nullptr || size <= 0) return;
    const size_t n = std::min(text.size(), static_cast<size_t>(size - 1));
    memcpy(out, text.data(), n);
    out[n] = '\0';
}

// What a URL's user part may hold as it stands: the unreserved characters
// and the sub-delimiters; ':' and '@' and the rest are percent-encoded.
bool userinfo_plain(unsigned char c)
{
    // Written out as ranges, so the answer does not depend on the locale as isalnum would.
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
    // strchr also finds the string's own terminator, so a zero byte would count as plain without
    // the second test.
    return strchr("-._~!$&'()*+,;=", c) != nullptr && c != '\0';
}

// Works byte by byte, so "p@s" becomes "p%40s" and a two-byte UTF-8 letter becomes two escapes.
// Without this a '@' or ':' in a password would shift where the host or the password begins.
void append_encoded(std::string& out, const char* text)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    for (const char* p = text; *p != '\0'; p++) {
        // Unsigned, because a byte above 127 in a signed char would give a negative index into
        // kHex.
        const auto c = static_cast<unsigned char>(*p);
        if (userinfo_plain(c)) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            // The high half goes first: '@' is 0x40, which gives '4' and then '0'.
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
}

// The header and the token every request of a login carries.
int prepare_request(struct soap* soap, const char* user, const char* password)
{
    // The header must come first: it replaces soap->header, and a security token added before it
    // would be lost with the old one.
    onvif_soap_header(soap);
    return ONVIF_soap_wsse_add_UsernameTokenDigest(soap, user, password);
}

// The media service's address of the camera; null (with the line) on failure.
const char* media_address(struct soap* soap, const char* device_addr, const char* user, const char* password,
                          const char* who, int* result)
{
    // Asks only for the Media category and returns the address from the reply. The returned
    // pointer belongs to the soap context, so the caller must not use it after freeing the
    // context.
    _tds__GetCapabilities request;
    _tds__GetCapabilitiesResponse response;
    soap_default__tds__GetCapabilities(soap, &request);
    soap_default__tds__GetCapabilitiesResponse(soap, &response);
    tt__CapabilityCategory category = tt__CapabilityCategory__Media;
    // A one-element array: the generated struct takes a count and a pointer, and the local
    // variable outlives the call that reads it.
    request.__sizeCategory = 1;
    request.Category = &category;
    prepare_request(soap, user, password);
    *result = soap_call___tds__GetCapabilities(soap, device_addr, nullptr, &request, &response);
    // The context's error decides here, not the returned value; both failure paths then set the
    // result to -1.
    if (soap->error != SOAP_OK) {
        printf("[%s][%d]--->>> soap error: %d, %s, %s\n", who, __LINE__, soap->error, onvif_fault_code(soap),
               onvif_fault_string(soap));
        *result = -1;
        return nullptr;
    }
    // An exchange without a fault can still lack the media service, as each of these parts is
    // optional in the reply.
    if (response.Capabilities == nullptr || response.Capabilities->Media == nullptr ||
        response.Capabilities->Media->XAddr == nullptr) {
        printf(" GetCapabilities  failed!  result=%d \n", *result);
        *result = -1;
        return nullptr;
    }
    const tt__MediaCapabilities* media = response.Capabilities->Media;
    printf(" Media->XAddr=%s \n", media->XAddr);
    if (media->StreamingCapabilities != nullptr) {
        const tt__RealTimeStreamingCapabilities* s = media->StreamingCapabilities;
        // These flags are optional booleans held by pointer, so a missing one prints "-" and stays
        // distinct from a "N".
        auto flag = [](const bool* b) { return b == nullptr ? "-" : (*b ? "Y" : "N"); };
        printf(" Media->StreamingCapabilities: RTPMulticast=%s RTP_TCP=%s RTP_RTSP_TCP=%s \n", flag(s->RTPMulticast),
               flag(s->RTP_USCORETCP), flag(s->RTP_USCORERTSP_USCORETCP));
    }
    if (media->Extension != nullptr && media->Extension->ProfileCapabilities != nullptr)
        printf(" Media->Extension: MaximumNumberOfProfiles=%d \n",
               media->Extension->ProfileCapabilities->MaximumNumberOfProfiles);
    return media->XAddr;
}

// The profiles of the media service; false (with the line) on failure.
bool get_profiles(struct soap* soap, const char* media, const char* user, const char* password,
                  _trt__GetProfilesResponse* response)
{
    // The response struct is the caller's, but the profile array it points to is in the soap
    // context; both must live while a profile is in use.
    _trt__GetProfiles request;
    soap_default__trt__GetProfiles(soap, &request);
    soap_default__trt__GetProfilesResponse(soap, response);
    prepare_request(soap, user, password);
    soap_call___trt__GetProfiles(soap, media, nullptr, &request, response);
    if (soap->error != SOAP_OK) {
        printf("soap error: %d, %s, %s\n", soap->error, onvif_fault_code(soap), onvif_fault_string(soap));
        return false;
    }
    // An empty list counts as a failure, so after true the caller has at least one profile to
    // index.
    if (response->__sizeProfiles <= 0 || response->Profiles == nullptr) {
        printf("get profiles response error...\n");
        return false;
    }
    return true;
}

// Asks the media service for the address of one profile, named by its token. The result points
// into the soap context; null stands for a fault or for a reply without an address.
const char* stream_uri(struct soap* soap, const char* media, const char* user, const char* password,
                       const char* token)
{
    _trt__GetStreamUri request;
    _trt__GetStreamUriResponse response;
    soap_default__trt__GetStreamUri(soap, &request);
    soap_default__trt__GetStreamUriResponse(soap, &response);
    tt__StreamSetup setup;
    tt__Transport transport;
    soap_default_tt__StreamSetup(soap, &setup);
    soap_default_tt__Transport(soap, &transport);
    // Asks for plain RTP unicast over UDP. The transport is a struct of its own that the setup
    // points to, so both locals have to stay in scope until the call returns.
    setup.Stream = tt__StreamType__RTP_Unicast;
    transport.Protocol = tt__TransportProtocol__UDP;
    setup.Transport = &transport;
    request.StreamSetup = &setup;
    // The generated field is a plain char pointer, hence the cast.
    request.ProfileToken = const_cast<char*>(token);
    prepare_request(soap, user, password);
    soap_call___trt__GetStreamUri(soap, media, nullptr, &request, &response);
    if (soap->error != SOAP_OK) {
        printf("soap error: %d, %s, %s\n", soap->error, onvif_fault_code(soap), onvif_fault_string(soap));
        return nullptr;
    }
    if (response.MediaUri == nullptr || response.MediaUri->Uri == nullptr) return nullptr;
    return response.MediaUri->Uri;
}

// Strictly less, so the terminator has room too: a field of 64 bytes takes at most 63 characters.
// Null does not fit.
bool fits(const char* text, int size) { return text != nullptr && strlen(text) < static_cast<size_t>(size); }

}  // namespace

// Null arguments give -1 before the plug-in is reached; otherwise the result is the plug-in's own
// code. The token carries a digest in place of the password itself.
int ONVIF_soap_wsse_add_UsernameTokenDigest(struct soap* soap, const char* user, const char* password)
{
    if (soap == nullptr || user == nullptr || password == nullptr) return -1;
    // The literal "user" is the id of the token element in the message; the login name is the
    // argument after it.
    return soap_wsse_add_UsernameTokenDigest(soap, "user", user, password);
}

int ONVIF_soap_wsse_add_UsernameTokenDigest0(int value) { return value; }

// Puts the encoded login between the scheme and the host. With user "bob" and password "a:b", the
// part "host/live" behind the scheme becomes "bob:a%3Ab@host/live". Returns 0, or -1 with the
// output left untouched.
int onvif_rtsp_with_credentials(const char* uri, const char* user, const char* password, char* out, int size)
{
    if (uri == nullptr || user == nullptr || password == nullptr || out == nullptr || size <= 0) return -1;
    // Whatever stands in front of the scheme is dropped, since the new text starts from the scheme
    // itself.
    const char* at = strstr(uri, kRtsp.data());
    if (at == nullptr) return -1;
    std::string text(kRtsp);
    append_encoded(text, user);
    text += ':';
    append_encoded(text, password);
    text += '@';
    text += at + kRtsp.size();
    const bool ok = text.size() < static_cast<size_t>(size);
    // All or nothing: copy_text would cut a long address short and leave one that points
    // elsewhere.
    if (ok) copy_text(out, size, text);
    // The composed text holds the password, so it is overwritten before the string gives its
    // memory back; explicit_bzero is not optimised away.
    explicit_bzero(text.data(), text.size());
    return ok ? 0 : -1;
}

// Runs the whole login on one context and frees it on each way out. The user and password are
// stored in info before the network is touched, so they stay there after a failure. The stream
// address is written only near the end, so an earlier failure leaves the previous one in place.
int get_rtsp_url_from_device_addr_with_psw(const char* device_addr, const char* user, const char* password,
                                           int channel, Onvif_Stream_Info* info)
{
    // Checked before the copies below, so that copy_text never shortens a name or password here.
    if (info == nullptr || !fits(device_addr, ONVIF_ADDR_SIZE) || !fits(user, ONVIF_CRED_SIZE) ||
        !fits(password, ONVIF_CRED_SIZE))
        return -1;
    copy_text(info->user, sizeof info->user, user);
    copy_text(info->password, sizeof info->password, password);
    if (!onvif_network_allowed()) return -1;
    // One second for each of the connect, send and receive time-outs.
    struct soap* soap = onvif_soap_new(1);
    if (soap == nullptr) return -1;
    int result = -1;
    const char* media = media_address(soap, device_addr, user, password, __func__, &result);
    _trt__GetProfilesResponse profiles;
    // The order matters: get_profiles fills in the struct and needs the media address, so a null
    // address must stop the test first.
    if (media == nullptr || !get_profiles(soap, media, user, password, &profiles)) {
        onvif_soap_free(soap);
        return -1;
    }
    printf("---------------Getting chanel %d info----------------\n", channel);
    // The channel is an index from 0 into the camera's profiles: with two profiles, 0 and 1 pass
    // and 2 is refused. A profile without a token cannot be asked for its stream.
    if (channel < 0 || channel >= profiles.__sizeProfiles || profiles.Profiles[channel].token == nullptr) {
        printf("onvif: the camera has %d profiles: no channel %d\n", profiles.__sizeProfiles, channel);
        onvif_soap_free(soap);
        return -1;
    }
    const tt__Profile& profile = profiles.Profiles[channel];
    // The media address and the profile live in the context's memory, which
    // the next call keeps.
    const char* uri = stream_uri(soap, media, user, password, profile.token);
    if (uri == nullptr) {
        onvif_soap_free(soap);
        return -1;
    }
    // Prints the camera's own answer, before the login is put into it.
    printf("chanel %d RTSP Addr Get Done is :%s \n", channel, uri);
    result = onvif_rtsp_with_credentials(uri, user, password, info->rtsp, sizeof info->rtsp);
    if (result != 0) {
        printf("onvif: the stream address %s cannot carry the login (no rtsp:// or over %d characters)\n", uri,
               ONVIF_ADDR_SIZE - 1);
        // An empty address, so that one from an earlier login is not taken for this camera's.
        info->rtsp[0] = '\0';
    } else {
        info->channel = channel;
        const tt__VideoEncoderConfiguration* encoder = profile.VideoEncoderConfiguration;
        // Both parts are optional in a profile. Without them the login still succeeds, and width
        // and height keep the values they had.
        if (encoder != nullptr && encoder->Resolution != nullptr) {
            info->width = encoder->Resolution->Width;
            info->height = encoder->Resolution->Height;
        }
        copy_text(info->device_addr, sizeof info->device_addr, device_addr);
    }
    fflush(stdout);
    // Only now, because uri, profile and encoder all point into the context's memory.
    onvif_soap_free(soap);
    return result;
}

// Stores the device address first, so info names the camera even when the login behind it fails.
// The user and password are checked further down, in get_rtsp_url_from_device_addr_with_psw.
int onvif_Login(const char* device_addr, const char* user, const char* password, int channel,
                Onvif_Stream_Info* info)
{
    if (info == nullptr || !fits(device_addr, ONVIF_ADDR_SIZE)) return -1;
    copy_text(info->device_addr, sizeof info->device_addr, device_addr);
    return get_rtsp_url_from_device_addr_with_psw(device_addr, user, password, channel, info);
}

int onvif_get_rtsp_rul_by_deviceUrl(const char* device_addr, const char* user, const char* password, int channel,
                                    Onvif_Stream_Info* info)
{
    return onvif_Login(device_addr, user, password, channel, info);
}

// ---- camera inspection --------------------------------------------------------

int onvif_default_credentials(char* user, int user_size, char* password, int password_size)
{
    // The built-in login goes in first and the file then replaces it field by field. A missing
    // file, or one that names only a user, therefore still leaves both fields filled, and the
    // result is 0 either way.
    copy_text(user, user_size, kFactoryUser);
    copy_text(password, password_size, kFactoryPassword);
    FILE* f = plat_fopen(kDefaultUserFile, "r");
    if (f == nullptr) return 0;
    char line[160];
    while (fgets(line, sizeof line, f) != nullptr) {
        // Cuts at the first CR or LF, which covers Windows line ends and a last line without any.
        line[strcspn(line, "\r\n")] = '\0';
        // An empty value is ignored and keeps what was there; if a key comes twice, the later line
        // wins.
        if (strncmp(line, "user=", 5) == 0 && line[5] != '\0') copy_text(user, user_size, line + 5);
        if (strncmp(line, "password=", 9) == 0 && line[9] != '\0') copy_text(password, password_size, line + 9);
    }
    // The line buffer may still hold the password.
    explicit_bzero(line, sizeof line);
    fclose(f);
    return 0;
}

namespace {

// One inspection exchange: a context, the default credentials; its end.
struct Inspect {
    // Stays null when the network is not allowed or no context could be made, so each inspection
    // call tests it before anything else.
    struct soap* soap = nullptr;
    char user[ONVIF_CRED_SIZE] = "";
    char password[ONVIF_CRED_SIZE] = "";
    Inspect()
    {
        onvif_default_credentials(user, sizeof user, password, sizeof password);
        if (onvif_network_allowed()) soap = onvif_soap_new(1);
    }
    ~Inspect()
    {
        // Runs on every return of an inspection call, which is why those have no clean-up of their
        // own. A null context is accepted here.
        onvif_soap_free(soap);
        explicit_bzero(password, sizeof password);
    }
    // Needed again before each exchange made directly by an inspection call; media_address,
    // get_profiles and stream_uri do it themselves.
    void prepare() { prepare_request(soap, user, password); }
    // Prints the fault and gives back -1, so that a caller can return its result directly.
    int failed(const char* who)
    {
        printf("[%s]--->>> soap error: %d, %s, %s\n", who, soap->error, onvif_fault_code(soap),
               onvif_fault_string(soap));
        fflush(stdout);
        return -1;
    }
    const char* media(const char* device_addr, const char* who)
    {
        int result = 0;
        // The result code is dropped, as a null address already tells of the failure.
        return media_address(soap, device_addr, user, password, who, &result);
    }
};

const char* encoding_name(tt__VideoEncoding e)
{
    // Any value other than JPEG and MPEG4 is shown as H264.
    return e == tt__VideoEncoding__JPEG ? "JPEG" : e == tt__VideoEncoding__MPEG4 ? "MPEG4" : "H264";
}

// Builds one output line from several printf calls. Resolution, rate control and the H264 part are
// optional, and a missing one is simply left out of the line.
void print_encoder(const tt__VideoEncoderConfiguration& c)
{
    printf("  encoder %s \"%s\": %s", c.token != nullptr ? c.token : "-", c.Name != nullptr ? c.Name : "",
           encoding_name(c.Encoding));
    if (c.Resolution != nullptr) printf(" %dx%d", c.Resolution->Width, c.Resolution->Height);
    printf(" quality %.1f", static_cast<double>(c.Quality));
    if (c.RateControl != nullptr)
        printf(" rate %d interval %d bitrate %d", c.RateControl->FrameRateLimit, c.RateControl->EncodingInterval,
               c.RateControl->BitrateLimit);
    if (c.H264 != nullptr) printf(" gov %d profile %d", c.H264->GovLength, static_cast<int>(c.H264->H264Profile));
    printf("\n");
}

}  // namespace

// The findings are printed inside media_address; only success or failure is left to report here.
int UserGetCapabilities(const char* device_addr)
{
    Inspect x;
    if (x.soap == nullptr) return -1;
    const char* media = x.media(device_addr, __func__);
    fflush(stdout);
    return media == nullptr ? -1 : 0;
}

// Lists each profile with its index, which is the channel number UserGetUri and
// UserSetVideoEncoderConfiguration expect.
int UserGetProfiles(const char* device_addr)
{
    Inspect x;
    if (x.soap == nullptr) return -1;
    const char* media = x.media(device_addr, __func__);
    _trt__GetProfilesResponse profiles;
    if (media == nullptr || !get_profiles(x.soap, media, x.user, x.password, &profiles)) return -1;
    for (int i = 0; i < profiles.__sizeProfiles; i++) {
        const tt__Profile& p = profiles.Profiles[i];
        printf(" profile %d: token %s name \"%s\"\n", i, p.token != nullptr ? p.token : "-",
               p.Name != nullptr ? p.Name : "");
        if (p.VideoEncoderConfiguration != nullptr) print_encoder(*p.VideoEncoderConfiguration);
    }
    fflush(stdout);
    return 0;
}

// The printed address is the camera's own, without the login in it.
int UserGetUri(const char* device_addr, int channel)
{
    Inspect x;
    if (x.soap == nullptr) return -1;
    const char* media = x.media(device_addr, __func__);
    _trt__GetProfilesResponse profiles;
    if (media == nullptr || !get_profiles(x.soap, media, x.user, x.password, &profiles)) return -1;
    if (channel < 0 || channel >= profiles.__sizeProfiles) return -1;
    const char* uri = stream_uri(x.soap, media, x.user, x.password, profiles.Profiles[channel].token);
    if (uri == nullptr) return -1;
    printf(" profile %d stream: %s\n", channel, uri);
    fflush(stdout);
    return 0;
}

// The one inspection call that stops at the device service: it needs no media address, so it sends
// its request straight to device_addr.
int UserGetServices(const char* device_addr)
{
    Inspect x;
    if (x.soap == nullptr) return -1;
    _tds__GetServices request;
    _tds__GetServicesResponse response;
    soap_default__tds__GetServices(x.soap, &request);
    soap_default__tds__GetServicesResponse(x.soap, &response);
    // Leaves the capabilities of each service out of the reply; namespace, address and version are
    // all that is printed.
    request.IncludeCapability = false;
    x.prepare();
    if (soap_call___tds__GetServices(x.soap, device_addr, nullptr, &request, &response) != SOAP_OK)
        return x.failed(__func__);
    for (int i = 0; i < response.__sizeService; i++) {
        const tds__Service& s = response.Service[i];
        printf(" service %s at %s", s.Namespace != nullptr ? s.Namespace : "-", s.XAddr != nullptr ? s.XAddr : "-");
        // The version is optional; the namespace and address print "-" when missing.
        if (s.Version != nullptr) printf(" version %d.%d", s.Version->Major, s.Version->Minor);
        printf("\n");
    }
    fflush(stdout);
    return 0;
}

int UserGetVideoSources(const char* device_addr)
{
    Inspect x;
    if (x.soap == nullptr) return -1;
    const char* media = x.media(device_addr, __func__);
    if (media == nullptr) return -1;
    _trt__GetVideoSources request;
    _trt__GetVideoSourcesResponse response;
    soap_default__trt__GetVideoSources(x.soap, &request);
    soap_default__trt__GetVideoSourcesResponse(x.soap, &response);
    x.prepare();
    if (soap_call___trt__GetVideoSources(x.soap, media, nullptr, &request, &response) != SOAP_OK)
        return x.failed(__func__);
    for (int i = 0; i < response.__sizeVideoSources; i++) {
        const tt__VideoSource& v = response.VideoSources[i];
        printf(" video source %s: %.1f fps", v.token != nullptr ? v.token : "-", static_cast<double>(v.Framerate));
        if (v.Resolution != nullptr) printf(" %dx%d", v.Resolution->Width, v.Resolution->Height);
        printf("\n");
    }
    fflush(stdout);
    return 0;
}

// The token names an encoder configuration, not a profile: it is the one UserGetProfiles prints
// behind the word "encoder". It is required here, so null is refused before any exchange.
int UserGetVideoEncoderConfiguration(const char* device_addr, const char* token)
{
    Inspect x;
    if (x.soap == nullptr || token == nullptr) return -1;
    const char* media = x.media(device_addr, __func__);
    if (media == nullptr) return -1;
    _trt__GetVideoEncoderConfiguration request;
    _trt__GetVideoEncoderConfigurationResponse response;
    soap_default__trt__GetVideoEncoderConfiguration(x.soap, &request);
    soap_default__trt__GetVideoEncoderConfigurationResponse(x.soap, &response);
    request.ConfigurationToken = const_cast<char*>(token);
    x.prepare();
    if (soap_call___trt__GetVideoEncoderConfiguration(x.soap, media, nullptr, &request, &response) != SOAP_OK)
        return x.failed(__func__);
    // A reply without a fault may still carry no configuration.
    if (response.Configuration == nullptr) return -1;
    print_encoder(*response.Configuration);
    fflush(stdout);
    return 0;
}

int UserGetVideoEncoderConfigurations(const char* device_addr)
{
    Inspect x;
    if (x.soap == nullptr) return -1;
    const char* media = x.media(device_addr, __func__);
    if (media == nullptr) return -1;
    _trt__GetVideoEncoderConfigurations request;
    _trt__GetVideoEncoderConfigurationsResponse response;
    soap_default__trt__GetVideoEncoderConfigurations(x.soap, &request);
    soap_default__trt__GetVideoEncoderConfigurationsResponse(x.soap, &response);
    x.prepare();
    if (soap_call___trt__GetVideoEncoderConfigurations(x.soap, media, nullptr, &request, &response) != SOAP_OK)
        return x.failed(__func__);
    for (int i = 0; i < response.__sizeConfigurations; i++) print_encoder(response.Configurations[i]);
    fflush(stdout);
    return 0;
}

// Unlike UserGetVideoEncoderConfiguration, this takes a null token: the field is optional in the
// request, and leaving it out asks for options not tied to one configuration.
int UserGetVideoEncoderConfigurationOptions(const char* device_addr, const char* token)
{
    Inspect x;
    if (x.soap == nullptr) return -1;
    const char* media = x.media(device_addr, __func__);
    if (media == nullptr) return -1;
    _trt__GetVideoEncoderConfigurationOptions request;
    _trt__GetVideoEncoderConfigurationOptionsResponse response;
    soap_default__trt__GetVideoEncoderConfigurationOptions(x.soap, &request);
    soap_default__trt__GetVideoEncoderConfigurationOptionsResponse(x.soap, &response);
    request.ConfigurationToken = const_cast<char*>(token);
    x.prepare();
    if (soap_call___trt__GetVideoEncoderConfigurationOptions(x.soap, media, nullptr, &request, &response) != SOAP_OK)
        return x.failed(__func__);
    const tt__VideoEncoderConfigurationOptions* o = response.Options;
    if (o == nullptr) return -1;
    // Each range is optional in the reply, so each is tested on its own.
    if (o->QualityRange != nullptr) printf(" quality %d..%d\n", o->QualityRange->Min, o->QualityRange->Max);
    if (o->H264 != nullptr) {
        for (int i = 0; i < o->H264->__sizeResolutionsAvailable; i++)
            printf(" H264 %dx%d\n", o->H264->ResolutionsAvailable[i].Width, o->H264->ResolutionsAvailable[i].Height);
        if (o->H264->FrameRateRange != nullptr)
            printf(" H264 rate %d..%d\n", o->H264->FrameRateRange->Min, o->H264->FrameRateRange->Max);
    }
    fflush(stdout);
    return 0;
}

// Reads the channel's present encoder configuration, changes the requested fields in place and
// sends the whole of it back. Token, name, quality and bitrate limit thus return to the camera as
// it reported them.
int UserSetVideoEncoderConfiguration(const char* device_addr, int channel, int width, int height, int rate,
                                     int interval, int h264_profile)
{
    // Refused before any exchange, as the number is cast to the enum further down; the ONVIF
    // values run from Baseline, 0, to High, 3.
    if (h264_profile < 0 || h264_profile > 3) return -1;
    Inspect x;
    if (x.soap == nullptr) return -1;
    const char* media = x.media(device_addr, __func__);
    _trt__GetProfilesResponse profiles;
    if (media == nullptr || !get_profiles(x.soap, media, x.user, x.password, &profiles)) return -1;
    if (channel < 0 || channel >= profiles.__sizeProfiles) return -1;
    tt__VideoEncoderConfiguration* c = profiles.Profiles[channel].VideoEncoderConfiguration;
    if (c == nullptr || c->Resolution == nullptr) return -1;
    c->Resolution->Width = width;
    c->Resolution->Height = height;
    // Without a rate control part in the camera's configuration, rate and interval are not sent
    // and the call can still succeed.
    if (c->RateControl != nullptr) {
        c->RateControl->FrameRateLimit = rate;
        c->RateControl->EncodingInterval = interval;
    }
    if (c->H264 != nullptr) c->H264->H264Profile = static_cast<tt__H264Profile>(h264_profile);
    _trt__SetVideoEncoderConfiguration request;
    _trt__SetVideoEncoderConfigurationResponse response;
    soap_default__trt__SetVideoEncoderConfiguration(x.soap, &request);
    soap_default__trt__SetVideoEncoderConfigurationResponse(x.soap, &response);
    // Points into the reply of get_profiles, which the context still holds because the same one is
    // used for both exchanges.
    request.Configuration = c;
    // Asks the camera to keep the setting over a restart.
    request.ForcePersistence = true;
    x.prepare();
    if (soap_call___trt__SetVideoEncoderConfiguration(x.soap, media, nullptr, &request, &response) != SOAP_OK)
        return x.failed(__func__);
    printf(" encoder %s set\n", c->token != nullptr ? c->token : "-");
    fflush(stdout);
    return 0;
}
