// G.711 coding of 16-bit linear samples: mu-law (the talk path's wire
// format) and A-law, in the segment-search form.
#pragma once

#include <cstdint>

constexpr int G711_ALAW = 0;
constexpr int G711_ULAW = 1;

unsigned char _af_linear2ulaw(int pcm_val);
int _af_ulaw2linear(unsigned char u_val);
unsigned char _af_linear2alaw(int pcm_val);
int _af_alaw2linear(unsigned char a_val);

// Direct law conversions; nothing calls them.
unsigned char alaw2ulaw(unsigned char aval);
unsigned char ulaw2alaw(unsigned char uval);

// Codes count samples into count bytes (law 1 mu-law, 0 A-law), and back.
void G711Encoder2(const int16_t* samples, unsigned char* out, int count, int law);
void G711Decoder2(int16_t* out, const unsigned char* in, int count, int law);
