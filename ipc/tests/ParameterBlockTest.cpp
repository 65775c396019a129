/*
 * Checks the byte form of parameter entries in both directions: entries are encoded and compared
 * byte by byte, then read back, and damaged blocks are put together by hand to see where reading
 * stops. An entry is a nine-byte head (key, length, tag) followed by its value. The damaged cases
 * follow one good entry, which has to survive.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "ipc/ParameterBlock.h"

namespace {

constexpr std::int32_t kSEna = 0x53456e61; // 'SEna'

std::vector<std::uint8_t> Encode(const std::vector<ParameterEntry>& entries)
{
    std::vector<std::uint8_t> block;
    for (const ParameterEntry& e : entries)
        AppendParameterEntry(block, e);
    return block;
}

// Builds a head without a value, so a case can state a length or tag that the encoder would not
// write.
std::vector<std::uint8_t> Head(std::int32_t key, std::int32_t length, std::uint8_t tag)
{
    std::vector<std::uint8_t> b(9);
    std::memcpy(b.data(), &key, 4);
    std::memcpy(b.data() + 4, &length, 4);
    b[8] = tag;
    return b;
}

} // namespace

TEST(ParameterBlock, EntriesInTheirByteForm)
{
    ParameterEntry text;
    text.key = kSEna;
    text.tag = kParameterText;
    text.text = "abc";
    const std::vector<std::uint8_t> block = Encode({text});
    // The key comes lowest byte first, then the length 4 (three letters and the closing 0), then
    // tag 0 and the text.
    const std::vector<std::uint8_t> expected = {0x61, 0x6e, 0x45, 0x53, 4, 0, 0, 0, 0, 'a', 'b', 'c', 0};
    EXPECT_EQ(block, expected);

    ParameterEntry yes{1, kParameterBool, {}, 0, 5}, minus{2, kParameterInt, {}, 0, -1}, half{3, kParameterDouble, {}, 0.5, 0};
    const std::vector<std::uint8_t> b = Encode({yes, minus, half});
    // Nine bytes of head plus four of value make 13, plus eight for the double 17. The second
    // entry therefore starts at 13 and the third at 26.
    ASSERT_EQ(b.size(), 13u + 13u + 17u);
    EXPECT_EQ(b[4], 4);
    EXPECT_EQ(b[8], 3);
    EXPECT_EQ(b[9], 1); // a non-zero boolean is written as 1
    EXPECT_EQ(b[13 + 9], 0xff);
    EXPECT_EQ(b[13 + 12], 0xff);
    EXPECT_EQ(b[26 + 4], 8);

    // Reading appends to the vector and does not clear it: one entry from the first block and
    // three from the second make four.
    std::vector<ParameterEntry> read;
    ASSERT_TRUE(ReadParameterBlock(block.data(), block.size(), read));
    ASSERT_TRUE(ReadParameterBlock(b.data(), b.size(), read));
    ASSERT_EQ(read.size(), 4u);
    EXPECT_EQ(read[0].text, "abc");
    EXPECT_EQ(read[1].value, 1);
    EXPECT_EQ(read[2].value, -1);
    EXPECT_EQ(read[3].number, 0.5);
    EXPECT_TRUE(ReadParameterBlock(nullptr, 0, read));
}

TEST(ParameterBlock, ReadingStopsAtAnEntryItCannotTrust)
{
    ParameterEntry good{7, kParameterInt, {}, 0, 42};
    const std::vector<std::uint8_t> prefix = Encode({good});
    struct Case
    {
        const char* what;
        std::vector<std::uint8_t> tail;
    };
    std::vector<Case> cases = {
        {"negative length", Head(8, -5, kParameterInt)},
        {"past the end", Head(8, 100, kParameterText)},
        {"tag above 3", Head(8, 4, 4)},
        {"double narrower than 8", Head(8, 4, kParameterDouble)},
        {"int narrower than 4", Head(8, 2, kParameterInt)},
        {"bool narrower than 4", Head(8, 0, kParameterBool)},
        {"text of length 0", Head(8, 0, kParameterText)},
        {"text without its 0", Head(8, 3, kParameterText)},
        {"head cut short", {1, 2, 3}},
    };
    for (Case& c : cases) {
        // These two get value bytes so that their stated length lies inside the block; otherwise
        // they would fail for being too short, not for the reason under test.
        if (c.what == std::string("double narrower than 8") || c.what == std::string("text without its 0")) {
            c.tail.insert(c.tail.end(), {'x', 'y', 'z', 'w'});
        }
        if (c.what == std::string("int narrower than 4"))
            c.tail.insert(c.tail.end(), {1, 2});
        if (c.what == std::string("text without its 0"))
            c.tail.resize(c.tail.size() - 1); // three value bytes, the last not 0
        std::vector<std::uint8_t> block = prefix;
        block.insert(block.end(), c.tail.begin(), c.tail.end());
        std::vector<ParameterEntry> read;
        EXPECT_FALSE(ReadParameterBlock(block.data(), block.size(), read)) << c.what;
        // The entry in front of the damage stays in the result although the call returns false.
        ASSERT_EQ(read.size(), 1u) << c.what;
        EXPECT_EQ(read[0].value, 42) << c.what;
    }
}
