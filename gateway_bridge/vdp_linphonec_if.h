// Text link of the call relay to an outside SIP agent on /tmp/server_socket.
//
// Texts are 25 bytes, zero-padded, with no head: "call sip:%d.%d.%d.%d",
// "terminate", "answer". Nothing in the program sets the link up, so the
// socket is never opened and the texts go no further than the trace line
// "lingphenc send <text>"; no agent event ever arrives.
#pragma once

#include <cstdint>

constexpr int LINPHONEC_TEXT_SIZE = 25;

// The 25-byte form of text (cut to 24 characters) into out; its length.
int linphonec_if_text(const char* text, uint8_t out[LINPHONEC_TEXT_SIZE]);
// Hands a text to the link: traced, then dropped, as no link is up. 0.
int linphonec_if_send_text(const char* text);
// "call sip:a.b.c.d" for the IPv4 address (network order).
int linphonec_if_send_call(uint32_t ip);
// Closes the link (signal handling): there is none, so nothing happens. 0.
int close_vdp_linphonec_if();
