// The ONVIF client's readers of what cameras send: a WS-Discovery
// ProbeMatches datagram and the HTTP answers of a login (GetCapabilities,
// GetProfiles, GetStreamUri), read by the generated code from memory; then
// the name scope and XAddrs parsers and the stream address builder over
// what was read. The first byte picks the answer.
#include "media/onvif/onvif.h"
#include "media/onvif/onvif_soap.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace {

// What is left unread of the current run's bytes. The pair sits at file scope because the receive
// callback has no argument for it, and it must be set anew for each run.
const uint8_t* input;
size_t input_left;

// Stands in for the socket read of the soap context. With 10 bytes left and room for 4 it returns
// 4, 4, 2 and then 0, which gSOAP takes as the end of the stream, so a cut message ends the read
// instead of waiting.
size_t from_memory(struct soap*, char* buf, size_t len)
{
    const size_t n = len < input_left ? len : input_left;
    memcpy(buf, input, n);
    input += n;
    input_left -= n;
    return n;
}

// Either text may be null, since an answer can omit the element. The results are dropped: only the
// parsers' memory accesses matter here.
void parse_texts(const char* scopes, const char* xaddrs)
{
    char name[ONVIF_NAME_SIZE], ip[ONVIF_IP_SIZE];
    if (scopes != nullptr) GetDeviceName(scopes, name, sizeof name);
    if (xaddrs != nullptr) onvif_xaddrs_ip(xaddrs, ip, sizeof ip);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) return 0;
    // Values 0 to 3 pick a message and 4 falls to the default case; a first byte of 7 gives 2, the
    // profiles answer.
    const uint8_t kind = data[0] % 5;
    input = data + 1;
    input_left = size - 1;
    struct soap* soap = onvif_soap_new(1);
    if (soap == nullptr) return 0;
    // Must be in place before the first soap_recv call, which would otherwise read from a socket.
    soap->frecv = from_memory;
    switch (kind) {
    case 0: {
        soap_set_mode(soap, SOAP_IO_UDP);
        __wsdd__ProbeMatches resp;
        soap_default___wsdd__ProbeMatches(soap, &resp);
        if (soap_recv___wsdd__ProbeMatches(soap, &resp) == SOAP_OK && resp.wsdd__ProbeMatches != nullptr) {
            for (int i = 0; i < resp.wsdd__ProbeMatches->__sizeProbeMatch; i++) {
                const wsdd__ProbeMatchType& m = resp.wsdd__ProbeMatches->ProbeMatch[i];
                parse_texts(m.Scopes != nullptr ? m.Scopes->__item : nullptr, m.XAddrs);
            }
        }
        break;
    }
    case 1: {
        _tds__GetCapabilitiesResponse resp;
        soap_default__tds__GetCapabilitiesResponse(soap, &resp);
        if (soap_recv___tds__GetCapabilities(soap, &resp) == SOAP_OK && resp.Capabilities != nullptr &&
            resp.Capabilities->Media != nullptr && resp.Capabilities->Media->XAddr != nullptr)
            (void)strlen(resp.Capabilities->Media->XAddr);
        break;
    }
    case 2: {
        _trt__GetProfilesResponse resp;
        soap_default__trt__GetProfilesResponse(soap, &resp);
        if (soap_recv___trt__GetProfiles(soap, &resp) == SOAP_OK) {
            for (int i = 0; i < resp.__sizeProfiles; i++) {
                const tt__Profile& p = resp.Profiles[i];
                if (p.VideoEncoderConfiguration != nullptr && p.VideoEncoderConfiguration->Resolution != nullptr)
                    (void)(p.VideoEncoderConfiguration->Resolution->Width + 0);
            }
        }
        break;
    }
    case 3: {
        _trt__GetStreamUriResponse resp;
        soap_default__trt__GetStreamUriResponse(soap, &resp);
        if (soap_recv___trt__GetStreamUri(soap, &resp) == SOAP_OK && resp.MediaUri != nullptr &&
            resp.MediaUri->Uri != nullptr) {
            char rtsp[ONVIF_ADDR_SIZE];
            // The login holds ':' and '@', the characters that delimit an address's authority, so
            // the builder has to cope with them.
            onvif_rtsp_with_credentials(resp.MediaUri->Uri, "ad:min", "p@ss", rtsp, sizeof rtsp);
        }
        break;
    }
    default: {
        // The parsers alone, over the text as it stands.
        const std::string text(reinterpret_cast<const char*>(input), input_left);
        // The string copy supplies the terminating zero that the raw input lacks; the parsers see
        // nothing after an embedded zero.
        parse_texts(text.c_str(), text.c_str());
        char rtsp[ONVIF_ADDR_SIZE];
        // The text serves as both address and user name, so both can outgrow the fixed output.
        onvif_rtsp_with_credentials(text.c_str(), text.c_str(), "x", rtsp, sizeof rtsp);
        break;
    }
    }
    // What the reader allocated belongs to the context, so it goes only after the last use of the
    // answer.
    onvif_soap_free(soap);
    return 0;
}
