// The control-channel members of the main object that need no socket.
#include <gtest/gtest.h>

#include <string>

#include "component/CzevFtpKyrCom.h"
#include "tests/component/EventSink.h"

namespace {

// Holds the one reference that CreateInstance gave, in itf. The obj pointer is the same object
// seen as its class, with no reference of its own, and gives the tests the internal counters and
// buffers.
struct Object {
    Object() {
        void* p = nullptr;
        EXPECT_EQ(CzevFtpKyrCom::CreateInstance(nullptr, IID_IzevFtpKyrCom, &p), S_OK);
        itf = static_cast<IzevFtpKyrCom*>(p);
        obj = static_cast<CzevFtpKyrCom*>(itf);
    }
    ~Object() { itf->Release(); }
    // The cookie is not kept, so the sink stays connected until the object is released.
    void Advise(IUnknown* sink) {
        IConnectionPointContainer* cpc = nullptr;
        itf->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(&cpc));
        IConnectionPoint* cp = nullptr;
        cpc->FindConnectionPoint(DIID__IzevFtpKyrComEvents, &cp);
        DWORD cookie = 0;
        EXPECT_EQ(cp->Advise(sink, &cookie), S_OK);
        cp->Release();
        cpc->Release();
    }
    void Buffer(const char* text) {
        obj->ReplyBuffer.Clear();
        obj->ReplyBuffer.AppendCStr(text);
    }
    std::string Buffered() const {
        return std::string(obj->ReplyBuffer.GetText(), obj->ReplyBuffer.GetLength());
    }
    IzevFtpKyrCom* itf;
    CzevFtpKyrCom* obj;
};

// Three keep-alive replies are owed and two are buffered, so both lines go and PendingNoops falls
// from 3 to 1. The command still awaiting its reply moves to DiscardReplies, and the 226 line
// stays behind for it.
TEST(ObjectControlChannel, DoneSwallowsKeepAliveRepliesAndOrphansTheOpenCommand) {
    Object o;
    o.Buffer("200 NOOP ok\r\n200 NOOP ok\r\n226 Done\r\n");
    o.obj->PendingNoops = 3;
    o.obj->AwaitingReply = 1;
    CComBSTR empty(u"");
    ASSERT_TRUE(o.obj->FireDone(0, empty));
    EXPECT_EQ(o.Buffered(), "226 Done\r\n");
    EXPECT_EQ(o.obj->PendingNoops, 1);
    EXPECT_EQ(o.obj->DiscardReplies, 1);
    EXPECT_EQ(o.obj->AwaitingReply, 0);
    EXPECT_EQ(o.obj->ReprocessReply, 1);

    // With DiscardReplies at 1, the 226 line is taken as the orphaned command's reply and dropped.
    o.obj->ConsumeCommand();
    EXPECT_EQ(o.Buffered(), "");
}

TEST(ObjectControlChannel, BannerFiresOncePerConnection) {
    TestEventSink sink;  // outlives the object, which lets it go when released
    Object o;
    o.Advise(&sink);
    o.Buffer("220-Welcome\r\n220 Ready\r\n");
    ASSERT_TRUE(o.obj->CollectBanner());
    // The second call still succeeds, but must add no event.
    ASSERT_TRUE(o.obj->CollectBanner());
    ASSERT_EQ(sink.calls.size(), 1u);
    EXPECT_EQ(sink.calls[0].dispid, 0x2b);
    ASSERT_EQ(sink.calls[0].texts.size(), 1u);
    // Each line loses its code and separator and keeps its line end; one more line end closes the
    // text.
    EXPECT_EQ(sink.calls[0].texts[0], u"Welcome\r\nReady\r\n\r\n");
    EXPECT_EQ(o.Buffered(), "220-Welcome\r\n220 Ready\r\n");  // left for the logon
}

}  // namespace
