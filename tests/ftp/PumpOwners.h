// Owners of a data socket that download into a local file or upload one, as the main object
// does, for the pump tests and the real-server tests.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>

#include "ftp/DownloadPump.h"
#include "ftp/UploadPump.h"
#include "tests/ftp/DataChannelPeers.h"

namespace data_test {

// Downloads through a data socket into a local file as the main object does: the pump on every
// read notification and once more at the close, then the file is closed and the rate kept.
class DownloadOwner : public DataSocketOwner {
  public:
    explicit DownloadOwner(HANDLE file) : file_(file) {}
    ~DownloadOwner() {
        if (file_ != INVALID_HANDLE_VALUE) CloseHandle(file_);
    }

    std::unique_ptr<CFtpDataSocket> socket = std::make_unique<CFtpDataSocket>(this);
    DownloadPosition position;
    TransferRateClock clock;
    TransferCodecs* codecs = nullptr;  // MODE Z, ASCII or EBCDIC when set
    struct Report {
        LONGLONG position, total;
        bool operator==(const Report&) const = default;
    };
    std::vector<Report> reports;
    size_t stopAfter = SIZE_MAX;  // the progress callback says stop after this many reports
    PumpResult last = PumpResult::WouldBlock;
    bool done = false;

    void DataConnected(int error) override { ASSERT_EQ(error, 0); }
    void DataReadable(int) override { Pump(); }
    void DataWritable(int) override {}
    void DataClosed(int) override {
        Pump();
        Finish();
    }

  private:
    void Pump() {
        if (done) return;
        last = PumpDownload(
            *socket, file_, position, clock,
            [this](LONGLONG p, LONGLONG t) {
                reports.push_back({p, t});
                return reports.size() < stopAfter;
            },
            codecs);
        if (last == PumpResult::WriteFailed || last == PumpResult::Stopped ||
            last == PumpResult::CodecFailed)
            Finish();
    }
    void Finish() {
        done = true;
        clock.End(GetTickCount64());
        CloseHandle(file_);
        file_ = INVALID_HANDLE_VALUE;
        // The server may wait for this close before it reports the transfer.
        socket.reset();
    }
    HANDLE file_;
};

// Uploads through a data socket as the main object does: the pump on every write
// notification; once everything is handed over the connection is shut down and closed, which
// tells the server that the file is complete.
class UploadOwner : public DataSocketOwner {
  public:
    UploadOwner(LONGLONG start, LONGLONG size, DWORD pieceLimit)
        : pump(start, size), pieceLimit_(pieceLimit) {}

    std::unique_ptr<CFtpDataSocket> socket = std::make_unique<CFtpDataSocket>(this);
    UploadPump pump;
    TransferRateClock clock;
    std::vector<std::pair<LONGLONG, LONGLONG>> reports;
    UploadResult last = UploadResult::WouldBlock;
    bool done = false;

    void DataConnected(int error) override { ASSERT_EQ(error, 0); }
    void DataReadable(int) override {}
    void DataWritable(int) override {
        if (done) return;
        last = pump.Pump(*socket, pieceLimit_, clock, [this](LONGLONG p, LONGLONG t) {
            reports.emplace_back(p, t);
            return true;
        });
        if (last == UploadResult::WouldBlock) return;
        // What the throttled socket still queues goes out first; its next write notification
        // comes once the queue is empty.
        if (last == UploadResult::Finished && socket->QueuedSendBytes() > 0) return;
        done = true;
        clock.End(GetTickCount64());
        pump.CloseSource();
        ws::shutdown(socket->GetHandle(), SD_BOTH);
        socket.reset();
    }
    void DataClosed(int) override {}

  private:
    DWORD pieceLimit_;
};

// Reads the data connection to its end.
struct Receiver {
    std::string bytes;
    std::atomic<bool> ended{false};
    DataServer server{"127.0.0.1", [this](int connection, const sockaddr_storage&) {
                          char block[65536];
                          for (;;) {
                              const ssize_t n = ::recv(connection, block, sizeof(block), 0);
                              if (n <= 0) break;
                              bytes.append(block, static_cast<size_t>(n));
                          }
                          ended = true;
                      }};
};

inline HANDLE OpenTarget(const std::filesystem::path& path, DWORD access) {
    return CreateFileA(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                       access == GENERIC_READ ? OPEN_EXISTING : CREATE_ALWAYS,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}

}  // namespace data_test
