/*
 * Checks how a byte stream is cut into frames that start with 0x0B and end with 0x1C 0x0D, however
 * the reads split it. The table cases feed their chunks in order to one framer and compare the
 * frames that come out, their cut marks and whether a frame is still open. The two memory tests
 * watch held() while a frame outgrows the size limit or the room left to it. A cut frame comes out
 * only when its end block arrives, shortened to its head, and the framer then carries on with the
 * next one.
 */
#include "listener/mllpframer.h"

#include <gtest/gtest.h>

namespace {

using Bytes = QByteArray;

// Keeps 0x0B/0x1C away from letters that a hex escape would swallow.
const Bytes SB("\x0B");
const Bytes EB("\x1C\r");

using Cut = orv::MllpFramer::Cut;

// With the default cut, {kOne} in the table stands for a whole frame.
struct Expected {
    Bytes bytes;
    Cut cut = Cut::None;
};

// The label becomes part of the test's name, so it has to be unique and made of letters, digits
// and underscores. The default limit is well above the size of kOne and kTwo.
struct FramerCase {
    const char* label;
    std::vector<Bytes> chunks;
    std::vector<Expected> frames;
    bool inFrameAfter = false;
    qsizetype limit = 1024;
};
// GoogleTest picks this up to print a parameter; the label says more than a dump of the struct.
void PrintTo(const FramerCase& c, std::ostream* os) {
    *os << c.label;
}

class MllpFramerTest : public testing::TestWithParam<FramerCase> {};

TEST_P(MllpFramerTest, cuts_the_stream_into_frames) {
    const FramerCase& c = GetParam();
    // One framer for all chunks, since an unfinished frame has to survive from one feed() to the
    // next.
    orv::MllpFramer framer(c.limit);
    std::vector<orv::MllpFramer::Frame> got;
    for (const Bytes& chunk : c.chunks)
        for (auto& frame : framer.feed(chunk))
            got.push_back(std::move(frame));
    // Fatal, because the loop below indexes both lists with the same i.
    ASSERT_EQ(got.size(), c.frames.size());
    for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].bytes, c.frames[i].bytes) << "frame " << i;
        EXPECT_EQ(int(got[i].cut), int(c.frames[i].cut)) << "frame " << i;
    }
    EXPECT_EQ(framer.inFrame(), c.inFrameAfter);
}

const Bytes kOne = SB + "MSH|^~\\&|A|B|||||ORM^O01|1|P|2.3\rPID|1\r" + EB;
const Bytes kTwo = SB + "MSH|^~\\&|A|B|||||ORM^O01|2|P|2.3\r" + EB;
// The limit counts the framing bytes: 1 + 14 + 2 = 17 just fits a limit of 17, and one more
// content byte does not.
const Bytes kExact = SB + Bytes(14, 'x') + EB; // 17 bytes
const Bytes kOver = SB + Bytes(15, 'x') + EB;  // 18 bytes

// The end needs both bytes: in A 0x1C B the 0x1C is content, and in A 0x1C 0x1C 0x0D only the
// second one closes the frame. A new start byte inside an open frame drops what came before it.
// With a limit of 17 the 18-byte kOver comes out as its first 17 bytes, marked TooLarge.
INSTANTIATE_TEST_SUITE_P(
    Cases, MllpFramerTest,
    testing::Values(
        FramerCase{"whole_frame_in_one_read", {kOne}, {{kOne}}},
        FramerCase{"frame_in_three_pieces", {kOne.left(5), kOne.mid(5, 20), kOne.mid(25)}, {{kOne}}},
        FramerCase{"end_block_split_between_reads", {kOne.chopped(1), kOne.right(1)}, {{kOne}}},
        FramerCase{"two_frames_in_one_read", {kOne + kTwo}, {{kOne}, {kTwo}}},
        FramerCase{
            "second_frame_starts_in_the_first_read", {kOne + kTwo.left(4), kTwo.mid(4)}, {{kOne}, {kTwo}}},
        FramerCase{"byte_by_byte",
                   [] {
                       std::vector<Bytes> v;
                       for (char ch : kOne + kTwo)
                           v.push_back(Bytes(1, ch));
                       return v;
                   }(),
                   {{kOne}, {kTwo}}},
        FramerCase{"filler_between_frames_is_skipped",
                   {Bytes("\n\0\0\r\n", 5) + kOne + Bytes("\r\n\0", 3), Bytes("\n") + kTwo + Bytes("\n")},
                   {{kOne}, {kTwo}}},
        FramerCase{"bytes_without_start_block_are_no_frame", {Bytes("MSH|^~\\&|A\r\x1C\r")}, {}},
        FramerCase{"end_block_without_return_is_content",
                   {SB +
                    "A\x1C"
                    "B" +
                    EB},
                   {{SB +
                     "A\x1C"
                     "B" +
                     EB}}},
        FramerCase{"doubled_end_block_byte", {SB + "A\x1C" + EB}, {{SB + "A\x1C" + EB}}},
        FramerCase{"unfinished_frame_waits", {kOne.chopped(2)}, {}, true},
        FramerCase{"unfinished_frame_waits_after_end_block_byte", {kOne.chopped(1)}, {}, true},
        FramerCase{"start_block_inside_a_frame_starts_it_over", {SB + "MSH|half", kTwo}, {{kTwo}}},
        FramerCase{"frame_of_exactly_the_limit_is_accepted", {kExact}, {{kExact}}, false, 17},
        FramerCase{
            "frame_over_the_limit_is_refused_with_its_head", {kOver}, {{kOver.left(17), Cut::TooLarge}}, false, 17},
        FramerCase{"refused_frame_in_pieces_then_a_good_one",
                   {kOver.left(3), kOver.mid(3, 10), kOver.mid(13), kExact},
                   {{kOver.left(17), Cut::TooLarge}, {kExact}},
                   false,
                   17},
        FramerCase{"refused_frame_still_open_keeps_waiting", {SB + Bytes(100, 'x')}, {}, true, 17}),
    [](const testing::TestParamInfo<FramerCase>& p) { return std::string(p.param.label); });

TEST(MllpFramerMemoryTest, a_huge_frame_never_holds_more_than_its_head) {
    orv::MllpFramer framer(64 * 1024);
    framer.feed(SB);
    const Bytes block(1024 * 1024, 'x');
    // 16 MiB go into a frame that may have 64 KiB; nothing comes out before the end block, and
    // memory stays bounded after every read.
    for (int i = 0; i < 16; ++i) {
        EXPECT_TRUE(framer.feed(block).empty());
        EXPECT_LE(framer.held(), 64 * 1024);
    }
    EXPECT_LE(framer.held(), orv::MllpFramer::kHeadBytes);
    const auto frames = framer.feed(EB);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(int(frames[0].cut), int(Cut::TooLarge));
    // The start byte is part of the head and counts towards its size.
    EXPECT_EQ(frames[0].bytes.size(), orv::MllpFramer::kHeadBytes);
    EXPECT_TRUE(frames[0].bytes.startsWith(SB));
}

// The room is what the other connections leave: a frame that outgrows it is cut, the next one
// that fits is kept whole again.
TEST(MllpFramerMemoryTest, a_frame_without_room_is_cut_and_its_head_kept) {
    // The limit of 1 MiB is far above the 200 KiB sent, so only the room of 100 KiB can cause the
    // cut.
    orv::MllpFramer framer(1024 * 1024);
    framer.setRoom(100 * 1024);
    const Bytes head = SB + "MSH|^~\\&|RIS|H|ORV|S|2025||ORM^O01|BIG|P|2.3\r";
    EXPECT_TRUE(framer.feed(head).empty());
    EXPECT_TRUE(framer.feed(Bytes(200 * 1024, 'x')).empty());
    EXPECT_LE(framer.held(), orv::MllpFramer::kHeadBytes);
    // The end of the cut frame and a complete next one arrive in a single read; both have to come
    // out, in order.
    auto frames = framer.feed(EB + kTwo);
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(int(frames[0].cut), int(Cut::NoRoom));
    // The whole MSH segment survives the cut, so the sender and the control ID can still be read
    // from it.
    EXPECT_TRUE(frames[0].bytes.startsWith(head));
    EXPECT_EQ(frames[0].bytes.size(), orv::MllpFramer::kHeadBytes);
    EXPECT_EQ(int(frames[1].cut), int(Cut::None));
    EXPECT_EQ(frames[1].bytes, kTwo);
    EXPECT_EQ(framer.held(), 0);
}

} // namespace
