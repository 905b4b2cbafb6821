// Text link of the call relay to an outside SIP agent: the texts the relay
// hands it. No agent connects to this program, so the texts are traced only.
#include "gateway_bridge/vdp_linphonec_if.h"

#include "gateway_bridge/bridge_trace.h"

#include <cstdio>
#include <cstring>

int linphonec_if_text(const char* text, uint8_t out[LINPHONEC_TEXT_SIZE])
{
    memset(out, 0, LINPHONEC_TEXT_SIZE);
    if (text == nullptr) return LINPHONEC_TEXT_SIZE;
    memcpy(out, text, strnlen(text, LINPHONEC_TEXT_SIZE - 1));
    return LINPHONEC_TEXT_SIZE;
}

int linphonec_if_send_text(const char* text)
{
    uint8_t packet[LINPHONEC_TEXT_SIZE];
    linphonec_if_text(text, packet);
    bridge_say("[D]-[vdp_linphonec_if.c]-[%04d]-lingphenc send %s\n", __LINE__, reinterpret_cast<char*>(packet));
    return 0;
}

int linphonec_if_send_call(uint32_t ip)
{
    const auto* b = reinterpret_cast<const uint8_t*>(&ip);
    char text[LINPHONEC_TEXT_SIZE];
    snprintf(text, sizeof text, "call sip:%d.%d.%d.%d", b[0], b[1], b[2], b[3]);
    return linphonec_if_send_text(text);
}

int close_vdp_linphonec_if() { return 0; }
