// A host that calls back into the component from inside one of its events: Disconnect, Abort,
// the release of its last reference, or a modal loop that pumps messages until the component's
// Timeout has ended the operation. One row of such a table runs a fresh object through a logon
// (and, for events of an operation, one operation), with the events delivered to an advised
// sink or through the Notification interface, and checks how the call and its events ended.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "component/CzevFtpKyrCom.h"
#include "component/Module.h"
#include "tests/component/EventSink.h"
#include "tests/component/HostNotify.h"
#include "tests/net/socket_test_support.h"

namespace host_calls {

using Ev = _IzevFtpKyrComEventsIds;

enum class HostAction { Disconnect, Abort, Release, PumpUntilTimeout };
enum class Delivery { Sink, Notification };
// Whether the event is awaited during the logon or during the operation after it.
enum class Phase { Logon, Operation };

inline const char* Name(HostAction a) {
    switch (a) {
        case HostAction::Disconnect:
            return "Disconnect";
        case HostAction::Abort:
            return "Abort";
        case HostAction::Release:
            return "Release";
        default:
            return "pump until Timeout";
    }
}

constexpr HRESULT kBrokenPipe = HRESULT(0x800A0000u | 40551u);

// What a protocol's table supplies: the properties of a session, its Connect, and the
// operation whose events a row awaits.
struct Protocol {
    std::function<void(IzevFtpKyrCom*)> setUp;
    std::function<HRESULT(IzevFtpKyrCom*)> connect;
};

struct Row {
    const char* event;
    DISPID id;
    Phase phase;
    // The operation run after the logon (none for logon rows); the event's first occurrence
    // after it starts is the one acted on.
    std::function<HRESULT(IzevFtpKyrCom*)> operation;
    // The operation is still under way when the event fires (a Done after it is a failure).
    bool cutsOperation = true;
    // The operation ends with Done (SITE ends with its SiteReply alone).
    bool firesDone = true;
};

// A row as a protocol's table lists it: Op names the operations that protocol's test runs
// (Op::Logon for the events of the logon).
template <class Op>
struct RowSpec {
    const char* name;  // the test's name
    const char* event;
    DISPID id;
    Op op;
    bool cutsOperation = true;
    bool firesDone = true;
    // A modal loop in the event holds the logon or the operation up: Timeout ends it.
    bool timeoutRows = false;
};

template <class Op>
void PrintTo(const RowSpec<Op>& spec, std::ostream* os) {
    *os << spec.name;
}

template <class Op>
Row MakeRow(const RowSpec<Op>& spec, std::function<HRESULT(IzevFtpKyrCom*)> operation) {
    return {spec.event,
            spec.id,
            spec.op == Op::Logon ? Phase::Logon : Phase::Operation,
            std::move(operation),
            spec.cutsOperation,
            spec.firesDone};
}

// The host's side of one row: every event, however delivered, reaches On().
class Host {
  public:
    Host(const Row& row, HostAction action) : m_row(row), m_action(action) {}

    void On(DISPID id, IzevFtpKyrCom* owner) {
        if (released) ADD_FAILURE() << "event " << id << " after the last release";
        events.push_back(id);
        if (!armed || acted || id != m_row.id) return;
        acted = true;
        actedAt = events.size();
        switch (m_action) {
            case HostAction::Disconnect: {
                VARIANT no{};
                no.vt = VT_BOOL;
                no.boolVal = VARIANT_FALSE;
                EXPECT_EQ(owner->Disconnect(no), S_OK);
                break;
            }
            case HostAction::Abort:
                EXPECT_EQ(owner->Abort(), S_OK);
                break;
            case HostAction::Release:
                released = true;
                itf->Release();
                itf = nullptr;
                break;
            case HostAction::PumpUntilTimeout: {
                // A dialog waiting for a person: the component's own Timeout ends the wait.
                const size_t before = events.size();
                socket_test::PumpUntil(
                    [&] {
                        for (size_t i = before; i < events.size(); ++i)
                            if (events[i] == Ev::Disconnected) return true;
                        return false;
                    },
                    std::chrono::seconds(20));
                // The handler returns into a component that still answers.
                StatesEnum state = Connected;
                EXPECT_EQ(owner->get_State(&state), S_OK);
                EXPECT_EQ(state, Disconnected);
                break;
            }
        }
    }

    size_t Count(DISPID id, size_t from = 0) const {
        size_t n = 0;
        for (size_t i = from; i < events.size(); ++i) n += events[i] == id;
        return n;
    }
    // The index of the first such event from `from` on; events.size() when none.
    size_t Find(DISPID id, size_t from = 0) const {
        for (size_t i = from; i < events.size(); ++i)
            if (events[i] == id) return i;
        return events.size();
    }

    IzevFtpKyrCom* itf = nullptr;
    bool armed = false;
    bool acted = false;
    bool released = false;
    size_t actedAt = 0;
    std::vector<DISPID> events;
    // The code of each Done and Connected, in order.
    std::vector<LONG> doneCodes, connectedCodes;
    // Answers the host gives: every host key is accepted, LoginChallenge gets this answer.
    std::u16string challengeAnswer;

  private:
    const Row& m_row;
    HostAction m_action;
};

// The notification interface of a host: each method records and hands the event on.
class NotifyHost final : public HostNotify {
  public:
    explicit NotifyHost(Host& host) : m_host(host) {}
    STDMETHODIMP Connected(IzevFtpKyrCom* o, LONG code, BSTR) override {
        m_host.connectedCodes.push_back(code);
        return On(Ev::Connected, o);
    }
    STDMETHODIMP Disconnected(IzevFtpKyrCom* o) override { return On(Ev::Disconnected, o); }
    STDMETHODIMP StateChange(IzevFtpKyrCom* o, StatesEnum) override {
        return On(Ev::StateChange, o);
    }
    STDMETHODIMP HostFingerprint(IzevFtpKyrCom* o, BSTR, VARIANT_BOOL* accept) override {
        *accept = VARIANT_TRUE;
        return On(Ev::HostFingerprint, o);
    }
    STDMETHODIMP HostCertificate(IzevFtpKyrCom* o, ICertificate*, LONG, BSTR,
                                 VARIANT_BOOL*) override {
        return On(Ev::HostCertificate, o);
    }
    STDMETHODIMP Progress(IzevFtpKyrCom* o, LONG, LONG) override { return On(Ev::Progress, o); }
    STDMETHODIMP ListItems(IzevFtpKyrCom* o, BSTR) override { return On(Ev::ListItems, o); }
    STDMETHODIMP Done(IzevFtpKyrCom* o, LONG code, BSTR) override {
        m_host.doneCodes.push_back(code);
        return On(Ev::Done, o);
    }
    STDMETHODIMP FTPReply(IzevFtpKyrCom* o, BSTR, SHORT, BSTR) override {
        return On(Ev::FTPReply, o);
    }
    STDMETHODIMP PreTranslateCommand(IzevFtpKyrCom* o, BSTR*) override {
        return On(Ev::PreTranslateCommand, o);
    }
    STDMETHODIMP PreTranslateReply(IzevFtpKyrCom* o, SHORT*, BSTR*) override {
        return On(Ev::PreTranslateReply, o);
    }
    STDMETHODIMP LoopItem(IzevFtpKyrCom* o, BSTR*, BSTR*, DirItemTypes, VARIANT_BOOL*) override {
        return On(Ev::LoopItem, o);
    }
    STDMETHODIMP LoopError(IzevFtpKyrCom* o, BSTR, BSTR, DirItemTypes, LONG*, BSTR) override {
        return On(Ev::LoopError, o);
    }
    STDMETHODIMP Progress64(IzevFtpKyrCom* o, LONG, LONG, LONG, LONG) override {
        return On(Ev::Progress64, o);
    }
    STDMETHODIMP Attributes(IzevFtpKyrCom* o, LONG, LONG, LONG, LONG, DATE, DATE) override {
        return On(Ev::Attributes, o);
    }
    STDMETHODIMP Attributes64(IzevFtpKyrCom* o, LONG, LONG, LONG, LONG, LONG, DATE, DATE) override {
        return On(Ev::Attributes64, o);
    }
    STDMETHODIMP FileTransferData(IzevFtpKyrCom* o, SAFEARRAY**) override {
        return On(Ev::FileTransferData, o);
    }
    STDMETHODIMP LoginChallenge(IzevFtpKyrCom* o, BSTR, BSTR* response) override {
        SysFreeString(*response);
        *response = SysAllocString(m_host.challengeAnswer.c_str());
        return On(Ev::LoginChallenge, o);
    }
    STDMETHODIMP CryptoInformation(IzevFtpKyrCom* o, BSTR, BSTR, BSTR, BSTR, BSTR,
                                   VARIANT_BOOL*) override {
        return On(Ev::CryptoInformation, o);
    }
    STDMETHODIMP SiteReply(IzevFtpKyrCom* o, SHORT, BSTR) override { return On(Ev::SiteReply, o); }
    STDMETHODIMP Banner(IzevFtpKyrCom* o, BSTR) override { return On(Ev::Banner, o); }

  private:
    HRESULT On(DISPID id, IzevFtpKyrCom* o) {
        m_host.On(id, o);
        return S_OK;
    }
    Host& m_host;
};

// The same host behind an advised sink: the owner is the object the row made.
inline void ActAsSink(TestEventSink& sink, Host& host, IzevFtpKyrCom* owner) {
    sink.action = [&host, owner](DISPID id, DISPPARAMS* params) {
        VARIANT* args = params->rgvarg;  // reversed: the last argument first
        if (id == Ev::HostFingerprint) *args[0].pboolVal = VARIANT_TRUE;
        if (id == Ev::LoginChallenge) {
            SysFreeString(*args[0].pbstrVal);
            *args[0].pbstrVal = SysAllocString(host.challengeAnswer.c_str());
        }
        if (id == Ev::Done) host.doneCodes.push_back(args[1].lVal);
        if (id == Ev::Connected) host.connectedCodes.push_back(args[1].lVal);
        host.On(id, owner);
    };
}

// Runs one row; what the caller may still check afterwards is in the host.
inline void RunRow(const Protocol& protocol, const Row& row, HostAction action, bool blocking,
                   Delivery delivery, const std::u16string& challengeAnswer = u"") {
    SCOPED_TRACE(std::string(row.event) + (row.phase == Phase::Logon ? " in the logon" : "") +
                 ", " + Name(action) + (blocking ? ", blocking" : ", not blocking") +
                 (delivery == Delivery::Sink ? ", sink" : ", notification"));
    const LONG objectsBefore = ModuleLockCount();
    Host host(row, action);
    host.challengeAnswer = challengeAnswer;
    TestEventSink sink;
    NotifyHost notify(host);
    {
        void* p = nullptr;
        ASSERT_EQ(CzevFtpKyrCom::CreateInstance(nullptr, IID_IzevFtpKyrCom, &p), S_OK);
        host.itf = static_cast<IzevFtpKyrCom*>(p);
    }
    IzevFtpKyrCom* const object = host.itf;  // the owner the events name; never used after release
    if (delivery == Delivery::Sink) {
        IConnectionPointContainer* cpc = nullptr;
        object->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(&cpc));
        IConnectionPoint* point = nullptr;
        cpc->FindConnectionPoint(DIID__IzevFtpKyrComEvents, &point);
        DWORD cookie = 0;
        ASSERT_EQ(point->Advise(&sink, &cookie), S_OK);
        // The sink stays advised; the object lets it go when it goes.
        point->Release();
        cpc->Release();
        ActAsSink(sink, host, object);
    } else {
        ASSERT_EQ(object->putref_Notification(&notify), S_OK);
    }
    protocol.setUp(object);
    object->put_Blocking(blocking ? VARIANT_TRUE : VARIANT_FALSE);
    if (action == HostAction::PumpUntilTimeout) object->put_Timeout(1);

    const auto start = std::chrono::steady_clock::now();
    auto waitUntil = [&](const std::function<bool()>& done) {
        socket_test::PumpUntil([&] { return host.released || done(); }, std::chrono::seconds(30));
    };
    const auto bound = std::chrono::seconds(25);

    host.armed = row.phase == Phase::Logon;
    const HRESULT connected = protocol.connect(object);
    if (!blocking && SUCCEEDED(connected))
        waitUntil([&] { return host.Count(Ev::Connected) + host.Count(Ev::Disconnected) > 0; });
    const bool loggedOn = !host.released && host.Count(Ev::Connected) == 1 &&
                          host.connectedCodes.at(0) == 0 && host.Count(Ev::Disconnected) == 0;

    HRESULT ran = S_OK;
    size_t doneBefore = 0;
    size_t operationStart = 0;
    if (row.phase == Phase::Logon) {
        ASSERT_TRUE(host.acted) << "the event never came";
        if (blocking && action != HostAction::PumpUntilTimeout && row.id != Ev::Connected) {
            EXPECT_EQ(connected, kBrokenPipe);
        }
    } else {
        ASSERT_TRUE(loggedOn) << "the logon failed";
        host.armed = true;
        doneBefore = host.Count(Ev::Done);
        operationStart = host.events.size();
        ran = row.operation(object);
        if (!blocking && SUCCEEDED(ran))
            waitUntil(
                [&] { return row.firesDone ? host.Count(Ev::Done) > doneBefore : host.acted; });
        ASSERT_TRUE(host.acted) << "the event never came";
    }
    // What the action ends arrives before Disconnected; a little more pumping shows that
    // nothing else follows.
    if (action != HostAction::Release && action != HostAction::Abort)
        waitUntil([&] { return host.Count(Ev::Disconnected) > 0; });
    socket_test::PumpUntil([] { return false; }, std::chrono::milliseconds(20));
    EXPECT_LT(std::chrono::steady_clock::now() - start, bound);

    const bool endsSession =
        action == HostAction::Disconnect ||
        (action == HostAction::Abort && row.phase == Phase::Logon && row.id != Ev::Connected) ||
        action == HostAction::PumpUntilTimeout;
    const size_t after = host.actedAt;
    if (endsSession && !host.events.empty()) {
        EXPECT_EQ(host.events.back(), Ev::Disconnected) << "an event after Disconnected";
    }
    if (action == HostAction::Release) {
        // Nothing comes after the release (On checks), and a blocking call running then
        // returns the failure.
        if (blocking && row.cutsOperation) {
            EXPECT_EQ(row.phase == Phase::Logon ? connected : ran, kBrokenPipe);
        }
    } else if (row.phase == Phase::Logon && action == HostAction::PumpUntilTimeout) {
        // The attempt ends as a Timeout ends it: Connected(1460) while the connection is
        // being made, Done(10060) after that; then Disconnected.
        const bool connecting = host.Count(Ev::Connected) == 1;
        if (connecting) {
            EXPECT_EQ(host.connectedCodes.at(0), 1460);
            EXPECT_EQ(host.Count(Ev::Done), 0u);
        } else {
            ASSERT_EQ(host.doneCodes.size(), 1u);
            EXPECT_EQ(host.doneCodes.at(0), 10060);
        }
        EXPECT_LT(host.Find(connecting ? Ev::Connected : Ev::Done), host.Find(Ev::Disconnected));
        EXPECT_EQ(host.Count(Ev::Disconnected), 1u);
        if (blocking) {
            EXPECT_TRUE(FAILED(connected));
        }
    } else if (row.phase == Phase::Logon && row.id != Ev::Connected) {
        // The attempt ends: one Connected with the failure, then Disconnected, nothing sent.
        ASSERT_EQ(host.Count(Ev::Connected), 1u);
        EXPECT_EQ(host.connectedCodes.at(0), 40551);
        EXPECT_EQ(host.Count(Ev::Done), 0u);
        EXPECT_LT(host.Find(Ev::Connected), host.Find(Ev::Disconnected));
        EXPECT_EQ(host.Count(Ev::PreTranslateCommand, after), 0u);
        EXPECT_EQ(host.Count(Ev::Disconnected), 1u);
    } else if (row.phase == Phase::Operation) {
        // Exactly one Done for the operation, a failure when the action cut it short.
        EXPECT_EQ(host.Count(Ev::Done), doneBefore + (row.firesDone ? 1 : 0));
        const LONG code = host.doneCodes.empty() ? -1 : host.doneCodes.back();
        if (row.cutsOperation && action != HostAction::Release) {
            EXPECT_NE(code, 0);
        }
        if (row.cutsOperation && endsSession) {
            EXPECT_EQ(code, action == HostAction::PumpUntilTimeout ? 10060 : 40551);
            if (blocking) {
                EXPECT_EQ(ran, HRESULT(0x800A0000u | ULONG(code)));
            }
        }
        if (endsSession) {
            if (row.firesDone) {
                EXPECT_LT(host.Find(Ev::Done, operationStart), host.Find(Ev::Disconnected));
            }
            EXPECT_EQ(host.Count(Ev::Disconnected), 1u);
        }
        if (action == HostAction::Abort && blocking && row.firesDone) {
            EXPECT_EQ(FAILED(ran), code != 0);
        }
    }
    if (host.itf) {
        host.itf->Release();
        host.itf = nullptr;
    }
    // The object is gone, whoever released it last.
    EXPECT_EQ(ModuleLockCount(), objectsBefore);
}

// The row under every host action, blocking and not, through both ways of delivery.
inline void RunEveryAction(const Protocol& protocol, const Row& row,
                           const std::u16string& challengeAnswer = u"") {
    for (HostAction action : {HostAction::Disconnect, HostAction::Abort, HostAction::Release})
        for (bool blocking : {false, true})
            for (Delivery delivery : {Delivery::Sink, Delivery::Notification})
                RunRow(protocol, row, action, blocking, delivery, challengeAnswer);
}

// A dialog in the event that waits for a person: the component's Timeout ends the wait.
inline void RunUntilTimeout(const Protocol& protocol, const Row& row,
                            const std::u16string& challengeAnswer = u"") {
    for (bool blocking : {false, true})
        RunRow(protocol, row, HostAction::PumpUntilTimeout, blocking,
               blocking ? Delivery::Sink : Delivery::Notification, challengeAnswer);
}

}  // namespace host_calls
