/*
 * Lets OpenSSL read and write through Winsock calls on an existing socket. NewWinsockBio stores
 * the handle as the BIO's data; BioRead and BioWrite fetch it back and pass each outcome through
 * Finish. One method table, built on first use, serves all these BIOs.
 */
#include "net/tls_bio.h"

#include <cstdint>

namespace {

SOCKET SocketOf(BIO* bio) {
    return static_cast<SOCKET>(reinterpret_cast<uintptr_t>(OpenSslFunctionTable.BIO_get_data(bio)));
}

int Finish(BIO* bio, int result, int retryFlag) {
    const auto& ssl = OpenSslFunctionTable;
    // Clearing first keeps an earlier call's retry mark from surviving. A recv of -1 with
    // WSAEWOULDBLOCK then sets the read and retry flags, while 0 passes through without them.
    ssl.BIO_clear_flags(bio, BIO_FLAGS_RWS | BIO_FLAGS_SHOULD_RETRY);
    if (result < 0 && WSAGetLastError() == WSAEWOULDBLOCK)
        ssl.BIO_set_flags(bio, retryFlag | BIO_FLAGS_SHOULD_RETRY);
    return result;
}

int BioWrite(BIO* bio, const char* data, int length) {
    return Finish(bio, ws::send(SocketOf(bio), data, length, 0), BIO_FLAGS_WRITE);
}

int BioRead(BIO* bio, char* data, int length) {
    return Finish(bio, ws::recv(SocketOf(bio), data, length, 0), BIO_FLAGS_READ);
}

long BioCtrl(BIO*, int command, long, void*) {
    // Writes go straight to the socket: there is nothing to flush.
    return command == BIO_CTRL_FLUSH ? 1 : 0;
}

BIO_METHOD* WinsockBioMethod() {
    static BIO_METHOD* const method = [] {
        const auto& ssl = OpenSslFunctionTable;
        BIO_METHOD* m = ssl.BIO_meth_new(BIO_TYPE_SOURCE_SINK | ssl.BIO_get_new_index(), "winsock");
        if (m != nullptr) {
            ssl.BIO_meth_set_write(m, BioWrite);
            ssl.BIO_meth_set_read(m, BioRead);
            ssl.BIO_meth_set_ctrl(m, BioCtrl);
        }
        return m;
    }();
    return method;
}

}  // namespace

BIO* NewWinsockBio(SOCKET socket) {
    const auto& ssl = OpenSslFunctionTable;
    BIO_METHOD* method = WinsockBioMethod();
    if (method == nullptr) return nullptr;
    BIO* bio = ssl.BIO_new(method);
    if (bio == nullptr) return nullptr;
    ssl.BIO_set_data(bio, reinterpret_cast<void*>(static_cast<uintptr_t>(socket)));
    // OpenSSL refuses reads and writes on a BIO not marked initialised.
    ssl.BIO_set_init(bio, 1);
    return bio;
}
