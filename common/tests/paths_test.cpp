/*
 * Checks how orv::resolvePath maps backslash-separated relative names onto folders that exist on
 * disk, and how programPath does so below the folder given to setProgramFolder. Each test gets its
 * own temporary tree.
 */
#include "common/paths.h"

#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

class PathsTest : public testing::Test {
protected:
    void SetUp() override {
        QDir(dir.path()).mkpath("HL7");
        QDir(dir.path()).mkpath("Portico/database");
    }
    QTemporaryDir dir;
    QString base() const { return dir.path() + "/"; }
};

TEST_F(PathsTest, components_resolve_without_regard_to_case) {
    EXPECT_EQ(orv::resolvePath(base(), "hl7\\"), base() + "HL7/");
    // Portico takes its case from the disk; orvdsn does not exist and keeps the spelling given.
    EXPECT_EQ(orv::resolvePath(base(), "portico\\orvdsn"), base() + "Portico/orvdsn");
    EXPECT_EQ(orv::resolvePath(base(), "PORTICO\\DATABASE\\Orvdb.mdb"),
              base() + "Portico/database/Orvdb.mdb");
}

TEST_F(PathsTest, missing_components_keep_the_given_spelling) {
    EXPECT_EQ(orv::resolvePath(base(), "bck_txt\\"), base() + "bck_txt/");
    EXPECT_EQ(orv::resolvePath(base(), "Log\\Jobs_1.log"), base() + "Log/Jobs_1.log");
}

TEST_F(PathsTest, an_exact_match_wins_over_another_spelling) {
    // Needs a case-sensitive file system, where hl7 and HL7 are two folders.
    QDir(dir.path()).mkpath("hl7");
    EXPECT_EQ(orv::resolvePath(base(), "hl7\\"), base() + "hl7/");
    EXPECT_EQ(orv::resolvePath(base(), "HL7\\"), base() + "HL7/");
}

TEST_F(PathsTest, program_paths_hang_below_the_program_folder) {
    // Set without a trailing slash, read back with one.
    orv::setProgramFolder(dir.path());
    EXPECT_EQ(orv::programFolder(), base());
    EXPECT_EQ(orv::programPath("Portico\\config.ini"), base() + "Portico/config.ini");
}

} // namespace
