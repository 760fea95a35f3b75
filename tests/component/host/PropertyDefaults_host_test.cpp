// A host of its own: loads the component library, creates the object through its class object and
// reads every property's default through the vtable and through IDispatch (by name and by
// DISPID), then puts good and bad values the way script hosts do.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <openssl/ssl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include "platform/windows.h"
#include "typelib/zevFtpKyrCom.h"

namespace {

// Comparable copy of what a VARIANT holds: its type tag plus one payload. Integers, flags and the
// null test of an interface pointer go into number, a BSTR into text. The member that a type does
// not use keeps its default, so two Values can be compared whole without looking at vt first.
struct Value {
    VARTYPE vt;
    LONGLONG number = 0;
    std::u16string text{};
};

// Copies the payload out, so the caller may clear the VARIANT straight afterwards. A type outside
// the switch keeps just its tag: an empty VARIANT becomes {VT_EMPTY, 0, ""}.
Value Of(const VARIANT& v) {
    Value out{v.vt};
    switch (v.vt) {
        case VT_I2:
            out.number = v.iVal;
            break;
        case VT_I4:
            out.number = v.lVal;
            break;
        case VT_INT:
            out.number = v.intVal;
            break;
        case VT_BOOL:
            // The raw 16-bit flag is kept, not reduced to 0 or 1. A property that answered 1 would
            // therefore differ from Bool(true), which holds -1.
            out.number = v.boolVal;
            break;
        case VT_BSTR:
            // The length comes from the BSTR's own prefix, so embedded nulls survive. SysStringLen
            // gives 0 for a null BSTR, which makes null and empty text read alike.
            out.text.assign(v.bstrVal ? v.bstrVal : u"", SysStringLen(v.bstrVal));
            break;
        case VT_DISPATCH:
            // An address differs from run to run, so the result records whether there is an
            // object: 1 for a pointer, 0 for null. No reference is taken.
            out.number = v.pdispVal != nullptr;
            break;
        case VT_UNKNOWN:
            out.number = v.punkVal != nullptr;
            break;
        default:
            break;
    }
    return out;
}

// The type tag takes part: I2(6) and I4(6) are different Values. This is what lets the tests pin
// the VARTYPE a property is returned in, besides its value.
bool operator==(const Value& a, const Value& b) {
    return a.vt == b.vt && a.number == b.number && a.text == b.text;
}
// GoogleTest finds this by argument-dependent lookup when an EXPECT_EQ on two Values fails. Each
// UTF-16 unit is cut down to a char, which affects the failure message and not the comparison.
void PrintTo(const Value& v, std::ostream* os) {
    *os << "vt " << v.vt << " number " << v.number << " text \""
        << std::string(v.text.begin(), v.text.end()) << "\"";
}

Value I2(LONGLONG n) {
    return {VT_I2, n};
}
Value I4(LONGLONG n) {
    return {VT_I4, n};
}
Value Int(LONGLONG n) {
    return {VT_INT, n};
}
// Builds the Automation form of a flag: VARIANT_TRUE is -1, so true becomes {VT_BOOL, -1}.
Value Bool(bool b) {
    return {VT_BOOL, b ? -1 : 0};
}
Value Text(std::u16string s) {
    return {VT_BSTR, 0, std::move(s)};
}
// What the library offers by default, which SSLCipherList reads on its first get.
std::u16string DefaultCipherList() {
    // Asks OpenSSL in this process for its list, so the expected text follows the installed
    // library and its configuration instead of a fixed string. The names are joined with colons in
    // preference order, for example "A:B:C".
    std::u16string text;
    SSL_CTX* context = SSL_CTX_new(TLS_client_method());
    SSL* connection = SSL_new(context);
    // SSL_get_cipher_list returns null for an index past the last cipher, and that ends the loop.
    for (int i = 0; const char* name = SSL_get_cipher_list(connection, i); ++i) {
        if (!text.empty()) text += u':';
        for (const char* c = name; *c; ++c) text += static_cast<char16_t>(*c);
    }
    SSL_free(connection);
    SSL_CTX_free(context);
    return text;
}

// Takes ownership: the BSTR is copied and freed, so the caller must not use or free it again. Null
// gives an empty string, because both SysStringLen and SysFreeString accept null.
std::u16string Take(BSTR s) {
    std::u16string out(s ? s : u"", SysStringLen(s));
    SysFreeString(s);
    return out;
}

// Gives each test a newly created object from one class factory shared by the whole process.
// Property changes made in one test therefore do not reach the object of the next.
class Host : public ::testing::Test {
  protected:
    // The component library, loaded once as a host loads an in-process server: by its path,
    // reached only through its exports.
    static IClassFactory* Factory() {
        // The static initialiser runs once per process and its result is kept, also when it is
        // null after a failed load. The library is not closed again, since the factory and the
        // objects made from it run code inside it.
        static IClassFactory* factory = [] {
            IClassFactory* f = nullptr;
            void* library = dlopen(ZEV_COMPONENT_LIBRARY, RTLD_NOW);
            if (!library) return f;
            auto get = reinterpret_cast<PFN_DllGetClassObject>(dlsym(library, "DllGetClassObject"));
            if (get) get(CLSID_zevFtpKyrCom, IID_IClassFactory, reinterpret_cast<void**>(&f));
            return f;
        }();
        return factory;
    }
    void SetUp() override {
        // A fatal failure in SetUp makes GoogleTest skip the test body, so the tests can use obj
        // without checking it for null.
        ASSERT_NE(Factory(), nullptr) << dlerror();
        ASSERT_EQ(
            Factory()->CreateInstance(nullptr, IID_IzevFtpKyrCom, reinterpret_cast<void**>(&obj)),
            S_OK);
    }
    void TearDown() override {
        // TearDown also runs after a failed SetUp, when obj may still be null.
        if (obj) obj->Release();
    }

    // Reads a property by its name without arguments, converts the answer to a Value and releases
    // it. A failed call is reported with the name but does not stop the test; the returned Value
    // then holds whatever the VARIANT contained.
    Value GetByName(const char16_t* name) {
        VARIANT result;
        VariantInit(&result);
        EXPECT_EQ(DispCallByName(obj, name, DISPATCH_PROPERTYGET, nullptr, 0, &result), S_OK)
            << Narrow(name);
        Value v = Of(result);
        VariantClear(&result);
        return v;
    }
    Value GetById(DISPID id) {
        VARIANT result;
        VariantInit(&result);
        // A plain property read carries no arguments, neither positional nor named.
        DISPPARAMS none{nullptr, nullptr, 0, 0};
        EXPECT_EQ(obj->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYGET, &none,
                              &result, nullptr, nullptr),
                  S_OK)
            << id;
        // The conversion has to come before VariantClear, which frees the BSTR or releases the
        // interface that Of reads.
        Value v = Of(result);
        VariantClear(&result);
        return v;
    }
    // A put through IDispatch as a script host makes it; the error comes back as EXCEPINFO.
    HRESULT PutById(DISPID id, VARIANT value, EXCEPINFO* excep) {
        // Automation expects the new value of a property put as an argument named
        // DISPID_PROPERTYPUT. That is why args below counts one argument and also one named
        // argument.
        DISPID named = DISPID_PROPERTYPUT;
        DISPPARAMS args{&value, &named, 1, 1};
        UINT argErr = 0;
        // A put yields no result, hence the null result pointer. The VARIANT parameter is a
        // shallow copy, so a BSTR in it still belongs to the caller, who also owns the strings
        // that come back in excep.
        return obj->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYPUT, &args, nullptr,
                           excep, &argErr);
    }
    // Used for trace and failure messages, with ASCII property names; other characters would lose
    // their upper byte.
    static std::string Narrow(const char16_t* s) {
        return std::string(s, s + std::char_traits<char16_t>::length(s));
    }

    // The test's one owned reference, taken in SetUp and released in TearDown.
    IzevFtpKyrCom* obj = nullptr;
};

using Read = std::function<Value(IzevFtpKyrCom*)>;

// Wraps a vtable getter of any value type as a Read, so that getters with different signatures fit
// in one table. T is deduced from the member pointer, and make turns the raw result into a Value
// with the tag that IDispatch is expected to use. Getter(&I::get_Port, AsI4), for instance, reads
// a port of 21 as {VT_I4, 21}.
template <class T, class Make>
Read Getter(HRESULT (STDMETHODCALLTYPE IzevFtpKyrCom::*get)(T*), Make make) {
    // Both are captured by value because the returned function outlives this call.
    return [get, make](IzevFtpKyrCom* o) {
        T v{};
        EXPECT_EQ((o->*get)(&v), S_OK);
        return make(v);
    };
}
// Generic, so that it takes LONG properties and the enumerations alike; the cast covers both.
auto AsI4 = [](auto v) { return I4(static_cast<LONGLONG>(v)); };
auto AsI2 = [](SHORT v) { return I2(v); };
auto AsInt = [](INT v) { return Int(v); };
// Stores the flag as it came instead of calling Bool, which would turn any non-zero value into -1
// and hide a getter that answers 1.
auto AsBool = [](VARIANT_BOOL v) { return Value{VT_BOOL, v}; };
// Take frees the BSTR that the getter handed out, so the wrapped getter leaks nothing.
auto AsText = [](BSTR v) { return Text(Take(v)); };

TEST_F(Host, EveryPropertyDefaultReadsTheSameThroughTheVtableAndIDispatch) {
    // Compared as one string, so the order of the names and the commas count as much as the names
    // themselves.
    const std::u16string ciphers =
        u"aes128-ctr,aes128-cbc,3des-cbc,blowfish-cbc,aes192-ctr,aes192-cbc,aes256-ctr,aes256-cbc,"
        u"rijndael128-cbc,rijndael192-cbc,rijndael256-cbc,rijndael-cbc@lysator.liu.se";
    using I = IzevFtpKyrCom;
    // One row ties a property's name, its DISPID and its vtable getter to a single expected value.
    // A wrong number in the type library or a different VARTYPE on one route shows up as a
    // mismatch in that row. Blocking sits at DISPID 0, which Automation treats as an object's
    // default member.
    struct Row {
        const char16_t* name;
        DISPID id;
        Value want;
        Read vtable;
    } rows[] = {
        {u"Hostname", 3, Text(u""), Getter(&I::get_Hostname, AsText)},
        {u"Port", 8, I4(21), Getter(&I::get_Port, AsI4)},
        {u"Version", 0x1c, Text(u"3.5.5.757"), Getter(&I::get_Version, AsText)},
        {u"Timeout", 0xf, I2(120), Getter(&I::get_Timeout, AsI2)},
        {u"Blocking", 0, Bool(false), Getter(&I::get_Blocking, AsBool)},
        {u"Login", 4, Text(u""), Getter(&I::get_Login, AsText)},
        {u"Password", 7, Text(u""), Getter(&I::get_Password, AsText)},
        {u"State", 0xd, I4(0), Getter(&I::get_State, AsI4)},
        {u"LocalPath", 0x1a, Text(u""), Getter(&I::get_LocalPath, AsText)},
        {u"RemotePath", 0x1b, Text(u""), Getter(&I::get_RemotePath, AsText)},
        {u"Resume", 0x10, Bool(false), Getter(&I::get_Resume, AsBool)},
        {u"TransferMode", 0x1d, I4(0), Getter(&I::get_TransferMode, AsI4)},
        {u"ListItem", 0x1e, Text(u""), Getter(&I::get_ListItem, AsText)},
        {u"Authentication", 0x11, I4(1), Getter(&I::get_Authentication, AsI4)},
        {u"Protocol", 0x12, I4(0), Getter(&I::get_Protocol, AsI4)},
        {u"Passive", 0x14, Bool(true), Getter(&I::get_Passive, AsBool)},
        {u"DirFormat", 0x20, I4(0), Getter(&I::get_DirFormat, AsI4)},
        {u"DebugFile", 0x23, Text(u""), Getter(&I::get_DebugFile, AsText)},
        {u"LastError", 0x24, I4(0), Getter(&I::get_LastError, AsI4)},
        {u"StrictHost", 0x28, Bool(true), Getter(&I::get_StrictHost, AsBool)},
        {u"Encryption", 0x29, I4(0), Getter(&I::get_Encryption, AsI4)},
        {u"ListParams", 0x2a, Text(u"-al"), Getter(&I::get_ListParams, AsText)},
        {u"ProxyType", 0x54, I4(0), Getter(&I::get_ProxyType, AsI4)},
        {u"ProxyHostname", 0x50, Text(u""), Getter(&I::get_ProxyHostname, AsText)},
        {u"ProxyLogin", 0x51, Text(u""), Getter(&I::get_ProxyLogin, AsText)},
        {u"ProxyPassword", 0x52, Text(u""), Getter(&I::get_ProxyPassword, AsText)},
        {u"ProxyPort", 0x53, I4(1080), Getter(&I::get_ProxyPort, AsI4)},
        {u"Compression", 0x31, I2(6), Getter(&I::get_Compression, AsI2)},
        {u"BufferSize", 0x32, I4(0), Getter(&I::get_BufferSize, AsI4)},
        {u"Timezone", 0x3a, I4(0), Getter(&I::get_Timezone, AsI4)},
        {u"MaxTransferRate", 0x3c, I4(0), Getter(&I::get_MaxTransferRate, AsI4)},
        {u"TransferRate", 0x41, I4(0), Getter(&I::get_TransferRate, AsI4)},
        {u"Account", 0x42, Text(u""), Getter(&I::get_Account, AsText)},
        {u"PasvPort", 0x44, I4(0), Getter(&I::get_PasvPort, AsI4)},
        {u"MinDataPort", 0x45, I4(0), Getter(&I::get_MinDataPort, AsI4)},
        {u"MaxDataPort", 0x46, I4(0), Getter(&I::get_MaxDataPort, AsI4)},
        {u"KeepAlive", 0x47, Int(0), Getter(&I::get_KeepAlive, AsInt)},
        {u"LocalCertBag", 0x48, Text(u""), Getter(&I::get_LocalCertBag, AsText)},
        {u"BindIP", 0x49, Text(u""), Getter(&I::get_BindIP, AsText)},
        {u"SecureMethod", 0x4c, I4(3), Getter(&I::get_SecureMethod, AsI4)},
        {u"TransferTime", 0x4d, I4(0), Getter(&I::get_TransferTime, AsI4)},
        {u"SmartPut", 0x4e, Bool(true), Getter(&I::get_SmartPut, AsBool)},
        {u"SmartGet", 0x4f, Bool(true), Getter(&I::get_SmartGet, AsBool)},
        {u"UseIPv6", 0x66, Bool(false), Getter(&I::get_UseIPv6, AsBool)},
        {u"UTF8Encoding", 0x68, Bool(false), Getter(&I::get_UTF8Encoding, AsBool)},
        {u"FIPS", 0x69, Text(u""), Getter(&I::get_FIPS, AsText)},
        {u"ClientName", 0x6a, Text(u"component_property_host_tests"),
         Getter(&I::get_ClientName, AsText)},
        {u"VirtualHost", 0x6b, Text(u""), Getter(&I::get_VirtualHost, AsText)},
        {u"EncryptionList", 0x6c, Text(ciphers), Getter(&I::get_EncryptionList, AsText)},
        {u"HMacList", 0x6d, Text(u"hmac-sha2-256,hmac-sha2-512,hmac-sha1,hmac-sha1-96,hmac-md5"),
         Getter(&I::get_HMacList, AsText)},
        {u"SSLCipherList", 0x6e, Text(DefaultCipherList()), Getter(&I::get_SSLCipherList, AsText)},
        {u"FingerprintAlg", 0x6f, I4(3), Getter(&I::get_FingerprintAlg, AsI4)},
    };
    // The three routes are each compared with the expected value rather than with one another, so
    // the failing route is the one that gets reported.
    for (const Row& r : rows) {
        SCOPED_TRACE(Narrow(r.name));
        EXPECT_EQ(r.vtable(obj), r.want);
        Value byName = GetByName(r.name);
        Value byId = GetById(r.id);
        // IDispatch hands enumerations back as 32-bit integers.
        EXPECT_EQ(byName, r.want);
        EXPECT_EQ(byId, r.want);
    }

    // The object-valued and VARIANT-valued ones.
    ICertificate* cert = reinterpret_cast<ICertificate*>(1);
    // cert starts as the bogus pointer 1. A getter that returned S_OK without writing its out
    // parameter would leave the 1 there and fail the null check that follows; notify is prepared
    // the same way.
    EXPECT_EQ(obj->get_Certificate(&cert), S_OK);
    EXPECT_EQ(cert, nullptr);
    IzevFtpNotify* notify = reinterpret_cast<IzevFtpNotify*>(1);
    EXPECT_EQ(obj->get_Notification(&notify), S_OK);
    EXPECT_EQ(notify, nullptr);
    // Of reports 0 for a null interface pointer, so these two checks hold whether the answer is
    // tagged VT_DISPATCH or VT_UNKNOWN.
    EXPECT_EQ(GetById(0x13).number, 0);
    EXPECT_EQ(GetById(0x62).number, 0);
    VARIANT tag;
    VariantInit(&tag);
    EXPECT_EQ(obj->get_Tag(&tag), S_OK);
    EXPECT_EQ(tag.vt, VT_EMPTY);
    EXPECT_EQ(GetById(0x22).vt, VT_EMPTY);
    // The value depends on the machine the test runs on, so it has no row in the table and is
    // checked just for being present.
    EXPECT_FALSE(GetByName(u"MyHostname").text.empty());
}

TEST_F(Host, StateTextAndErrorTextTakeTheirArgument) {
    VARIANT missing;
    VariantInit(&missing);
    // VT_ERROR with DISP_E_PARAMNOTFOUND is Automation's marker for an omitted optional argument.
    // A direct vtable call has to build it itself.
    missing.vt = VT_ERROR;
    missing.scode = DISP_E_PARAMNOTFOUND;
    BSTR text = nullptr;
    ASSERT_EQ(obj->get_StateText(missing, &text), S_OK);
    EXPECT_EQ(Take(text), u"Disconnected from server");
    VARIANT arg;
    VariantInit(&arg);
    arg.vt = VT_BSTR;
    // The state number is passed as text, as a script may do, and must still be understood as
    // state 18.
    arg.bstrVal = SysAllocString(u"18");
    VARIANT result;
    VariantInit(&result);
    ASSERT_EQ(DispCallByName(obj, u"StateText", DISPATCH_PROPERTYGET, &arg, 1, &result), S_OK);
    EXPECT_EQ(Of(result), Text(u"Trying to establish connection on proxy server."));
    // result is reused as an out parameter below, so its string has to be freed first.
    VariantClear(&result);
    // Frees the "18" and leaves arg empty, so that it can later be given the VT_I4 value by plain
    // assignment.
    VariantClear(&arg);
    // Without the argument the engine supplies the missing marker: the current state.
    ASSERT_EQ(DispCallByName(obj, u"StateText", DISPATCH_PROPERTYGET, nullptr, 0, &result), S_OK);
    EXPECT_EQ(Of(result), Text(u"Disconnected from server"));
    VariantClear(&result);

    // 77 is a marker: the last check of this test finds it unchanged after the error texts were
    // read.
    ASSERT_EQ(obj->put_LastError(77), S_OK);
    ASSERT_EQ(obj->get_ErrorText(30003, &text), S_OK);
    EXPECT_EQ(Take(text), u"Component busy.");
    // A code without a text of its own still succeeds, and gives a fixed sentence instead of an
    // empty string.
    ASSERT_EQ(obj->get_ErrorText(12345678, &text), S_OK);
    EXPECT_EQ(Take(text), u"Your system did not provide string representation of the error.");
    arg.vt = VT_I4;
    arg.lVal = 10065;
    ASSERT_EQ(DispCallByName(obj, u"ErrorText", DISPATCH_PROPERTYGET, &arg, 1, &result), S_OK);
    // The blank at the end belongs to the expected text, because the comparison is exact.
    EXPECT_EQ(Of(result), Text(u"Remote host is currently unreachable. "));
    VariantClear(&result);
    LONG last = 0;
    obj->get_LastError(&last);
    EXPECT_EQ(last, 77);  // reading texts changes nothing
}

// Each case puts a good value and then a bad one through IDispatch. It then checks the exception
// data, LastError, and that the good value survived the refusal.
TEST_F(Host, CheckedPutsRefuseBadValuesWithTheirCodes) {
    auto i4 = [](LONG v) {
        VARIANT r;
        VariantInit(&r);
        r.vt = VT_I4;
        r.lVal = v;
        return r;
    };
    // Allocates a BSTR that the table owns until the end of that case's turn in the loop.
    auto text = [](const char16_t* s) {
        VARIANT r;
        VariantInit(&r);
        r.vt = VT_BSTR;
        r.bstrVal = SysAllocString(s);
        return r;
    };
    // Numeric rows sit right at the limits: 1024 passes and 1023 fails, 1280000 passes and 1280001
    // fails, 9 passes and 10 fails, 0 passes and -1 fails.
    struct Case {
        const char* what;
        DISPID id;
        // The bad texts contain CR, LF or both, alone or in the middle. FTP commands end at a line
        // break, so a login such as "bob\r\nDELE x" would carry a second command.
        VARIANT good, bad;
        // For component errors this is 0x800A0000 plus the LastError code. 0x017C is 380, and
        // 0x7533 is 30003, so 0x800A7533 + 40 stands for 30043. E_INVALIDARG follows no such rule
        // and goes with a LastError of 0.
        HRESULT badResult;  // what the method answered (inside EXCEPINFO when it set error info)
        LONG lastError;     // LastError after the bad put (0: untouched)
        const char16_t* description;
    } cases[] = {
        {"BufferSize", 0x32, i4(1024), i4(1023), static_cast<HRESULT>(0x800A7533 + 40), 30043,
         u"Buffer size out of range 1kb-1mb."},
        {"BufferSize top", 0x32, i4(1280000), i4(1280001), static_cast<HRESULT>(0x800A7533 + 40),
         30043, u"Buffer size out of range 1kb-1mb."},
        {"Compression", 0x31, i4(9), i4(10), E_INVALIDARG, 0, nullptr},
        {"Compression negative", 0x31, i4(0), i4(-1), E_INVALIDARG, 0, nullptr},
        {"Login", 4, text(u"anonymous"), text(u"bob\r\nDELE x"), static_cast<HRESULT>(0x800A017C),
         380, u"Invalid Property Value."},
        {"Password", 7, text(u"pa ss"), text(u"pw\nQUIT"), static_cast<HRESULT>(0x800A017C), 380,
         u"Invalid Property Value."},
        {"Account", 0x42, text(u"acct"), text(u"a\rb"), static_cast<HRESULT>(0x800A017C), 380,
         u"Invalid Property Value."},
        {"RemotePath", 0x1b, text(u"/pub/x y"), text(u"/pub\n"), static_cast<HRESULT>(0x800A017C),
         380, u"Invalid Property Value."},
        {"ListParams", 0x2a, text(u"-la"), text(u"-l\r\nSITE EXEC"),
         static_cast<HRESULT>(0x800A017C), 380, u"Invalid Property Value."},
        {"VirtualHost", 0x6b, text(u"ftp.example.org"), text(u"h\n"),
         static_cast<HRESULT>(0x800A017C), 380, u"Invalid Property Value."},
        {"ClientName", 0x6a, text(u"client"), text(u"c\r"), static_cast<HRESULT>(0x800A017C), 380,
         u"Invalid Property Value."},
        {"Hostname", 3, text(u"ftp.example.org"), text(u"h\r\n"), static_cast<HRESULT>(0x800A017C),
         380, u"Invalid Property Value."},
        {"ProxyLogin", 0x51, text(u"proxyuser"), text(u"p\n"), static_cast<HRESULT>(0x800A017C),
         380, u"Invalid Property Value."},
        {"ProxyPassword", 0x52, text(u"proxypass"), text(u"p\r"), static_cast<HRESULT>(0x800A017C),
         380, u"Invalid Property Value."},
        {"FIPS", 0x69, text(u""), text(u"libcrypto.so.3"), static_cast<HRESULT>(0x800A0000 + 33016),
         33016, u"Unable to load FIPS library."},
    };
    // The reference is not const because the loop clears the VARIANTs of the case when it is done
    // with them.
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Removes the code left by the previous case; otherwise a 0 in the lastError column could
        // not be told from an old value.
        obj->put_LastError(0);
        EXCEPINFO excep{};
        EXPECT_EQ(PutById(c.id, c.good, &excep), S_OK);
        const HRESULT hr = PutById(c.id, c.bad, &excep);
        // Invoke itself answers DISP_E_EXCEPTION. The code the property method gave travels in
        // excep.scode.
        EXPECT_EQ(hr, DISP_E_EXCEPTION);
        EXPECT_EQ(excep.scode, c.badResult);
        // Only component errors carry a description (E_INVALIDARG sets no error information).
        EXPECT_EQ(Take(excep.bstrDescription), c.description ? c.description : u"");
        EXPECT_EQ(Take(excep.bstrSource), c.description ? u"Quendrix.zevFtpKyrCom.1" : u"");
        // The strings in an EXCEPINFO belong to the caller. Take has freed the other two, and the
        // help file is the one left.
        SysFreeString(excep.bstrHelpFile);
        LONG last = -1;
        obj->get_LastError(&last);
        EXPECT_EQ(last, c.lastError);
        // The good value stayed.
        VARIANT now;
        VariantInit(&now);
        DISPPARAMS none{nullptr, nullptr, 0, 0};
        ASSERT_EQ(obj->Invoke(c.id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYGET, &none,
                              &now, nullptr, nullptr),
                  S_OK);
        VARIANT good;
        VariantInit(&good);
        // The good value is converted to the property's own type, because Of compares tags too.
        // Compression is put as VT_I4 9 but reads back as VT_I2 9, and would differ without this
        // step.
        VariantChangeType(&good, &c.good, 0, now.vt);
        EXPECT_EQ(Of(now), Of(good));
        VariantClear(&now);
        VariantClear(&good);
        VariantClear(&c.good);
        VariantClear(&c.bad);
    }
}

TEST_F(Host, PutsThatDeriveOtherValues) {
    // Protocol sets the port; a port set afterwards stays.
    EXPECT_EQ(obj->put_Protocol(SFTP), S_OK);
    LONG port = 0;
    obj->get_Port(&port);
    // The default port of 21 has been replaced, although this test has not put a port yet.
    EXPECT_EQ(port, 22);
    EXPECT_EQ(obj->put_Port(2222), S_OK);
    obj->get_Port(&port);
    EXPECT_EQ(port, 2222);
    // A second protocol put replaces even the port the host chose: 2222 becomes 990. The host's
    // port lasts until the protocol is next put, so a host has to put Protocol first and Port
    // second.
    EXPECT_EQ(obj->put_Protocol(FTPSimplicit), S_OK);
    obj->get_Port(&port);
    EXPECT_EQ(port, 990);

    // Encryption rebuilds the list over the host's own; the host's own after that stays.
    BSTR own = SysAllocString(u"aes256-ctr");
    EXPECT_EQ(obj->put_EncryptionList(own), S_OK);
    // The one-entry list is replaced outright, not extended: "aes256-ctr" gives way to
    // "blowfish-cbc".
    EXPECT_EQ(obj->put_Encryption(encBLOWFISH), S_OK);
    BSTR list = nullptr;
    obj->get_EncryptionList(&list);
    EXPECT_EQ(Take(list), u"blowfish-cbc");
    EXPECT_EQ(obj->put_EncryptionList(own), S_OK);
    obj->get_EncryptionList(&list);
    EXPECT_EQ(Take(list), u"aes256-ctr");
    // Input strings stay the caller's, which is why own could be put twice and is freed here.
    SysFreeString(own);

    // MinDataPort above MaxDataPort: kept, but LastError says so.
    EXPECT_EQ(obj->put_MinDataPort(5000), S_OK);
    LONG v = 0;
    obj->get_LastError(&v);
    // MaxDataPort is still at its default of 0, so 5000 lies above it. The put nevertheless
    // returned S_OK, and LastError is the sole sign of the conflict.
    EXPECT_EQ(v, 30048);
    obj->get_MinDataPort(&v);
    EXPECT_EQ(v, 5000);
    obj->put_LastError(0);
    EXPECT_EQ(obj->put_MaxDataPort(6000), S_OK);
    // With the maximum raised to 6000 first, 5500 is in order and LastError stays at the 0 written
    // above.
    EXPECT_EQ(obj->put_MinDataPort(5500), S_OK);
    obj->get_LastError(&v);
    EXPECT_EQ(v, 0);

    // Flags read back as VARIANT_TRUE whatever true the host wrote; ItemSkip outside LoopItem.
    EXPECT_EQ(obj->put_Passive(1), S_OK);
    VARIANT_BOOL b = 0;
    obj->get_Passive(&b);
    // The host wrote 1, and the getter answers the canonical -1.
    EXPECT_EQ(b, VARIANT_TRUE);
    EXPECT_EQ(obj->put_ItemSkip(VARIANT_TRUE), E_FAIL);

    // Tag keeps a copy, also of a by-reference value.
    LONG held = 42;
    VARIANT ref;
    VariantInit(&ref);
    // The VARIANT holds the address of held, not its value. Changing held to 7 after the put shows
    // whether Tag kept the 42 it pointed to then or the pointer itself.
    ref.vt = VT_BYREF | VT_I4;
    ref.plVal = &held;
    EXPECT_EQ(obj->put_Tag(ref), S_OK);
    held = 7;
    VARIANT tag;
    VariantInit(&tag);
    EXPECT_EQ(obj->get_Tag(&tag), S_OK);
    EXPECT_EQ(tag.vt, VT_I4);
    EXPECT_EQ(tag.lVal, 42);

    // The version text; Version puts are ignored.
    BSTR ver = SysAllocString(u"9.9");
    EXPECT_EQ(obj->put_Version(ver), S_OK);
    SysFreeString(ver);
    // ver was freed just above and serves again as an out parameter; Take frees the new string.
    obj->get_Version(&ver);
    EXPECT_EQ(Take(ver), u"3.5.5.757");

    // DirItems: an empty collection before any listing, the same one on every read.
    IDirItems* items = nullptr;
    ASSERT_EQ(obj->get_DirItems(&items), S_OK);
    ASSERT_NE(items, nullptr);
    SHORT count = -1;
    EXPECT_EQ(items->get_Count(&count), S_OK);
    EXPECT_EQ(count, 0);
    IDirItems* again = nullptr;
    ASSERT_EQ(obj->get_DirItems(&again), S_OK);
    EXPECT_EQ(again, items);
    // Both reads returned a counted reference to the same collection, so each is released once
    // even though the pointers are equal.
    again->Release();
    items->Release();
}

}  // namespace
