#pragma once
// The fixture of tests over one worklist database: a temporary folder with Orvdb.mdb made as the
// rebuild makes it (createWorklistDatabase) and a connection to it.
#include "worklistdb/database.h"
#include "worklistdb/testing/worklistfixture.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace orv::testing {

class WorklistDatabaseTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        path = dir.filePath(QStringLiteral("Orvdb.mdb"));
        createWorklistDatabase(path);
        db.setDatabasePath(path);
    }

    QTemporaryDir dir;
    QString path; // the database file
    Database db;
};

} // namespace orv::testing
