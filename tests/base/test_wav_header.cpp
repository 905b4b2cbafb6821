// The WAV header parser on a table of files, made with Python's wave module
// and by hand: where the samples begin, the chunks it skips and names, and
// the rewind on every failure.
#include "base/util/wav_header.h"

#include "ring_tunes.h"
#include "stdout_capture.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <string>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

constexpr const char* kPython = "/usr/bin/python3";

struct Header_Case {
    const char* what;
    // A std::string because WAV bytes contain zeros, at which a plain C string would end.
    std::string file;
    int result;          // 0 or -1
    off_t position;      // after the parse
    // Compared only when result is 0; the zeros in the failing rows are fillers.
    unsigned rate, channels, bits, data_len;
    const char* printed; // a line the parse prints ("" for none)
};

// Runs the parser on the bytes; fills result, position and the header.
int parse(const ut::Temp_Root& root, const std::string& bytes, Wav_Header& h, off_t& position, std::string& printed)
{
    // Each call overwrites the same file, so a case sees only its own bytes.
    root.write("/t.wav", bytes);
    int fd = open(root.host("/t.wav").c_str(), O_RDONLY);
    ut::Stdout_Capture out;
    int r = ms_read_wav_header_from_fd(&h, fd);
    // Pushes out what stdio still buffers; without it the text read next could miss the parser's
    // last lines.
    fflush(stdout);
    printed = out.text();
    // A seek by 0 from the current place moves nothing and returns the offset the parser left, so
    // it has to come before the close.
    position = lseek(fd, 0, SEEK_CUR);
    close(fd);
    return r;
}

// Each chunk is an 8-byte head and 2 bytes of data, so n of them move whatever follows by 10 * n
// bytes.
std::string chunks(int n)
{
    std::string s;
    for (int i = 0; i < n; i++) s += ut::wav_chunk("junk", "12");
    return s;
}

}  // namespace

TEST(Wav_Header, FilesMadeWithPythonsWaveModule)
{
    ut::Temp_Root root;
    if (access(kPython, X_OK) != 0) GTEST_SKIP() << "no " << kPython;
    // 8 kHz mono and 16 kHz stereo, 16 bits, and 8 bits.
    ut::Child py({kPython, "-c",
                  "import wave,sys\n"
                  "for name,rate,ch,width,frames in [('m',8000,1,2,100),('s',16000,2,2,50),('b',11025,1,1,7)]:\n"
                  "  w=wave.open(sys.argv[1]+'/'+name+'.wav','wb')\n"
                  "  w.setnchannels(ch); w.setsampwidth(width); w.setframerate(rate)\n"
                  "  w.writeframes(bytes(range(256))[:frames*ch*width]*1)\n"
                  "  w.close()\n",
                  root.dir()});
    ASSERT_EQ(py.wait_exit(20s), 0) << py.output();
    // The script gives the sample width in bytes, here it is bits; len is frames * channels *
    // width, so 50 stereo frames of 2 bytes make 200. All three stay under the 256 bytes the
    // script slices from.
    const struct {
        const char* file;
        unsigned rate, channels, bits, len;
    } cases[] = {{"/m.wav", 8000, 1, 16, 200}, {"/s.wav", 16000, 2, 16, 200}, {"/b.wav", 11025, 1, 8, 7}};
    for (const auto& c : cases) {
        Wav_Header h;
        off_t at = -1;
        std::string printed;
        EXPECT_EQ(parse(root, root.read(c.file), h, at, printed), 0) << c.file;
        // 12 bytes of RIFF head, 8 + 16 of format chunk and 8 of data head make 44.
        EXPECT_EQ(at, 44) << c.file << ": the samples start at byte 44";
        EXPECT_EQ(h.format_chunk.rate, c.rate) << c.file;
        EXPECT_EQ(h.format_chunk.channel, c.channels) << c.file;
        EXPECT_EQ(h.format_chunk.bitpspl, c.bits) << c.file;
        // The bytes of one frame over all channels: 2 * 16 / 8 = 4 for the stereo file.
        EXPECT_EQ(h.format_chunk.blockalign, c.channels * c.bits / 8) << c.file;
        EXPECT_EQ(h.data_chunk.len, c.len) << c.file;
        EXPECT_EQ(printed, "") << c.file;
    }
}

TEST(Wav_Header, HandMadeFilesSkipWhatIsNotSamplesAndRewindOnFailure)
{
    ut::Temp_Root root;
    const std::string data = ut::pcm_noise(10, 1, 1);  // 20 bytes
    // 64 bytes: the format chunk fills 12 to 35, the data head 36 to 43 and the samples the rest.
    // The cuts at 11, 30 and 40 thus end inside the RIFF head, the format chunk and the data head.
    const std::string good = ut::wav_file(8000, 1, data);
    // Positions add up from the chunk sizes: the LIST row is 36 + 16 + 8 = 60. With 31 junk chunks
    // the parse still returns 0 but stops at 336, after the thirtieth, and the length it reports
    // is a junk chunk's 2, not the 20 of the samples. The LIST head with length 65535 needs the
    // explicit 8, since its last two bytes are zero.
    const Header_Case cases[] = {
        {"canonical", good, 0, 44, 8000, 1, 16, 20, ""},
        {"format chunk of 18 bytes", ut::wav_file(8000, 1, data, 18), 0, 46, 8000, 1, 16, 20, ""},
        {"LIST chunk before the data", ut::wav_file(16000, 2, data, 16, ut::wav_chunk("LIST", "INFOabcd")), 0, 60,
         16000, 2, 16, 20, "skipping chunk=LIST len=8\n"},
        {"29 chunks, then data", ut::wav_file(8000, 1, data, 16, chunks(29)), 0, 36 + 29 * 10 + 8, 8000, 1, 16, 20,
         "skipping chunk=junk len=2\n"},
        {"30 skipped chunks end the parse where it stands", ut::wav_file(8000, 1, data, 16, chunks(31)), 0,
         36 + 30 * 10, 8000, 1, 16, 2, "skipping chunk=junk len=2\n"},
        {"empty file", "", -1, 0, 0, 0, 0, 0, ""},
        {"not RIFF", "RIFX" + good.substr(4), -1, 0, 0, 0, 0, 0, ""},
        {"not WAVE", good.substr(0, 8) + "AVI " + good.substr(12), -1, 0, 0, 0, 0, 0, ""},
        {"11 bytes", good.substr(0, 11), -1, 0, 0, 0, 0, 0, ""},
        {"format chunk cut short", good.substr(0, 30), -1, 0, 0, 0, 0, 0, "Wrong wav header: cannot read file"},
        {"data head cut short", good.substr(0, 40), -1, 0, 0, 0, 0, 0, "Wrong wav header: cannot read file\n"},
        {"a chunk reaching past the end", ut::wav_file(8000, 1, "", 16, std::string("LIST\xff\xff\x00\x00", 8)), -1, 0, 0, 0, 0, 0,
         "skipping chunk=LIST len=65535\nWrong wav header: cannot read file\n"},
        {"an 18-byte format chunk in a 38-byte file", ut::wav_file(8000, 1, data, 18).substr(0, 38), -1, 0, 0, 0, 0, 0,
         "Wrong wav header: cannot read file\n"},
    };
    for (const Header_Case& c : cases) {
        Wav_Header h;
        off_t at = -1;
        std::string printed;
        EXPECT_EQ(parse(root, c.file, h, at, printed), c.result) << c.what;
        EXPECT_EQ(at, c.position) << c.what;
        // An empty string is found in any text, so rows with "" check nothing about the output.
        EXPECT_NE(printed.find(c.printed), std::string::npos) << c.what << ": " << printed;
        if (c.result != 0) continue;
        EXPECT_EQ(h.format_chunk.rate, c.rate) << c.what;
        EXPECT_EQ(h.format_chunk.channel, c.channels) << c.what;
        EXPECT_EQ(h.format_chunk.bitpspl, c.bits) << c.what;
        EXPECT_EQ(h.data_chunk.len, c.data_len) << c.what;
    }
}
