// The frame codec and the control-task message, byte for byte.
#include "net/udp/udp_cmd_msg.h"
#include "net/udp/udp_frame.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// The result is in network byte order, so its bytes lie in memory in dotted order and can be
// compared with the address bytes of a frame as they stand.
uint32_t ip(const char* text)
{
    in_addr a;
    inet_pton(AF_INET, text, &a);
    return a.s_addr;
}

// A negative length, the default, stands for the size of data; otherwise the given length is
// passed to the builder unchanged.
Bytes build(uint8_t type, uint32_t address, uint16_t command, uint16_t id, const Bytes& data, int length = -1)
{
    // The 0xEE fill makes a byte the builder skipped show up in a comparison, where a zero could
    // pass for a written one.
    Bytes out(UDP_FRAME_MAX + 16, 0xEE);
    int n = udp_frame_build(out.data(), type, address, command, id, data.data(),
                            length < 0 ? static_cast<int>(data.size()) : length);
    out.resize(static_cast<size_t>(n));
    return out;
}

TEST(UdpFrame, BuildsTheWireLayout)
{
    // Command big-endian, packet id little-endian, sum over command to data.
    EXPECT_EQ(build(UDP_TYPE_DATA, ip("198.18.0.2"), 0x1003, 0x0105, {1, 2, 3}),
              (Bytes{0xA1, 0xF1, 0x10, 0x5A, 198, 18, 0, 2, 0x10, 0x03, 0x05, 0x01, 1, 2, 3, 0x1F}));
    // With no data the frame has its smallest size, 13 = 0x0D: 8 head bytes, command, packet id
    // and sum. The bytes add up to 0x303, of which the sum keeps 0x03.
    EXPECT_EQ(build(UDP_TYPE_DATA, ip("10.0.0.7"), UDP_CMD_ACK, 0xBEEF, {}),
              (Bytes{0xA1, 0xF1, 0x0D, 0x5A, 10, 0, 0, 7, 0xB5, 0xA1, 0xEF, 0xBE,
                     static_cast<uint8_t>(0xB5 + 0xA1 + 0xEF + 0xBE)}));

    // More than 1500 data bytes are cut to 1500: total 1513 = 0x5E9.
    Bytes big(1600);
    for (size_t i = 0; i < big.size(); i++) big[i] = static_cast<uint8_t>(i * 7);
    Bytes f = build(UDP_TYPE_DATA, ip("1.2.3.4"), 0x3002, 9, big);
    ASSERT_EQ(f.size(), 1513u);
    // The length goes low byte first, with 0x5A added to the high byte: 0x5E9 gives 0xE9, then
    // 0x05 + 0x5A = 0x5F.
    EXPECT_EQ(f[2], 0xE9);
    EXPECT_EQ(f[3], 0x5F);
    EXPECT_TRUE(std::equal(big.begin(), big.begin() + 1500, f.begin() + 12));
    // The sum starts at offset 8, after mark, length and address, and covers 4 bytes of command
    // and id plus 1500 of data.
    EXPECT_EQ(f.back(), get_pack_checksum(f.data() + 8, 1504));

    EXPECT_EQ(get_pack_checksum(f.data(), 0), 0);
    EXPECT_EQ(get_pack_checksum(f.data(), -3), 0);
    // 0xFF + 0x02 = 0x101: the carry out of the byte is dropped.
    const uint8_t wrap[] = {0xFF, 0x02};
    EXPECT_EQ(get_pack_checksum(wrap, 2), 0x01);
}

TEST(UdpFrame, ParsesWhatItBuildsAtEverySizeEdge)
{
    // 0 and 1500 are the limits of the data size. At 255 the total is 268 = 0x10C, so the high
    // length byte is in use too (0x5B).
    for (int n : {0, 1, 255, 256, 1499, 1500}) {
        Bytes data(static_cast<size_t>(n));
        for (int i = 0; i < n; i++) data[static_cast<size_t>(i)] = static_cast<uint8_t>(i ^ 0x5A);
        Bytes f = build(UDP_TYPE_DATA, ip("192.168.1.9"), 0xE021, static_cast<uint16_t>(n * 31), data);
        Udp_Stack_Frame p;
        ASSERT_EQ(udp_frame_parse(f.data(), static_cast<int>(f.size()), &p), UDP_FRAME_OK) << n;
        EXPECT_EQ(p.type, UDP_TYPE_DATA);
        EXPECT_EQ(p.total_length, n + 13);
        EXPECT_EQ(p.address, ip("192.168.1.9"));
        EXPECT_EQ(p.command, 0xE021);
        EXPECT_EQ(p.packet_id, static_cast<uint16_t>(n * 31));
        // This must stop the test on a mismatch, as the comparison below reads n bytes from
        // p.data.
        ASSERT_EQ(p.data_length, n);
        EXPECT_TRUE(std::equal(data.begin(), data.end(), p.data));
        EXPECT_EQ(p.sum, f.back());
    }
}

TEST(UdpFrame, RefusesMalformedDatagrams)
{
    // 16 bytes, with data at 12 to 14 and the sum at 15; the cases below are mostly this frame
    // with one thing changed.
    const Bytes good = build(UDP_TYPE_DATA, ip("198.18.0.2"), 0x1003, 7, {1, 2, 3});
    auto with = [&](size_t at, uint8_t v) {
        Bytes b = good;
        b[at] = v;
        return b;
    };
    // The length bytes still announce 16, yet the expected result is SHORT: the minimum of 13 is
    // tested before the announced length.
    Bytes cut = good;
    cut.resize(12);
    Bytes longer = good;
    longer.push_back(0);
    // One byte over the limit. Its zero length bytes would also fail the length check, so TOO_LONG
    // shows that the size is tested first.
    Bytes huge(1514, 0);
    huge[0] = 0xA1;
    huge[1] = 0xF1;
    const struct {
        const char* what;
        Bytes bytes;
        int check;
    } cases[] = {
        {"empty", {}, UDP_FRAME_NO_MARK},
        {"no mark", with(0, 0xA2), UDP_FRAME_NO_MARK},
        {"head cut", {0xA1, 0x22, 0x08, 0x5A, 1, 2, 3}, UDP_FRAME_SHORT},
        {"reliable under 13", cut, UDP_FRAME_SHORT},
        {"length low byte", with(2, 0x11), UDP_FRAME_BAD_LENGTH},
        {"length high below 0x5A", with(3, 0x59), UDP_FRAME_BAD_LENGTH},
        {"length high above 0x5F", with(3, 0x60), UDP_FRAME_BAD_LENGTH},
        {"trailing byte", longer, UDP_FRAME_BAD_LENGTH},
        {"sum", with(15, static_cast<uint8_t>(good[15] ^ 0xFF)), UDP_FRAME_BAD_SUM},
        {"data byte changed", with(13, 9), UDP_FRAME_BAD_SUM},
        {"over 1513 bytes", huge, UDP_FRAME_TOO_LONG},
    };
    for (const auto& c : cases) {
        Udp_Stack_Frame p;
        EXPECT_EQ(udp_frame_parse(c.bytes.data(), static_cast<int>(c.bytes.size()), &p), c.check) << c.what;
    }
    EXPECT_STREQ(udp_frame_check_text(UDP_FRAME_BAD_SUM), "wrong sum");
}

TEST(UdpFrame, OtherTypesNeedOnlyTheHead)
{
    // Echo and raw datagrams are not summed or length-checked; the address is read.
    const Bytes echo = {0xA1, 0x96, 0x00, 0x00, 198, 18, 0, 1};
    // 0x33 0x44 would be refused as a length in a reliable frame, and the two bytes after the
    // address are not reported as data.
    const Bytes raw = {0xA1, 0x22, 0x33, 0x44, 10, 1, 2, 3, 0xFF, 0xFF};
    for (const Bytes& b : {echo, raw}) {
        Udp_Stack_Frame p;
        ASSERT_EQ(udp_frame_parse(b.data(), static_cast<int>(b.size()), &p), UDP_FRAME_OK);
        EXPECT_EQ(p.type, b[1]);
        EXPECT_EQ(p.address, udp_get_ip(b.data() + 4));
        EXPECT_EQ(p.data_length, 0);
    }
}

TEST(UdpCmdMsg, LayoutAndLimits)
{
    // The message is a 24-byte head plus these 3 bytes, 27 in all. Its numbers are little-endian,
    // the command included, unlike in the frame.
    const uint8_t data[] = {0xAA, 0xBB, 0x5C};
    Udp_Cmd_Msg m;
    m.type = UDP_CMD_MSG_FRAMED;
    m.ip = ip("198.18.0.2");
    m.node_id = 0x0102;
    m.command = 0x1003;
    m.packet_id = 0x0A0B;
    m.data = data;
    m.length = sizeof data;
    uint8_t out[UDP_CMD_MSG_MAX];
    ASSERT_EQ(udp_cmd_msg_build(out, m), 27);
    EXPECT_EQ(Bytes(out, out + 27), (Bytes{10, 13, 0, 0, 198, 18, 0, 2, 0x02, 0x01, 0, 0, 0x03, 0x10, 0, 0, 0x0B, 0x0A,
                                           0, 0, 3, 0, 0, 0, 0xAA, 0xBB, 0x5C}));
    Udp_Cmd_Msg back;
    ASSERT_EQ(udp_cmd_msg_parse(out, 27, &back), 0);
    EXPECT_EQ(back.ip, m.ip);
    EXPECT_EQ(back.node_id, 0x0102);
    EXPECT_EQ(back.command, 0x1003u);
    EXPECT_EQ(back.packet_id, 0x0A0Bu);
    EXPECT_EQ(back.length, 3u);
    // The parsed data points into the message buffer, so that buffer must outlive the parsed
    // result.
    EXPECT_EQ(back.data, out + 24);
    EXPECT_EQ(udp_cmd_msg_parse(out, 26, &back), -1) << "length word disagrees";
    // The size is right again here, so the changed second byte (13 when built) is what gets the
    // message refused.
    out[1] = 20;
    EXPECT_EQ(udp_cmd_msg_parse(out, 27, &back), -1) << "not from the UDP stack";

    Bytes big(803);
    m.data = big.data();
    m.length = 802;  // a full registration list
    EXPECT_EQ(udp_cmd_msg_build(out, m), 826);
    // One byte past the limit is refused with -1, whereas the frame builder cuts data that is too
    // long.
    m.length = 803;
    EXPECT_EQ(udp_cmd_msg_build(out, m), -1);
}

}  // namespace
