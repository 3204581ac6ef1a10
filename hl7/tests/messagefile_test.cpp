/*
 * Pins down the byte layout of a message file and the way back to text. A file is a byte count in
 * seven-bit groups, lowest group first, followed by that many bytes of UTF-16 little endian. The
 * parameterised suites take good prefixes and unreadable inputs from tables. The single tests
 * cover byte order, trailing bytes and real files on disk. Test files live in a temporary folder
 * that is removed when the test ends.
 */
#include "hl7/messagefile.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

struct PrefixCase {
    // Also becomes the test's name suffix, so it must be unique and made of letters, digits and
    // underscores only.
    const char* label;
    qsizetype characters;
    // The exact leading bytes, which hold twice the number of characters because each 'A' is one
    // two-byte unit.
    QByteArray prefix;
};
// GoogleTest finds this by argument-dependent lookup and prints the label in a failure instead of
// a dump of the struct.
void PrintTo(const PrefixCase& c, std::ostream* os) {
    *os << c.label;
}

class MessageFilePrefix : public testing::TestWithParam<PrefixCase> {};

TEST_P(MessageFilePrefix, holds_the_byte_count_in_base_128_and_reads_back) {
    const PrefixCase& c = GetParam();
    const QString text(c.characters, u'A');
    const QByteArray bytes = orv::encodeMessageFile(text);
    EXPECT_EQ(bytes.left(c.prefix.size()), c.prefix);
    // Comparing the leading bytes alone would let a longer prefix pass; the total size rules that
    // out. For 64 characters it is 2 + 128 = 130 bytes.
    EXPECT_EQ(bytes.size(), c.prefix.size() + 2 * c.characters);
    EXPECT_EQ(orv::decodeMessageFile(bytes), text);
}

// The cases sit on both sides of each growth of the prefix. 100 characters are 200 bytes, 1 * 128
// + 72, so the first byte is 72 with the top bit set, C8, and the second is 01. 1048575 characters
// are 2097150 bytes, the largest even count that fits three groups; one character more needs a
// fourth byte.
INSTANTIATE_TEST_SUITE_P(Examples, MessageFilePrefix,
                         testing::Values(PrefixCase{"empty", 0, QByteArray("\x00", 1)},
                                         PrefixCase{"three", 3, QByteArray("\x06")},
                                         PrefixCase{"sixty_three", 63, QByteArray("\x7E")},
                                         PrefixCase{"sixty_four", 64, QByteArray("\x80\x01")},
                                         PrefixCase{"hundred", 100, QByteArray("\xC8\x01")},
                                         PrefixCase{"ten_thousand", 10000, QByteArray("\xA0\x9C\x01")},
                                         PrefixCase{"three_bytes_full", 1048575, QByteArray("\xFE\xFF\x7F")},
                                         PrefixCase{"four_bytes", 1048576, QByteArray("\x80\x80\x80\x01")}),
                         [](const testing::TestParamInfo<PrefixCase>& p) {
                             return std::string(p.param.label);
                         });

TEST(MessageFileTest, an_empty_text_is_the_single_byte_zero) {
    EXPECT_EQ(orv::encodeMessageFile(QString()), QByteArray(1, '\0'));
    // QString compares null and empty as equal, so this does not tell which of the two comes back.
    EXPECT_EQ(orv::decodeMessageFile(QByteArray(1, '\0')), QString());
}

TEST(MessageFileTest, text_is_utf16_little_endian_without_byte_order_mark) {
    // The surrogate is appended as a QChar because valid UTF-8 cannot express it.
    const QString text = QString::fromUtf8("\x0B"
                                           "MSH|\u00FC\u20AC") +
                         QChar(0xD800); // lone surrogate too
    const QByteArray bytes = orv::encodeMessageFile(text);
    // The prefix 0x10 is 16 bytes for eight units. The length of 17 must be given, as the literal
    // holds zero bytes that would otherwise end it.
    EXPECT_EQ(bytes, QByteArray("\x10\x0B\x00M\x00S\x00H\x00|\x00\xFC\x00\xAC\x20\x00\xD8", 17));
    EXPECT_EQ(orv::decodeMessageFile(bytes), text);
}

TEST(MessageFileTest, bytes_after_the_text_are_ignored) {
    // The literal is split after the prefix because 'a' is a hex digit and would be taken into the
    // escape. 13 is one prefix byte, four of text and eight trailing ones.
    EXPECT_EQ(orv::decodeMessageFile(QByteArray("\x04"
                                                "a\0b\0"
                                                "trailing",
                                                13)),
              QStringLiteral("ab"));
}

struct BadCase {
    const char* label;
    QByteArray bytes;
    // A fragment to look for in the error, not the whole message.
    const char* reason;
};
void PrintTo(const BadCase& c, std::ostream* os) {
    *os << c.label;
}

class UnreadableMessageFile : public testing::TestWithParam<BadCase> {};

TEST_P(UnreadableMessageFile, is_an_error_naming_the_file_and_the_reason) {
    const BadCase& c = GetParam();
    try {
        orv::decodeMessageFile(c.bytes, QStringLiteral("/x/20250101_000000_000.hl7"));
        FAIL() << "no error";
    } catch (const orv::MessageFileError& e) {
        const std::string what = e.what();
        EXPECT_NE(what.find("/x/20250101_000000_000.hl7"), std::string::npos) << what;
        EXPECT_NE(what.find(c.reason), std::string::npos) << what;
    }
}

// A set top bit promises another byte, so two bytes of 80 are cut off and a fifth one with that
// bit set is too many. FE FF FF FF 0F gives 0xFFFFFFFE, which is -2 as a signed 32-bit number. The
// odd length has all its three bytes present, so only the parity can be at fault.
INSTANTIATE_TEST_SUITE_P(Faults, UnreadableMessageFile,
                         testing::Values(BadCase{"empty_file", QByteArray(), "cut off"},
                                         BadCase{"prefix_cut_off", QByteArray("\x80\x80"), "cut off"},
                                         BadCase{"prefix_over_five_bytes",
                                                 QByteArray("\x80\x80\x80\x80\x80\x01"), "over five bytes"},
                                         BadCase{"negative_length", QByteArray("\xFE\xFF\xFF\xFF\x0F"),
                                                 "negative"},
                                         BadCase{"fewer_bytes_than_the_length",
                                                 QByteArray("\x06"
                                                            "a\0b\0",
                                                            5),
                                                 "4 bytes of text, 6"},
                                         BadCase{"odd_length",
                                                 QByteArray("\x03"
                                                            "a\0b",
                                                            4),
                                                 "not a whole number"}),
                         [](const testing::TestParamInfo<BadCase>& p) { return std::string(p.param.label); });

TEST(MessageFileTest, a_five_byte_prefix_is_accepted_and_then_the_text_is_checked) {
    // 2^28 bytes claimed, none there: the prefix itself is fine, the text is missing.
    try {
        orv::decodeMessageFile(QByteArray("\x80\x80\x80\x80\x01"));
    } catch (const orv::MessageFileError& e) {
        EXPECT_NE(std::string(e.what()).find("0 bytes of text, 268435456 expected"), std::string::npos)
            << e.what();
        // The expected path ends here; the failure below is reached only when nothing was thrown.
        return;
    }
    FAIL() << "no error";
}

TEST(MessageFileTest, writes_replaces_and_reads_back_a_file) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("20250101_120000_000.hl7"));
    const QString text = QStringLiteral("\x0BMSH|^~\\&|A\rPID|1\r\x1C\r");
    // Written first and longer, so that a second write which failed to cut the file would leave a
    // tail behind.
    orv::writeMessageFile(path, QStringLiteral("a much longer text that will be replaced"));
    orv::writeMessageFile(path, text);
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // Compares raw bytes because reading back through the decoder would not notice such a tail: it
    // ignores what follows the text.
    EXPECT_EQ(f.readAll(), orv::encodeMessageFile(text));
    EXPECT_EQ(orv::readMessageFile(path), text);
}

TEST(MessageFileTest, a_missing_file_or_folder_is_an_error_naming_the_file) {
    QTemporaryDir dir;
    const QString missing = dir.filePath(QStringLiteral("none.hl7"));
    EXPECT_THROW(orv::readMessageFile(missing), orv::MessageFileError);
    // Writing must not create the folders on the way, or there would be no error to check.
    const QString inMissingFolder = dir.filePath(QStringLiteral("no/such/x.hl7"));
    try {
        orv::writeMessageFile(inMissingFolder, QStringLiteral("x"));
        FAIL() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find(inMissingFolder.toStdString()), std::string::npos) << e.what();
    }
}

} // namespace
