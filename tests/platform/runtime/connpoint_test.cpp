/*
 * Exercises event connections between a scripted container and scripted sinks that live on the
 * test's stack. A sink is advised on the connection point, gets a cookie, and writes a line to a
 * shared log when the point fires. The main case changes the connections while an event is being
 * delivered. Reference counts are compared at the end, so references handed out along the way have
 * to be released first.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/connpoint.h"
#include "platform/dispatch.h"

namespace {

// The id is made up; what matters is that the sinks and the container's connection point use the
// same one.
inline constexpr IID DIID_Events{0x11111111, 0x2222, 0x3333, {4, 4, 4, 4, 4, 4, 4, 4}};

const DispParam kPing[] = {{u"n", VT_I4, PARAMFLAG_FIN}};
const DispMember kPingMember{1, u"Ping", INVOKE_FUNC, kPing, 1, nullptr, nullptr};

class Container;

// A sink answering the event dispinterface; what it does inside the event is scripted.
class Sink final : public IDispatch {
  public:
    // The sinks share one log, which records the order of calls between them. The log has to
    // outlive them.
    Sink(std::vector<std::string>* log, std::string name) : m_log(log), m_name(std::move(name)) {}
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
        // With answers set to false the sink denies the event interface, which is how the test
        // gets Advise to refuse it.
        if (riid == IID_IUnknown || riid == IID_IDispatch || (riid == DIID_Events && answers)) {
            *ppv = this;
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++refs; }
    // The count is kept for checking and frees nothing; the initial 1 stands for the test's own
    // stack object.
    STDMETHODIMP_(ULONG) Release() override { return --refs; }
    STDMETHODIMP GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
    STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override {
        return E_NOTIMPL;
    }
    STDMETHODIMP Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* dp, VARIANT*, EXCEPINFO*,
                        UINT*) override {
        // An entry reads name:dispid:argument, so sink a hearing member 1 with the value 5 logs
        // a:1:5.
        m_log->push_back(m_name + ":" + std::to_string(id) + ":" +
                         std::to_string(dp->rgvarg[0].lVal));
        // The callback runs after the entry is written and inside the delivery, so it can change
        // the list that is being walked.
        if (onEvent) onEvent();
        return S_OK;
    }
    bool answers = true;
    ULONG refs = 1;
    std::function<void()> onEvent;

  private:
    std::vector<std::string>* m_log;
    std::string m_name;
};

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
    STDMETHODIMP_(ULONG) Release() override { return --refs; }
    STDMETHODIMP EnumConnectionPoints(IEnumConnectionPoints** pp) override {
        IConnectionPoint* points[] = {&point};
        return CreateConnectionPointEnumerator(points, 1, pp);
    }
    STDMETHODIMP FindConnectionPoint(REFIID riid, IConnectionPoint** pp) override {
        if (!pp) return E_POINTER;
        *pp = nullptr;
        if (riid != DIID_Events) return CONNECT_E_NOCONNECTION;
        // The caller gets its own reference. The test sees it in the container's count, which
        // rises from 1 to 2.
        point.AddRef();
        *pp = &point;
        return S_OK;
    }
    ULONG refs = 1;
    // The point is a member and gets its owner's address, so it cannot outlive the container and
    // can lead back to it.
    CConnectionPointImpl point{DIID_Events, this};
};

}  // namespace

TEST(ConnectionPoints, CookieOrderAndChangesFromInsideAnEvent) {
    std::vector<std::string> log;
    Container c;
    Sink a(&log, "a"), b(&log, "b"), late(&log, "late"), refuser(&log, "x");
    refuser.answers = false;
    IConnectionPoint* cp = nullptr;
    ASSERT_EQ(c.FindConnectionPoint(DIID_Events, &cp), S_OK);
    EXPECT_EQ(c.refs, 2u);  // the point lives in its container
    IConnectionPoint* none = nullptr;
    EXPECT_EQ(c.FindConnectionPoint(IID_IDispatch, &none), CONNECT_E_NOCONNECTION);

    // The 7 in cx shows that a refused Advise resets the cookie to 0.
    DWORD ca = 0, cb = 0, cl = 0, cx = 7;
    ASSERT_EQ(cp->Advise(&a, &ca), S_OK);
    ASSERT_EQ(cp->Advise(&b, &cb), S_OK);
    EXPECT_EQ(cp->Advise(&refuser, &cx), CONNECT_E_CANNOTCONNECT);
    EXPECT_EQ(cx, 0u);
    EXPECT_EQ(cp->Advise(nullptr, &cx), E_POINTER);
    EXPECT_EQ(ca, 1u);
    EXPECT_EQ(cb, 2u);
    // One reference belongs to the test and one to the connection.
    EXPECT_EQ(a.refs, 2u);

    // a leaves and brings in late while the event runs; b still hears this event, late the
    // next one.
    bool once = false;
    a.onEvent = [&] {
        // The exchange returns the old value, so the changes below are made at the first event and
        // not again.
        if (std::exchange(once, true)) return;
        EXPECT_EQ(cp->Unadvise(ca), S_OK);
        EXPECT_EQ(cp->Advise(&late, &cl), S_OK);
    };
    CComVariant arg;
    arg.vt = VT_I4;
    arg.lVal = 5;
    EXPECT_EQ(c.point.FireDispEvent(kPingMember, &arg, 1), S_OK);
    EXPECT_EQ(cl, 1u);  // the first free slot
    arg.lVal = 6;
    c.point.FireDispEvent(kPingMember, &arg, 1);
    // late took over slot 1 from a, so in the second event it comes before b, which joined
    // earlier: delivery follows the slots, not the time of joining.
    EXPECT_EQ(log, (std::vector<std::string>{"a:1:5", "b:1:5", "late:1:6", "b:1:6"}));
    EXPECT_EQ(a.refs, 1u);

    IEnumConnections* e = nullptr;
    ASSERT_EQ(cp->EnumConnections(&e), S_OK);
    CONNECTDATA cd[3];
    ULONG got = 0;
    // Three were asked for and two exist, so the call returns S_FALSE and got holds the true
    // number.
    EXPECT_EQ(e->Next(3, cd, &got), S_FALSE);
    ASSERT_EQ(got, 2u);
    EXPECT_EQ(cd[0].dwCookie, 1u);
    EXPECT_EQ(cd[0].pUnk, &late);
    EXPECT_EQ(cd[1].dwCookie, 2u);
    // Next adds a reference to each sink it returns; without these releases the final counts would
    // be too high.
    for (ULONG i = 0; i < got; ++i) cd[i].pUnk->Release();
    e->Release();

    EXPECT_EQ(cp->Unadvise(99), CONNECT_E_NOCONNECTION);
    EXPECT_EQ(cp->Unadvise(0), CONNECT_E_NOCONNECTION);
    IConnectionPointContainer* back = nullptr;
    ASSERT_EQ(cp->GetConnectionPointContainer(&back), S_OK);
    EXPECT_EQ(back, &c);
    back->Release();
    IEnumConnectionPoints* points = nullptr;
    ASSERT_EQ(c.EnumConnectionPoints(&points), S_OK);
    IConnectionPoint* p = nullptr;
    EXPECT_EQ(points->Next(1, &p, nullptr), S_OK);
    EXPECT_EQ(p, cp);
    p->Release();
    EXPECT_EQ(points->Next(1, &p, nullptr), S_FALSE);
    points->Release();
    cp->Release();
    // late and b are still connected, and this drops the references held for them.
    c.point.Sinks().ReleaseAll();
    EXPECT_EQ(late.refs, 1u);
    EXPECT_EQ(b.refs, 1u);
    // Back at 1, the count shows that the references taken through the point and the enumerators
    // were all returned.
    EXPECT_EQ(c.refs, 1u);
}
