// The SOAP context of the ONVIF exchanges: made, given its header, freed;
// and the namespace table the generated code binds prefixes by.
#include "media/onvif/onvif_soap.h"

#include "media/onvif/onvif.h"
#include "platform/plat_time.h"
#ifndef UNIT_BOARD
#include "platform/plat_net.h"
#endif

#include "wsseapi.h"
#include "wsdd.nsmap"

#include <cstdio>
#include <mutex>
#include <random>

namespace {

// Builds the gSOAP context that each exchange starts from and tears it down again. onvif_soap_new
// sets time-outs, namespaces and the security plug-in; onvif_soap_header then hangs a header in
// the context's own memory, with an id from GetRandMessageId. The random generator is shared by
// all contexts and guarded by a lock.
constexpr const char* kProbeTo = "urn:schemas-xmlsoap-org:ws:2005:04:discovery";
constexpr const char* kProbeAction = "http://schemas.xmlsoap.org/ws/2005/04/discovery/Probe";

std::mutex rand_lock;
std::minstd_rand rand_gen;
bool rand_seeded = false;

}  // namespace

const char* GetRandMessageId(struct soap* soap)
{
    unsigned number = 0;
    {
        std::lock_guard<std::mutex> hold(rand_lock);
        // Seeded once from the clock, at the first id, under the lock so that two threads cannot
        // both do it.
        if (!rand_seeded) {
            rand_gen.seed(static_cast<unsigned>(plat_time()));
            rand_seeded = true;
        }
        // Gives 8888 to 17887, as the remainder runs from 0 to 8999.
        number = 8888 + static_cast<unsigned>(rand_gen() % 9000);
    }
    constexpr size_t kSize = 64;
    // Context memory: the id needs no free of its own and ends with onvif_soap_free.
    char* id = static_cast<char*>(soap_malloc(soap, kSize));
    if (id == nullptr) return nullptr;
    const unsigned char mac[6] = {1, 2, 3, 4, 5, 6};
    snprintf(id, kSize, "urn:uuid:%ud68a-1dd2-11b2-a105-%02X%02X%02X%02X%02X%02X", number, mac[0], mac[1], mac[2],
             mac[3], mac[4], mac[5]);
    return id;
}

bool onvif_network_allowed()
{
#ifndef UNIT_BOARD
    if (!plat_in_own_netns()) {
        printf("onvif: the unit shares the host's network: no camera exchange (run it in a namespace of its own)\n");
        fflush(stdout);
        return false;
    }
#endif
    return true;
}

struct soap* onvif_soap_new(int timeout_s)
{
    struct soap* soap = soap_new();
    if (soap == nullptr) {
        printf("sopa new error\r");
        fflush(stdout);
        return nullptr;
    }
    soap_set_namespaces(soap, namespaces);
    // Positive gSOAP time-outs count in seconds.
    soap->recv_timeout = timeout_s;
    soap->send_timeout = timeout_s;
    soap->connect_timeout = timeout_s;
    soap_register_plugin(soap, soap_wsse);
    return soap;
}

void onvif_soap_header(struct soap* soap)
{
    auto* header = static_cast<SOAP_ENV__Header*>(soap_malloc(soap, sizeof(SOAP_ENV__Header)));
    // Without memory the context keeps the header it had.
    if (header == nullptr) return;
    soap_default_SOAP_ENV__Header(soap, header);
    header->wsa__MessageID = const_cast<char*>(GetRandMessageId(soap));
    header->wsa__To = soap_strdup(soap, kProbeTo);
    header->wsa__Action = soap_strdup(soap, kProbeAction);
    soap->header = header;
}

void onvif_soap_free(struct soap* soap)
{
    if (soap == nullptr) return;
    // Objects first, then the other data, the context last; pointers taken from replies end here.
    soap_destroy(soap);
    soap_end(soap);
    soap_free(soap);
}

const char* onvif_fault_code(struct soap* soap)
{
    const char** code = soap_faultcode(soap);
    return code != nullptr && *code != nullptr ? *code : "";
}

const char* onvif_fault_string(struct soap* soap)
{
    const char** text = soap_faultstring(soap);
    return text != nullptr && *text != nullptr ? *text : "";
}
