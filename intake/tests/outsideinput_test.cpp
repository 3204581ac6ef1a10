// The order loop against files from outside that are wrong, hostile or in the making: paths named
// in order files, links and pipes, files held open, files too large, other encodings, names that
// are not UTF-8, a database out of reach, a clock that goes back, orders lost to a power cut.
#include "common/testing/qtprint.h"
#include "hl7/arrivalsequence.h"
#include "hl7/messagefile.h"
#include "intake/fileread.h"
#include "intake/tests/orderloopfixture.h"
#include "intake/tests/ormmessage.h"

#include <QRegularExpression>
#include <QStringDecoder>
#include <QStringEncoder>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace orv::testing;

namespace {

// ---------------------------------------------------------------- the message an order names

struct NamedMessageCase {
    const char* label;
    const char* messageFile; // the order's MessageFile; "%1" stands for the folder of the test
    const char* messagePart;
    const char* error; // the line's start
};
void PrintTo(const NamedMessageCase& c, std::ostream* os) {
    *os << c.label;
}

// An order file from outside names a message anywhere on the machine: the order goes to the fail
// folder with the reason, and nothing else is moved, copied or deleted, however it ends.
class NamedMessageTest : public OrderLoopTest, public testing::WithParamInterface<NamedMessageCase> {
protected:
    void SetUp() override {
        OrderLoopTest::SetUp();
        loop->Tick(); // the run's look for lost orders is over
        QDir(dir.path()).mkpath("hl7/converted");
        // What a path could reach: the live database, a file in the program folder, a message.
        writeAll(path("victim.hl7"), "victim");
        writeAll(path("hl7/converted/held.hl7"), orv::encodeMessageFile("held"));
    }
};

TEST_P(NamedMessageTest, the_order_goes_to_the_fail_folder_and_nothing_else_moves) {
    const NamedMessageCase& c = GetParam();
    QString named = QString::fromUtf8(c.messageFile);
    named.replace("%1", dir.path());
    const QByteArray file = named.toUtf8();
    QByteArray text = "[Worklist]\r\nAction=NEW\r\n00100010=DOE\r\nMessageFile=" + file + "\r\n";
    if (c.messagePart) text += QByteArray("MessagePart=") + c.messagePart + "\r\n";
    writeSettled(path("job/a.txt"), text);
    loop->Tick();
    EXPECT_TRUE(rows().isEmpty());
    EXPECT_EQ(filesIn(path("fail")), QStringList{"a.txt"});
    EXPECT_EQ(readAll(path("victim.hl7")), "victim");
    EXPECT_EQ(filesIn(path("hl7/converted")), QStringList{"held.hl7"});
    EXPECT_TRUE(QFile::exists(path("Portico/database/Orvdb.mdb")));
    const QStringList log = logged();
    ASSERT_EQ(log.size(), 3) << log.join('\n').toStdString();
    EXPECT_TRUE(log[1].startsWith(QString::fromUtf8(c.error))) << log[1].toStdString();
    EXPECT_TRUE(log[1].endsWith(" in file : a.txt")) << log[1].toStdString();
    EXPECT_EQ(log[2], "File moved to : " + path("fail/a.txt"));

    // The worklist goes on: the next order becomes a row.
    order("b.txt", {"Action=NEW", "00100010=NEXT"});
    loop->Tick();
    EXPECT_EQ(rows().size(), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Names, NamedMessageTest,
    testing::Values(
        NamedMessageCase{"database_above", "../../Portico/database/Orvdb.mdb", "1/1",
                         "ERROR : MessageFile is not the name of a message in "},
        NamedMessageCase{"file_above", "../../victim.hl7", "1/1",
                         "ERROR : MessageFile is not the name of a message in "},
        NamedMessageCase{"absolute_path", "%1/victim.hl7", "1/1",
                         "ERROR : MessageFile is not the name of a message in "},
        NamedMessageCase{"windows_separator", "..\\..\\victim.hl7", "1/1",
                         "ERROR : MessageFile is not the name of a message in "},
        NamedMessageCase{"parent_folder", "..", "1/1",
                         "ERROR : MessageFile is not the name of a message in "},
        NamedMessageCase{"not_a_message", "Orvdb.mdb", "1/1",
                         "ERROR : MessageFile is not the name of a message in "},
        // Without its part the first order of a message would delete it before the others ran.
        NamedMessageCase{"no_part", "held.hl7", nullptr, "ERROR : MessagePart is not a part of a message"},
        NamedMessageCase{"part_past_the_count", "held.hl7", "3/2",
                         "ERROR : MessagePart is not a part of a message"},
        NamedMessageCase{"part_zero", "held.hl7", "0/0", "ERROR : MessagePart is not a part of a message"}),
    [](const testing::TestParamInfo<NamedMessageCase>& p) { return std::string(p.param.label); });

// A link planted in the converted folder under a message's name: applying or rejecting its order
// deletes or moves the link at most, never what it points to.
TEST_F(OrderLoopTest, a_link_in_the_converted_folder_is_never_followed) {
    QDir(dir.path()).mkpath("hl7/converted");
    writeAll(path("victim.hl7"), "victim");
    ASSERT_EQ(::symlink(QFile::encodeName(path("victim.hl7")).constData(),
                        QFile::encodeName(path("hl7/converted/m.hl7")).constData()),
              0);
    order("a.txt", {"Action=NEW", "00100010=DOE", "MessageFile=m.hl7", "MessagePart=1/1"});
    order("b.txt", {"Action=NEW", "MessageFile=m.hl7", "MessagePart=1/1"});
    loop->Tick();
    EXPECT_EQ(rows().size(), 1);
    EXPECT_EQ(filesIn(path("fail")), QStringList{"b.txt"});
    EXPECT_EQ(readAll(path("victim.hl7")), "victim");
    EXPECT_TRUE(QFileInfo(path("hl7/converted/m.hl7")).isSymLink());
}

// ---------------------------------------------------------------- what lies in the folders

TEST_F(OrderLoopTest, links_and_pipes_in_the_job_folder_go_to_the_fail_folder_unread) {
    writeAll(path("secret.txt"), orderText({"Action=NEW", "00100010=FROM^THE^LINK"}));
    ASSERT_EQ(::symlink(QFile::encodeName(path("secret.txt")).constData(),
                        QFile::encodeName(path("job/a.txt")).constData()),
              0);
    ASSERT_EQ(::mkfifo(QFile::encodeName(path("job/b.txt")).constData(), 0600), 0);
    QDir(dir.path()).mkpath("job/c.txt"); // a folder is no file: it stays
    order("d.txt", {"Action=NEW", "00100010=DOE"});
    loop->Tick();
    const orv::Rows r = rows();
    ASSERT_EQ(r.size(), 1);
    EXPECT_EQ(r.value(0, "PatientNam"), "DOE");
    EXPECT_TRUE(QFileInfo(path("fail/a.txt")).isSymLink());
    EXPECT_TRUE(QFileInfo(path("fail/b.txt")).exists());
    EXPECT_EQ(readAll(path("secret.txt")), orderText({"Action=NEW", "00100010=FROM^THE^LINK"}));
    EXPECT_TRUE(QFileInfo(path("job/c.txt")).isDir());
    EXPECT_EQ(logged().mid(0, 6),
              QStringList({"Check Order file : a.txt", "ERROR : Not a regular file : a.txt",
                           "File moved to : " + path("fail/a.txt"), "Check Order file : b.txt",
                           "ERROR : Not a regular file : b.txt", "File moved to : " + path("fail/b.txt")}));
}

TEST_F(OrderLoopTest, a_link_in_the_hl7_folder_is_set_aside_unread) {
    mapping();
    orv::writeMessageFile(path("secret.bin"), ormMessage());
    ASSERT_EQ(::symlink(QFile::encodeName(path("secret.bin")).constData(),
                        QFile::encodeName(path("hl7/m.hl7")).constData()),
              0);
    loop->Tick();
    EXPECT_TRUE(rows().isEmpty());
    EXPECT_TRUE(QFileInfo(path("fail/m.hl7")).isSymLink());
    EXPECT_TRUE(QFile::exists(path("secret.bin")));
    EXPECT_TRUE(logged().value(0).startsWith("ERROR : HL7 file not converted : m.hl7 - not a regular file"))
        << logged().value(0).toStdString();
}

// Names that are not UTF-8 (a Windows-side writer's Latin-1): renamed to their Windows-1252
// reading, said in the log with their bytes, and taken like any other.
TEST_F(OrderLoopTest, a_name_that_is_not_utf8_is_renamed_and_taken) {
    const QByteArray raw = QFile::encodeName(path("job/")) + "M\xFCller.txt";
    const int fd = ::open(raw.constData(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    const QByteArray text = orderText({"Action=NEW", "00100010=MUELLER"});
    ASSERT_EQ(::write(fd, text.constData(), size_t(text.size())), text.size());
    ::close(fd);
    const timespec old[2] = {{0, UTIME_OMIT}, {::time(nullptr) - 60, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, raw.constData(), old, 0), 0);
    for (int i = 0; i < 3 && rows().isEmpty(); ++i)
        loop->Tick();
    ASSERT_EQ(rows().size(), 1);
    EXPECT_EQ(rows().value(0, "PatientNam"), "MUELLER");
    EXPECT_EQ(filesIn(path("bck_txt")), QStringList{QString::fromUtf8("Müller.txt")});
    EXPECT_EQ(logged().value(0),
              QString::fromUtf8("File name is not UTF-8, renamed : M\\xFCller.txt to Müller.txt"));
}

// A job file name with a line break: the log still has one line per event.
TEST_F(OrderLoopTest, a_line_break_in_a_file_name_writes_no_line_of_its_own) {
    order("a\r\n20240515 07:05:10 123 - Move file : forged.txt", {"Action=NEW", "00100010=DOE"});
    loop->Tick();
    EXPECT_EQ(rows().size(), 1);
    const QStringList log = logged();
    ASSERT_EQ(log.size(), 3);
    EXPECT_EQ(log[0], "Check Order file : a\\x0D\\x0A20240515 07:05:10 123 - Move file : forged.txt");
}

// ---------------------------------------------------------------- files held open by their writers

// A writer keeps the first file in line open: it waits, the files after it go on, the log says so
// once after a minute, and the file is taken once its writer has closed it.
TEST_F(OrderLoopTest, a_file_held_open_waits_while_the_files_after_it_go_on) {
    qint64 now = 0;
    loop->arrivalWatch().setClock([&now] { return now; });
    QFile held(path("job/0partial.txt"));
    ASSERT_TRUE(held.open(QIODevice::WriteOnly));
    held.write("[Worklist]\r\nAction=NEW\r\n");
    held.flush();
    order("a.txt", {"Action=NEW", "00100010=FIRST"});
    order("b.txt", {"Action=NEW", "00100010=SECOND"});
    loop->Tick();
    EXPECT_EQ(rows().size(), 2);
    EXPECT_EQ(filesIn(path("job")), QStringList{"0partial.txt"});
    now += orv::OrderLoop::kHeldNoticeMs;
    loop->Tick();
    loop->Tick();
    EXPECT_EQ(logged().filter("still being written"),
              QStringList{"Order file still being written, the files after it go first : 0partial.txt"});
    held.write("00100010=LAST\r\n");
    held.close();
    loop->Tick();
    const orv::Rows r = rows();
    ASSERT_EQ(r.size(), 3);
    EXPECT_EQ(r.value(2, "PatientNam"), "LAST");
}

// The program starts while another system is in the middle of writing a file and pauses: its
// modification time is long settled, but it is open for writing, so it waits for its close.
TEST_F(OrderLoopTest, a_file_being_written_when_the_loop_starts_waits_for_its_writer) {
    QFile held(path("job/a.txt"));
    ASSERT_TRUE(held.open(QIODevice::WriteOnly));
    held.write("[Worklist]\r\nAction=NEW\r\n");
    held.flush();
    held.setFileTime(QDateTime::currentDateTime().addSecs(-60), QFileDevice::FileModificationTime);
    makeLoop();
    for (int i = 0; i < 3; ++i)
        loop->Tick();
    EXPECT_TRUE(rows().isEmpty());
    EXPECT_FALSE(QFile::exists(files.activityLog));
    EXPECT_EQ(orv::openForWriting(path("job/a.txt")), orv::OpenForWriting::Yes);
    held.write("00100010=DOE\r\n");
    held.close();
    EXPECT_EQ(orv::openForWriting(path("job/a.txt")), orv::OpenForWriting::No);
    loop->Tick();
    ASSERT_EQ(rows().size(), 1);
    EXPECT_EQ(rows().value(0, "PatientNam"), "DOE");
}

// ---------------------------------------------------------------- sizes and encodings

TEST_F(OrderLoopTest, files_over_the_size_limit_go_to_the_fail_folder_unread_and_the_rest_flow) {
    mapping();
    loop->setFileLimit(2048);
    QByteArray big = orderText({"Action=NEW", "00100010=BIG"});
    big += "00321060=" + QByteArray(2048, 'x') + "\r\n";
    writeSettled(path("job/a.txt"), big);
    QByteArray fits = orderText({"Action=NEW", "00100010=FITS"});
    fits += "00321060=" + QByteArray(2048 - fits.size() - 11, 'y') + "\r\n";
    ASSERT_EQ(fits.size(), 2048);
    writeSettled(path("job/b.txt"), fits);
    orv::writeMessageFile(path("hl7/m.hl7"), ormMessage() + QString(1024, 'z'));
    loop->Tick();
    const orv::Rows r = rows();
    ASSERT_EQ(r.size(), 1);
    EXPECT_EQ(r.value(0, "PatientNam"), "FITS");
    EXPECT_EQ(filesIn(path("fail")), QStringList({"a.txt", "m.hl7"}));
    const QStringList log = logged();
    EXPECT_TRUE(log.contains("ERROR : Order file too large, not read : a.txt - " +
                             QString::number(big.size()) + " bytes, the limit is 2048"))
        << log.join('\n').toStdString();
    EXPECT_FALSE(log.filter(QRegularExpression("^ERROR : HL7 file not converted : m.hl7 - the file has \\d+ "
                                               "bytes, more than the limit of 2048"))
                     .isEmpty())
        << log.join('\n').toStdString();
}

TEST(StepwiseReadTest, reads_a_file_in_pieces_over_several_steps) {
    QTemporaryDir dir;
    const QString file = dir.filePath("a.txt");
    const QByteArray bytes(600 * 1024, 'a');
    writeAll(file, bytes);
    orv::StepwiseRead read(file, 1024 * 1024);
    int steps = 0;
    while (read.step(0) == orv::StepwiseRead::Status::Reading)
        ++steps;
    EXPECT_GE(steps, 3); // one piece a step when the step has no time
    EXPECT_EQ(read.status(), orv::StepwiseRead::Status::Done);
    EXPECT_EQ(read.takeBytes(), bytes);
}

TEST(StepwiseReadTest, refuses_what_it_must_not_read) {
    QTemporaryDir dir;
    writeAll(dir.filePath("big.txt"), QByteArray(2000, 'a'));
    ASSERT_EQ(::mkfifo(QFile::encodeName(dir.filePath("pipe.txt")).constData(), 0600), 0);
    ASSERT_EQ(::symlink("big.txt", QFile::encodeName(dir.filePath("link.txt")).constData()), 0);
    QByteArray bytes = "untouched";
    EXPECT_EQ(orv::readIntakeFile(dir.filePath("big.txt"), 1999, bytes), orv::StepwiseRead::Status::TooLarge);
    EXPECT_TRUE(bytes.isEmpty());
    EXPECT_EQ(orv::readIntakeFile(dir.filePath("pipe.txt"), 1999, bytes),
              orv::StepwiseRead::Status::NotRegular);
    EXPECT_EQ(orv::readIntakeFile(dir.filePath("link.txt"), 2000, bytes),
              orv::StepwiseRead::Status::NotRegular);
    EXPECT_EQ(orv::readIntakeFile(dir.filePath("none.txt"), 2000, bytes), orv::StepwiseRead::Status::Gone);
    EXPECT_EQ(orv::readIntakeFile(dir.filePath("big.txt"), 2000, bytes), orv::StepwiseRead::Status::Done);
    EXPECT_EQ(bytes.size(), 2000);
}

struct EncodingCase {
    const char* label;
    QStringEncoder::Encoding encoding;
    bool byteOrderMark;
};
void PrintTo(const EncodingCase& c, std::ostream* os) {
    *os << c.label;
}

class OrderEncodingTest : public OrderLoopTest, public testing::WithParamInterface<EncodingCase> {};

// Windows tools write "Unicode" order files as UTF-16; a long value is data and stays whole.
TEST_P(OrderEncodingTest, an_order_file_in_utf16_is_read_whole) {
    const QString longValue(3000, QLatin1Char('r'));
    const QString text = QString::fromUtf8("[Worklist]\r\nAction=NEW\r\n00100010=MÜLLER^JÖRG\r\n00321060=") +
                         longValue + "\r\n";
    QStringEncoder encode(GetParam().encoding, GetParam().byteOrderMark ? QStringEncoder::Flag::WriteBom
                                                                        : QStringEncoder::Flag::Default);
    writeSettled(path("job/a.txt"), encode(text));
    loop->Tick();
    const orv::Rows r = rows();
    ASSERT_EQ(r.size(), 1);
    EXPECT_EQ(r.value(0, "PatientNam"), QString::fromUtf8("MÜLLER^JÖRG"));
    EXPECT_EQ(r.value(0, "ReqProcDes"), longValue);
}

INSTANTIATE_TEST_SUITE_P(
    Encodings, OrderEncodingTest,
    testing::Values(EncodingCase{"utf16_little_endian_with_mark", QStringEncoder::Utf16LE, true},
                    EncodingCase{"utf16_big_endian_with_mark", QStringEncoder::Utf16BE, true},
                    EncodingCase{"utf16_little_endian_without_mark", QStringEncoder::Utf16LE, false},
                    EncodingCase{"utf8", QStringEncoder::Utf8, false}),
    [](const testing::TestParamInfo<EncodingCase>& p) { return std::string(p.param.label); });

// ---------------------------------------------------------------- a database out of reach

class UnavailableDatabaseTest;
struct UnavailableCase {
    const char* label;
    std::function<void(UnavailableDatabaseTest&)> breakIt;
    std::function<void(UnavailableDatabaseTest&)> mendIt;
};
void PrintTo(const UnavailableCase& c, std::ostream* os) {
    *os << c.label;
}

// A database that is missing, read-only, full or gone from under the connection is no fault of
// the order: it waits in the job folder (one line a minute in the log) and is applied once the
// database is back.
class UnavailableDatabaseTest : public OrderLoopTest, public testing::WithParamInterface<UnavailableCase> {
public:
    using OrderLoopTest::db;
    using OrderLoopTest::path;
};

TEST_P(UnavailableDatabaseTest, the_order_waits_and_is_applied_when_the_database_is_back) {
    qint64 now = 0;
    loop->arrivalWatch().setClock([&now] { return now; });
    GetParam().breakIt(*this);
    // A description longer than a page: its entry needs pages a full database has none of.
    const QByteArray description = "00321060=" + QByteArray(5000, 'd');
    order("a.txt", {"Action=NEW", "00100010=DOE", description.constData()});
    for (int i = 0; i < 3; ++i)
        loop->Tick();
    EXPECT_EQ(filesIn(path("job")), QStringList{"a.txt"});
    EXPECT_FALSE(QDir(path("fail")).exists());
    QStringList log = logged();
    ASSERT_EQ(log.size(), 1) << log.join('\n').toStdString();
    EXPECT_TRUE(log[0].startsWith("Database unavailable, orders wait for a later tick : "))
        << log[0].toStdString();
    now += 60'000;
    loop->Tick();
    loop->Tick();
    EXPECT_EQ(logged().size(), 2);
    GetParam().mendIt(*this);
    loop->Tick();
    EXPECT_EQ(filesIn(path("bck_txt")), QStringList{"a.txt"});
    EXPECT_EQ(rows().size(), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Places, UnavailableDatabaseTest,
    testing::Values(
        UnavailableCase{"missing",
                        [](UnavailableDatabaseTest& u) {
                            u.db.close();
                            ASSERT_TRUE(QFile::rename(u.path("Portico/database/Orvdb.mdb"),
                                                      u.path("Portico/database/away.mdb")));
                        },
                        [](UnavailableDatabaseTest& u) {
                            ASSERT_TRUE(QFile::rename(u.path("Portico/database/away.mdb"),
                                                      u.path("Portico/database/Orvdb.mdb")));
                        }},
        // The file was deleted or moved while the connection was open: writing there would put
        // the orders into a file nobody sees.
        UnavailableCase{"moved_under_the_connection",
                        [](UnavailableDatabaseTest& u) {
                            u.db.query("SELECT 1 FROM DICOMWorkList;");
                            ASSERT_TRUE(QFile::rename(u.path("Portico/database/Orvdb.mdb"),
                                                      u.path("Portico/database/away.mdb")));
                        },
                        [](UnavailableDatabaseTest& u) {
                            ASSERT_TRUE(QFile::rename(u.path("Portico/database/away.mdb"),
                                                      u.path("Portico/database/Orvdb.mdb")));
                        }},
        UnavailableCase{"read_only", [](UnavailableDatabaseTest& u) { u.db.exec("PRAGMA query_only = 1;"); },
                        [](UnavailableDatabaseTest& u) { u.db.exec("PRAGMA query_only = 0;"); }},
        UnavailableCase{"full",
                        [](UnavailableDatabaseTest& u) {
                            // No page more: the order's entry needs some.
                            const int pages = u.db.query("PRAGMA page_count;").value(0, 0).toInt();
                            u.db.query(QString("PRAGMA max_page_count = %1;").arg(pages));
                        },
                        [](UnavailableDatabaseTest& u) { u.db.query("PRAGMA max_page_count = 1000000;"); }}),
    [](const testing::TestParamInfo<UnavailableCase>& p) { return std::string(p.param.label); });

// ---------------------------------------------------------------- a clock that goes back

// The listener's names after the autumn clock change (or any step back): the cancel's local time
// is earlier than its order's, its arrival sequence later. The order comes first.
TEST_F(OrderLoopTest, messages_are_taken_by_arrival_sequence_whatever_their_local_time) {
    mapping();
    const qint64 first = kNow.toMSecsSinceEpoch();
    orv::writeMessageFile(path(QString("hl7/20241027_023000_000_%1.hl7").arg(first)), orderMessage("NW"));
    orv::writeMessageFile(path(QString("hl7/20241027_021000_000_%1.hl7").arg(first + 1)), orderMessage("CA"));
    for (int i = 0; i < 3; ++i)
        loop->Tick();
    EXPECT_TRUE(rows().isEmpty());
    EXPECT_TRUE(filesIn(path("job")).isEmpty());
}

// Orvane restarted with the clock an hour back while the order file of a new order still waits:
// the cancel converted now is named after it and applied after it.
TEST_F(OrderLoopTest, an_order_converted_after_a_restart_with_the_clock_set_back_follows_the_waiting_ones) {
    mapping();
    orv::writeMessageFile(path("hl7/a.hl7"), orderMessage("NW"));
    loop->setTickBudgetMs(0);
    orv::Clock::freeze(kNow);
    // Converted, not yet applied: the order loop stops (killed) right after the conversion.
    {
        orv::ArrivalSequence sequence(path("job/"));
        orv::ordersFromMessage(orderMessage("NW"), files.conversion, {}, kNow, &sequence);
    }
    QFile::remove(path("hl7/a.hl7"));
    orv::Clock::freeze(kNow.addSecs(-3600));
    makeLoop();
    orv::writeMessageFile(path("hl7/b.hl7"), orderMessage("CA"));
    for (int i = 0; i < 4; ++i)
        loop->Tick();
    EXPECT_TRUE(filesIn(path("job")).isEmpty());
    EXPECT_TRUE(rows().isEmpty());
}

// ---------------------------------------------------------------- orders lost to a power cut

// A power cut after an older version had moved a message to the converted folder but before its
// order file reached the disk: the order file is empty (or gone), and nothing names the message.
// The next start converts it again; a message whose order file still waits is left alone.
TEST_F(OrderLoopTest, a_converted_message_that_no_order_file_names_is_converted_again) {
    mapping();
    QDir(dir.path()).mkpath("hl7/converted");
    orv::writeMessageFile(path("hl7/converted/lost.hl7"), ormMessage("LOST^ORDER"));
    orv::writeMessageFile(path("hl7/converted/kept.hl7"), ormMessage("KEPT^ORDER"));
    writeSettled(path("job/20240515070500000_1715749500000.txt"), "");
    order("20240515070500001_1715749500001.txt", {"Action=NEW", "00100010=KEPT^ORDER", "MessageFile=kept.hl7",
                                                  "MessageId=kept.hl7:1:1", "MessagePart=1/1"});
    makeLoop();
    for (int i = 0; i < 4; ++i)
        loop->Tick();
    QStringList names;
    const orv::Rows r = rows();
    for (int i = 0; i < r.size(); ++i)
        names.append(r.value(i, "PatientNam"));
    names.sort();
    EXPECT_EQ(names, QStringList({"KEPT^ORDER", "LOST^ORDER"}));
    EXPECT_TRUE(logged().contains("HL7 file converted again, no order file names it : lost.hl7"))
        << logged().join('\n').toStdString();
    EXPECT_TRUE(filesIn(path("hl7")).isEmpty());
    EXPECT_TRUE(filesIn(path("hl7/converted")).isEmpty());
    EXPECT_TRUE(filesIn(path("job")).isEmpty());
    EXPECT_EQ(filesIn(path("fail")), QStringList{"20240515070500000_1715749500000.txt"}); // the empty one
}

// The loop names the orders it converts by their local time and arrival sequence.
TEST_F(OrderLoopTest, converted_orders_are_named_with_their_arrival_sequence) {
    mapping();
    orv::writeMessageFile(path("hl7/m.hl7"), ormMessage());
    loop->setTickBudgetMs(0);
    loop->Tick();
    EXPECT_EQ(filesIn(path("bck_txt")), QStringList{convertedOrderName(0)});
}

} // namespace
