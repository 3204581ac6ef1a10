/*
 * Tests the rules that decide which peers may connect: lists of AE titles with optional hosts,
 * lists of sender hosts, and the pair of lists for associating and for reporting performed
 * procedure steps. Lists are parsed with a fixed resolver in place of the system's, then asked
 * about a title and address, or about their problems and description. One rule runs through the
 * tables: an empty list lets everyone in, while a list whose entries are all unusable lets no one
 * in. The last tests cover numeric addresses and the system resolver.
 */
#include "net/peeraccess.h"

#include <gtest/gtest.h>

namespace {

using orv::NetAddress;

// Turns a literal of the tables into an address. A mistyped literal fails the test with its text,
// and the default value keeps the helper from reading an empty optional.
NetAddress addr(const char* text) {
    const auto a = NetAddress::parse(QString::fromLatin1(text));
    EXPECT_TRUE(a.has_value()) << text;
    return a.value_or(NetAddress{});
}

// A resolver that knows the site's two host names and nothing else.
QList<NetAddress> siteLookup(const QString& name) {
    if (name == "ct1.site") return {addr("10.0.0.5")};
    if (name == "dual.site") return {addr("10.0.0.6"), addr("fd00::6")};
    return {};
}

// One list and one caller, with the expected decision. GoogleTest makes each row a test of its
// own.
struct PeerCase {
    const char* name;
    const char* list;
    const char* callingAe;
    const char* from;
    bool allowed;
    const char* refusal; // a part of the refusal text; empty when allowed
};

// GoogleTest finds this by argument lookup and prints the case name instead of the struct's raw
// bytes.
void PrintTo(const PeerCase& c, std::ostream* os) {
    *os << c.name;
}

class AllowedPeers : public testing::TestWithParam<PeerCase> {};

TEST_P(AllowedPeers, a_calling_ae_title_from_an_address_is_let_in_or_refused_with_its_reason) {
    const PeerCase& c = GetParam();
    const orv::PeerList list = orv::PeerList::parse(QString::fromLatin1(c.list), siteLookup);
    EXPECT_EQ(list.allows(QString::fromLatin1(c.callingAe), addr(c.from)), c.allowed);
    // The decision and the refusal text come from separate calls, so both are checked: the text
    // must be empty exactly when the caller is allowed. The last argument is the setting's name,
    // which the text quotes to the reader of the log.
    const QString refusal = list.refusal(QString::fromLatin1(c.callingAe), addr(c.from), "AllowedPeers");
    if (c.allowed) {
        EXPECT_TRUE(refusal.isEmpty()) << refusal.toStdString();
    } else {
        EXPECT_TRUE(refusal.contains(QString::fromLatin1(c.refusal))) << refusal.toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Rules, AllowedPeers,
    testing::Values(
        PeerCase{"empty_list_lets_anyone_in", "", "ANYONE", "192.168.1.9", true, ""},
        PeerCase{"blank_list_is_empty", "   ", "ANYONE", "192.168.1.9", true, ""},
        PeerCase{"listed_ae_from_anywhere", "CT1, MR2", "MR2", "192.168.1.9", true, ""},
        PeerCase{"unlisted_ae", "CT1, MR2", "US3", "10.0.0.5", false, "calling AE title \"US3\" is not in AllowedPeers"},
        PeerCase{"padding_blanks_do_not_count", " CT1 ", "CT1  ", "10.0.0.5", true, ""},
        PeerCase{"ae_titles_compare_exactly", "CT1", "ct1", "10.0.0.5", false, "is not in AllowedPeers"},
        PeerCase{"ae_with_its_host", "CT1@10.0.0.5", "CT1", "10.0.0.5", true, ""},
        PeerCase{"ae_from_another_host", "CT1@10.0.0.5", "CT1", "10.0.0.6", false,
                 "\"CT1\" is allowed by AllowedPeers only from 10.0.0.5, not from 10.0.0.6"},
        PeerCase{"ae_on_two_hosts", "CT1@10.0.0.5, CT1@10.0.0.6", "CT1", "10.0.0.6", true, ""},
        PeerCase{"ae_from_a_subnet", "CT1@10.0.0.0/24", "CT1", "10.0.0.200", true, ""},
        PeerCase{"ae_outside_its_subnet", "CT1@10.0.0.0/24", "CT1", "10.0.1.1", false, "only from 10.0.0.0/24"},
        PeerCase{"ae_from_a_host_name", "CT1@ct1.site", "CT1", "10.0.0.5", true, ""},
        PeerCase{"host_name_of_two_addresses", "CT1@dual.site", "CT1", "fd00::6", true, ""},
        PeerCase{"ae_not_from_its_host_name", "CT1@ct1.site", "CT1", "10.0.0.7", false, "only from ct1.site"},
        PeerCase{"host_name_not_found_lets_no_one_in", "CT1@gone.site", "CT1", "10.0.0.5", false, "only from gone.site"},
        PeerCase{"ipv6_host", "CT1@::1", "CT1", "::1", true, ""},
        PeerCase{"ipv6_host_is_not_its_ipv4_loopback", "CT1@::1", "CT1", "127.0.0.1", false, "only from ::1"},
        PeerCase{"ipv4_peer_of_a_dual_stack_socket", "CT1@127.0.0.1", "CT1", "::ffff:127.0.0.1", true, ""},
        PeerCase{"ae_holding_an_at_sign", "A@B@10.0.0.5", "A@B", "10.0.0.5", true, ""},
        PeerCase{"unreadable_entries_let_no_one_in_not_everyone", "SEVENTEEN_LETTERS", "SEVENTEEN_LETTERS",
                 "10.0.0.5", false, "is not in AllowedPeers"},
        PeerCase{"commas_alone_let_no_one_in", " , ,", "CT1", "10.0.0.5", false, "is not in AllowedPeers"},
        PeerCase{"bad_subnet_lets_no_one_in", "CT1@10.0.0.0/33", "CT1", "10.0.0.1", false, "only from 10.0.0.0/33"}));

// An entry that cannot be used is dropped from the decision but must be reported, or an
// administrator would see only refusals without a cause.
TEST(PeerListProblems, entries_that_cannot_be_used_are_named_with_their_reason) {
    const struct {
        const char* list;
        const char* problem;
    } cases[] = {
        {"SEVENTEEN_LETTERS", "SEVENTEEN_LETTERS: The AE title \"SEVENTEEN_LETTERS\" is 17 characters long"},
        {"CT1@gone.site", "CT1@gone.site: host name \"gone.site\" not found; it lets no one in"},
        {"CT1@10.0.0.0/33", "\"10.0.0.0/33\" is not a subnet"},
        {"CT1@", "CT1@: no host after \"@\""},
        {"CT1@bad host!", "\"bad host!\" is neither an address, a subnet nor a host name"},
        {"@10.0.0.5", "@10.0.0.5: no AE title"},
        {" , ", "no AE title listed; no one is let in"},
    };
    for (const auto& c : cases) {
        const QStringList problems = orv::PeerList::parse(c.list, siteLookup).problems();
        // Each list must give exactly one problem. Stopping here also keeps the next line from
        // indexing an empty list.
        ASSERT_EQ(problems.size(), 1) << c.list;
        EXPECT_TRUE(problems[0].contains(c.problem)) << problems[0].toStdString();
    }
    // Usable entries, including a host name that resolves, give no problem at all.
    EXPECT_TRUE(orv::PeerList::parse("CT1, MR2@ct1.site", siteLookup).problems().isEmpty());
}

// Two lists and one caller, with separate expectations for connecting and for reporting, because
// the first may be granted without the second.
struct MppsCase {
    const char* name;
    const char* peers;
    const char* mpps;
    const char* callingAe;
    const char* from;
    bool associates;
    bool reports;
    const char* refusal; // of the MPPS request, when it is refused
};

void PrintTo(const MppsCase& c, std::ostream* os) {
    *os << c.name;
}

class MppsPeers : public testing::TestWithParam<MppsCase> {};

TEST_P(MppsPeers, a_peer_may_associate_and_report_as_both_lists_say) {
    const MppsCase& c = GetParam();
    // The association list comes first and the MPPS list second. Swapped, the code would still
    // compile, since both have the same type.
    orv::PeerAccess access{orv::PeerList::parse(c.peers, siteLookup), orv::PeerList::parse(c.mpps, siteLookup)};
    EXPECT_EQ(access.associationRefusal(c.callingAe, addr(c.from)).isEmpty(), c.associates);
    const QString refusal = access.mppsRefusal(c.callingAe, addr(c.from));
    EXPECT_EQ(refusal.isEmpty(), c.reports) << refusal.toStdString();
    if (!c.reports) {
        EXPECT_TRUE(refusal.contains(QString::fromLatin1(c.refusal))) << refusal.toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Rules, MppsPeers,
    testing::Values(
        MppsCase{"both_empty_everyone_reports", "", "", "ANY", "10.0.0.9", true, true, ""},
        MppsCase{"empty_mpps_list_every_allowed_peer_reports", "CT1, MR2", "", "MR2", "10.0.0.9", true, true, ""},
        MppsCase{"listed_for_mpps", "CT1, MR2", "CT1", "CT1", "10.0.0.9", true, true, ""},
        MppsCase{"may_query_but_not_report", "CT1, MR2", "CT1", "MR2", "10.0.0.9", true, false,
                 "calling AE title \"MR2\" may query but not report performed procedure steps (not in MppsPeers)"},
        MppsCase{"mpps_only_from_its_host", "CT1", "CT1@10.0.0.5", "CT1", "10.0.0.9", true, false,
                 "allowed by MppsPeers only from 10.0.0.5, not from 10.0.0.9"},
        MppsCase{"mpps_list_with_open_association", "", "CT1", "US3", "10.0.0.9", true, false, "not in MppsPeers"}));

// The lists are checked against each other as well as alone. CT1 is in both and gives no problem;
// US3 is a valid title missing from AllowedPeers, so its MPPS entry could never take effect. The
// title with the backslash is reported once, for its own fault, and not a second time as missing
// from AllowedPeers.
TEST(PeerAccessProblems, an_mpps_peer_that_cannot_associate_is_named) {
    const orv::PeerAccess access{orv::PeerList::parse("CT1", siteLookup),
                                 orv::PeerList::parse("CT1, US3, BAD\\AE", siteLookup)};
    const QStringList problems = access.problems();
    ASSERT_EQ(problems.size(), 2) << problems.join('\n').toStdString();
    EXPECT_TRUE(problems[0].startsWith("MppsPeers: BAD\\AE: The AE title may hold only"));
    EXPECT_EQ(problems[1], "MppsPeers: US3 is not in AllowedPeers, so it cannot connect at all");
}

TEST(HostListRules, a_sender_host_is_let_in_or_not) {
    const struct {
        const char* list;
        const char* from;
        bool allowed;
    } cases[] = {
        {"", "10.9.9.9", true},
        {"127.0.0.1", "127.0.0.1", true},
        {"127.0.0.1", "127.0.0.2", false},
        {"127.0.0.1", "::ffff:127.0.0.1", true},
        {"10.1.0.0/16", "10.1.200.3", true},
        {"10.1.0.0/16", "10.2.0.1", false},
        {"fd00::/8", "fd12::1", true},
        {"ct1.site, 10.0.0.20", "10.0.0.20", true},
        {"ct1.site, 10.0.0.20", "10.0.0.5", true},
        {"gone.site", "10.0.0.5", false},
        {"not a host", "10.0.0.5", false},
        {"0.0.0.0/0", "192.168.3.4", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(orv::HostList::parse(c.list, siteLookup).allows(addr(c.from)), c.allowed)
            << c.list << " / " << c.from;
    }
    // One bad entry is reported by itself; the usable address beside it adds no problem.
    EXPECT_EQ(orv::HostList::parse("gone.site, 10.0.0.5", siteLookup).problems(),
              QStringList{"gone.site: host name \"gone.site\" not found; it lets no one in"});
}

// An empty list and a lone comma must read differently, as anyone and no one, because they decide
// in opposite ways. Blanks around the commas are evened out, and the at sign of an entry becomes
// the word from.
TEST(AccessDescriptions, the_lists_read_as_the_preferences_show_them) {
    EXPECT_EQ(orv::PeerList::parse("", siteLookup).describe(), "anyone");
    EXPECT_EQ(orv::PeerList::parse("CT1, MR2@10.0.0.7", siteLookup).describe(), "CT1, MR2 from 10.0.0.7");
    EXPECT_EQ(orv::PeerList::parse(",", siteLookup).describe(), "no one");
    EXPECT_EQ(orv::HostList::parse("", siteLookup).describe(), "any host");
    EXPECT_EQ(orv::HostList::parse("10.0.0.20 ,ct1.site", siteLookup).describe(), "10.0.0.20, ct1.site");
}

// Different spellings must print alike, since addresses are compared and logged: blanks and
// brackets go, IPv6 is printed in lower case, and an IPv4 address mapped into IPv6 prints as plain
// IPv4. The short form 10.0.0, which some system functions accept as an address, is refused, as
// are host names and empty text.
TEST(NetAddresses, numeric_addresses_read_and_print_as_the_peers_send_them) {
    const struct {
        const char* text;
        const char* printed; // nullptr: not an address
    } cases[] = {
        {"10.0.0.1", "10.0.0.1"},     {" 10.0.0.1 ", "10.0.0.1"}, {"::ffff:10.0.0.1", "10.0.0.1"},
        {"[::1]", "::1"},             {"FD00::6", "fd00::6"},     {"10.0.0", nullptr},
        {"ct1.site", nullptr},        {"", nullptr},
    };
    for (const auto& c : cases) {
        const auto a = NetAddress::parse(c.text);
        ASSERT_EQ(a.has_value(), c.printed != nullptr) << c.text;
        if (a) {
            EXPECT_EQ(a->toString(), c.printed);
        }
    }
}

// This is the one test here that asks the system's own resolver, so the machine must map localhost
// to 127.0.0.1. Other answers such as ::1 may come with it, hence contains instead of a comparison
// of the whole list.
TEST(NetAddresses, the_system_resolver_finds_localhost) {
    EXPECT_TRUE(orv::lookUpHost("localhost").contains(addr("127.0.0.1")));
}

} // namespace
