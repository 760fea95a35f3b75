/*
 * Builds client TLS contexts and narrows what they offer by protocol version and cipher. A context
 * comes from NewTlsContext first; ApplyCipherList or ApplyEncryption may then restrict it, and
 * ApplyEncryption can do the same to a live connection. TLS 1.2 lists and TLS 1.3 suites are
 * separate settings in OpenSSL, so a choice with no matching suites is paired with a TLS 1.2 cap.
 */
#include "net/tls_context.h"

namespace {

// Leaves a version the host pinned lower as it is.
bool CapAtTls12(SSL_CTX* context) {
    const auto& ssl = OpenSslFunctionTable;
    const long highest = ssl.SSL_CTX_ctrl(context, SSL_CTRL_GET_MAX_PROTO_VERSION, 0, nullptr);
    // OpenSSL reports 0 when no maximum is set, so 0 must lead to the cap although it is the
    // smallest number. A maximum of TLS 1.1 stays, and one of TLS 1.3 comes down to 1.2.
    if (highest != 0 && highest <= TLS1_2_VERSION) return true;
    return ssl.SSL_CTX_ctrl(context, SSL_CTRL_SET_MAX_PROTO_VERSION, TLS1_2_VERSION, nullptr) == 1;
}

bool PinVersion(SSL_CTX* context, int version) {
    const auto& ssl = OpenSslFunctionTable;
    // Minimum and maximum get the same value, so the handshake can settle on this version or fail,
    // but not move to a neighbouring one.
    return ssl.SSL_CTX_ctrl(context, SSL_CTRL_SET_MIN_PROTO_VERSION, version, nullptr) == 1 &&
           ssl.SSL_CTX_ctrl(context, SSL_CTRL_SET_MAX_PROTO_VERSION, version, nullptr) == 1;
}

// The TLS 1.3 suites that match an AES choice, null for values TLS 1.3 has nothing for.
const char* Tls13Suites(EncryptionsEnum encryption) {
    switch (encryption) {
        case encAES:
            return "TLS_AES_256_GCM_SHA384:TLS_AES_128_GCM_SHA256";
        case encAES128:
            return "TLS_AES_128_GCM_SHA256";
        case encAES192:
        case encAES256:
            return "TLS_AES_256_GCM_SHA384";
        default:
            return nullptr;
    }
}

}  // namespace

std::string TlsLibraryError(const char* fallback) {
    const auto& ssl = OpenSslFunctionTable;
    const unsigned long code = ssl.ERR_get_error();
    // ERR_get_error removes just the oldest entry. The rest go too, because SSL_get_error looks at
    // this queue and would take leftovers for a failure of a later call.
    ssl.ERR_clear_error();
    if (code == 0) return fallback != nullptr ? fallback : "";
    char text[256];
    ssl.ERR_error_string_n(code, text, sizeof text);
    return text;
}

SSL_CTX* NewTlsContext(SecureMethodsEnum method) {
    const auto& ssl = OpenSslFunctionTable;
    int version = 0;
    switch (method) {
        case SSLv2:
            if (!ssl.SSLv2_client_method) return nullptr;
            break;
        case SSLv3:
            if (!ssl.SSLv3_client_method) return nullptr;
            break;
        case TLSv1:
            version = TLS1_VERSION;
            break;
        case TLSv11:
            version = TLS1_1_VERSION;
            break;
        case TLSv12:
            version = TLS1_2_VERSION;
            break;
        default:
            break;
    }
    SSL_CTX* context = ssl.SSL_CTX_new(ssl.TLS_client_method());
    if (context == nullptr) return nullptr;
    // Version 0 means that no single version was picked, and the context keeps the library's own
    // range.
    bool ok = version == 0 || PinVersion(context, version);
    if (version == TLS1_VERSION || version == TLS1_1_VERSION) {
        ssl.SSL_CTX_set_security_level(context, 0);
        // Their suites are outside the default list too.
        ok = ok && ssl.SSL_CTX_set_cipher_list(context, "DEFAULT:@SECLEVEL=0") == 1;
    }
    ssl.SSL_CTX_set_options(context, SSL_OP_IGNORE_UNEXPECTED_EOF);
    ssl.SSL_CTX_ctrl(context, SSL_CTRL_MODE, SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER, nullptr);
    // A failed pin or cipher list is acted on here, so the context is freed in one place and the
    // caller gets either a configured context or null.
    if (!ok) {
        ssl.SSL_CTX_free(context);
        ssl.ERR_clear_error();
        return nullptr;
    }
    return context;
}

const char* EncryptionCipherList(EncryptionsEnum encryption) {
    switch (encryption) {
        case encDES:
            return "DES:!3DES:!AES:!DH:!ADH:!RC2:!RC4:!IDEA";
        case enc3DES:
            return "!DES:3DES:!AES:!DH:!ADH:!RC2:!RC4:!IDEA";
        case encAES:
            return "!DES:!3DES:AES:!DH:!ADH:!RC2:!RC4:!IDEA";
        case encBLOWFISH:
            return "!DES:!3DES:!AES:!DH:!ADH:!RC2:!RC4:!IDEA";
        case encAES128:
            return "!DES:!3DES:DH:!ADH:!RC2:!RC4:!IDEA:DHE-RSA-AES128-SHA:DHE-DSS-AES128-SHA:"
                   "AES128-SHA";
        case encAES192:
        case encAES256:
            return "!DES:!3DES:DH:!ADH:!RC2:!RC4:!IDEA:DHE-RSA-AES256-SHA:DHE-DSS-AES256-SHA:"
                   "AES256-SHA";
        case encDH:
            return "!DES:!3DES:!AES:DH:!ADH:!RC2:!RC4:!IDEA";
        case encADH:
            return "!DES:!3DES:!AES:!DH:ADH:!RC2:!RC4:!IDEA";
        case encRC2:
            return "!DES:!3DES:!AES:!DH:!ADH:RC2:!RC4:!IDEA";
        case encRC4:
            return "!DES:!3DES:!AES:!DH:!ADH:!RC2:RC4:!IDEA";
        case encIDEA:
            return "!DES:!3DES:!AES:!DH:!ADH:!RC2:!RC4:IDEA";
        default:
            return nullptr;
    }
}

bool ApplyCipherList(SSL_CTX* context, const char* list, std::string& error) {
    // No list is a success that changes nothing: the context keeps its ciphers and its version
    // range, TLS 1.3 included.
    if (context == nullptr || list == nullptr || *list == '\0') return true;
    if (OpenSslFunctionTable.SSL_CTX_set_cipher_list(context, list) != 1) {
        error = TlsLibraryError("no cipher match");
        return false;
    }
    // The cap comes after the list was accepted, so a rejected list leaves the version range as it
    // was.
    return CapAtTls12(context);
}

bool ApplyEncryption(SSL_CTX* context, SSL* connection, EncryptionsEnum encryption,
                     std::string& error) {
    const auto& ssl = OpenSslFunctionTable;
    const char* list = EncryptionCipherList(encryption);
    // Leaving before either object is touched keeps both the ciphers and the versions in force for
    // values without a list.
    if (list == nullptr) return true;
    const char* suites = Tls13Suites(encryption);
    if (context != nullptr) {
        if (ssl.SSL_CTX_set_cipher_list(context, list) != 1) {
            error = TlsLibraryError("no cipher match");
            return false;
        }
        // Setting the suites does not move the maximum version: a context already capped at TLS
        // 1.2 stays capped. For encDES, suites is null and the cap is applied instead.
        if (suites != nullptr ? ssl.SSL_CTX_set_ciphersuites(context, suites) != 1
                              : !CapAtTls12(context))
            return false;
    }
    // A connection takes its version limits and TLS 1.3 suites from the context when it is
    // created, so changes to the context do not reach those afterwards and must be repeated here.
    if (connection != nullptr) {
        if (ssl.SSL_set_cipher_list(connection, list) != 1) {
            error = TlsLibraryError("no cipher match");
            return false;
        }
        if (suites != nullptr) return ssl.SSL_set_ciphersuites(connection, suites) == 1;
        const long highest = ssl.SSL_ctrl(connection, SSL_CTRL_GET_MAX_PROTO_VERSION, 0, nullptr);
        // The same rule as CapAtTls12, on the connection: 0 means no maximum, and a lower one
        // stays.
        if (highest == 0 || highest > TLS1_2_VERSION)
            return ssl.SSL_ctrl(connection, SSL_CTRL_SET_MAX_PROTO_VERSION, TLS1_2_VERSION,
                                nullptr) == 1;
    }
    return true;
}

std::string TlsCipherListText(SecureMethodsEnum method) {
    const auto& ssl = OpenSslFunctionTable;
    std::string text;
    SSL_CTX* context = NewTlsContext(method);
    if (context == nullptr) return text;
    // The names are read from a connection that never performs a handshake; it exists just to be
    // asked for its list.
    if (SSL* connection = ssl.SSL_new(context)) {
        for (int i = 0;; ++i) {
            const char* name = ssl.SSL_get_cipher_list(connection, i);
            // A null name marks the end of the list and is the loop's exit.
            if (name == nullptr) break;
            if (!text.empty()) text += ':';
            text += name;
        }
        ssl.SSL_free(connection);
    }
    ssl.SSL_CTX_free(context);
    ssl.ERR_clear_error();
    return text;
}
