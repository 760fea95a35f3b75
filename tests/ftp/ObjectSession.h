// The main object as a host drives it, for tests of whole FTP operations against real servers:
// made through its class, one recording event sink, the credentials and trust of a harness
// server, and waits that pump messages until an event has come.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "component/CzevFtpKyrCom.h"
#include "tests/component/EventSink.h"
#include "tests/harness/harness.h"
#include "tests/net/socket_test_support.h"

namespace zev::test {

using Ev = _IzevFtpKyrComEventsIds;
using harness::FtpServer;
using harness::TestCa;

inline std::u16string Wide(const std::string& text) {
    return std::u16string(text.begin(), text.end());
}

// Starts a harness server of one kind with the options given, for tables of servers and modes.
using ServerStart = std::function<std::unique_ptr<FtpServer>(harness::FtpServerOptions)>;
template <class Server>
ServerStart Starts() {
    return [](harness::FtpServerOptions options) -> std::unique_ptr<FtpServer> {
        return std::make_unique<Server>(options);
    };
}

// VARIANT arguments; each owns what it holds.
struct Arg {
    Arg() { V_VT(&v) = VT_ERROR, V_ERROR(&v) = DISP_E_PARAMNOTFOUND; }  // a missing argument
    Arg(const char16_t* text) { V_VT(&v) = VT_BSTR, V_BSTR(&v) = SysAllocString(text); }
    Arg(const std::u16string& text) : Arg(text.c_str()) {}
    Arg(LONG number) { V_VT(&v) = VT_I4, V_I4(&v) = number; }
    Arg(const Arg&) = delete;
    ~Arg() { VariantClear(&v); }
    operator VARIANT() const { return v; }
    VARIANT v;
};

class ObjectSession {
  public:
    ObjectSession() {
        void* p = nullptr;
        EXPECT_EQ(CzevFtpKyrCom::CreateInstance(nullptr, IID_IzevFtpKyrCom, &p), S_OK);
        itf = static_cast<IzevFtpKyrCom*>(p);
        obj = static_cast<CzevFtpKyrCom*>(itf);
        IConnectionPointContainer* cpc = nullptr;
        itf->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(&cpc));
        cpc->FindConnectionPoint(DIID__IzevFtpKyrComEvents, &point);
        cpc->Release();
        EXPECT_EQ(point->Advise(&sink, &cookie), S_OK);
    }
    ~ObjectSession() {
        if (obj->State != Disconnected) itf->Disconnect(Arg(LONG(0)));
        point->Unadvise(cookie);
        point->Release();
        itf->Release();
    }
    ObjectSession(const ObjectSession&) = delete;

    // The test user of a harness server, and its CA as the trusted certificates.
    void UseServer(const FtpServer& server) {
        SetLogin(server.user(), server.password());
        EXPECT_EQ(itf->put_LocalCertBag(CComBSTR(Wide(TestCa::Get().ca_cert().string()))), S_OK);
    }
    void SetLogin(const std::string& user, const std::string& password) {
        EXPECT_EQ(itf->put_Login(CComBSTR(Wide(user))), S_OK);
        EXPECT_EQ(itf->put_Password(CComBSTR(Wide(password))), S_OK);
    }

    HRESULT Connect(const std::string& host, LONG port, LONG protocol = FTP) {
        return itf->Connect(Arg(Wide(host)), Arg(port), Arg(protocol));
    }
    // Connects and waits for the Connected event; its code (-1 when none came).
    LONG ConnectAndWait(const std::string& host, LONG port, LONG protocol = FTP) {
        const size_t before = Count(Ev::Connected);
        if (FAILED(Connect(host, port, protocol))) return obj->LastError ? obj->LastError : -1;
        if (!WaitFor(Ev::Connected, before + 1)) return -1;
        return Last(Ev::Connected).numbers.at(0);
    }
    LONG ConnectAndWait(const FtpServer& server, LONG protocol = FTP) {
        UseServer(server);
        return ConnectAndWait(server.host(), server.port(), protocol);
    }

    // Pumps until the count of an event reaches n; false when the bound passed first.
    bool WaitFor(DISPID id, size_t n,
                 std::chrono::milliseconds bound = std::chrono::seconds(30)) const {
        return socket_test::PumpUntil([&] { return Count(id) >= n; }, bound);
    }
    // Runs an operation that ends in Done and waits for that Done; its code (-1 when none).
    template <class F>
    LONG RunToDone(F&& operation, std::chrono::milliseconds bound = std::chrono::seconds(60)) {
        const size_t before = Count(Ev::Done);
        const HRESULT hr = operation();
        if (Count(Ev::Done) == before && FAILED(hr) && !obj->OperationPending)
            return obj->LastError;  // refused before it started: no Done
        if (!WaitFor(Ev::Done, before + 1, bound)) return -1;
        return Last(Ev::Done).numbers.at(0);
    }

    size_t Count(DISPID id) const {
        size_t n = 0;
        for (const RecordedCall& c : sink.calls) n += c.dispid == id;
        return n;
    }
    std::vector<RecordedCall> All(DISPID id) const {
        std::vector<RecordedCall> out;
        for (const RecordedCall& c : sink.calls)
            if (c.dispid == id) out.push_back(c);
        return out;
    }
    // The last event of that kind (a test failure when none came).
    RecordedCall Last(DISPID id) const {
        for (auto it = sink.calls.rbegin(); it != sink.calls.rend(); ++it)
            if (it->dispid == id) return *it;
        ADD_FAILURE() << "no event " << id;
        return RecordedCall{id, {}, {}, {LONG(-1)}};
    }
    // The commands the component sent, as FTPReply reported them (keep-alives included).
    std::vector<std::u16string> RepliedCommands() const {
        std::vector<std::u16string> out;
        for (const RecordedCall& c : All(Ev::FTPReply))
            if (!c.texts.empty()) out.push_back(c.texts[0]);
        return out;
    }

    TestEventSink sink;
    IzevFtpKyrCom* itf = nullptr;
    CzevFtpKyrCom* obj = nullptr;
    IConnectionPoint* point = nullptr;
    DWORD cookie = 0;
};

// The logon a scripted server plays: the test user, then FEAT answered with `features`
// (refused when there are none) and PWD. The transfer's own steps follow.
inline harness::FtpScript ScriptedLogon(const std::string& features = "") {
    harness::FtpScript s;
    s.Send("220 Scripted.").Expect("USER peertest").Reply("331 Password.");
    s.Expect("PASS Peer-Pass-1").Reply("230 In.");
    if (features.empty())
        s.Expect("FEAT").Reply("500 No.");
    else
        s.Expect("FEAT").Reply("211-Features\r\n " + features + "\r\n211 End");
    s.Expect("PWD").Reply("257 \"/\"");
    return s;
}
// The commands of that logon.
constexpr size_t kScriptedLogonCommands = 4;

// The same logon over explicit FTPS (AUTH TLS) or implicit FTPS, with protected data.
inline harness::FtpScript ScriptedProtectedLogon(bool implicit) {
    harness::FtpScript s;
    if (implicit) s.ImplicitTls();
    s.Send("220 Scripted.");
    if (!implicit) {
        s.Expect("AUTH TLS").Reply("234 Go ahead.").StartTls();
        s.Expect("PBSZ 0").Reply("200 PBSZ=0.").Expect("PROT P").Reply("200 Protected.");
    }
    s.Expect("USER peertest").Reply("331 Password.").Expect("PASS Peer-Pass-1").Reply("230 In.");
    s.Expect("FEAT").Reply("500 No.").Expect("PWD").Reply("257 \"/\"");
    s.Expect("PBSZ 0").Reply("200 PBSZ=0.").Expect("PROT P").Reply("200 Protected.");
    return s;
}

// Logs the session on to a scripted server; the Connected code.
inline LONG ConnectScripted(ObjectSession& s, const harness::ScriptedFtpServer& server) {
    s.SetLogin("peertest", "Peer-Pass-1");
    return s.ConnectAndWait(server.host(), server.port());
}

}  // namespace zev::test
