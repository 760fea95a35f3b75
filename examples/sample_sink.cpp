#include "examples/sample_sink.h"

#include <cstring>

namespace sample {

namespace {

using Ids = _IzevFtpKyrComEventsIds;

// Invoke passes the arguments last first: the i-th declared argument.
const VARIANT* Arg(DISPPARAMS* params, UINT i) {
    // With three arguments, i = 0 reads rgvarg[2] and i = 2 reads rgvarg[0]. The bound also keeps
    // the unsigned subtraction from wrapping.
    if (params == nullptr || i >= params->cArgs) return nullptr;
    return &params->rgvarg[params->cArgs - 1 - i];
}

// Reads the two integer types as they are and converts nothing: a by-reference or string argument
// gives 0.
LONG Number(const VARIANT* v) {
    if (v == nullptr) return 0;
    if (v->vt == VT_I4) return v->lVal;
    if (v->vt == VT_I2) return v->iVal;
    return 0;
}

// The string is borrowed: it still belongs to the caller's VARIANT, so it must be neither freed
// nor kept after Invoke returns.
BSTR Text(const VARIANT* v) {
    return v != nullptr && v->vt == VT_BSTR ? v->bstrVal : nullptr;
}

VARIANT_BOOL* BoolOut(const VARIANT* v) {
    return v != nullptr && v->vt == (VT_BOOL | VT_BYREF) ? v->pboolVal : nullptr;
}

uint64_t Wide(LONG lo, LONG hi) {
    // Without the inner casts a negative lo would be sign-extended over the high half; lo = -1, hi
    // = 0 must give 4294967295.
    return (uint64_t(uint32_t(hi)) << 32) | uint32_t(lo);
}

// A server's text one line each, every line after the prefix.
void PrintLines(const char* prefix, BSTR text) {
    const std::string lines = Narrow(text);
    size_t start = 0;
    while (start < lines.size()) {
        size_t end = lines.find('\n', start);
        if (end == std::string::npos) end = lines.size();
        size_t stop = end;
        if (stop > start && lines[stop - 1] == '\r') --stop;
        std::printf("%s%s\n", prefix, Printable(lines.substr(start, stop - start)).c_str());
        start = end + 1;
    }
}

}  // namespace

std::string Narrow(BSTR text) {
    // A null BSTR is a valid empty string in COM. The stored length is used, so embedded nulls do
    // not cut the text.
    return text ? Utf16ToUtf8({text, SysStringLen(text)}) : std::string();
}

std::string Printable(std::string_view utf8) {
    std::string out;
    out.reserve(utf8.size());
    char escaped[8];
    for (size_t i = 0; i < utf8.size(); ++i) {
        const auto c = static_cast<unsigned char>(utf8[i]);
        if (c < 0x20 || c == 0x7F) {
            std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
            out += escaped;
        } else if (c == 0xC2 && i + 1 < utf8.size() &&
                   static_cast<unsigned char>(utf8[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(utf8[i + 1]) <= 0x9F) {
            // U+0080..U+009F: 8-bit control characters some terminals obey.
            std::snprintf(escaped, sizeof escaped, "\\u%04X",
                          static_cast<unsigned char>(utf8[++i]));
            out += escaped;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

STDMETHODIMP EventSink::QueryInterface(REFIID riid, void** ppv) {
    if (ppv == nullptr) return E_POINTER;
    // A dispinterface adds no vtable methods to IDispatch, so one pointer serves all three
    // identifiers.
    if (IsEqualGUID(riid, IID_IUnknown) || IsEqualGUID(riid, IID_IDispatch) ||
        IsEqualGUID(riid, DIID__IzevFtpKyrComEvents)) {
        *ppv = static_cast<IDispatch*>(this);
        AddRef();
        return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

STDMETHODIMP EventSink::GetTypeInfoCount(UINT* count) {
    if (count == nullptr) return E_POINTER;
    *count = 0;
    return S_OK;
}

STDMETHODIMP EventSink::Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT*,
                               EXCEPINFO*, UINT*) {
    switch (id) {
        case Ids::FTPReply:
            OnReply(Text(Arg(params, 0)), SHORT(Number(Arg(params, 1))), Text(Arg(params, 2)));
            break;
        case Ids::Progress:
            OnProgress(uint32_t(Number(Arg(params, 0))), uint32_t(Number(Arg(params, 1))));
            break;
        case Ids::Progress64:
            OnProgress(Wide(Number(Arg(params, 0)), Number(Arg(params, 1))),
                       Wide(Number(Arg(params, 2)), Number(Arg(params, 3))));
            break;
        case Ids::HostCertificate: {
            const VARIANT* cert = Arg(params, 0);
            const VARIANT* accept = Arg(params, 3);
            ICertificate* object = nullptr;
            if (cert != nullptr && cert->vt == VT_DISPATCH && cert->pdispVal != nullptr)
                cert->pdispVal->QueryInterface(IID_ICertificate, reinterpret_cast<void**>(&object));
            OnCertificate(object, Number(Arg(params, 1)), Text(Arg(params, 2)), BoolOut(accept));
            if (object != nullptr) object->Release();
            break;
        }
        case Ids::Connected:
        case Ids::Done:
            m_outcomeCode = Number(Arg(params, 0));
            m_outcomeText = Shown(Text(Arg(params, 1)));
            break;
        case Ids::HostFingerprint:
            OnHostFingerprint(Text(Arg(params, 0)), BoolOut(Arg(params, 1)));
            break;
        case Ids::CryptoInformation:
            OnCryptoInformation(params);
            break;
        case Ids::Banner:
            PrintLines("banner: ", Text(Arg(params, 0)));
            break;
        default:
            break;
    }
    std::fflush(stdout);
    return S_OK;
}

void EventSink::OnReply(BSTR command, SHORT code, BSTR text) {
    std::string sent = Narrow(command);
    // The password and account never reach the screen.
    for (const char* secret : {"PASS ", "ACCT "})
        if (sent.compare(0, std::strlen(secret), secret) == 0) sent = std::string(secret) + "****";
    // The final reply after a preliminary one answers the same command: shown once.
    const bool sameCommand = m_afterPreliminary && sent == m_lastCommand;
    if (!sent.empty() && !sameCommand) std::printf("> %s\n", Printable(sent).c_str());
    m_lastCommand = sent;
    m_afterPreliminary = code >= 100 && code < 200;
    // The reply as the server wrote it.
    PrintLines("< ", text);
}

// One line per tenth of the file, and the last one.
void EventSink::OnProgress(uint64_t position, uint64_t total) {
    // At 350 of 1000 bytes the tenth is 3 and 35% is printed; 390 is still tenth 3 and prints
    // nothing. A zero total maps to 10, which gives a single line per transfer and avoids dividing
    // by zero.
    const int tenth = total == 0 ? 10 : int(position * 10 / total);
    if (tenth == m_lastTenth) return;
    m_lastTenth = tenth;
    if (total != 0)
        std::printf("progress: %llu of %llu bytes (%d%%)\n", (unsigned long long)position,
                    (unsigned long long)total, int(position * 100 / total));
    else
        std::printf("progress: %llu bytes\n", (unsigned long long)position);
}

void EventSink::OnCertificate(ICertificate* cert, LONG code, BSTR text, VARIANT_BOOL* accept) {
    std::string name = "(no certificate)";
    if (cert != nullptr) {
        CComBSTR common;
        if (SUCCEEDED(cert->get_CommonName(&common))) name = Shown(common);
    }
    if (code == 0) {
        std::printf("certificate: %s, verified\n", name.c_str());
        return;
    }
    const bool take = m_acceptUnverified;
    std::printf("certificate: %s, not verified (%ld %s), %s\n", name.c_str(), long(code),
                Shown(text).c_str(), take ? "accepted as told" : "refused");
    if (accept != nullptr) *accept = take ? VARIANT_TRUE : VARIANT_FALSE;
}

// Every key shown is judged, but only the first (and any refusal) is printed: a re-key shows
// the same key again.
void EventSink::OnHostFingerprint(BSTR fingerprint, VARIANT_BOOL* accept) {
    const std::string text = Narrow(fingerprint);
    if (m_hostKeys.Known(text)) {
        if (accept != nullptr) *accept = VARIANT_TRUE;
        return;
    }
    const HostKeyVerdict verdict = m_hostKeys.Judge(text);
    const std::optional<Sha256Digest> digest = ParseSha256Fingerprint(text);
    std::printf("host key: %s%s%s%s, %s\n", Printable(text).c_str(), digest ? " (" : "",
                digest ? OpenSshFingerprint(*digest).c_str() : "", digest ? ")" : "",
                verdict.reason.c_str());
    if (accept != nullptr) *accept = verdict.accept ? VARIANT_TRUE : VARIANT_FALSE;
}

// TLS names its protocol and cipher; SSH (protocol "SSH2") its server, the cipher of each
// direction and the host-key algorithm.
void EventSink::OnCryptoInformation(DISPPARAMS* params) {
    const std::string protocol = Shown(Text(Arg(params, 0)));
    if (protocol != "SSH2") {
        std::printf("tls: %s, %s\n", protocol.c_str(), Shown(Text(Arg(params, 2))).c_str());
        return;
    }
    std::printf("ssh: %s, ciphers %s (in) and %s (out), host key %s\n",
                Shown(Text(Arg(params, 1))).c_str(), Shown(Text(Arg(params, 2))).c_str(),
                Shown(Text(Arg(params, 3))).c_str(), Shown(Text(Arg(params, 4))).c_str());
}

}  // namespace sample
