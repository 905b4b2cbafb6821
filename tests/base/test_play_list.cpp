// The ring play list: entries found by id through the tokeniser, malformed
// entries ending a lookup, and the play length taken from a WAV header.
#include "base/hw/play_list.h"

#include "ring_tunes.h"
#include "stdout_capture.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>

namespace {

// The PlayList calls take no list path, so a test's list has to be written to this one.
constexpr const char* kList = "/mnt/nand1-2/rings/default.txt";

// gtest builds a new fixture for each test, so a list written by one test is not carried into the
// next through this object.
struct Play_List : ::testing::Test {
    ut::Temp_Root root;
};

// One list text with one lookup. A null path and name mean that the lookup fails and both output
// buffers must keep their contents.
struct Lookup_Case {
    const char* what;
    const char* list;
    int id;
    int result;              // of PlayList_GetFileName
    const char* path;        // when found
    const char* name;
};

// Entries are read from the front and the lookup ends at the first match or the first malformed
// entry. That is why the same kind of damage does no harm behind the wanted entry but hides it
// when it comes earlier, even if the wanted entry itself is well formed.
const Lookup_Case kLookups[] = {
    {"plain entry", "< 3 \"/r/c.wav\" \"Chime\" 3000 >", 3, 0, "/r/c.wav", "Chime"},
    {"no blanks needed around brackets", "<7\"/r/g.wav\"\"G\"1>", 7, 0, "/r/g.wav", "G"},
    {"lines, tabs and words outside entries skipped", "title 12 \"x\"\n\t< 1 \"/a\" \"A\" 0 >\n  more\t< 2 \"/b\" \"B\" 0 >",
     2, 0, "/b", "B"},
    {"the first of two with the id", "< 4 \"/first\" \"F\" 0 > < 4 \"/second\" \"S\" 0 >", 4, 0, "/first", "F"},
    {"a malformed entry after the found one is never read", "< 5 \"/e\" \"E\" 0 > < 6 \"bad", 5, 0, "/e", "E"},
    {"limits: id 255, path of 39, name of 12",
     "< 255 \"/12345678901234567890123456789012345678\" \"123456789012\" 0 >", 255, 0,
     "/12345678901234567890123456789012345678", "123456789012"},
    {"id not there", "< 1 \"/a\" \"A\" 0 >", 2, PLAY_LIST_NOT_FOUND, nullptr, nullptr},
    {"empty list", "", 1, PLAY_LIST_NOT_FOUND, nullptr, nullptr},
    {"a malformed entry before it ends the lookup", "< 1 \"/a\" \"A\" >\n< 2 \"/b\" \"B\" 0 >", 2,
     PLAY_LIST_NOT_FOUND, nullptr, nullptr},
    {"id above 255", "< 256 \"/a\" \"A\" 0 >", 256, PLAY_LIST_NOT_FOUND, nullptr, nullptr},
    {"path of 40", "< 1 \"/1234567890123456789012345678901234567890\" \"A\" 0 >", 1, PLAY_LIST_NOT_FOUND, nullptr,
     nullptr},
    {"name of 13", "< 1 \"/a\" \"1234567890123\" 0 >", 1, PLAY_LIST_NOT_FOUND, nullptr, nullptr},
    {"blank inside a string", "< 1 \"/a b\" \"A\" 0 >", 1, PLAY_LIST_NOT_FOUND, nullptr, nullptr},
    {"string not closed", "< 1 \"/a", 1, PLAY_LIST_NOT_FOUND, nullptr, nullptr},
    {"number with letters", "< 1x \"/a\" \"A\" 0 >", 1, PLAY_LIST_NOT_FOUND, nullptr, nullptr},
    {"length not a number", "< 1 \"/a\" \"A\" \"0\" >", 1, PLAY_LIST_NOT_FOUND, nullptr, nullptr},
    {"no closing bracket", "< 1 \"/a\" \"A\" 0 < 2 \"/b\" \"B\" 0 >", 2, PLAY_LIST_NOT_FOUND, nullptr, nullptr},
    {"path not a string", "< 1 /a \"A\" 0 >", 1, PLAY_LIST_NOT_FOUND, nullptr, nullptr},
};

}  // namespace

TEST_F(Play_List, LookupsByIdFindTheFirstEntryAndStopAtAMalformedOne)
{
    ut::Stdout_Capture quiet;
    for (const Lookup_Case& c : kLookups) {
        root.write(kList, c.list);
        // The marker text shows whether a failed lookup wrote anything. It has to fit both arrays
        // with its NUL, or the initialisers would not compile.
        char path[PLAY_LIST_PATH_MAX + 1] = "unchanged";
        char name[PLAY_LIST_NAME_MAX + 1] = "unchanged";
        EXPECT_EQ(PlayList_GetFileName(path, c.id), c.result) << c.what;
        EXPECT_EQ(PlayList_GetDispName(name, c.id), c.result) << c.what;
        // A failed lookup may not leave half a result: both the path and the name must still hold
        // the marker.
        EXPECT_STREQ(path, c.path != nullptr ? c.path : "unchanged") << c.what;
        EXPECT_STREQ(name, c.name != nullptr ? c.name : "unchanged") << c.what;
    }
}

TEST_F(Play_List, MissingListIsMinus3AndStoresNoLength)
{
    char path[PLAY_LIST_PATH_MAX + 1] = "";
    int ms = 1234, count = 7;
    EXPECT_EQ(PlayList_GetFileName(path, 1), PLAY_LIST_NO_FILE);
    EXPECT_EQ(PlayList_GetUsingLength_ms(1, &ms), PLAY_LIST_NO_FILE);
    // Without a list the length is left alone. This differs from a list that lacks the id, where
    // the error code is stored as the length too, as tune 9 in the next test shows.
    EXPECT_EQ(ms, 1234);
    EXPECT_EQ(PlayList_GetNumTunes(&count), PLAY_LIST_NO_FILE);
}

// A length of 0 in the entry means that the length comes from the WAV header; another value is
// taken as it stands. Tune 5 proves the second rule: its file lasts 2000 ms, but the 4500 of the
// entry is returned.
TEST_F(Play_List, LengthFromTheEntryOrFromTheWavHeader)
{
    // 32,000 data bytes at 8 kHz, one channel, 16 bits: 2 s. 16 kHz stereo:
    // 64,000 bytes a second.
    root.write("/mnt/nand1-2/rings/mono.wav", ut::wav_file(8000, 1, std::string(32000, '\x01')));
    // 96,000 data bytes at 64,000 bytes a second give 1.5 s, so tune 2 must report 1500 ms.
    root.write("/mnt/nand1-2/rings/stereo.wav", ut::wav_file(16000, 2, std::string(96000, '\x01'), 18, ut::wav_chunk("LIST", "INFO")));
    root.write("/mnt/nand1-2/rings/odd.wav", ut::wav_file(8000, 1, std::string(12345, '\x01')));  // 771.5 ms, truncated
    root.write("/mnt/nand1-2/rings/raw.wav", std::string(5000, '\x02'));                          // no header: no length
    root.write(kList, "< 1 \"/mnt/nand1-2/rings/mono.wav\" \"Mono\" 0 > < 2 \"/mnt/nand1-2/rings/stereo.wav\" \"Stereo\" 0 >"
                      "< 3 \"/mnt/nand1-2/rings/odd.wav\" \"Odd\" 0 > < 4 \"/mnt/nand1-2/rings/raw.wav\" \"Raw\" 0 >"
                      "< 5 \"/mnt/nand1-2/rings/mono.wav\" \"Given\" 4500 > < 6 \"/mnt/nand1-2/rings/gone.wav\" \"Gone\" 0 >");
    ut::Stdout_Capture out;
    const struct {
        // The return value and the stored length are listed apart because they can differ. For
        // tune 6, whose file is absent, the call returns the error while ms still reads -1, the
        // value it starts with. Tune 4 has no header and counts as a success with length 0.
        int id, result, stored;
    } cases[] = {{1, 2000, 2000}, {2, 1500, 1500}, {3, 771, 771}, {4, 0, 0},
                 {5, 4500, 4500}, {6, PLAY_LIST_NO_FILE, -1}, {9, PLAY_LIST_NOT_FOUND, PLAY_LIST_NOT_FOUND}};
    for (const auto& c : cases) {
        int ms = -1;
        EXPECT_EQ(PlayList_GetUsingLength_ms(c.id, &ms), c.result) << "tune " << c.id;
        EXPECT_EQ(ms, c.stored) << "tune " << c.id;
    }
    // Pins the printed header lines to the character, uneven blanks and line breaks included,
    // using the values of mono.wav.
    EXPECT_NE(out.text().find("header.data_chunk.len = 32000, \nheader.format_chunk.rate = 8000, \n"
                              "header.format_chunk.channel = 1\n header.format_chunk.bitpspl = 16\n"),
              std::string::npos);
}

TEST_F(Play_List, NumTunesCountsIdsBelow100)
{
    int count = -1;
    // Ids 1 and 99 count, 100 and 200 do not, which gives 2.
    root.write(kList, "< 1 \"/a\" \"A\" 0 > < 99 \"/b\" \"B\" 0 > < 100 \"/c\" \"C\" 0 > < 200 \"/d\" \"D\" 0 >");
    EXPECT_EQ(PlayList_GetNumTunes(&count), 0);
    EXPECT_EQ(count, 2);
    // The second entry lacks its length. The count then fails as a whole instead of reporting the
    // one entry read before it.
    root.write(kList, "< 1 \"/a\" \"A\" 0 > < 2 \"/b\" \"B\" >");
    EXPECT_EQ(PlayList_GetNumTunes(&count), PLAY_LIST_NOT_FOUND);
}

// A hostile list or tune: a header that claims 0x7FFFFFFF data bytes, an
// entry naming the parameter file, a tune that is a named pipe. Lengths
// follow what the file holds, other files of the unit are never opened,
// and a pipe is refused at once with a line.
TEST_F(Play_List, HostileTunesAreBoundedByTheirFileAndTheTunesFolder)
{
    std::string lying = ut::wav_file(8000, 1, std::string(32000, '\x01'));
    // The four length bytes follow the chunk's tag directly.
    const size_t len_at = lying.find("data") + 4;
    // WAV numbers are little-endian, so the bytes FF FF FF 7F read as 0x7FFFFFFF, or 2147483647.
    for (int b = 0; b < 4; b++) lying[len_at + static_cast<size_t>(b)] = static_cast<char>(b == 3 ? 0x7F : 0xFF);
    root.write("/mnt/nand1-2/rings/lying.wav", lying);
    // The file holds a valid WAV of 500 ms on purpose: if it were opened, a length would come
    // back, so the expected refusal can come only from the rule about the folder.
    root.write("/mnt/nand1-2/io_data_table.csv", ut::wav_file(8000, 1, std::string(8000, '\x01')));
    // Opening a named pipe for reading normally blocks until a writer comes, so a lookup that
    // simply opened it would hang the test.
    ASSERT_EQ(mkfifo(root.host("/mnt/nand1-2/rings/pipe.wav").c_str(), 0644), 0);
    // The third path starts with the tunes folder and leaves it through "..", so comparing the
    // start of the path alone would let it pass.
    root.write(kList, "< 1 \"/mnt/nand1-2/rings/lying.wav\" \"Lying\" 0 >"
                      "< 2 \"/mnt/nand1-2/io_data_table.csv\" \"Params\" 0 >"
                      "< 3 \"/mnt/nand1-2/rings/../io_data_table.csv\" \"Up\" 0 >"
                      "< 4 \"/mnt/nand1-2/rings/pipe.wav\" \"Pipe\" 0 >");
    ut::Stdout_Capture out;
    const struct {
        int id, result;
        const char* line;
    } cases[] = {
        {1, 2000, "header says 2147483647 data bytes, the file holds 32000"},
        {2, PLAY_LIST_NO_FILE, "/mnt/nand1-2/io_data_table.csv is not a tune of /mnt/nand1-2/rings/: refused"},
        {3, PLAY_LIST_NO_FILE, "/mnt/nand1-2/rings/../io_data_table.csv is not a tune of"},
        {4, PLAY_LIST_NO_FILE, "/mnt/nand1-2/rings/pipe.wav is a named pipe, not a file: refused"},
    };
    for (const auto& c : cases) {
        int ms = -1;
        // Tune 1 gives 2000 ms because the length is worked out from the 32,000 bytes present, at
        // 16,000 bytes a second, and not from the claimed count.
        EXPECT_EQ(PlayList_GetUsingLength_ms(c.id, &ms), c.result) << "tune " << c.id;
        EXPECT_NE(out.text().find(c.line), std::string::npos) << "tune " << c.id << "\n" << out.text();
    }
}
