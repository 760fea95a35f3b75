#include "tests/net/tls_offers.h"

#include <openssl/ssl.h>

#include <memory>
#include <set>

#include "net/tls_context.h"

namespace tls_test {
namespace {

struct ContextFree {
    void operator()(SSL_CTX* context) const { SSL_CTX_free(context); }
};
struct ConnectionFree {
    void operator()(SSL* connection) const { SSL_free(connection); }
};
using Context = std::unique_ptr<SSL_CTX, ContextFree>;
using Connection = std::unique_ptr<SSL, ConnectionFree>;

Connection DefaultServer() {
    Context server(SSL_CTX_new(TLS_server_method()));
    if (!server) return nullptr;
    return Connection(SSL_new(server.get()));
}

}  // namespace

std::string SuiteAgreedForEncryption(EncryptionsEnum encryption) {
    Context client(NewTlsContext(SSLv23));
    std::string error;
    if (!client || !ApplyEncryption(client.get(), nullptr, encryption, error)) {
        ERR_clear_error();
        return {};
    }
    Connection offer(SSL_new(client.get()));
    Connection server = DefaultServer();
    if (!offer || !server) return {};
    std::set<std::string> serverNames;
    STACK_OF(SSL_CIPHER)* serverSuites = SSL_get_ciphers(server.get());
    for (int i = 0; i < sk_SSL_CIPHER_num(serverSuites); ++i)
        serverNames.insert(SSL_CIPHER_get_name(sk_SSL_CIPHER_value(serverSuites, i)));
    STACK_OF(SSL_CIPHER)* clientSuites = SSL_get_ciphers(offer.get());
    for (int i = 0; i < sk_SSL_CIPHER_num(clientSuites); ++i) {
        const SSL_CIPHER* suite = sk_SSL_CIPHER_value(clientSuites, i);
        if (SSL_CIPHER_get_auth_nid(suite) != NID_auth_rsa) continue;
        if (serverNames.count(SSL_CIPHER_get_name(suite)) != 0) return SSL_CIPHER_get_name(suite);
    }
    return {};
}

bool DefaultServerListHasKeyExchange(int keyExchangeNid) {
    Connection server = DefaultServer();
    if (!server) return false;
    STACK_OF(SSL_CIPHER)* suites = SSL_get_ciphers(server.get());
    for (int i = 0; i < sk_SSL_CIPHER_num(suites); ++i)
        if (SSL_CIPHER_get_kx_nid(sk_SSL_CIPHER_value(suites, i)) == keyExchangeNid) return true;
    return false;
}

std::string OfferedTls12RsaSuite() {
    Connection server = DefaultServer();
    if (!server) return {};
    std::string found;
    STACK_OF(SSL_CIPHER)* suites = SSL_get_ciphers(server.get());
    for (int i = 0; i < sk_SSL_CIPHER_num(suites); ++i) {
        const SSL_CIPHER* suite = sk_SSL_CIPHER_value(suites, i);
        if (SSL_CIPHER_get_auth_nid(suite) != NID_auth_rsa) continue;
        const int exchange = SSL_CIPHER_get_kx_nid(suite);
        if (exchange != NID_kx_rsa && exchange != NID_kx_ecdhe) continue;  // no DHE, no PSK
        if (std::string(SSL_CIPHER_get_version(suite)) == "TLSv1.3") continue;
        found = SSL_CIPHER_get_name(suite);  // the last such: the least likely default pick
    }
    return found;
}

}  // namespace tls_test
