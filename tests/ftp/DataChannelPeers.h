// Loopback peers for the data-connection tests: a server that accepts one connection and a
// client that connects from a chosen source address, each on its own thread, and an owner of a
// data socket that records what the socket reports.
#pragma once

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ftp/DataSocket.h"
#include "tests/net/socket_test_support.h"

namespace data_test {

inline sockaddr_storage Address(const char* text, USHORT port) {
    sockaddr_storage s{};
    auto* v4 = reinterpret_cast<sockaddr_in*>(&s);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&s);
    if (inet_pton(AF_INET, text, &v4->sin_addr) == 1)
        v4->sin_family = AF_INET;
    else if (inet_pton(AF_INET6, text, &v6->sin6_addr) == 1)
        v6->sin6_family = AF_INET6;
    SetAddressPort(&s, port);
    return s;
}

inline std::string Pattern(size_t count) {
    std::string text(count, '\0');
    for (size_t i = 0; i < count; ++i) text[i] = socket_test::PatternByte(i);
    return text;
}

// Listens on address (port chosen by the system) and runs script on the first connection.
class DataServer {
  public:
    using Script = std::function<void(int connection, const sockaddr_storage& peer)>;
    DataServer(const char* address, Script script) {
        sockaddr_storage local = Address(address, 0);
        listener_ = ::socket(local.ss_family, SOCK_STREAM, 0);
        ::bind(listener_, reinterpret_cast<sockaddr*>(&local), AddressLength(local));
        socklen_t length = sizeof(local);
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&local), &length);
        address_ = local;
        ::listen(listener_, 4);
        thread_ = std::thread([this, script = std::move(script)] {
            sockaddr_storage peer{};
            socklen_t length = sizeof(peer);
            const int c = ::accept(listener_, reinterpret_cast<sockaddr*>(&peer), &length);
            if (c < 0) return;
            script(c, peer);
            ::close(c);
        });
    }
    ~DataServer() {
        ::shutdown(listener_, SHUT_RDWR);
        thread_.join();
        ::close(listener_);
    }
    const sockaddr_storage& address() const { return address_; }

  private:
    int listener_ = -1;
    sockaddr_storage address_{};
    std::thread thread_;
};

// Connects from source to target on a thread and runs script on the connection; done() once
// the script has ended (or the connect failed).
class DataClient {
  public:
    using Script = std::function<void(int connection)>;
    DataClient(const char* source, const sockaddr_storage& target, Script script) {
        thread_ =
            std::thread([this, from = Address(source, 0), target, script = std::move(script)] {
                const int c = ::socket(from.ss_family, SOCK_STREAM, 0);
                if (::bind(c, reinterpret_cast<const sockaddr*>(&from), AddressLength(from)) == 0 &&
                    ::connect(c, reinterpret_cast<const sockaddr*>(&target),
                              AddressLength(target)) == 0)
                    script(c);
                ::close(c);
                done_ = true;
            });
    }
    ~DataClient() { thread_.join(); }
    bool done() const { return done_; }

  private:
    std::atomic<bool> done_{false};
    std::thread thread_;
};

// Owns one data socket and keeps what it reports; reads everything that arrives.
class RecordingOwner : public DataSocketOwner {
  public:
    std::unique_ptr<CFtpDataSocket> socket = std::make_unique<CFtpDataSocket>(this);
    std::vector<int> connects;
    std::string received;
    int writable = 0;
    bool closed = false;
    int closeError = 0;

    void DataConnected(int error) override { connects.push_back(error); }
    void DataReadable(int) override { Drain(); }
    void DataWritable(int) override { ++writable; }
    void DataClosed(int error) override {
        Drain();
        closed = true;
        closeError = error;
    }

  private:
    void Drain() {
        char block[32768];
        for (;;) {
            const int n = socket->Receive(block, sizeof(block), 0);
            if (n <= 0) return;
            received.append(block, static_cast<size_t>(n));
        }
    }
};

}  // namespace data_test
