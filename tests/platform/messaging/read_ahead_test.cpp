// A stream socket's recv reads ahead of its caller: what it holds must behave as data still
// waiting in the kernel would.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "tests/platform/messaging/socket_fixture.h"

using namespace messaging_test;

namespace {

class ReadAheadTest : public WinsockFixture {};

std::string pattern(size_t size) {
    std::string s(size, '\0');
    for (size_t i = 0; i < size; ++i) s[i] = static_cast<char>((i * 131) ^ (i >> 9));
    return s;
}

void sendAll(int fd, const std::string& data) {
    for (size_t off = 0; off < data.size();) {
        ssize_t n = ::send(fd, data.data() + off, data.size() - off, MSG_NOSIGNAL);
        ASSERT_GT(n, 0);
        off += static_cast<size_t>(n);
    }
}

ULONG waiting(SOCKET s) {
    ULONG n = 0;
    EXPECT_EQ(ioctlsocket(s, FIONREAD, &n), 0);
    return n;
}

TEST_F(ReadAheadTest, ReadsOfEverySizeGetEveryByteAndOneCloseAfterThem) {
    // One recv per FD_READ, smaller and larger than what is read ahead; the close handler
    // drains the rest, as the component's do.
    const std::string sent = pattern(300000);
    for (int readSize : {1, 5, 1000, 32768, 200000}) {
        SCOPED_TRACE(readSize);
        NoteWindow w;
        Connection c = connectPair(w);
        SOCKET s = c.mine.get();
        std::string got;
        std::string buf(static_cast<size_t>(readSize), '\0');
        int wouldBlock = 0, ends = 0;
        auto readOnce = [&] {
            int r = ws::recv(s, buf.data(), readSize, 0);
            if (r > 0) got.append(buf.data(), static_cast<size_t>(r));
            if (r == 0) ++ends;
            if (r < 0 && WSAGetLastError() == WSAEWOULDBLOCK) ++wouldBlock;
            return r;
        };
        w.onNote = [&](const Note& n) {
            if (n.event == FD_READ) readOnce();
            if (n.event == FD_CLOSE)
                while (readOnce() > 0) {
                }
        };
        sendAll(c.peer.get(), sent);
        c.peer.reset();
        ASSERT_TRUE(
            pumpFor([&] { return w.count(s, FD_CLOSE) == 1 && got.size() == sent.size(); }));
        DispatchWhatComesWithin(std::chrono::milliseconds(20));
        EXPECT_TRUE(got == sent);
        EXPECT_EQ(wouldBlock, 0);  // every FD_READ found data
        EXPECT_EQ(w.count(s, FD_CLOSE), 1u);
        EXPECT_GE(ends, 1);
    }
}

TEST_F(ReadAheadTest, WhatIsHeldCountsAsWaitingForEveryCall) {
    NoteWindow w;
    Connection c = connectPair(w);
    SOCKET s = c.mine.get();
    const std::string sent = pattern(100000);
    sendAll(c.peer.get(), sent);
    ASSERT_TRUE(pumpFor([&] { return waiting(s) == sent.size(); }));

    // The first recv takes everything from the kernel; the count stays what the caller has
    // still to read, and a peek takes nothing away.
    char buf[16];
    ASSERT_EQ(ws::recv(s, buf, 10, 0), 10);
    EXPECT_EQ(std::string(buf, 10), sent.substr(0, 10));
    EXPECT_EQ(waiting(s), sent.size() - 10);
    ASSERT_EQ(ws::recv(s, buf, 5, MSG_PEEK), 5);
    EXPECT_EQ(std::string(buf, 5), sent.substr(10, 5));
    EXPECT_EQ(waiting(s), sent.size() - 10);

    // A new registration is told at once of data held here, the kernel's queue being empty.
    DrainQueue();
    ASSERT_EQ(WSAAsyncSelect(s, w.hwnd(), WM_SOCKET_NOTIFY, kAll), 0);
    const Seen announced{w.hwnd(), WM_SOCKET_NOTIFY, s, WSAMAKESELECTREPLY(FD_READ, 0)};
    const auto seen = DrainQueue();
    EXPECT_EQ(std::count(seen.begin(), seen.end(), announced), 1);

    // Without notifications a blocking socket is served from it without waiting.
    ASSERT_EQ(WSAAsyncSelect(s, w.hwnd(), 0, 0), 0);
    ULONG blocking = 0;
    ASSERT_EQ(ioctlsocket(s, FIONBIO, &blocking), 0);
    std::string rest(sent.size(), '\0');
    size_t have = 0;
    while (have < sent.size() - 10) {
        int r = ws::recv(s, rest.data() + have, static_cast<int>(rest.size() - have), 0);
        ASSERT_GT(r, 0);
        have += static_cast<size_t>(r);
    }
    EXPECT_EQ(rest.substr(0, have), sent.substr(10));
}

TEST_F(ReadAheadTest, AClosedSocketsBytesNeverReachTheSocketThatTakesItsNumber) {
    NoteWindow w;
    SOCKET closedNumber;
    {
        Connection c = connectPair(w);
        closedNumber = c.mine.get();
        sendAll(c.peer.get(), pattern(5000));
        ASSERT_TRUE(pumpFor([&] { return waiting(closedNumber) == 5000; }));
        char buf[10];
        ASSERT_EQ(ws::recv(closedNumber, buf, sizeof buf, 0), 10);
        ASSERT_GT(waiting(closedNumber), 0u);
    }
    // Descriptor numbers are reused lowest first: the next connection takes the same one.
    Connection next = connectPair(w);
    ASSERT_EQ(next.mine.get(), closedNumber);
    char buf[10];
    EXPECT_EQ(ws::recv(next.mine.get(), buf, sizeof buf, 0), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);
    EXPECT_EQ(waiting(next.mine.get()), 0u);
}

}  // namespace
