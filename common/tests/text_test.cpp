#include "common/text.h"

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
