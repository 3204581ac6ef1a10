#include "common/text.h"

#include <QStringEncoder>
#include <gtest/gtest.h>

TEST(TextTest, valid_utf8_is_read_as_utf8) {
    EXPECT_EQ(orv::decodeText(QByteArray("M\xC3\xBCller")), QString::fromUtf8("Müller"));
}

TEST(TextTest, bytes_that_are_not_utf8_are_read_as_windows_1252) {
    EXPECT_EQ(orv::decodeText(QByteArray("M\xFCller \x80")), QString::fromUtf8("Müller €"));
}

TEST(TextTest, a_byte_order_mark_is_dropped) {
    EXPECT_EQ(orv::decodeText(QByteArray("\xEF\xBB\xBF"
                                         "abc")),
              QStringLiteral("abc"));
}

// Windows tools write "Unicode" text files as UTF-16, mostly with a byte order mark.
TEST(TextTest, utf16_is_read_with_or_without_byte_order_mark) {
    const QString text = QString::fromUtf8("[Worklist]\r\n00100010=MÜLLER\r\n");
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
    EXPECT_EQ(orv::encodeWindows1252(text), QByteArray("\xC6r\xF8 \x80 ?"));
    EXPECT_EQ(orv::decodeWindows1252(orv::encodeWindows1252(QString::fromUtf8("Ærø €"))),
              QString::fromUtf8("Ærø €"));
}

#include "common/worklistnames.h"

TEST(ColumnNameTest, a_column_is_named_by_the_first_ten_characters_trimmed) {
    EXPECT_EQ(orv::columnNameOf("AccessionNumber"), "AccessionN");
    EXPECT_EQ(orv::columnNameOf("Modality"), "Modality");
    EXPECT_EQ(orv::columnNameOf("  PatientName"), "PatientN");
    EXPECT_EQ(orv::columnNameOf("StartDate \t"), "StartDate");
    EXPECT_EQ(orv::columnNameOf("--------SchedProcStepSeq"), "--------Sc");
}
