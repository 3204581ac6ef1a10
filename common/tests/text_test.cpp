/*
 * Checks the text helpers: how decodeText picks an encoding from the bytes alone, how Windows-1252
 * is written and read back, and how control characters are escaped. Non-ASCII input is spelled as
 * byte escapes, so the tests fix the exact bytes.
 */
#include "common/text.h"

#include <QStringEncoder>
#include <gtest/gtest.h>

TEST(TextTest, valid_utf8_is_read_as_utf8) {
    EXPECT_EQ(orv::decodeText(QByteArray("M\xC3\xBCller")), QString::fromUtf8("Müller"));
}

TEST(TextTest, bytes_that_are_not_utf8_are_read_as_windows_1252) {
    // FC never occurs in UTF-8, so the whole text is read as Windows-1252, where 80 is the euro
    // sign.
    EXPECT_EQ(orv::decodeText(QByteArray("M\xFCller \x80")), QString::fromUtf8("Müller €"));
}

TEST(TextTest, a_byte_order_mark_is_dropped) {
    // The literal is split because \xBF would otherwise take in the hex digits "abc".
    EXPECT_EQ(orv::decodeText(QByteArray("\xEF\xBB\xBF"
                                         "abc")),
              QStringLiteral("abc"));
}

// Windows tools write "Unicode" text files as UTF-16, mostly with a byte order mark.
TEST(TextTest, utf16_is_read_with_or_without_byte_order_mark) {
    const QString text = QString::fromUtf8("[Worklist]\r\n00100010=MÜLLER\r\n");
    // The two forms without a mark are recognised by the zero byte in each of the leading ASCII
    // characters.
    const std::pair<QStringConverter::Encoding, QStringConverter::Flags> forms[] = {
        {QStringConverter::Utf16LE, QStringConverter::Flag::WriteBom},
        {QStringConverter::Utf16BE, QStringConverter::Flag::WriteBom},
        {QStringConverter::Utf16LE, QStringConverter::Flag::Default},
        {QStringConverter::Utf16BE, QStringConverter::Flag::Default}};
    for (const auto& [encoding, flags] : forms) {
        QStringEncoder encode(encoding, flags);
        EXPECT_EQ(orv::decodeText(encode(text)), text) << int(encoding) << int(flags);
    }
    // Eight-bit text is never taken for UTF-16.
    EXPECT_EQ(orv::decodeText(QByteArray("ab")), "ab");
}

TEST(TextTest, windows_1252_round_trips_and_marks_what_it_cannot_hold) {
    const QString text = QString::fromUtf8("Ærø € \u0416");
    // U+0416 has no place in the code page and becomes '?', so the round trip below leaves it out.
    EXPECT_EQ(orv::encodeWindows1252(text), QByteArray("\xC6r\xF8 \x80 ?"));
    EXPECT_EQ(orv::decodeWindows1252(orv::encodeWindows1252(QString::fromUtf8("Ærø €"))),
              QString::fromUtf8("Ærø €"));
}

TEST(TextTest, control_characters_in_outside_text_are_escaped_for_a_log_line) {
    struct Case {
        const char16_t* in;
        const char* out;
    };
    // Covers C0, DEL, C1 and both Unicode separators. The backslash in the last row must not be
    // doubled.
    const Case cases[] = {
        {u"CT_ROOM1", "CT_ROOM1"},
        {u"CT\nFAKE 2026-01-01 line", "CT\\x0AFAKE 2026-01-01 line"},
        {u"a\r\tb\x1b[31m", "a\\x0D\\x09b\\x1B[31m"},
        {u"del\x7f c1\x85", "del\\x7F c1\\x85"},
        {u"sep\u2028par\u2029", "sep\\u2028par\\u2029"},
        {u"M\u00fcller\\CC56 \u5c71", "M\xc3\xbcller\\CC56 \xe5\xb1\xb1"}, // letters and backslashes stay
    };
    for (const Case& c : cases)
        EXPECT_EQ(orv::escapeControlCharacters(QString::fromUtf16(c.in)), QString::fromUtf8(c.out));
}

TEST(TextTest, control_bytes_in_a_senders_bytes_are_escaped_and_utf8_stays) {
    // The byte overload must leave C3 BC whole, or the ü would be torn apart.
    EXPECT_EQ(orv::escapeControlCharacters(QByteArray("ID\r\n1\x7F M\xC3\xBCller")),
              QByteArray("ID\\x0D\\x0A1\\x7F M\xC3\xBCller"));
}
