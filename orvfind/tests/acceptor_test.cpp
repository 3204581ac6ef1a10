// What the listening process reads of a connection's first bytes before it hands the connection on.
#include "orvfind/acceptor.h"
#include "orvfind/tools/rawpdu.h"

#include <gtest/gtest.h>

using namespace orv;

namespace {

QByteArray head(const std::string& s, size_t n) {
    return QByteArray(s.data(), qsizetype(std::min(n, s.size())));
}

TEST(AssociationRequestCheck, TellsAWholeRequestFromAPartAndFromOtherBytes) {
    const std::string rq = rawpdu::associateRq("ORVANE", "CT_ROOM1");
    const std::string withOddTitle = rawpdu::associateRq("ORVANE", "CT\nROOM\x01");
    std::string huge = rq;
    huge[2] = '\x7f'; // a length of about 2 GB
    struct Case {
        const char* name;
        QByteArray bytes;
        RequestCheck::State state;
        qint64 size;
        const char* calling;
    };
    const qint64 whole = qint64(rq.size());
    const Case cases[] = {
        {"nothing yet", QByteArray(), RequestCheck::Incomplete, 0, ""},
        {"the type alone", head(rq, 1), RequestCheck::Incomplete, 0, ""},
        {"the head", head(rq, 6), RequestCheck::Incomplete, whole, ""},
        {"the called AE title, not yet the calling one", head(rq, 26), RequestCheck::Incomplete, whole, ""},
        {"up to the calling AE title", head(rq, 42), RequestCheck::Incomplete, whole, "CT_ROOM1"},
        {"all but one byte", head(rq, rq.size() - 1), RequestCheck::Incomplete, whole, "CT_ROOM1"},
        {"whole", head(rq, rq.size()), RequestCheck::Complete, whole, "CT_ROOM1"},
        {"control characters in a title", head(withOddTitle, 42), RequestCheck::Incomplete, whole, "CT?ROOM?"},
        {"an A-RELEASE-RQ", QByteArray::fromHex("05000000000400000000"), RequestCheck::NotARequest, 0, ""},
        {"an HTTP request", QByteArray("GET / HTTP/1.1\r\n"), RequestCheck::NotARequest, 0, ""},
        {"a length beyond the limit", head(huge, 6), RequestCheck::TooLarge, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const RequestCheck check = checkAssociationRequest(c.bytes, kMaxRequestBytes);
        EXPECT_EQ(check.state, c.state);
        if (c.state != RequestCheck::TooLarge) {
            EXPECT_EQ(check.size, c.size);
        }
        EXPECT_EQ(check.callingAe, QLatin1String(c.calling));
    }
}

TEST(AssociationRequestCheck, APeerIsNamedByItsCallingAeTitleOnceItCame) {
    EXPECT_EQ((Peer{QStringLiteral("10.0.0.7"), QString()}).describe(), QStringLiteral("10.0.0.7"));
    EXPECT_EQ((Peer{QStringLiteral("10.0.0.7"), QStringLiteral("CT1")}).describe(),
              QStringLiteral("CT1 (10.0.0.7)"));
}

} // namespace
