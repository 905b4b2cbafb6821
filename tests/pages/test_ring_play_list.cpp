// The ring play list the call-tune tab offers: the list the unit ships (made
// by tools/make_ring_tunes), and lists that hold what a hand-edited one may:
// ids past 255, more than 30 tunes, long names and lines, no file at all.
#include "pages/settings/ring_setting.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;

constexpr const char* kList = "/mnt/nand1-2/rings/default.txt";

// One well-formed entry, newline included: id, quoted path in the rings folder, a fixed title and
// a 0. The tests vary only the id and the file name.
std::string line(int id, const std::string& file)
{
    return "< " + std::to_string(id) + " \"/mnt/nand1-2/rings/" + file + "\" \"Name\" 0 >\n";
}

// Reads back what the last LoadRingPlayList left in the globals ringNum and pRingList, in list
// order, so it must follow a load. The id comes through GetRingId, which takes the zero-based
// position in the list.
std::vector<std::pair<int, std::string>> entries()
{
    std::vector<std::pair<int, std::string>> out;
    for (int i = 0; i < ringNum; i++) out.emplace_back(GetRingId(i), pRingList[i].name);
    return out;
}

TEST(RingPlayList, TheShippedListHoldsItsSixTunesByFileName)
{
    ut::Temp_Root root;
    std::filesystem::create_directories(root.host("/mnt/nand1-2/rings"));
    // The tool is a separate process and gets the host path of the folder, while the loader below
    // is given the unit path.
    ut::Child make({ut::build_path("tools/make_ring_tunes/make_ring_tunes"), root.host("/mnt/nand1-2/rings")});
    ASSERT_EQ(make.wait_exit(30s), 0) << make.output();
    ASSERT_EQ(LoadRingPlayList(kList), 6);
    EXPECT_EQ(entries(), (std::vector<std::pair<int, std::string>>{{1, "ding_dong.wav"},
                                                                  {2, "classic.wav"},
                                                                  {3, "chime.wav"},
                                                                  {4, "doorbell.wav"},
                                                                  {5, "westminster.wav"},
                                                                  {6, "bells.wav"}}));
    // Positions start at 0, so with six tunes 5 is the last valid one and 6 the first beyond it.
    EXPECT_EQ(GetRingId(6), 0) << "past the end";
    EXPECT_EQ(GetRingId(-1), 0);
}

struct List_Case {
    const char* name;
    std::string text;  // "-": no file
    // Expected ids and names in list order; its size is also the count the load must return.
    std::vector<std::pair<int, std::string>> want;
};

TEST(RingPlayList, EachLineCountsOnlyWhenItNamesATuneOfTheRingsFolder)
{
    std::string thirty_one;
    std::vector<std::pair<int, std::string>> thirty;
    for (int i = 1; i <= 31; i++) {
        thirty_one += line(i, "t" + std::to_string(i) + ".wav");
        // The text gets all 31 lines, the expectation only ids 1 to 30.
        if (i <= 30) thirty.emplace_back(i, "t" + std::to_string(i) + ".wav");
    }
    // A line of 100 characters (the prefix and a long name, padded) and one of 99.
    std::string long_line = line(8, "long.wav");
    // size() - 1 leaves out the newline, and the spaces go in before it: the entry has 44
    // characters, so 56 spaces make 100. The 99 one gets 55.
    long_line.insert(long_line.size() - 1, std::string(100 - (long_line.size() - 1), ' '));
    std::string line_99 = line(9, "fits.wav");
    line_99.insert(line_99.size() - 1, std::string(99 - (line_99.size() - 1), ' '));
    // Rejected lines are mostly followed by a good one, which shows that a bad line is skipped
    // without ending the read.
    const List_Case cases[] = {
        {"no file", "-", {}},
        {"an empty file", "", {}},
        {"id 256 skipped, 255 kept", line(256, "a.wav") + line(255, "b.wav"), {{255, "b.wav"}}},
        {"a 31st valid line is not read", thirty_one, thirty},
        {"names cut to 20", line(3, "abcdefghijklmnopqrstuvwxyz.wav"), {{3, "abcdefghijklmnopqrst"}}},
        {"a line over 99 characters skipped whole, its tail not read as a line",
         long_line + line_99 + line(10, "next.wav"), {{9, "fits.wav"}, {10, "next.wav"}}},
        {"another folder, no quote, no id, no name",
         "< 1 \"/mnt/sdcard/x.wav\" >\n< 2 /mnt/nand1-2/rings/y.wav >\n< \"/mnt/nand1-2/rings/z.wav\" >\n"
         "< 4 \"/mnt/nand1-2/rings/\" >\n# < 5 comment\n" + line(6, "ok.wav"),
         {{6, "ok.wav"}}},
        {"a last line without its line end", "< 7 \"/mnt/nand1-2/rings/end.wav\" \"End\" 0 >", {{7, "end.wav"}}},
    };
    for (const List_Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh root for each case keeps an earlier list file from being found. The loaded
        // globals outlive it, so each load must also replace the entries of the one before.
        ut::Temp_Root root;
        if (c.text != "-") root.write(kList, c.text);
        EXPECT_EQ(LoadRingPlayList(kList), static_cast<int>(c.want.size()));
        EXPECT_EQ(entries(), c.want);
    }
}

}  // namespace
