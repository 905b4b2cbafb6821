// Makes the ring tunes that ship with the unit and their play list:
//   make_ring_tunes <folder>
// writes <folder>/default.txt and the WAV files it names (16-bit PCM; 8 kHz
// mono, one at 16 kHz stereo), synthesised here: bells and chimes of
// decaying sine partials. scripts/prepare-root.sh runs it for a unit root,
// with <folder> = <root>/mnt/nand1-2/rings.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// Builds each tune by adding up decaying bell tones, wraps the samples in a WAV header and writes
// one file a tune. The table in tunes() holds the notes; main hands each entry to wav, which asks
// bell for the value of every note at every sample. The play list grows along the way and is
// written last, so a failed WAV ends the run before the list is replaced, though WAV files already
// written stay.
struct Note {
    double at_s, hz, length_s, level;  // start, pitch, decay time, peak (0..1)
};

struct Tune {
    int id;
    const char* file;
    const char* name;
    unsigned rate, channels;
    double seconds;
    std::vector<Note> notes;
    // Only the second channel uses it: 0.02 s at 16000 Hz is a lag of 320 frames.
    double pan;  // stereo: how far the second channel lags (s)
};

// A bell: a struck tone with two overtones, decaying.
double bell(const Note& n, double t)
{
    // A note is silent before its start; this also covers the negative times that the lagging
    // channel has at first.
    if (t < n.at_s) return 0;
    const double u = t - n.at_s;
    // The exponential falls to about 37 % after length_s, so a note rings on beyond that time. The
    // second factor rises from 0 to 1 in 2.5 ms (1 / 400 s), which avoids a click at the strike.
    const double env = std::exp(-u / n.length_s) * std::min(1.0, u * 400);
    return n.level * env *
           (0.7 * std::sin(2 * M_PI * n.hz * u) + 0.2 * std::sin(2 * M_PI * 2.01 * n.hz * u) +
            0.1 * std::sin(2 * M_PI * 3.02 * n.hz * u));
}

// Writes the low byte first whatever the host's byte order, as WAV requires: 0x1234 becomes 34 12.
void put16(std::string& b, unsigned v) { b.push_back(static_cast<char>(v & 0xFF)), b.push_back(static_cast<char>(v >> 8 & 0xFF)); }
void put32(std::string& b, uint32_t v) { put16(b, v & 0xFFFF), put16(b, v >> 16); }

// Makes the samples first, because the header in front of them needs their size. Channels are
// interleaved, one 16-bit sample for each in every frame.
std::string wav(const Tune& t)
{
    const uint32_t frames = static_cast<uint32_t>(t.seconds * t.rate);
    std::string data;
    for (uint32_t f = 0; f < frames; f++)
        for (unsigned c = 0; c < t.channels; c++) {
            const double s = static_cast<double>(f) / t.rate - (c == 1 ? t.pan : 0);
            double v = 0;
            for (const Note& n : t.notes) v += bell(n, s);
            // Fade the last 50 ms so the tune ends without a click.
            v *= std::min(1.0, (t.seconds - static_cast<double>(f) / t.rate) / 0.05);
            // Overlapping notes can add up beyond 1, so the sum is clipped before scaling; the
            // result stays within 30000 either way and fits 16 bits.
            const long q = std::lround(std::max(-1.0, std::min(1.0, v)) * 30000);
            put16(data, static_cast<unsigned>(static_cast<int16_t>(q)) & 0xFFFF);
        }
    std::string b = "RIFF";
    // The size counts everything after this field: 4 bytes of "WAVE", 24 of the format chunk and 8
    // of the data chunk's head, then the samples. Ding-dong has 20000 frames, so 40000 + 36.
    put32(b, 36 + static_cast<uint32_t>(data.size()));
    b += "WAVEfmt ";
    put32(b, 16);
    put16(b, 1);
    put16(b, t.channels);
    put32(b, t.rate);
    // Bytes a second: 16000 x 2 x 2 = 64000 for the stereo tune.
    put32(b, t.rate * t.channels * 2);
    put16(b, t.channels * 2);
    put16(b, 16);
    b += "data";
    put32(b, static_cast<uint32_t>(data.size()));
    return b + data;
}

std::vector<Tune> tunes()
{
    return {
        {1, "ding_dong.wav", "Ding-dong", 8000, 1, 2.5, {{0, 659, 0.5, 0.6}, {0.7, 523, 0.7, 0.6}}, 0},
        {2, "classic.wav", "Classic", 8000, 1, 4.0,
         {{0, 880, 0.15, 0.4}, {0.2, 880, 0.15, 0.4}, {0.4, 880, 0.15, 0.4}, {0.6, 880, 0.15, 0.4},
          {2.0, 880, 0.15, 0.4}, {2.2, 880, 0.15, 0.4}, {2.4, 880, 0.15, 0.4}, {2.6, 880, 0.15, 0.4}},
         0},
        {3, "chime.wav", "Chime", 8000, 1, 3.0,
         {{0, 523, 0.6, 0.4}, {0.4, 659, 0.6, 0.4}, {0.8, 784, 0.6, 0.4}, {1.2, 1047, 0.8, 0.4}}, 0},
        {4, "doorbell.wav", "Doorbell", 8000, 1, 2.0, {{0, 784, 0.4, 0.6}, {0.5, 622, 0.6, 0.6}}, 0},
        {5, "westminster.wav", "Westminster", 8000, 1, 6.0,
         {{0, 659, 0.6, 0.4}, {0.6, 523, 0.6, 0.4}, {1.2, 587, 0.6, 0.4}, {1.8, 392, 0.9, 0.4},
          {3.0, 392, 0.6, 0.4}, {3.6, 587, 0.6, 0.4}, {4.2, 659, 0.6, 0.4}, {4.8, 523, 0.9, 0.4}},
         0},
        {6, "bells.wav", "Bells", 16000, 2, 3.0,
         {{0, 1047, 0.5, 0.35}, {0.3, 1319, 0.5, 0.35}, {0.6, 1568, 0.5, 0.35}, {0.9, 2093, 0.8, 0.35}}, 0.02},
    };
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: make_ring_tunes <folder>\n");
        return 2;
    }
    const std::string dir = argv[1];
    std::string list =
        "# The unit's ring tunes: id, file, display name, length in ms\n"
        "# (0: from the file's WAV header).\n";
    for (const Tune& t : tunes()) {
        const std::string path = dir + "/" + t.file;
        FILE* f = fopen(path.c_str(), "wb");
        const std::string b = wav(t);
        // fclose is checked as well, because buffered bytes may fail to reach the disk only then.
        if (f == nullptr || fwrite(b.data(), 1, b.size(), f) != b.size() || fclose(f) != 0) {
            fprintf(stderr, "make_ring_tunes: cannot write %s\n", path.c_str());
            return 1;
        }
        char line[160];
        snprintf(line, sizeof line, "< %d \"/mnt/nand1-2/rings/%s\" \"%s\" 0 >\n", t.id, t.file, t.name);
        list += line;
    }
    const std::string path = dir + "/default.txt";
    FILE* f = fopen(path.c_str(), "wb");
    if (f == nullptr || fwrite(list.data(), 1, list.size(), f) != list.size() || fclose(f) != 0) {
        fprintf(stderr, "make_ring_tunes: cannot write %s\n", path.c_str());
        return 1;
    }
    return 0;
}
