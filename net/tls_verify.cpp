/*
 * Collects the certificate checks of a handshake into a TlsVerifyResult without letting them stop
 * it. ArmCertificateChecks ties the result to the connection through an ex-data slot and sets the
 * expected host; during the handshake TlsVerifyCallback finds the result through that slot and
 * adds each failure. DetachCertificateChecks cuts the tie, after which failures are no longer
 * recorded.
 */
#include "net/tls_verify.h"

#include <arpa/inet.h>

#include "component/ErrorTable.h"

namespace {

// The connection's slot for its result: per connection, so that data connections sharing the
// control connection's context each report their own checks.
int ResultSlot() {
    // The index is requested once and shared by all connections; a negative value means OpenSSL
    // gave none, which arming and detaching test for.
    static const int slot = OpenSslFunctionTable.CRYPTO_get_ex_new_index(
        CRYPTO_EX_INDEX_SSL, 0, nullptr, nullptr, nullptr, nullptr);
    return slot;
}

bool IsAddressLiteral(const char* host) {
    unsigned char bytes[16];
    return inet_pton(AF_INET, host, bytes) == 1 || inet_pton(AF_INET6, host, bytes) == 1;
}

// Texts for the checks the error table has no row for.
const char* ExtraVerifyText(int verifyError) {
    switch (verifyError) {
        case X509_V_ERR_HOSTNAME_MISMATCH:
            return "Certificate host name mismatch.";
        case X509_V_ERR_IP_ADDRESS_MISMATCH:
            return "Certificate IP address mismatch.";
        case X509_V_ERR_EMAIL_MISMATCH:
            return "Certificate email address mismatch.";
        default:
            return nullptr;
    }
}

}  // namespace

std::string VerifyErrorText(LONG code) {
    if (const char* text = GetErrorText(code)) return text;
    // Undoes the offset that Add applies: 50062 becomes 62 again, the number the library's own
    // texts go by.
    const int verifyError = static_cast<int>(code - 50000);
    if (const char* text = ExtraVerifyText(verifyError)) return text;
    const char* library = OpenSslFunctionTable.X509_verify_cert_error_string(verifyError);
    return library != nullptr ? library : kNoErrorText;
}

void TlsVerifyResult::Add(int verifyError) {
    const LONG code = 50000 + verifyError;
    if (!texts.empty()) texts += "\r\n";
    texts += VerifyErrorText(code);
    // Failures 20 and then 21 leave firstCode at 50020 and two lines in texts. Zero can mean "none
    // yet" because recorded codes start above 50000.
    if (firstCode == 0) firstCode = code;
}

bool ArmCertificateChecks(SSL* connection, const char* host, TlsVerifyResult* result) {
    const auto& ssl = OpenSslFunctionTable;
    if (connection == nullptr || result == nullptr || ResultSlot() < 0) return false;
    result->Reset();
    if (ssl.SSL_set_ex_data(connection, ResultSlot(), result) != 1) return false;
    // On a client, SSL_VERIFY_NONE still runs the chain check and the callback; it only keeps a
    // failure from ending the handshake.
    ssl.SSL_set_verify(connection, SSL_VERIFY_NONE, TlsVerifyCallback);
    ssl.SSL_set_verify_result(connection, X509_V_OK);
    // With no host to compare, the chain is all that is checked.
    if (host == nullptr || *host == '\0') return true;
    if (IsAddressLiteral(host))
        return ssl.X509_VERIFY_PARAM_set1_ip_asc(ssl.SSL_get0_param(connection), host) == 1;
    return ssl.SSL_set1_host(connection, host) == 1;
}

void DetachCertificateChecks(SSL* connection) {
    if (connection != nullptr && ResultSlot() >= 0)
        OpenSslFunctionTable.SSL_set_ex_data(connection, ResultSlot(), nullptr);
}

int TlsVerifyCallback(int preverifyOk, X509_STORE_CTX* storeContext) {
    const auto& ssl = OpenSslFunctionTable;
    auto* connection = static_cast<SSL*>(
        ssl.X509_STORE_CTX_get_ex_data(storeContext, ssl.SSL_get_ex_data_X509_STORE_CTX_idx()));
    if (connection == nullptr) return 1;
    auto* result = static_cast<TlsVerifyResult*>(ssl.SSL_get_ex_data(connection, ResultSlot()));
    const int error = ssl.X509_STORE_CTX_get_error(storeContext);
    // The error has to be read and recorded before the reset below wipes it. Afterwards OpenSSL's
    // own verify result reads X509_V_OK, so the outcome must be taken from TlsVerifyResult, not
    // from SSL_get_verify_result.
    if (!preverifyOk && error != X509_V_OK && result != nullptr) result->Add(error);
    // Going on with the chain: the host decides once the handshake is done.
    ssl.X509_STORE_CTX_set_error(storeContext, X509_V_OK);
    ssl.SSL_set_verify_result(connection, X509_V_OK);
    return 1;
}
