// The table-driven IDispatch, exercised through a small dual interface of its own.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/dispatch.h"
#include "platform/errorinfo.h"

namespace {

// Both ids are namespace-scope constants because the tables below store their addresses, and those
// pointers must stay valid for as long as the tables do.
inline constexpr IID IID_ISample{0x6A1F0C11, 0x2B3C, 0x4D5E, {1, 2, 3, 4, 5, 6, 7, 8}};
inline constexpr IID IID_ISampleEvents{0x6A1F0C12, 0x2B3C, 0x4D5E, {1, 2, 3, 4, 5, 6, 7, 8}};

// Every member returns an HRESULT and hands its value back through a trailing pointer. That
// pointer is what the tables below mark as the return value, so a late-bound caller sees it as the
// call's result and not as an argument.
struct ISample : IDispatch {
    STDMETHOD(get_Name)(BSTR* value) PURE;
    STDMETHOD(put_Name)(BSTR value) PURE;
    STDMETHOD(Subtract)(LONG a, LONG b, LONG* result) PURE;
    STDMETHOD(Describe)(VARIANT v, BSTR* result) PURE;
    STDMETHOD(Follow)(VARIANT_BOOL follow, LONG* result) PURE;
    STDMETHOD(Rename)(BSTR* text) PURE;
    STDMETHOD(Fail)(LONG code) PURE;
    STDMETHOD(putref_Peer)(IDispatch* peer) PURE;
    STDMETHOD(get_Item)(VARIANT index, VARIANT* result) PURE;
    STDMETHOD(get_When)(DATE* value) PURE;
    STDMETHOD(put_When)(DATE value) PURE;
};

// A property get declares nothing but its return value, so a caller passes no arguments and reads
// the string from the result variant.
const DispParam kName[] = {{u"value", VT_BYREF | VT_BSTR, PARAMFLAG_FOUT | PARAMFLAG_FRETVAL}};
const DispParam kNameIn[] = {{u"value", VT_BSTR, PARAMFLAG_FIN}};
// A parameter's position in this array is also its DISPID when it is passed by name: a is 0 and b
// is 1. Reordering entries therefore changes both the positional and the named form of the call.
const DispParam kSubtract[] = {{u"a", VT_I4, PARAMFLAG_FIN},
                               {u"b", VT_I4, PARAMFLAG_FIN},
                               {u"result", VT_BYREF | VT_I4, PARAMFLAG_FOUT | PARAMFLAG_FRETVAL}};
// Optional without a default: a call that leaves v out still reaches the member, which then sees a
// VT_ERROR variant holding DISP_E_PARAMNOTFOUND.
const DispParam kDescribe[] = {{u"v", VT_VARIANT, PARAMFLAG_FIN | PARAMFLAG_FOPT},
                               {u"result", VT_BYREF | VT_BSTR, PARAMFLAG_FOUT | PARAMFLAG_FRETVAL}};
// With a declared default the member never sees the missing marker. Leaving follow out and passing
// an explicit missing value both arrive as the VT_BOOL 0 given here.
const DispParam kFollow[] = {
    {u"follow", VT_BOOL, PARAMFLAG_FIN | PARAMFLAG_FOPT | PARAMFLAG_FHASDEFAULT, nullptr,
     DispDefault{VT_BOOL, 0}},
    {u"result", VT_BYREF | VT_I4, PARAMFLAG_FOUT | PARAMFLAG_FRETVAL}};
// In and out but not a return value, so the caller has to supply the storage and the argument
// counts as a required one.
const DispParam kRename[] = {{u"text", VT_BYREF | VT_BSTR, PARAMFLAG_FIN | PARAMFLAG_FOUT}};
const DispParam kFail[] = {{u"code", VT_I4, PARAMFLAG_FIN}};
// The interface id tells the dispatcher what to ask the incoming object for before the call. The
// Peer thunk relies on this when it casts the pointer straight to ISample.
const DispParam kPeer[] = {{u"peer", VT_DISPATCH, PARAMFLAG_FIN, &IID_ISample}};
const DispParam kItem[] = {{u"index", VT_VARIANT, PARAMFLAG_FIN},
                           {u"result", VT_BYREF | VT_VARIANT, PARAMFLAG_FOUT | PARAMFLAG_FRETVAL}};
const DispParam kWhen[] = {{u"value", VT_BYREF | VT_DATE, PARAMFLAG_FOUT | PARAMFLAG_FRETVAL}};
const DispParam kWhenIn[] = {{u"value", VT_DATE, PARAMFLAG_FIN}};

// Casting from void* applies no pointer adjustment, so self must have been an ISample* when it was
// turned into void*. Any other base or derived pointer would be reinterpreted without a
// diagnostic.
ISample* S(void* self) {
    return static_cast<ISample*>(self);
}

// Each entry ties a DISPID and invoke kind to a thunk. Name and When appear twice under one
// DISPID, and the kind picks between get and put. Thunks read arguments in declared order, already
// coerced to the declared types, with the return slot last: for Subtract(10, 3), a[0].lVal is 10,
// a[1].lVal is 3 and a[2].plVal receives 7. The union field a thunk reads must match the type in
// its parameter table, as nothing checks the pair at compile time.
const DispMember kSampleMembers[] = {
    {1, u"Name", INVOKE_PROPERTYGET, kName, 1, u"The name",
     [](void* s, VARIANT* a) { return S(s)->get_Name(a[0].pbstrVal); }},
    {1, u"Name", INVOKE_PROPERTYPUT, kNameIn, 1, u"The name",
     [](void* s, VARIANT* a) { return S(s)->put_Name(a[0].bstrVal); }},
    {2, u"Subtract", INVOKE_FUNC, kSubtract, 3, u"a - b",
     [](void* s, VARIANT* a) { return S(s)->Subtract(a[0].lVal, a[1].lVal, a[2].plVal); }},
    {3, u"Describe", INVOKE_FUNC, kDescribe, 2, nullptr,
     [](void* s, VARIANT* a) { return S(s)->Describe(a[0], a[1].pbstrVal); }},
    {4, u"Follow", INVOKE_FUNC, kFollow, 2, nullptr,
     [](void* s, VARIANT* a) { return S(s)->Follow(a[0].boolVal, a[1].plVal); }},
    {5, u"Rename", INVOKE_FUNC, kRename, 1, nullptr,
     [](void* s, VARIANT* a) { return S(s)->Rename(a[0].pbstrVal); }},
    {6, u"Fail", INVOKE_FUNC, kFail, 1, nullptr,
     [](void* s, VARIANT* a) { return S(s)->Fail(a[0].lVal); }},
    {7, u"Peer", INVOKE_PROPERTYPUTREF, kPeer, 1, nullptr,
     [](void* s, VARIANT* a) { return S(s)->putref_Peer(static_cast<ISample*>(a[0].pdispVal)); }},
    {DISPID_VALUE, u"Item", INVOKE_PROPERTYGET, kItem, 2, nullptr,
     [](void* s, VARIANT* a) { return S(s)->get_Item(a[0], a[1].pvarVal); }},
    {8, u"When", INVOKE_PROPERTYGET, kWhen, 1, nullptr,
     [](void* s, VARIANT* a) { return S(s)->get_When(a[0].pdate); }},
    {8, u"When", INVOKE_PROPERTYPUT, kWhenIn, 1, nullptr,
     [](void* s, VARIANT* a) { return S(s)->put_When(a[0].date); }},
};
// The count is computed from the array, so a new member entry is picked up without another edit
// here.
inline constexpr DispInterface kSampleDispatch{u"ISample", &IID_ISample, kSampleMembers,
                                               sizeof kSampleMembers / sizeof *kSampleMembers};

// The object under test. Its members do very little, but they echo or record what reached them, so
// a test can tell from the result or the public fields how the dispatcher shaped the arguments.
class Sample final : public IDispatchImpl<ISample, kSampleDispatch> {
  public:
    // All three ids yield the same ISample pointer, which keeps the object's identity stable.
    // Success adds a reference the caller must release; failure nulls the output so that no stale
    // pointer is left behind.
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
        if (riid == IID_IUnknown || riid == IID_IDispatch || riid == IID_ISample) {
            *ppv = static_cast<ISample*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++refs; }
    STDMETHODIMP_(ULONG) Release() override { return --refs; }  // lives on the test's stack

    // Hands out a copy, since the string returned through the retval belongs to the caller while
    // name stays with the object.
    STDMETHODIMP get_Name(BSTR* v) override {
        *v = name.Copy();
        return S_OK;
    }
    STDMETHODIMP put_Name(BSTR v) override {
        name = CComBSTR(v);
        return S_OK;
    }
    STDMETHODIMP Subtract(LONG a, LONG b, LONG* r) override {
        *r = a - b;
        return S_OK;
    }
    // Reports the variant type as text so a test can see what was passed. Only the last decimal
    // digit of vt is shown: VT_BSTR (8) gives "vt8", but VT_BOOL (11) gives "vt1".
    STDMETHODIMP Describe(VARIANT v, BSTR* r) override {
        std::u16string text = v.vt == VT_ERROR && v.scode == DISP_E_PARAMNOTFOUND
                                  ? u"missing"
                                  : u"vt" + std::u16string(1, char16_t(u'0' + v.vt % 10));
        // VT_BYREF | VT_VARIANT is 0x400C, or 16396, which the digit above would show as "vt6";
        // this spells it out instead.
        if (v.vt == (VT_BYREF | VT_VARIANT)) text = u"variant ref";
        *r = SysAllocString(text.c_str());
        return S_OK;
    }
    // Returns the raw VARIANT_BOOL, so true comes back as -1 and a caller can tell a normalised
    // boolean from a number passed through as it was.
    STDMETHODIMP Follow(VARIANT_BOOL f, LONG* r) override {
        *r = f;
        return S_OK;
    }
    // The in-out string rule: the callee frees the string it was given and stores a new one, and
    // the caller then owns the replacement. Whoever holds the variable must free it exactly once
    // afterwards.
    STDMETHODIMP Rename(BSTR* text) override {
        SysFreeString(*text);
        *text = SysAllocString(u"renamed");
        return S_OK;
    }
    // Fails on demand in two ways. Code 0 returns a bare E_FAIL and leaves the thread's error
    // object alone; any other code publishes a description and source first and then returns an
    // HRESULT built from the code.
    STDMETHODIMP Fail(LONG code) override {
        if (code == 0) return E_FAIL;  // no error information
        ICreateErrorInfo* create = nullptr;
        CreateErrorInfo(&create);
        create->SetDescription(const_cast<LPOLESTR>(u"It went wrong"));
        create->SetSource(const_cast<LPOLESTR>(u"Sample.1"));
        IErrorInfo* info = nullptr;
        create->QueryInterface(IID_IErrorInfo, reinterpret_cast<void**>(&info));
        // SetErrorInfo takes its own reference, so both local ones can be released right after it
        // and the error object lives on in the thread's slot until someone fetches it.
        SetErrorInfo(0, info);
        info->Release();
        create->Release();
        // Severity 1 and the control facility (10) around the code: 123, or 0x7B, becomes
        // 0x800A007B.
        return MAKE_HRESULT(1, FACILITY_CONTROL, code);
    }
    // Keeps the pointer without a reference of its own, so the count seen after the call shows
    // whether the dispatcher released the one it took. The downcast to Sample holds because every
    // ISample passed in these tests is a Sample.
    STDMETHODIMP putref_Peer(IDispatch* p) override {
        peer = p;
        peerRefsDuringCall = p ? static_cast<Sample*>(static_cast<ISample*>(p))->refs : 0;
        return S_OK;
    }
    // Accepts whatever type the index has and returns it as a string, so 42 comes back as "42".
    // VariantChangeType clears its destination first, so r must already be an initialised variant.
    STDMETHODIMP get_Item(VARIANT index, VARIANT* r) override {
        return VariantChangeType(r, &index, 0, VT_BSTR);
    }
    STDMETHODIMP get_When(DATE* v) override {
        *v = when;
        return S_OK;
    }
    STDMETHODIMP put_When(DATE v) override {
        when = v;
        return S_OK;
    }

    // Starts at one for the owner of the stack object. Nothing is deleted at zero; the count
    // exists to be compared.
    ULONG refs = 1;
    CComBSTR name;
    IDispatch* peer = nullptr;
    // The peer's count sampled inside putref_Peer, the only moment when the reference held for the
    // call is visible.
    ULONG peerRefsDuringCall = 0;
    DATE when = 0;
};

CComVariant I4(LONG v) {
    CComVariant r;
    r.vt = VT_I4;
    r.lVal = v;
    return r;
}
// The returned variant owns the allocated string. Copies sliced to a plain VARIANT share the
// pointer without owning it, so this object has to outlive the call that uses them.
CComVariant Str(const char16_t* s) {
    CComVariant r;
    r.vt = VT_BSTR;
    r.bstrVal = SysAllocString(s);
    return r;
}
// An error variant with this code is the Automation convention for an argument the caller left out
// explicitly.
CComVariant Missing() {
    CComVariant r;
    r.vt = VT_ERROR;
    r.scode = DISP_E_PARAMNOTFOUND;
    return r;
}

// rgvarg in the reversed order the caller builds.
HRESULT Call(IDispatch* d, DISPID id, WORD flags, std::vector<VARIANT> args, VARIANT* result,
             std::vector<DISPID> named = {}, UINT* argErr = nullptr, EXCEPINFO* ei = nullptr) {
    // Invoke expects the last argument first, so Subtract(10, 3) travels as rgvarg[0] = 3 and
    // rgvarg[1] = 10. These are shallow copies; the caller's CComVariants keep ownership.
    std::vector<VARIANT> rev(args.rbegin(), args.rend());
    // Named arguments come first in rgvarg, so callers list them last in args (rgvarg[0] is
    // named[0]).
    DISPPARAMS dp{rev.data(), named.empty() ? nullptr : named.data(), UINT(rev.size()),
                  UINT(named.size())};
    // A marker value: a caller that still reads 99 knows Invoke never wrote an argument index. It
    // has to differ from the real indexes the tests expect, which are 0 and 1.
    UINT err = 99;
    HRESULT hr = d->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, flags, &dp, result, ei, &err);
    if (argErr) *argErr = err;
    return hr;
}

// Expects a VT_BSTR variant. Taking the length from the BSTR itself keeps embedded nulls, which a
// scan for a terminator would cut off.
std::u16string Text(const VARIANT& v) {
    return {v.bstrVal, SysStringLen(v.bstrVal)};
}

}  // namespace

// The first name selects the member and the rest name its parameters, whose ids are their declared
// positions. So SUBTRACT, B, a gives 2, 1, 0. An unknown name fails the call, yet names that were
// found still get their ids.
TEST(Dispatch, NamesAreCaseInsensitive) {
    Sample s;
    struct Case {
        std::vector<const char16_t*> names;
        HRESULT hr;
        std::vector<DISPID> ids;
    };
    const Case cases[] = {
        {{u"name"}, S_OK, {1}},
        {{u"SUBTRACT", u"B", u"a"}, S_OK, {2, 1, 0}},
        {{u"item"}, S_OK, {DISPID_VALUE}},
        {{u"Nope"}, DISP_E_UNKNOWNNAME, {DISPID_UNKNOWN}},
        {{u"Subtract", u"c"}, DISP_E_UNKNOWNNAME, {2, DISPID_UNKNOWN}},
    };
    for (const Case& c : cases) {
        std::vector<LPOLESTR> names;
        for (auto* n : c.names) names.push_back(const_cast<LPOLESTR>(n));
        // Filled with a value no case expects, so a slot the call left untouched shows up as a
        // mismatch.
        std::vector<DISPID> ids(names.size(), 1234);
        EXPECT_EQ(s.GetIDsOfNames(IID_NULL, names.data(), UINT(names.size()), 0, ids.data()), c.hr);
        EXPECT_EQ(ids, c.ids);
    }
    DISPID id;
    LPOLESTR name = const_cast<LPOLESTR>(u"Name");
    // The interface id argument is reserved and must be IID_NULL; even the object's own interface
    // is refused.
    EXPECT_EQ(s.GetIDsOfNames(IID_ISample, &name, 1, 0, &id), DISP_E_UNKNOWNINTERFACE);
    UINT count = 9;
    EXPECT_EQ(s.GetTypeInfoCount(&count), S_OK);
    EXPECT_EQ(count, 0u);
}

TEST(Dispatch, ArgumentShapes) {
    Sample s;
    struct Case {
        const char* what;
        DISPID id;
        WORD flags;
        std::vector<CComVariant> args;  // declared order; the helper reverses them
        std::vector<DISPID> named;
        HRESULT hr;
        VARTYPE resultType;
        LONG number;
        const char16_t* text;
        UINT argErr;
    };
    CComVariant byRefTarget = Str(u"7");
    CComVariant varRef;
    varRef.vt = VT_BYREF | VT_VARIANT;
    varRef.pvarVal = &byRefTarget;
    const WORD kMethodGet = DISPATCH_METHOD | DISPATCH_PROPERTYGET;
    const Case cases[] = {
        {"reversed order", 2, DISPATCH_METHOD, {I4(10), I4(3)}, {}, S_OK, VT_I4, 7, nullptr, 99},
        {"coerced strings",
         2,
         DISPATCH_METHOD,
         {Str(u"10"), Str(u" 4 ")},
         {},
         S_OK,
         VT_I4,
         6,
         nullptr,
         99},
        {"by-ref variant source",
         2,
         DISPATCH_METHOD,
         {I4(10), varRef},
         {},
         S_OK,
         VT_I4,
         3,
         nullptr,
         99},
        {"script hosts send method|get",
         2,
         kMethodGet,
         {I4(1), I4(2)},
         {},
         S_OK,
         VT_I4,
         -1,
         nullptr,
         99},
        {"get on a retval method",
         2,
         DISPATCH_PROPERTYGET,
         {I4(1), I4(1)},
         {},
         S_OK,
         VT_I4,
         0,
         nullptr,
         99},
        {"named by position",
         2,
         DISPATCH_METHOD,
         {I4(1), I4(5)},
         {0, 1},
         S_OK,
         VT_I4,
         4,
         nullptr,
         99},
        {"too many",
         2,
         DISPATCH_METHOD,
         {I4(1), I4(2), I4(3)},
         {},
         DISP_E_BADPARAMCOUNT,
         0,
         0,
         nullptr,
         99},
        {"missing required",
         2,
         DISPATCH_METHOD,
         {I4(1)},
         {},
         DISP_E_PARAMNOTOPTIONAL,
         0,
         0,
         nullptr,
         99},
        {"type mismatch names the argument",
         2,
         DISPATCH_METHOD,
         {Str(u"x"), I4(1)},
         {},
         DISP_E_TYPEMISMATCH,
         0,
         0,
         nullptr,
         1},
        {"overflow",
         2,
         DISPATCH_METHOD,
         {I4(1), Str(u"9999999999")},
         {},
         DISP_E_OVERFLOW,
         0,
         0,
         nullptr,
         0},
        {"missing optional variant", 3, DISPATCH_METHOD, {}, {}, S_OK, VT_BSTR, 0, u"missing", 99},
        {"explicit missing passes through",
         3,
         DISPATCH_METHOD,
         {Missing()},
         {},
         S_OK,
         VT_BSTR,
         0,
         u"missing",
         99},
        {"variant passed unchanged",
         3,
         DISPATCH_METHOD,
         {varRef},
         {},
         S_OK,
         VT_BSTR,
         0,
         u"variant ref",
         99},
        {"default used when left out", 4, DISPATCH_METHOD, {}, {}, S_OK, VT_I4, 0, nullptr, 99},
        {"default used for explicit missing",
         4,
         DISPATCH_METHOD,
         {Missing()},
         {},
         S_OK,
         VT_I4,
         0,
         nullptr,
         99},
        {"bool put as any non-zero", 4, DISPATCH_METHOD, {I4(5)}, {}, S_OK, VT_I4, -1, nullptr, 99},
        {"parameterised get", DISPID_VALUE, kMethodGet, {I4(42)}, {}, S_OK, VT_BSTR, 0, u"42", 99},
        {"unknown dispid", 77, DISPATCH_METHOD, {}, {}, DISP_E_MEMBERNOTFOUND, 0, 0, nullptr, 99},
        {"kind the member lacks",
         6,
         DISPATCH_PROPERTYGET,
         {I4(1)},
         {},
         DISP_E_MEMBERNOTFOUND,
         0,
         0,
         nullptr,
         99},
        {"put without its named argument",
         1,
         DISPATCH_PROPERTYPUT,
         {Str(u"x")},
         {},
         DISP_E_PARAMNOTFOUND,
         0,
         0,
         nullptr,
         99},
        {"unknown named argument",
         2,
         DISPATCH_METHOD,
         {I4(1), I4(2)},
         {5},
         DISP_E_PARAMNOTFOUND,
         0,
         0,
         nullptr,
         0},
    };
    for (const Case& c : cases) {
        std::vector<VARIANT> args(c.args.begin(), c.args.end());
        CComVariant result;
        UINT argErr = 0;
        HRESULT hr = Call(&s, c.id, c.flags, args, &result, c.named, &argErr);
        EXPECT_EQ(hr, c.hr) << c.what;
        EXPECT_EQ(argErr, c.argErr) << c.what;
        if (FAILED(hr)) continue;
        EXPECT_EQ(result.vt, c.resultType) << c.what;
        if (c.resultType == VT_I4) {
            EXPECT_EQ(result.lVal, c.number) << c.what;
        }
        if (c.text) {
            EXPECT_EQ(Text(result), c.text) << c.what;
        }
    }
}

TEST(Dispatch, PropertiesByRefArgumentsAndObjects) {
    Sample s;
    CComVariant result;
    // A property put must name its value DISPID_PROPERTYPUT; the table test above shows the same
    // call without it failing with DISP_E_PARAMNOTFOUND.
    ASSERT_EQ(Call(&s, 1, DISPATCH_PROPERTYPUT, {Str(u"abc")}, nullptr, {DISPID_PROPERTYPUT}),
              S_OK);
    ASSERT_EQ(Call(&s, 1, DISPATCH_PROPERTYGET, {}, &result), S_OK);
    EXPECT_EQ(Text(result), u"abc");
    // A DATE property put from a string, read back.
    ASSERT_EQ(Call(&s, 8, DISPATCH_PROPERTYPUT, {Str(u"2000-01-01 12:00")}, nullptr,
                   {DISPID_PROPERTYPUT}),
              S_OK);
    // An Automation DATE counts days from 30 December 1899: 1 January 2000 is day 36526, and noon
    // adds one half.
    EXPECT_DOUBLE_EQ(s.when, 36526.5);

    // [in, out] BSTR*: the member replaces the caller's string, directly or through a variant.
    BSTR text = SysAllocString(u"old");
    CComVariant ref;
    ref.vt = VT_BYREF | VT_BSTR;
    ref.pbstrVal = &text;
    ASSERT_EQ(Call(&s, 5, DISPATCH_METHOD, {ref}, nullptr), S_OK);
    EXPECT_EQ(std::u16string(text), u"renamed");
    // Rename already freed "old", so this releases the replacement it left in text.
    SysFreeString(text);
    CComVariant holder = Str(u"old");
    CComVariant varRef;
    varRef.vt = VT_BYREF | VT_VARIANT;
    // Two levels here: the dispatcher has to follow the reference to holder and pass the address
    // of the string inside it. holder then owns the new string and frees it on destruction.
    varRef.pvarVal = &holder;
    ASSERT_EQ(Call(&s, 5, DISPATCH_METHOD, {varRef}, nullptr), S_OK);
    EXPECT_EQ(Text(holder), u"renamed");
    UINT argErr = 0;
    // A plain number offers no storage to write a string back to, so an in-out parameter rejects
    // it.
    EXPECT_EQ(Call(&s, 5, DISPATCH_METHOD, {I4(1)}, nullptr, {}, &argErr), DISP_E_TYPEMISMATCH);

    // Object parameters are asked for the declared interface and released after the call;
    // a put of an object property reaches its putref.
    Sample peer;
    CComVariant obj;
    obj.vt = VT_DISPATCH;
    obj.pdispVal = &peer;
    // The variant releases its object when destroyed, so it needs a reference of its own on top of
    // the stack object's.
    peer.AddRef();
    ASSERT_EQ(Call(&s, 7, DISPATCH_PROPERTYPUTREF, {obj}, nullptr, {DISPID_PROPERTYPUT}), S_OK);
    EXPECT_EQ(s.peer, &peer);
    // One for the stack object, one for the variant and one from the dispatcher's QueryInterface
    // make three; the last is gone again by the next check.
    EXPECT_EQ(s.peerRefsDuringCall, 3u);
    EXPECT_EQ(peer.refs, 2u);
    ASSERT_EQ(Call(&s, 7, DISPATCH_PROPERTYPUT, {obj}, nullptr, {DISPID_PROPERTYPUT}), S_OK);
    CComVariant notObject = I4(3);
    EXPECT_EQ(Call(&s, 7, DISPATCH_PROPERTYPUTREF, {notObject}, nullptr, {DISPID_PROPERTYPUT}),
              DISP_E_TYPEMISMATCH);
}

TEST(Dispatch, FailuresBecomeExceptionsWithTheErrorObject) {
    Sample s;
    EXCEPINFO ei{};
    EXPECT_EQ(Call(&s, 6, DISPATCH_METHOD, {I4(123)}, nullptr, {}, nullptr, &ei), DISP_E_EXCEPTION);
    EXPECT_EQ(ei.scode, MAKE_HRESULT(1, FACILITY_CONTROL, 123));
    // EXCEPINFO carries its error in either wCode or scode, so wCode stays zero when scode is set.
    EXPECT_EQ(ei.wCode, 0);
    EXPECT_EQ(std::u16string(ei.bstrDescription), u"It went wrong");
    EXPECT_EQ(std::u16string(ei.bstrSource), u"Sample.1");
    ClearExcepInfo(&ei);

    // An error object left over from elsewhere must not describe a failure that sets none.
    EXPECT_EQ(s.Fail(9), MAKE_HRESULT(1, FACILITY_CONTROL, 9));  // leaves an error object
    EXPECT_EQ(Call(&s, 6, DISPATCH_METHOD, {I4(0)}, nullptr, {}, nullptr, &ei), DISP_E_EXCEPTION);
    EXPECT_EQ(ei.scode, E_FAIL);
    // Fail(0) publishes nothing, so a description here could only have come from the leftover
    // object.
    EXPECT_EQ(ei.bstrDescription, nullptr);
    ClearExcepInfo(&ei);

    // Without EXCEPINFO the member's own code comes back.
    EXPECT_EQ(Call(&s, 6, DISPATCH_METHOD, {I4(7)}, nullptr), MAKE_HRESULT(1, FACILITY_CONTROL, 7));
    IErrorInfo* info = nullptr;
    EXPECT_EQ(GetErrorInfo(0, &info), S_OK);
    ASSERT_NE(info, nullptr);
    info->Release();
    // GetErrorInfo passes the reference to the caller and empties the thread's slot, which is why
    // the first fetch needs a Release and the second finds nothing.
    EXPECT_EQ(GetErrorInfo(0, &info), S_FALSE);  // handed over once
    EXPECT_EQ(info, nullptr);
}

namespace {

// A host's event sink, table-driven like any dispinterface implementation.
struct EventLog {
    std::vector<std::u16string> seen;
};
struct ISampleEvents : IDispatch {
    STDMETHOD(Progress)(LONG done, BSTR what, VARIANT_BOOL* cancel) PURE;
};
// cancel is in-out and not a return value, so the party firing the event supplies the variable and
// reads the sink's answer from it.
const DispParam kProgress[] = {{u"done", VT_I4, PARAMFLAG_FIN},
                               {u"what", VT_BSTR, PARAMFLAG_FIN},
                               {u"cancel", VT_BYREF | VT_BOOL, PARAMFLAG_FIN | PARAMFLAG_FOUT}};
const DispMember kEventMembers[] = {
    {9, u"Progress", INVOKE_FUNC, kProgress, 3, nullptr,
     [](void* s, VARIANT* a) {
         return static_cast<ISampleEvents*>(s)->Progress(a[0].lVal, a[1].bstrVal, a[2].pboolVal);
     }},
};
// The count is written by hand and must be changed together with kEventMembers.
inline constexpr DispInterface kEventDispatch{u"_ISampleEvents", &IID_ISampleEvents, kEventMembers,
                                              1};

// Lives on the stack and is called directly, so reference counts are constants and no interface is
// handed out.
class Sink final : public IDispatchImpl<ISampleEvents, kEventDispatch> {
  public:
    STDMETHODIMP QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
    STDMETHODIMP_(ULONG) AddRef() override { return 2; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }
    STDMETHODIMP Progress(LONG done, BSTR what, VARIANT_BOOL* cancel) override {
        // Appends done as a single digit, which works for 0 to 9: "file" and 5 are logged as
        // "file:5".
        log.seen.push_back(std::u16string(what) + u":" + char16_t(u'0' + done));
        *cancel = VARIANT_TRUE;
        return S_OK;
    }
    EventLog log;
};

}  // namespace

TEST(Dispatch, EventsReachSinksThroughTheSameTable) {
    Sink sink;
    VARIANT_BOOL cancel = VARIANT_FALSE;
    // Unlike rgvarg, these are in declared order, done, what, cancel; the helper takes care of the
    // order the sink's Invoke expects.
    CComVariant args[3];
    args[0].vt = VT_I4;
    args[0].lVal = 5;
    args[1].vt = VT_BSTR;
    args[1].bstrVal = SysAllocString(u"file");
    args[2].vt = VT_BYREF | VT_BOOL;
    args[2].pboolVal = &cancel;
    ASSERT_EQ(DispFireEvent(&sink, kEventMembers[0], args, 3), S_OK);
    ASSERT_EQ(sink.log.seen.size(), 1u);
    EXPECT_EQ(sink.log.seen[0], u"file:5");
    EXPECT_EQ(cancel, VARIANT_TRUE);

    // The host-side helper calls by name.
    Sample s;
    CComVariant result;
    // Declared order again, so 9 - 4 gives 5; a swapped pair would give -5.
    CComVariant ab[2] = {I4(9), I4(4)};
    ASSERT_EQ(DispCallByName(&s, u"subtract", DISPATCH_METHOD, ab, 2, &result), S_OK);
    EXPECT_EQ(result.lVal, 5);
    CComVariant name = Str(u"n");
    // The caller passes only the value. The put succeeds without the caller naming it
    // DISPID_PROPERTYPUT, as a direct Invoke requires.
    ASSERT_EQ(DispCallByName(&s, u"Name", DISPATCH_PROPERTYPUT, &name, 1, nullptr), S_OK);
    EXPECT_EQ(std::u16string(s.name.View()), u"n");
}
