/*
 * Checks which edited table rows structureRowProblem lets through, given the default structure as
 * the rows already there. Each case pairs a row with a part of the message it must cause, so the
 * wording may change around that part.
 */
#include "common/testing/qtprint.h"
#include "scp/structurerow.h"

#include <gtest/gtest.h>

namespace {

// The defaults make a plain text row without an HL7 source, so a case spells out only what it
// tests.
orv::StructureRow row(const char* tag, const char* description, int length = 64,
                      const char* dicomType = "DT_STR", const char* hl7 = "---") {
    return {QString::fromUtf8(tag),       QString::fromUtf8(description), length,
            QStringLiteral("SQL_C_CHAR"), QString::fromUtf8(dicomType),   QString::fromUtf8(hl7)};
}

TEST(StructureRowProblemTest, refuses_rows_that_would_spoil_the_definition_file_and_names_the_field) {
    const QList<orv::StructureRow> others = orv::defaultStructure();
    struct Case {
        orv::StructureRow row;
        const char* problemHolds; // empty: accepted
    };
    // Both names that clash with PatientName go on after it, and one differs in case, so a clash
    // does not need equal names. Blanks around a name do not count: "  WLID" is still the row key,
    // and three blanks are no name.
    const Case cases[] = {
        {row("00400012", "PreMedication", 64, "DT_STR", "OBR.13"), ""},
        {row("00400012", "PreMedication", 64, "DT_STR", "---"), ""},
        {row("0040001", "PreMedication"), "0040001"},
        {row("0040001g", "PreMedication"), "eight hexadecimal digits"},
        {row("004000120", "PreMedication"), "eight hexadecimal digits"},
        {row("00400012", "Pre, Medication"), "comma or a double quote"},
        {row("00400012", "Pre\"Med"), "comma or a double quote"},
        {row("00400012", "PreMedication", 64, "DT_STR", "OBR,13"), "PreMedication"},
        {row("00400012", "PreMedication", 64, "DT_STR", "OBR.x"), "OBR.x"},
        {row("00400012", "PatientNameAgain"), "PatientNam"},
        {row("00400012", "patientnamE2"), "already the column of the field PatientName"},
        {row("00400012", "  WLID"), "row key WLID"},
        {row("00400012", "   "), "no column name"},
        // Placeholders and sequence delimiters give no column and clash with nothing.
        {row("00400012", "----PatientName"), ""},
        {row("00400100", "PatientName", 0, "DT_STARTSEQUENCE"), ""},
    };
    for (const Case& c : cases) {
        const QString problem = orv::structureRowProblem(c.row, others);
        // An accepted row needs its own comparison: contains() with an empty text is true for
        // whatever message came back.
        if (*c.problemHolds == '\0')
            EXPECT_EQ(problem, "") << c.row.Description.toStdString();
        else
            EXPECT_TRUE(problem.contains(QString::fromUtf8(c.problemHolds)))
                << c.row.Description.toStdString() << ": " << problem.toStdString();
    }
}

} // namespace
