// churnscu: association churn against a worklist SCP, as a busy site and a hostile tester make it
// at once; for the churn test and bench/scpchurn.
//
//   churnscu [-aec AE] [--clients N] [--associations N] [--kinds K,K...] [--seed N] [--wait MS] HOST PORT
//
// The clients (threads) share the associations and take the kinds in turn (--kinds names fewer:
// echo, find, refused, aborted, mutated_request, mutated_command, garbage): a C-ECHO, a worklist
// C-FIND, an association the SCP refuses (a called AE title it does not answer to), one the client
// aborts (at once, or in the middle of a C-FIND), a mutated association request (bytes of a good
// one changed, cut, lengthened), a good request followed by a mutated command, and garbage. After
// a mutated or garbage conversation it waits up to --wait ms (default 2000) for the SCP's answer or
// close, then closes.
//
// Prints per kind the count and the unexpected outcomes, the round trips of C-ECHO and C-FIND
// (whole associations: connect, request, message, release; median and 95th percentile) and
// associations per second, as "name value" lines. Exit code 0 when every C-ECHO and C-FIND was
// answered and every refusal was one, 1 otherwise, 2 for a wrong command line.
#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmdata/dcdatset.h"
#include "dcmtk/dcmdata/dcdeftag.h"
#include "dcmtk/dcmdata/dcuid.h"
#include "dcmtk/dcmnet/scu.h"
#include "dcmtk/oflog/oflog.h"
#include "orvfind/tools/rawpdu.h"

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <random>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace orv::rawpdu;

namespace {

enum Kind { Echo, Find, Refused, Aborted, MutatedRequest, MutatedCommand, Garbage, kKinds };
const char* const kKindNames[kKinds] = {"echo", "find", "refused", "aborted", "mutated_request", "mutated_command",
                                        "garbage"};

struct Arguments {
    std::string calledAe = "ORVANE", host;
    Uint16 port = 0;
    int clients = 8, associations = 1000, waitMs = 2000;
    unsigned seed = 1;
    std::vector<int> kinds; // indexes into kKindNames
};

using Clock = std::chrono::steady_clock;

struct Totals {
    std::mutex mutex;
    int count[kKinds] = {};
    int unexpected[kKinds] = {};
    // Outcomes of the conversations without a right answer: answered with a PDU, closed, silent.
    int answered = 0, closed = 0, silent = 0;
    std::vector<double> echoMs, findMs;
};

// ---- DCMTK side: the well-formed associations ----

class Scu : public DcmSCU {
public:
    bool open(const Arguments& a, const char* callingAe, const std::string& calledAe) {
        setPeerHostName(a.host.c_str());
        setPeerPort(a.port);
        setPeerAETitle(calledAe.c_str());
        setAETitle(callingAe);
        setACSETimeout(30);
        setDIMSETimeout(30);
        setDIMSEBlockingMode(DIMSE_NONBLOCKING);
        OFList<OFString> ts;
        ts.push_back(UID_LittleEndianExplicitTransferSyntax);
        addPresentationContext(UID_VerificationSOPClass, ts);
        addPresentationContext(UID_FINDModalityWorklistInformationModel, ts);
        if (initNetwork().bad()) return false;
        lastNegotiation_ = negotiateAssociation();
        return lastNegotiation_.good();
    }
    bool rejected() const { return lastNegotiation_ == DUL_ASSOCIATIONREJECTED; }

    bool echo() { return sendECHORequest(0).good(); }

    // A worklist query for one patient: true when its final status is success.
    bool find() {
        const T_ASC_PresentationContextID pc = findPresentationContextID(UID_FINDModalityWorklistInformationModel, "");
        DcmDataset query;
        query.putAndInsertString(DCM_PatientID, "P1");
        query.putAndInsertString(DCM_PatientName, "");
        OFList<QRResponse*> responses;
        const bool sent = pc != 0 && sendFINDRequest(pc, &query, &responses).good();
        bool success = false;
        for (QRResponse* r : responses) {
            if (r->m_status == 0x0000) success = true;
            delete r;
        }
        return sent && success;
    }

    // A C-FIND sent without waiting for its answer.
    void sendFindOnly() {
        const T_ASC_PresentationContextID pc = findPresentationContextID(UID_FINDModalityWorklistInformationModel, "");
        if (pc == 0) return;
        T_DIMSE_Message msg{};
        msg.CommandField = DIMSE_C_FIND_RQ;
        msg.msg.CFindRQ.MessageID = 1;
        OFStandard::strlcpy(msg.msg.CFindRQ.AffectedSOPClassUID, UID_FINDModalityWorklistInformationModel,
                            sizeof msg.msg.CFindRQ.AffectedSOPClassUID);
        msg.msg.CFindRQ.Priority = DIMSE_PRIORITY_MEDIUM;
        msg.msg.CFindRQ.DataSetType = DIMSE_DATASET_PRESENT;
        DcmDataset query;
        query.putAndInsertString(DCM_PatientName, "");
        sendDIMSEMessage(pc, &msg, &query);
    }

private:
    OFCondition lastNegotiation_ = EC_Normal;
};

// ---- Raw side ----

// One of several ways of spoiling a message.
std::string mutate(std::string bytes, std::mt19937& rng) {
    auto pick = [&rng](size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng); };
    switch (pick(6)) {
    case 0: // a few bytes changed anywhere but the PDU type
        for (size_t k = 1 + pick(8); k > 0; --k)
            bytes[1 + pick(bytes.size() - 1)] = char(pick(256));
        break;
    case 1: // cut short
        bytes.resize(1 + pick(bytes.size() - 1));
        break;
    case 2: // the PDU length says something else
        for (size_t i = 2; i < 6; ++i)
            bytes[i] = char(pick(256));
        break;
    case 3: // an item length says something else
        bytes[std::min(bytes.size() - 1, size_t(74 + 2 + pick(24)))] = char(pick(256));
        break;
    case 4: { // bytes added inside, the lengths left as they were
        const size_t at = pick(bytes.size());
        std::string junk(1 + pick(64), '\0');
        for (char& c : junk)
            c = char(pick(256));
        bytes.insert(at, junk);
        break;
    }
    default: // one byte changed in the first part, where the fixed fields are
        bytes[1 + pick(std::min<size_t>(bytes.size() - 1, 80))] ^= char(1 << pick(8));
        break;
    }
    return bytes;
}

class RawConnection {
public:
    explicit RawConnection(const Arguments& a) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(a.port);
        ::inet_pton(AF_INET, a.host.c_str(), &to.sin_addr);
        const int one = 1;
        ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    ~RawConnection() {
        if (fd_ >= 0) ::close(fd_);
    }
    bool ok() const { return fd_ >= 0; }
    bool send(const std::string& bytes) {
        return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == ssize_t(bytes.size());
    }
    // The type of the next PDU the SCP sends (its whole body read), 0 when the connection was closed,
    // -1 when nothing came within `ms`.
    int receivePdu(int ms) {
        unsigned char head[6];
        const int got = readFully(head, sizeof head, ms);
        if (got <= 0) return got;
        const unsigned long length = (unsigned long)head[2] << 24 | head[3] << 16 | head[4] << 8 | head[5];
        std::vector<unsigned char> body(std::min<unsigned long>(length, 1 << 20));
        if (!body.empty() && readFully(body.data(), body.size(), ms) <= 0) return 0;
        return head[0];
    }

private:
    // 1 when all came, 0 when the connection closed, -1 on timeout.
    int readFully(unsigned char* p, size_t n, int ms) {
        const auto until = Clock::now() + std::chrono::milliseconds(ms);
        while (n > 0) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
            if (left <= 0) return -1;
            pollfd pfd{fd_, POLLIN, 0};
            if (::poll(&pfd, 1, int(left)) <= 0) continue;
            const ssize_t r = ::recv(fd_, p, n, 0);
            if (r <= 0) return 0;
            p += r;
            n -= size_t(r);
        }
        return 1;
    }
    int fd_ = -1;
};

double ms(Clock::time_point since) {
    return std::chrono::duration<double, std::milli>(Clock::now() - since).count();
}

// One association of the given kind; false when its outcome was not the expected one.
bool run(Kind kind, const Arguments& a, std::mt19937& rng, Totals& totals) {
    const auto start = Clock::now();
    switch (kind) {
    case Echo: {
        Scu scu;
        const bool ok = scu.open(a, "CHURN_ECHO", a.calledAe) && scu.echo() && scu.releaseAssociation().good();
        if (ok) {
            std::lock_guard lock(totals.mutex);
            totals.echoMs.push_back(ms(start));
        }
        return ok;
    }
    case Find: {
        Scu scu;
        const bool ok = scu.open(a, "CHURN_FIND", a.calledAe) && scu.find() && scu.releaseAssociation().good();
        if (ok) {
            std::lock_guard lock(totals.mutex);
            totals.findMs.push_back(ms(start));
        }
        return ok;
    }
    case Refused: {
        Scu scu;
        return !scu.open(a, "CHURN_REFUSED", "NOT_" + a.calledAe) && scu.rejected();
    }
    case Aborted: {
        Scu scu;
        if (!scu.open(a, "CHURN_ABORT", a.calledAe)) return false;
        if (rng() % 2) scu.sendFindOnly();
        scu.abortAssociation();
        return true;
    }
    case MutatedRequest:
    case MutatedCommand:
    case Garbage: {
        RawConnection c(a);
        if (!c.ok()) return false;
        if (kind == MutatedRequest) {
            c.send(mutate(associateRq(a.calledAe, "CHURN_MUTATED"), rng));
        } else if (kind == MutatedCommand) {
            c.send(associateRq(a.calledAe, "CHURN_MUTATED"));
            if (c.receivePdu(a.waitMs) != 0x02) return false; // a good request is accepted
            c.send(mutate(echoCommand(), rng));
        } else {
            std::string junk(1 + rng() % 300, '\0');
            for (char& ch : junk)
                ch = char(rng());
            c.send(junk);
        }
        const int answer = c.receivePdu(a.waitMs);
        std::lock_guard lock(totals.mutex);
        (answer > 0 ? totals.answered : answer == 0 ? totals.closed : totals.silent)++;
        return true;
    }
    default:
        return false;
    }
}

double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(p * double(v.size() - 1) + 0.5))];
}

bool parse(int argc, char** argv, Arguments& a) {
    std::vector<std::string> positional;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool valued = arg == "-aec" || arg == "--clients" || arg == "--associations" || arg == "--seed" ||
                            arg == "--wait" || arg == "--kinds";
        if (valued && i + 1 < argc) {
            const std::string value = argv[++i];
            if (arg == "-aec")
                a.calledAe = value;
            else if (arg == "--clients")
                a.clients = std::atoi(value.c_str());
            else if (arg == "--associations")
                a.associations = std::atoi(value.c_str());
            else if (arg == "--seed")
                a.seed = unsigned(std::atoi(value.c_str()));
            else if (arg == "--kinds") {
                size_t from = 0;
                while (from <= value.size()) {
                    const size_t to = std::min(value.find(',', from), value.size());
                    const std::string name = value.substr(from, to - from);
                    const auto k = std::find(std::begin(kKindNames), std::end(kKindNames), name);
                    if (k == std::end(kKindNames)) return false;
                    a.kinds.push_back(int(k - std::begin(kKindNames)));
                    from = to + 1;
                }
            }
            else
                a.waitMs = std::atoi(value.c_str());
        } else
            positional.push_back(arg);
    }
    if (positional.size() != 2 || a.clients < 1 || a.associations < 1) return false;
    if (a.kinds.empty())
        for (int k = 0; k < kKinds; ++k)
            a.kinds.push_back(k);
    a.host = positional[0];
    a.port = Uint16(std::atoi(positional[1].c_str()));
    return a.port != 0;
}

} // namespace

int main(int argc, char** argv) {
    Arguments a;
    if (!parse(argc, argv, a)) {
        std::fprintf(stderr, "usage: churnscu [-aec AE] [--clients N] [--associations N] [--kinds K,K...] "
                             "[--seed N] [--wait MS] HOST PORT\n");
        return 2;
    }
    OFLog::configure(OFLogger::FATAL_LOG_LEVEL);
    Totals totals;
    std::atomic<int> next{0};
    const auto start = Clock::now();
    std::vector<std::thread> clients;
    for (int c = 0; c < a.clients; ++c)
        clients.emplace_back([&, c] {
            std::mt19937 rng(a.seed * 1000003u + unsigned(c));
            for (int i; (i = next++) < a.associations;) {
                const Kind kind = Kind(a.kinds[size_t(i) % a.kinds.size()]);
                const bool ok = run(kind, a, rng, totals);
                std::lock_guard lock(totals.mutex);
                ++totals.count[kind];
                if (!ok) ++totals.unexpected[kind];
            }
        });
    for (std::thread& t : clients)
        t.join();
    const double seconds = ms(start) / 1000;

    int unexpected = 0;
    for (int k = 0; k < kKinds; ++k) {
        std::printf("%s %d unexpected %d\n", kKindNames[k], totals.count[k], totals.unexpected[k]);
        unexpected += totals.unexpected[k];
    }
    std::printf("spoiled_answered %d spoiled_closed %d spoiled_silent %d\n", totals.answered, totals.closed,
                totals.silent);
    std::printf("echo_association_ms median %.1f p95 %.1f\n", percentile(totals.echoMs, 0.5),
                percentile(totals.echoMs, 0.95));
    std::printf("find_association_ms median %.1f p95 %.1f\n", percentile(totals.findMs, 0.5),
                percentile(totals.findMs, 0.95));
    std::printf("associations %d seconds %.1f per_second %.0f\n", a.associations, seconds,
                double(a.associations) / seconds);
    std::printf("unexpected %d\n", unexpected);
    return unexpected == 0 ? 0 : 1;
}
