// Debug mode's capture: chunks decoded without breaking characters, and a real child's output
// read from one pipe in reads of at most 255 bytes.
#include "scp/debugcapture.h"

#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <stdexcept>

namespace {

struct DecodeCase {
    const char* name;
    std::vector<QByteArray> reads;
    QStringList chunks; // what each read gives
    QString rest;       // what finish() gives
};

class ChunkDecoderTest : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(ChunkDecoderTest, gives_whole_characters_only) {
    orv::ChunkDecoder decoder;
    QStringList chunks;
    for (const QByteArray& read : GetParam().reads)
        chunks << decoder.decode(read);
    EXPECT_EQ(chunks, GetParam().chunks);
    EXPECT_EQ(decoder.finish(), GetParam().rest);
}

const QString kMuller = QString::fromUtf8("M\xC3\xBCller");
const QString kEuroSign = QString::fromUtf8("\xE2\x82\xAC");
const QString kSmiley = QString::fromUtf8("\xF0\x9F\x98\x80");

INSTANTIATE_TEST_SUITE_P(
    Reads, ChunkDecoderTest,
    ::testing::Values(
        DecodeCase{"ascii", {"Echo SCP\n"}, {"Echo SCP\n"}, ""},
        DecodeCase{"two_byte_cut", {"M\xC3", "\xBCller"}, {"M", kMuller.mid(1)}, ""},
        DecodeCase{"three_byte_cut_after_one", {"a\xE2", "\x82\xAC"}, {"a", kEuroSign}, ""},
        DecodeCase{"three_byte_cut_after_two", {"a\xE2\x82", "\xAC"}, {"a", kEuroSign}, ""},
        DecodeCase{"four_byte_in_three_reads", {"\xF0\x9F", "\x98", "\x80!"}, {"", "", kSmiley + "!"}, ""},
        // Output that is no UTF-8 at all reads as Windows-1252, as the system's files do.
        DecodeCase{"windows_1252", {"M\xFCller"}, {kMuller}, ""},
        // A character that never ends is still shown at the end, decoded as it can be.
        DecodeCase{"cut_at_the_end", {"ok\xC3"}, {"ok"}, QString::fromUtf8("\xC3\x83")}),
    [](const auto& c) { return std::string(c.param.name); });

TEST(CaptureCommandOutputTest, reads_output_and_errors_in_reads_of_at_most_255_bytes) {
    QTemporaryDir dir;
    QStringList chunks;
    orv::CaptureCommandOutput("/bin/sh -c \"pwd; printf %1000s | tr ' ' x; echo; echo oops >&2\"", dir.path(),
                              [&](const QString& c) { chunks << c; });
    const QString all = chunks.join(QString());
    EXPECT_TRUE(all.startsWith(QDir(dir.path()).canonicalPath() + "\n")) << all.toStdString();
    EXPECT_TRUE(all.contains(QString(1000, 'x') + "\n")) << all.toStdString();
    EXPECT_TRUE(all.endsWith("oops\n"));
    EXPECT_GE(chunks.size(), 4);
    for (const QString& c : chunks)
        EXPECT_LE(c.toUtf8().size(), 255);
}

TEST(CaptureCommandOutputTest, a_program_that_cannot_start_fails_with_the_message) {
    try {
        orv::CaptureCommandOutput("/nonexistent/orvfind -v", "/", [](const QString&) {});
        FAIL() << "no error";
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), "Could not execute command line!");
    }
}

} // namespace
