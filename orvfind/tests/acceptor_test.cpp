// What the listening process reads of a connection's first bytes before it hands the connection on.
#include "orvfind/acceptor.h"
#include "orvfind/tools/rawpdu.h"

#include <gtest/gtest.h>

#include <functional>

using namespace orv;

namespace {

// The count is cut to the length of s, so asking for 42 bytes of a shorter request copies what
// there is instead of reading past its end.
QByteArray head(const std::string& s, size_t n) {
    return QByteArray(s.data(), qsizetype(std::min(n, s.size())));
}

TEST(AssociationRequestCheck, TellsAWholeRequestFromAPartAndFromOtherBytes) {
    const std::string rq = rawpdu::associateRq("ORVANE", "CT_ROOM1");
    const std::string withOddTitle = rawpdu::associateRq("ORVANE", "CT\nROOM\x01");
    std::string huge = rq;
    // The length field is four bytes at offsets 2 to 5, highest byte first, so this one byte lifts
    // it to at least 0x7f000000 = 2,130,706,432.
    huge[2] = '\x7f'; // a length of about 2 GB
    struct Case {
        const char* name;
        QByteArray bytes;
        RequestCheck::State state;
        qint64 size;
        const char* calling;
    };
    // The size the check should report is the announced one, not the number of bytes that came:
    // from six bytes on, the length field is readable and gives the full size.
    const qint64 whole = qint64(rq.size());
    // The cut points follow the fixed layout of the request: the called AE title lies in bytes 10
    // to 25 and the calling one in bytes 26 to 41. So 26 bytes hold no calling title yet, and 42
    // are the fewest that do. Titles are padded to 16 bytes, which is why the request with the odd
    // title has the same whole size.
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
        // What size goes with TooLarge is left open here; the 0 in that case is a filler.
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

// The places of the associations: all of them, and those of one calling AE title. The calling AE
// title of a TLS association is known only once it claims its place.
TEST(AssociationCount, RefusesByTheCountOfAllAndByThatOfTheCallingAeTitle) {
    // Small limits, and a total that is no multiple of the other, let each be reached by a few
    // steps without the other.
    const AcceptorLimits limits{.maxAssociations = 5, .maxPerCallingAe = 2};
    const auto peer = [](const char* ae, const char* address = "10.0.0.1") {
        return Peer{QString::fromLatin1(address), QString::fromLatin1(ae)};
    };
    // The expected refusals describe the count after this step and those before it, so a step
    // cannot be moved or left out without changing the later ones.
    struct Step {
        const char* name;
        std::function<void(AssociationCount&)> change;
        const char* callingAe; // whose next association is judged
        const char* total;     // refusals expected ("" taken)
        const char* byAe;
    };
    // The running totals: HOG twice makes 2, the unnamed one and CT1 make 4, MR1 makes 5 and fills
    // the SCP. One HOG leaves (4), the claim turns the unnamed one into a second CT1 (still 4),
    // and one CT1 leaves (3).
    const Step steps[] = {
        {"nothing served", [](AssociationCount&) {}, "HOG", "", ""},
        {"one of HOG", [&](AssociationCount& c) { c.add(peer("HOG")); }, "HOG", "", ""},
        {"two of HOG: HOG is full", [&](AssociationCount& c) { c.add(peer("HOG")); }, "HOG", "",
         "local limit exceeded (2 associations of HOG, MaxAssociationsPerPeer)"},
        {"another title from the same address still has its places", [](AssociationCount&) {}, "CT1", "", ""},
        {"titles compare exactly", [](AssociationCount&) {}, "hog", "", ""},
        {"a TLS association counts among all before it names itself",
         [&](AssociationCount& c) {
             // An empty title takes a place among all but none of a calling AE title, so CT1
             // stands at 1 of 2 after the next line.
             c.add(peer(""));
             c.add(peer("CT1"));
         },
         "CT1", "", ""},
        {"all five places taken", [&](AssociationCount& c) { c.add(peer("MR1", "10.0.0.2")); }, "CT2",
         "local limit exceeded (5 associations)", ""},
        {"one of HOG ends: a place for all and for HOG", [&](AssociationCount& c) { c.remove(peer("HOG")); },
         "HOG", "", ""},
        {"the TLS association names itself CT1, which fills CT1",
         [](AssociationCount& c) { c.claim(QStringLiteral("CT1")); }, "CT1", "",
         "local limit exceeded (2 associations of CT1, MaxAssociationsPerPeer)"},
        {"it ends, under the title it claimed", [&](AssociationCount& c) { c.remove(peer("CT1")); }, "CT1",
         "", ""},
        {"one that ends without naming itself frees only its place among all",
         [&](AssociationCount& c) {
             c.add(peer(""));
             c.remove(peer(""));
         },
         "CT1", "", ""},
    };
    AssociationCount count;
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        // The change comes first, then both refusals are asked of the same count. They are
        // independent: with five places taken, CT2 is refused by the total while its own title has
        // room.
        s.change(count);
        EXPECT_EQ(count.totalRefusal(limits), QLatin1String(s.total));
        EXPECT_EQ(count.callingAeRefusal(QLatin1String(s.callingAe), limits), QLatin1String(s.byAe));
    }
    // What is left is one association each of HOG, CT1 and MR1.
    EXPECT_EQ(count.total(), 3);
    EXPECT_EQ(count.ofCallingAe(QStringLiteral("HOG")), 1);
    EXPECT_EQ(count.ofCallingAe(QStringLiteral("CT1")), 1);
}

} // namespace
