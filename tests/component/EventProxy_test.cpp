/*
 * Turns typed Fire_ calls into Invoke calls on recording sinks and checks what arrives. A small
 * container owns the proxy, the sinks are connected through the proxy's connection point, and each
 * test fires events and reads the sinks' records. Covered are ids and argument types, the order of
 * the calls, by-reference values that travel from sink to sink and back to the caller, and sinks
 * that leave or fail during an event. Each test ends with ReleaseAll.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "component/EventProxy.h"
#include "tests/component/EventSink.h"

namespace {

// The object that owns the connection point, as the main object does.
class Container final : public IConnectionPointContainer {
  public:
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
        if (riid == IID_IUnknown || riid == IID_IConnectionPointContainer) {
            *ppv = this;
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++refs; }
    // Counts without ever deleting, since the container lives on the test's stack.
    STDMETHODIMP_(ULONG) Release() override { return --refs; }
    STDMETHODIMP EnumConnectionPoints(IEnumConnectionPoints**) override { return E_NOTIMPL; }
    // The interface id is not looked at: any request gets the one point there is. The reference
    // handed out is counted on the container, which owns that point.
    STDMETHODIMP FindConnectionPoint(REFIID, IConnectionPoint** pp) override {
        *pp = &proxy.Point();
        AddRef();
        return S_OK;
    }
    ULONG refs = 1;
    CProxy_IzevFtpKyrComEvents proxy{this};
};

// Returns the cookie for a later Unadvise; tests that never disconnect a sink by itself ignore it.
// EXPECT is needed here because ASSERT can be used only in functions that return void.
DWORD Advise(Container& c, TestEventSink& sink) {
    DWORD cookie = 0;
    EXPECT_EQ(c.proxy.Point().Advise(&sink, &cookie), S_OK);
    return cookie;
}

TEST(EventProxy, EveryEventReachesTheSinkWithItsIdAndArgumentTypes) {
    Container c;
    TestEventSink sink;
    Advise(c, sink);
    CComBSTR text(u"text");
    VARIANT_BOOL flag = VARIANT_FALSE;
    SHORT code = 0;
    LONG error = 0;
    CComBSTR ref1(u"r1"), ref2(u"r2");
    SAFEARRAY* bytes = SafeArrayCreateVector(VT_UI1, 0, 1);
    auto& p = c.proxy;
    // The names with r add VT_BYREF and mark arguments a handler may write to. rA also carries
    // VT_ARRAY, as it stands for a pointer to a SAFEARRAY pointer.
    const VARTYPE I4 = VT_I4, I2 = VT_I2, S = VT_BSTR, D = VT_DATE, O = VT_DISPATCH;
    const VARTYPE rB = VT_BYREF | VT_BOOL, rI2 = VT_BYREF | VT_I2, rI4 = VT_BYREF | VT_I4,
                  rS = VT_BYREF | VT_BSTR, rA = VT_BYREF | VT_ARRAY | VT_UI1;
    // The types stand in declared order, although Invoke gets the arguments reversed; the sink
    // turns them round while recording. The ids have gaps, 9 to 11 and 19 to 41, so each is
    // written out instead of being taken from the position.
    struct Case {
        std::function<void()> fire;
        DISPID id;
        std::vector<VARTYPE> types;
    } cases[] = {
        {[&] { p.Fire_Connected(0, text); }, 1, {I4, S}},
        {[&] { p.Fire_Disconnected(); }, 2, {}},
        {[&] { p.Fire_StateChange(Connecting); }, 3, {I4}},
        {[&] { p.Fire_HostFingerprint(text, &flag); }, 4, {S, rB}},
        {[&] { p.Fire_HostCertificate(nullptr, 50010, text, &flag); }, 5, {O, I4, S, rB}},
        {[&] { p.Fire_Progress(1, 2); }, 6, {I4, I4}},
        {[&] { p.Fire_ListItems(text); }, 7, {S}},
        {[&] { p.Fire_Done(0, text); }, 8, {I4, S}},
        {[&] { p.Fire_Attributes(1, 2, 3, 4, 5.0, 6.0); }, 9, {I4, I4, I4, I4, D, D}},
        {[&] { p.Fire_FTPReply(text, 200, text); }, 11, {S, I2, S}},
        {[&] { p.Fire_PreTranslateCommand(&ref1); }, 12, {rS}},
        {[&] { p.Fire_PreTranslateReply(&code, &ref1); }, 13, {rI2, rS}},
        {[&] { p.Fire_LoopItem(&ref1, &ref2, typeFile, &flag); }, 14, {rS, rS, I4, rB}},
        {[&] { p.Fire_LoopError(text, text, typeFile, &error, text); }, 15, {S, S, I4, rI4, S}},
        {[&] { p.Fire_Progress64(1, 2, 3, 4); }, 16, {I4, I4, I4, I4}},
        {[&] { p.Fire_Attributes64(1, 2, 3, 4, 5, 6.0, 7.0); }, 17, {I4, I4, I4, I4, I4, D, D}},
        {[&] { p.Fire_FileTransferData(&bytes); }, 18, {rA}},
        {[&] { p.Fire_LoginChallenge(text, &ref1); }, 19, {S, rS}},
        {[&] { p.Fire_CryptoInformation(text, text, text, text, text, &flag); },
         41,
         {S, S, S, S, S, rB}},
        {[&] { p.Fire_SiteReply(200, text); }, 42, {I2, S}},
        {[&] { p.Fire_Banner(text); }, 43, {S}},
    };
    for (const Case& k : cases) {
        // Starting from an empty record lets the size check show that one Fire_ call reaches the
        // sink exactly once.
        sink.calls.clear();
        k.fire();
        ASSERT_EQ(sink.calls.size(), 1u) << k.id;
        EXPECT_EQ(sink.calls[0].dispid, k.id);
        EXPECT_EQ(sink.calls[0].types, k.types) << k.id;
    }
    SafeArrayDestroy(bytes);
    // The sinks are declared after the container and are destroyed before it, so their references
    // have to be given back while they still exist.
    c.proxy.Point().Sinks().ReleaseAll();
}

TEST(EventProxy, SinksAreCalledInCookieOrderWithTheValues) {
    Container c;
    std::vector<std::string> journal;
    // The three write to one shared journal, because the order between sinks cannot be read from
    // their separate call lists.
    TestEventSink first(&journal, "first"), second(&journal, "second"), third(&journal, "third");
    const DWORD c1 = Advise(c, first);
    Advise(c, second);
    Advise(c, third);
    ASSERT_EQ(c.proxy.Point().Unadvise(c1), S_OK);
    TestEventSink late(&journal, "late");
    Advise(c, late);  // takes the freed first slot
    CComBSTR text(u"Component busy.");
    c.proxy.Fire_Done(30003, text);
    // late was connected last but is called first: calls follow the slots, not the age of a
    // connection.
    EXPECT_EQ(journal, (std::vector<std::string>{"late", "second", "third"}));
    ASSERT_EQ(second.calls.size(), 1u);
    EXPECT_EQ(second.calls[0].numbers, std::vector<LONG>{30003});
    EXPECT_EQ(second.calls[0].texts, std::vector<std::u16string>{u"Component busy."});
    EXPECT_EQ(first.calls.size(), 0u);
    c.proxy.Point().Sinks().ReleaseAll();
}

TEST(EventProxy, ByReferenceArgumentsCarryEachSinksWritesToTheNext) {
    Container c;
    TestEventSink refuse, accept;
    Advise(c, refuse);
    Advise(c, accept);
    // 99 is neither VARIANT_TRUE (-1) nor VARIANT_FALSE (0), so the check below also fails if the
    // second sink is never called.
    VARIANT_BOOL seenBySecond = 99;
    // Arguments arrive reversed, so index 0 is the last declared one: here the flag, with the
    // fingerprint text at index 1.
    refuse.action = [](DISPID, DISPPARAMS* p) { *p->rgvarg[0].pboolVal = VARIANT_FALSE; };
    accept.action = [&](DISPID, DISPPARAMS* p) {
        seenBySecond = *p->rgvarg[0].pboolVal;
        *p->rgvarg[0].pboolVal = VARIANT_TRUE;
    };
    VARIANT_BOOL flag = VARIANT_TRUE;
    CComBSTR fp(u"ssh-rsa 2048 aa:bb");
    // The flag goes in as TRUE, the first sink makes it FALSE, the second sees FALSE and writes
    // TRUE. The sinks work on one value and not on copies of it.
    c.proxy.Fire_HostFingerprint(fp, &flag);
    EXPECT_EQ(seenBySecond, VARIANT_FALSE);
    EXPECT_EQ(flag, VARIANT_TRUE);  // the last writer wins

    // Texts: a handler frees what it was given and stores its own.
    refuse.action = [](DISPID, DISPPARAMS* p) {
        SysFreeString(*p->rgvarg[0].pbstrVal);
        *p->rgvarg[0].pbstrVal = SysAllocString(u"NLST");
    };
    std::u16string seen;
    accept.action = [&](DISPID, DISPPARAMS* p) { seen = *p->rgvarg[0].pbstrVal; };
    // A plain BSTR, because ownership moves through the pointer. The handler frees this text and
    // leaves its own in its place, so the SysFreeString below frees "NLST".
    BSTR command = SysAllocString(u"LIST -al");
    c.proxy.Fire_PreTranslateCommand(&command);
    EXPECT_EQ(seen, u"NLST");
    EXPECT_EQ(std::u16string(command), u"NLST");
    SysFreeString(command);

    // Arrays: the handler replaces the array.
    refuse.action = [](DISPID, DISPPARAMS* p) {
        SafeArrayDestroy(*p->rgvarg[0].pparray);
        *p->rgvarg[0].pparray = SafeArrayCreateVector(VT_UI1, 0, 9);
    };
    // The action still set here reads its argument as a text, which would be the wrong union
    // member for an array, so it is removed before the next event.
    accept.action = nullptr;
    SAFEARRAY* data = SafeArrayCreateVector(VT_UI1, 0, 3);
    c.proxy.Fire_FileTransferData(&data);
    ASSERT_NE(data, nullptr);
    LONG upper = 0;
    SafeArrayGetUBound(data, 1, &upper);
    // Nine elements counted from 0 end at index 8; the caller's own array of three would give 2.
    EXPECT_EQ(upper, 8);
    SafeArrayDestroy(data);

    // Numbers: LoopError's code and PreTranslateReply's code.
    refuse.action = [](DISPID id, DISPPARAMS* p) {
        // LoopError has five arguments and its error is the fourth, so it sits at index 5 - 4 = 1.
        // PreTranslateReply has two with the code first, which gives 2 - 1 = 1 as well.
        if (id == 15) *p->rgvarg[1].plVal = 0;
        if (id == 13) *p->rgvarg[1].piVal = 550;
    };
    LONG error = 40550;
    CComBSTR t(u"x");
    c.proxy.Fire_LoopError(t, t, typeFile, &error, t);
    EXPECT_EQ(error, 0);
    SHORT code = 250;
    BSTR reply = SysAllocString(u"250 ok");
    c.proxy.Fire_PreTranslateReply(&code, &reply);
    EXPECT_EQ(code, 550);
    SysFreeString(reply);
    c.proxy.Point().Sinks().ReleaseAll();
}

TEST(EventProxy, ASinkMayUnadviseItselfAndAFailingSinkDoesNotStopTheOthers) {
    Container c;
    std::vector<std::string> journal;
    TestEventSink leaver(&journal, "leaver"), failing(&journal, "failing"), last(&journal, "last");
    const DWORD leaverCookie = Advise(c, leaver);
    Advise(c, failing);
    Advise(c, last);
    // The sink records the call before it returns this result, so a failing call still shows in
    // the journal.
    failing.failWith = E_FAIL;
    leaver.action = [&](DISPID, DISPPARAMS*) {
        // The sink disconnects while the proxy is still going through its sinks. The ones behind
        // it have to be reached in that same firing.
        EXPECT_EQ(c.proxy.Point().Unadvise(leaverCookie), S_OK);
    };
    c.proxy.Fire_Progress(1, 2);
    c.proxy.Fire_Progress(2, 2);
    // The first firing gives three entries and the second two: leaver is called once, and failing
    // stops last in neither.
    EXPECT_EQ(journal, (std::vector<std::string>{"leaver", "failing", "last", "failing", "last"}));
    EXPECT_EQ(leaver.m_refs, 0u);  // its reference went with the unadvise
    c.proxy.Point().Sinks().ReleaseAll();
}

TEST(EventProxy, ByValueTextsAreCopiesTheSinksCannotDisturb) {
    Container c;
    TestEventSink vandal, reader;
    Advise(c, vandal);
    Advise(c, reader);
    // A careless sink scribbles over the variant it was given.
    vandal.action = [](DISPID, DISPPARAMS* p) { p->rgvarg[0].bstrVal = nullptr; };
    CComBSTR text(u"226 Transfer complete");
    c.proxy.Fire_ListItems(text);
    ASSERT_EQ(reader.calls.size(), 1u);
    EXPECT_EQ(reader.calls[0].texts, std::vector<std::u16string>{u"226 Transfer complete"});
    // The caller's own string has to come through unchanged too.
    EXPECT_EQ(text.View(), u"226 Transfer complete");
    c.proxy.Point().Sinks().ReleaseAll();
}

}  // namespace
