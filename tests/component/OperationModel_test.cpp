/*
 * Puts the object into chosen states by writing its public fields, then checks which calls are
 * refused, with what HRESULT, and what they leave behind. The second half drives
 * PumpThreadMessages and FlushSocketMessages over message-only windows whose procedure logs what
 * is dispatched. Two things are shared by the whole thread and outlive a single object: the COM
 * error information, which tests clear at their end, and the message queue. The window log is
 * static and is emptied whenever a PumpWindow is constructed.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "component/CzevFtpKyrCom.h"
#include "component/MessagePump.h"

namespace {

// Owns the one reference from CreateInstance; obj is an uncounted alias and is valid no longer
// than this struct.
struct Object {
    Object() {
        void* p = nullptr;
        EXPECT_EQ(CzevFtpKyrCom::CreateInstance(nullptr, IID_IzevFtpKyrCom, &p), S_OK);
        itf = static_cast<IzevFtpKyrCom*>(p);
        obj = static_cast<CzevFtpKyrCom*>(itf);
    }
    ~Object() { itf->Release(); }
    IzevFtpKyrCom* itf;
    CzevFtpKyrCom* obj;
};

// Takes over the BSTR and frees it, so a getter's result can be passed straight in and must not be
// used afterwards. The length comes from SysStringLen, which is 0 for null, so a null string gives
// an empty result.
std::u16string Take(BSTR s) {
    std::u16string out(s ? s : u"", SysStringLen(s));
    SysFreeString(s);
    return out;
}

// RaiseError adds the code to 0x800A0000: 30002 is 0x7532, which gives 0x800A7532. It also stores
// code and text on the object and fills the thread's error information for hosts that read it from
// there.
TEST(OperationModel, RaiseErrorSetsLastErrorTextAndErrorInformation) {
    Object o;
    EXPECT_EQ(o.obj->RaiseError(30002), static_cast<HRESULT>(0x800A7532));
    EXPECT_EQ(o.obj->LastError, 30002);
    EXPECT_EQ(o.obj->LastErrorText.View(), u"Cannot execute, not yet connected.");
    IErrorInfo* info = nullptr;
    // Fetching the information also removes it from the thread and passes its reference to the
    // caller, hence the Release further down.
    ASSERT_EQ(GetErrorInfo(0, &info), S_OK);
    GUID guid{};
    info->GetGUID(&guid);
    EXPECT_TRUE(IsEqualGUID(guid, CLSID_zevFtpKyrCom));
    BSTR text = nullptr;
    info->GetSource(&text);
    EXPECT_EQ(Take(text), u"Quendrix.zevFtpKyrCom.1");
    info->GetDescription(&text);
    EXPECT_EQ(Take(text), u"Cannot execute, not yet connected.");
    info->Release();

    EXPECT_EQ(o.obj->RaiseError(30008), static_cast<HRESULT>(0x800A7538));
    EXPECT_EQ(o.obj->LastErrorText.View(),
              u"Your system did not provide string representation of the error.");
    // Codes outside the table take the system's text, without its line end.
    EXPECT_EQ(o.obj->RaiseError(2), static_cast<HRESULT>(0x800A0002));
    EXPECT_EQ(o.obj->LastErrorText.View(), u"The system cannot find the file specified.");
    BSTR viaProperty = nullptr;
    // A lookup by code must not record anything, so LastError is still the 2 raised before.
    ASSERT_EQ(o.itf->get_ErrorText(10035, &viaProperty), S_OK);
    EXPECT_EQ(Take(viaProperty),
              u"A non-blocking socket operation could not be completed immediately.");
    EXPECT_EQ(o.obj->LastError, 2);
    // A detailed text of the caller's own.
    CComBSTR detail(u"SSL protocol error: handshake failure");
    // The given text is stored as it is instead of being looked up. The result follows the same
    // sum: 60000 is 0xEA60.
    EXPECT_EQ(o.obj->ReportErrorInfo(60000, detail), static_cast<HRESULT>(0x800AEA60));
    EXPECT_EQ(o.obj->LastErrorText.View(), u"SSL protocol error: handshake failure");
    // The slot belongs to the thread, not to the object, so it would otherwise still be filled
    // when the next test runs.
    SetErrorInfo(0, nullptr);
}

// A refusal is 30002 (0x7532) while not yet connected and 30003 (0x7533) while another operation
// runs. ProxyConnecting belongs to the first group even though its number lies above that of
// Connected.
TEST(OperationModel, NetworkMethodsRefuseUnlessIdle) {
    Object o;
    struct Case {
        StatesEnum state;
        HRESULT want;
    } cases[] = {{Disconnected, static_cast<HRESULT>(0x800A7532)},
                 {Connecting, static_cast<HRESULT>(0x800A7532)},
                 {LogonInProgress, static_cast<HRESULT>(0x800A7532)},
                 {ProxyConnecting, static_cast<HRESULT>(0x800A7532)},
                 {Receiving, static_cast<HRESULT>(0x800A7533)},
                 {Disconnecting, static_cast<HRESULT>(0x800A7533)},
                 {ChangingVirtualHost, static_cast<HRESULT>(0x800A7533)}};
    for (const Case& c : cases) {
        // Written directly instead of through SetState, which would also send a state event.
        o.obj->State = c.state;
        o.obj->OperationPending = 0;
        EXPECT_EQ(o.obj->BeginOperation(ListingDirectory), c.want) << c.state;
        EXPECT_EQ(o.obj->State, c.state);  // nothing else changes
        EXPECT_EQ(o.obj->OperationPending, 0);
    }
    o.obj->State = Connected;
    // Leftovers of an earlier operation. BeginOperation has to clear both, or the new operation
    // would start with old wake flags and an old error.
    o.obj->WakeFlags = 4;
    o.obj->LastError = 10054;
    EXPECT_EQ(o.obj->BeginOperation(ListingDirectory), S_OK);
    EXPECT_EQ(o.obj->State, ListingDirectory);
    EXPECT_EQ(o.obj->WakeFlags, 0);
    EXPECT_EQ(o.obj->LastError, 0);
    EXPECT_EQ(o.obj->OperationPending, 1);
    // Non-blocking: the outcome comes through Done.
    EXPECT_EQ(o.obj->FinishOperation(), S_OK);
    // Blocking without a connection to wait on: the error recorded meanwhile is the result.
    o.obj->Blocking = 1;
    o.obj->LastError = 30029;
    // 30029 is 0x754D. In blocking mode the recorded error becomes the return value, whereas the
    // non-blocking call above returned S_OK.
    EXPECT_EQ(o.obj->FinishOperation(), static_cast<HRESULT>(0x800A754D));
    o.obj->State = Disconnected;
}

// The refused setters have error codes of their own, except Compression, which uses the general
// busy code 30003. A refused put must leave the old value, which is why the getters further down
// still read port 21, FTP and an empty host name.
TEST(OperationModel, StatefulPutsRefuseOutsideTheirStates) {
    Object o;
    CComBSTR host(u"ftp.example.org");
    o.obj->State = Connected;
    EXPECT_EQ(o.itf->put_Hostname(host), static_cast<HRESULT>(0x800A0000 + 30004));
    EXPECT_EQ(o.itf->put_Port(2121), static_cast<HRESULT>(0x800A0000 + 30005));
    EXPECT_EQ(o.itf->put_Protocol(SFTP), static_cast<HRESULT>(0x800A0000 + 30006));
    CComBSTR fips(u"");
    EXPECT_EQ(o.itf->put_FIPS(fips), static_cast<HRESULT>(0x800A0000 + 33019));
    EXPECT_EQ(o.itf->put_Compression(3), S_OK);  // idle is fine
    o.obj->State = Receiving;
    EXPECT_EQ(o.itf->put_Compression(3), static_cast<HRESULT>(0x800A7533));
    o.obj->State = ListingDirectory;
    // Starts as a meaningless non-null pointer so that the null check below proves the getter
    // clears its out parameter on failure. It must not be dereferenced.
    IDirItems* items = reinterpret_cast<IDirItems*>(1);
    EXPECT_EQ(o.itf->get_DirItems(&items), static_cast<HRESULT>(0x800A7533));
    EXPECT_EQ(items, nullptr);
    o.obj->State = Disconnected;
    LONG port = 0;
    o.itf->get_Port(&port);
    EXPECT_EQ(port, 21);
    ProtocolsEnum protocol = SFTP;
    o.itf->get_Protocol(&protocol);
    EXPECT_EQ(protocol, FTP);
    BSTR text = nullptr;
    o.itf->get_Hostname(&text);
    EXPECT_EQ(Take(text), u"");

    // The MODE Z negotiation step follows level changes.
    o.obj->ModeZStep = 2;
    // The level is 3 from the put accepted earlier. Going from 3 to 0 turns step 2 into 1, and
    // going from 0 to 5 then turns 1 into 0.
    EXPECT_EQ(o.itf->put_Compression(0), S_OK);
    EXPECT_EQ(o.obj->ModeZStep, 1);
    EXPECT_EQ(o.itf->put_Compression(5), S_OK);
    EXPECT_EQ(o.obj->ModeZStep, 0);
    // BufferSize 0 makes the pieces 256 KB.
    EXPECT_EQ(o.itf->put_BufferSize(0), S_OK);
    EXPECT_EQ(o.obj->TransferBufferSize, 262144);
    EXPECT_EQ(o.itf->put_BufferSize(4096), S_OK);
    EXPECT_EQ(o.obj->TransferBufferSize, 4096);
    // TransferMode makes the next transfer send TYPE again.
    o.obj->TypeImageSent = 1;
    EXPECT_EQ(o.itf->put_TransferMode(AscII), S_OK);
    EXPECT_EQ(o.obj->TypeImageSent, 0);
    SetErrorInfo(0, nullptr);
}

// The field must not contain the readable start of the password, while the getter must give back
// the whole text. The accented letter checks that characters outside ASCII survive the round trip.
TEST(OperationModel, PasswordIsHeldScrambledAndReadsBackPlain) {
    Object o;
    CComBSTR pass(u"s3cr\u00e9t-Pa55");
    ASSERT_EQ(o.itf->put_Password(pass), S_OK);
    const std::u16string held(o.obj->Password.Get() ? o.obj->Password.Get() : u"");
    EXPECT_EQ(held.find(u"s3cr"), std::u16string::npos);
    BSTR back = nullptr;
    ASSERT_EQ(o.itf->get_Password(&back), S_OK);
    EXPECT_EQ(Take(back), u"s3cr\u00e9t-Pa55");
}

// The buffer keeps raw bytes and decoding happens at each read, so changing UTF8Encoding changes
// the next result. The bytes C3 A9 read as one letter with the flag set and as two without it. The
// length stays 3 + 2 + 4 + 2 = 11.
TEST(OperationModel, ListItemReadsTheListingBufferWithoutTakingIt) {
    Object o;
    o.obj->ListingBuffer.AppendCStr("caf\xc3\xa9.txt\r\n");
    BSTR text = nullptr;
    o.obj->UTF8Encoding = 1;
    ASSERT_EQ(o.itf->get_ListItem(&text), S_OK);
    EXPECT_EQ(Take(text), u"caf\u00e9.txt\r\n");
    o.obj->UTF8Encoding = 0;
    ASSERT_EQ(o.itf->get_ListItem(&text), S_OK);
    EXPECT_EQ(Take(text), u"caf\u00c3\u00a9.txt\r\n");
    EXPECT_EQ(o.obj->ListingBuffer.GetLength(), 11u);
}

// A second get returns the same collection with one more reference. The collection and its items
// must keep working after the object that made them is destroyed.
TEST(OperationModel, DirItemsParsesTheBufferedListingOnce) {
    IDirItems* kept = nullptr;
    {
        Object o;
        o.obj->ListingBuffer.AppendCStr(
            "-rw-r--r--   1 owner    group        1234 Mar  3  2021 notes.txt\r\n"
            "drwxr-xr-x   2 owner    group        4096 Mar  3  2021 pub\r\n");
        IDirItems* items = nullptr;
        ASSERT_EQ(o.itf->get_DirItems(&items), S_OK);
        ASSERT_NE(items, nullptr);
        SHORT count = 0;
        items->get_Count(&count);
        EXPECT_EQ(count, 2);
        IDirItems* again = nullptr;
        ASSERT_EQ(o.itf->get_DirItems(&again), S_OK);
        EXPECT_EQ(again, items);
        again->Release();
        // Hands the reference over without counting, so the Release at the end of the test is the
        // one that matches it.
        kept = items;  // the host keeps the collection past the object
    }
    SHORT count = 0;
    EXPECT_EQ(kept->get_Count(&count), S_OK);
    EXPECT_EQ(count, 2);
    VARIANT first;
    VariantInit(&first);
    first.vt = VT_I4;
    // Items are counted from 0: index 0 is the first listing line, notes.txt.
    first.lVal = 0;
    IDirItem* item = nullptr;
    ASSERT_EQ(kept->get_Item(first, &item), S_OK);
    DATE when = 0;
    EXPECT_EQ(item->get_ModificationTime(&when), S_OK);  // no owner left to ask: no crash
    BSTR name = nullptr;
    item->get_Name(&name);
    EXPECT_EQ(Take(name), u"notes.txt");
    item->Release();
    kept->Release();
}

// The pump over a real window of this thread.
struct PumpWindow {
    // Logs a timer as "timer" and the other watched messages as number and wParam, so
    // WM_SOCKET_NOTIFY with wParam 2 becomes "1025:2". Unwatched messages go to the default
    // procedure and leave no trace.
    static LRESULT CALLBACK Proc(HWND hwnd, UINT msg, WPARAM w, LPARAM l) {
        if (msg == WM_SOCKET_NOTIFY || msg == WM_SOCKET_REPLAY || msg == WM_TIMER ||
            msg == WM_APP) {
            Log().push_back(msg == WM_TIMER ? "timer"
                                            : std::to_string(msg) + ":" + std::to_string(w));
            // A timer from SetTimer keeps firing until it is killed; stopping it at its first tick
            // limits it to one log entry.
            if (msg == WM_TIMER) KillTimer(hwnd, w);
            return 0;
        }
        return DefWindowProcA(hwnd, msg, w, l);
    }
    // Static because the window procedure has no instance to write to. All windows share it, so a
    // test must construct its windows before it dispatches anything it wants logged.
    static std::vector<std::string>& Log() {
        static std::vector<std::string> log;
        return log;
    }
    PumpWindow() {
        WNDCLASSA wc{};
        wc.lpfnWndProc = Proc;
        wc.lpszClassName = "ZevPumpTestWindow";
        // Fails for later windows because the class is already registered; the result is ignored,
        // as the first registration serves them too.
        RegisterClassA(&wc);
        hwnd = CreateWindowExA(0, "ZevPumpTestWindow", "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                               nullptr, nullptr);
        Log().clear();
    }
    ~PumpWindow() { DestroyWindow(hwnd); }
    HWND hwnd;
};

// The socket messages 2 and 4 were posted after and between the WM_APP ones, yet they must be
// dispatched ahead of them.
TEST(MessagePump, SocketMessagesFirstThenTimersThenTheRest) {
    PumpWindow w;
    ASSERT_NE(w.hwnd, nullptr);
    PostMessageA(w.hwnd, WM_APP, 1, 0);
    PostMessageA(w.hwnd, WM_SOCKET_NOTIFY, 2, 0);
    PostMessageA(w.hwnd, WM_APP, 3, 0);
    PostMessageA(w.hwnd, WM_SOCKET_REPLAY, 4, 0);
    SetTimer(w.hwnd, 7, 10, nullptr);
    // Wait until the timer is due, without sleeping blind: the pump waits for input itself.
    int quit = 0;
    // Five entries are the complete set: two socket messages, two WM_APP messages and one timer
    // tick. The limit on passes keeps a missing message from looping forever.
    for (int pass = 0; pass < 1000 && PumpWindow::Log().size() < 5; ++pass)
        ASSERT_TRUE(PumpThreadMessages(w.hwnd, &quit));
    ASSERT_GE(PumpWindow::Log().size(), 4u);
    const std::vector<std::string> first(PumpWindow::Log().begin(), PumpWindow::Log().begin() + 4);
    // The timer may fall due in the first pass or a later one; it never goes before the
    // socket messages and, when due, never after the other messages of its pass.
    EXPECT_EQ(std::vector<std::string>(first.begin(), first.begin() + 2),
              (std::vector<std::string>{"1025:2", "1026:4"}));
    std::vector<std::string> rest(PumpWindow::Log().begin() + 2, PumpWindow::Log().end());
    EXPECT_TRUE(rest == (std::vector<std::string>{"timer", "32768:1", "32768:3"}) ||
                rest == (std::vector<std::string>{"32768:1", "32768:3", "timer"}));
}

// The pump reports a quit by returning false and storing the exit code, here the 3 given to
// PostQuitMessage.
TEST(MessagePump, AQuitIsHandedBackAndPostedAgainForTheHost) {
    PumpWindow w;
    PostMessageA(w.hwnd, WM_APP, 1, 0);
    PostQuitMessage(3);
    PostMessageA(w.hwnd, WM_APP, 2, 0);
    int quit = 0;
    bool more = true;
    // Windows delivers WM_QUIT after the messages already posted, so a true result on earlier
    // passes is allowed.
    for (int pass = 0; pass < 100 && more; ++pass) more = PumpThreadMessages(w.hwnd, &quit);
    ASSERT_FALSE(more);
    EXPECT_EQ(quit, 3);
}

// Flushing removes messages 1 and 3 of window a but leaves its WM_APP messages and everything of
// window b.
TEST(MessagePump, FlushDropsOneWindowsSocketMessagesAndTimers) {
    PumpWindow a, b;
    PostMessageA(a.hwnd, WM_SOCKET_NOTIFY, 1, 0);
    PostMessageA(b.hwnd, WM_SOCKET_NOTIFY, 2, 0);
    PostMessageA(a.hwnd, WM_SOCKET_REPLAY, 3, 0);
    PostMessageA(a.hwnd, WM_APP, 4, 0);
    FlushSocketMessages(a.hwnd);
    // A null window must do nothing. Passed on to PeekMessage it would match every window of the
    // thread, and message 2 of window b would be lost.
    FlushSocketMessages(nullptr);
    int quit = 0;
    PostMessageA(a.hwnd, WM_APP, 5, 0);  // so that the pump does not wait
    // The window argument does not limit what is dispatched: message 2 belongs to window b and
    // still appears in the log.
    EXPECT_TRUE(PumpThreadMessages(a.hwnd, &quit));
    EXPECT_EQ(PumpWindow::Log(), (std::vector<std::string>{"1025:2", "32768:4", "32768:5"}));
}

}  // namespace
