// User authentication: "none" first, then public key, password and keyboard-interactive as
// the server offers them and the Authentication property allows, each tried once.
#include <cstring>
#include <string>
#include <vector>

#include "component/CzevFtpKyrCom.h"
#include "ssh/crypto_dss.h"
#include "ssh/crypto_rsa.h"
#include "ssh/ssh_socket.h"

namespace {

constexpr char kConnectionService[] = "ssh-connection";
// Keyboard-interactive bounds: no real server needs more than a handful of rounds or prompts,
// and one that asks on for ever would otherwise be answered for ever.
constexpr int kMaxInteractiveRounds = 32;
constexpr DWORD kMaxInteractivePrompts = 32;

// authBoth lets both the password and the key methods run, while authPassword rules out keys and
// authKeyboardInteractive rules out the plain password request.
bool AllowsPassword(AuthenticationsEnum a) {
    return a == authBoth || a == authPassword;
}
// authPassword admits this method as well as the plain one, since OnInfoRequest can fill the first
// prompt from the stored password.
bool AllowsInteractive(AuthenticationsEnum a) {
    return a == authBoth || a == authPassword || a == authKeyboardInteractive;
}
bool AllowsPublicKey(AuthenticationsEnum a) {
    return a == authBoth || a == authCertificate;
}

// A text of the server's, in UTF-8 (RFC 4252 and 4256 carry their texts so).
CComBSTR FromUtf8(const BYTE* bytes, DWORD length) {
    CBstrAnsi text;
    text.AssignUtf8(reinterpret_cast<const char*>(bytes), length);
    CComBSTR out;
    // Detach gives up the string and Attach takes it over, so the BSTR has one owner at a time and
    // is freed once.
    out.Attach(text.Detach());
    return out;
}

// Overwrites a secret held in a std::string before it goes.
void WipeString(std::string& secret) {
    // OPENSSL_cleanse is not dropped by the optimiser as a plain memset before destruction could
    // be. It has to come before clear(), after which size() is 0 and nothing would be overwritten.
    OpenSslFunctionTable.OPENSSL_cleanse(secret.data(), secret.size());
    secret.clear();
}

// A host's answer, as UTF-8; the BSTR is wiped and freed.
std::string TakeResponse(BSTR& response) {
    std::string out;
    if (response) {
        CBstrAnsi value;
        value.Attach(response);
        // The BSTR now belongs to value, so the caller's pointer is nulled to keep it from being
        // freed twice. A null response skips all this and yields an empty string.
        response = nullptr;
        DWORD length = 0;
        const char* utf8 = value.ToUtf8(&length);
        // Copied by length, so an embedded zero does not cut the answer short, and before the wipe
        // below.
        if (utf8) out.assign(utf8, length);
        value.Wipe();
    }
    return out;
}

// The client key of the session as a signing key object: RSA or DSA only.
std::unique_ptr<cryptoKEX> MakeClientKey(EVP_PKEY* key) {
    if (key == nullptr) return nullptr;
    const OpenSslFunctions& t = OpenSslFunctionTable;
    switch (t.EVP_PKEY_get_base_id(key)) {
        case EVP_PKEY_RSA:
            // The get1 call returns an RSA with a reference of its own, apart from the session's
            // EVP_PKEY. If it gives null, the function ends in the null return, which callers read
            // as "no usable key".
            if (RSA* rsa = t.EVP_PKEY_get1_RSA(key)) return std::make_unique<cryptoRSA>(rsa);
            break;
        case EVP_PKEY_DSA:
            if (DSA* dsa = t.EVP_PKEY_get1_DSA(key)) return std::make_unique<cryptoDSS>(dsa);
            break;
        default:
            break;
    }
    return nullptr;
}

}  // namespace

// Writes the head shared by the requests: message number, user name and service. The caller then
// appends the method name with its fields and calls SendPacket.
void CSSHSocket::BeginAuthRequest() {
    // Cleared for each request built here, so a caller that sends a password must set the flag
    // after this call, not before.
    passwordAnswerDue_ = false;
    Layer().BeginPacket(SSH_MSG_USERAUTH_REQUEST);
    DWORD length = 0;
    CBstrAnsi login(owner_->Login.m_str);
    const char* user = owner_->UTF8Encoding ? login.ToUtf8(&length) : login.ToAnsi(&length);
    // A login that cannot be converted goes out as an empty string with length 0, never as a null
    // pointer.
    Layer().PutString(user ? user : "", user ? length : 0);
    Layer().PutCString(kConnectionService);
}

bool CSSHSocket::OnServiceAccept() {
    // With this quirk, an accept that arrives once a key has been tried leads straight to the SFTP
    // channel. In the other cases it starts the sequence of methods.
    if (transport_->ServiceAcceptQuirk() && publicKeyTried_) return OpenSftpChannel();
    return SendNextAuthRequest();
}

// Turns the server's list of methods into the offered flags, then lets SendNextAuthRequest choose.
// The flags only gain here, so a method offered earlier and not yet tried stays available.
bool CSSHSocket::OnAuthFailure() {
    DWORD length = 0;
    CByteBuffer::Block list = Layer().GetString(&length);
    if (!list) return Fail(kSshErrorProtocol);
    // Commas at both ends let whole names be matched: "publickey,password" becomes
    // ",publickey,password,", where ",password," is found even in last place, while a longer name
    // that merely contains "password" does not match.
    const std::string methods =
        "," + std::string(reinterpret_cast<const char*>(list.get()), length) + ",";
    const AuthenticationsEnum allowed = owner_->Authentication;
    // A method already tried is not marked again, so a server that keeps repeating its list runs
    // the client out of methods instead of looping.
    if (methods.find(",publickey,") != std::string::npos && AllowsPublicKey(allowed) &&
        !publicKeyTried_)
        publicKeyOffered_ = true;
    if (methods.find(",password,") != std::string::npos && AllowsPassword(allowed) &&
        !passwordTried_)
        passwordOffered_ = true;
    if (methods.find(",keyboard-interactive,") != std::string::npos && AllowsInteractive(allowed) &&
        !interactiveTried_)
        interactiveOffered_ = true;
    if (!publicKeyOffered_ && !passwordOffered_ && !interactiveOffered_)
        return Fail(kSshErrorBadLogin);
    return SendNextAuthRequest();
}

// Picks one method per call, in fixed order: key, password, keyboard-interactive, then "none".
// While nothing is offered yet, the call falls through to "none", whose failure reply brings the
// list that OnAuthFailure reads.
bool CSSHSocket::SendNextAuthRequest() {
    if (publicKeyOffered_ && !publicKeyTried_) return SendPublicKeyQuery();
    if (passwordOffered_ && !passwordTried_) return SendPasswordRequest();
    if (interactiveOffered_ && !interactiveTried_) {
        interactiveOffered_ = false;
        // Message number 60 means different things in different methods. Here it must be read as
        // an information request, not as the answer to a key query.
        message60IsPkOk_ = false;
        interactiveTried_ = true;
        // Lets the first prompt of this attempt be filled with the stored password.
        promptPrefilled_ = false;
        BeginAuthRequest();
        Layer().PutCString("keyboard-interactive");
        // The two empty strings are the language tag and the list of submethods, so the choice of
        // submethod is left to the server.
        Layer().PutCString("");
        Layer().PutCString("");
        return SendPacket();
    }
    if (nonePending_) {
        // Cleared before sending, so "none" goes out once and a later call with nothing left ends
        // in the failure below.
        nonePending_ = false;
        BeginAuthRequest();
        Layer().PutCString("none");
        return SendPacket();
    }
    return Fail(kSshErrorNoMoreMethods);
}

// Asks whether the server would take the key, without signing yet; the signature is made in
// OnPublicKeyAnswer once the server has agreed. The flags are set first, so each early way out to
// SendNextAuthRequest moves on to another method and cannot come back here.
bool CSSHSocket::SendPublicKeyQuery() {
    publicKeyTried_ = true;
    publicKeyOffered_ = false;
    message60IsPkOk_ = true;
    clientKey_ = MakeClientKey(owner_->SessionCredentials.key.get());
    if (!clientKey_) {
        // No RSA or DSA key: a host that allows passwords too gets the password request in
        // its place; one that asked for keys alone never has its password sent.
        if (AllowsPassword(owner_->Authentication)) return SendPasswordRequest();
        return SendNextAuthRequest();
    }
    CByteBuffer* blob = clientKey_->GetPublicKeyBlob();
    if (blob == nullptr) return SendNextAuthRequest();
    BeginAuthRequest();
    Layer().PutCString("publickey");
    // A zero byte marks a query without a signature; the signed request carries 1 in this place.
    Layer().PutByte(0);
    Layer().PutCString(clientKey_->name);
    Layer().PutString(blob->GetData(), blob->GetLength());
    return SendPacket();
}

bool CSSHSocket::SendPasswordRequest() {
    passwordOffered_ = false;
    passwordTried_ = true;
    std::string secret;
    // The stored password is used if there is one; otherwise the host is asked through the login
    // challenge event.
    if (!owner_->Password.IsEmpty()) {
        DWORD length = 0;
        const char* plain = owner_->Password.ToUtf8Rotated(&length);
        if (plain) secret.assign(plain, length);
        // The narrow copy is wiped only after secret has taken its own copy of the bytes.
        owner_->Password.WipeNarrow();
    } else {
        CComBSTR challenge(u"Password:");
        BSTR response = SysAllocString(u"");
        const bool alive = owner_->FireLoginChallenge(challenge, &response);
        // The event runs host code, which may end the session. The answer is then still wiped and
        // freed, and false is returned without sending anything.
        if (!alive || Gone()) {
            std::string dropped = TakeResponse(response);
            WipeString(dropped);
            return false;
        }
        secret = TakeResponse(response);
    }
    BeginAuthRequest();
    // Has to follow BeginAuthRequest, which clears the flag.
    passwordAnswerDue_ = true;
    Layer().PutCString("password");
    // Zero says that this is a plain attempt with no new password attached.
    Layer().PutByte(0);
    Layer().PutString(secret.data(), static_cast<DWORD>(secret.size()));
    WipeString(secret);
    return SendPacket();
}

bool CSSHSocket::OnPasswordChangeRequest() {
    // We change no password: the attempt failed, and the next method (if any) follows.
    passwordAnswerDue_ = false;
    // Offers noted from earlier failure messages still hold, so the next method can start without
    // a new list from the server.
    if (!publicKeyOffered_ && !passwordOffered_ && !interactiveOffered_)
        return Fail(kSshErrorBadLogin);
    return SendNextAuthRequest();
}

bool CSSHSocket::OnAuthBanner() {
    DWORD length = 0;
    CByteBuffer::Block message = Layer().GetString(&length);
    if (!message) return Fail(kSshErrorProtocol);
    // An empty banner is valid and is passed over without bothering the host.
    if (length == 0) return true;
    CComBSTR text = FromUtf8(message.get(), length);
    return owner_->FireBanner(text) && !Gone();
}

// Handles the server's consent to the key query. The answer must name the same key that was
// offered; then the request is sent again with a signature. If the key does not match or cannot
// sign, it is dropped and the next method follows.
bool CSSHSocket::OnPublicKeyAnswer() {
    DWORD nameLength = 0, blobLength = 0;
    CByteBuffer::Block algorithm = Layer().GetString(&nameLength);
    CByteBuffer::Block blob = Layer().GetString(&blobLength);
    if (!algorithm || !blob) return Fail(kSshErrorProtocol);
    const std::string name(reinterpret_cast<const char*>(algorithm.get()), nameLength);
    std::unique_ptr<cryptoKEX> answered;
    if (name == "ssh-rsa")
        answered = std::make_unique<cryptoRSA>();
    else if (name == "ssh-dss")
        answered = std::make_unique<cryptoDSS>();
    CByteBuffer blobBytes(blobLength + 1);
    blobBytes.Append(blob.get(), blobLength);
    const auto dropAnswer = [this] {
        if (!publicKeyOffered_ && !passwordOffered_ && !interactiveOffered_)
            return Fail(kSshErrorBadLogin);
        return SendNextAuthRequest();
    };
    // The order of the tests matters: an unknown algorithm leaves answered null, and clientKey_
    // must be known to exist before Equals dereferences it.
    if (!answered || answered->SetPublicKeyBlob(blobBytes) != 1 || !clientKey_ ||
        !answered->Equals(*clientKey_))
        return dropAnswer();

    // RFC 4252 section 7: what the signature covers.
    CByteBuffer* ownBlob = clientKey_->GetPublicKeyBlob();
    if (ownBlob == nullptr) return dropAnswer();
    const std::vector<BYTE>& sessionId = transport_->SessionId();
    CByteBuffer signed_(4096);
    // Servers with this flag expect the bare session id under the signature, others a length word
    // before it. A 20-byte id thus takes 20 or 24 bytes.
    if (transport_->CompatFlags() & kCompatSessionIdWithoutLength)
        signed_.Append(sessionId.data(), static_cast<DWORD>(sessionId.size()));
    else
        signed_.PutString(sessionId.data(), static_cast<DWORD>(sessionId.size()));
    // The request is later copied from here, one byte past the message number, because BeginPacket
    // is given that number itself. With a 20-byte id and its length word, the number stands at
    // offset 24 and the copy starts at 25.
    const DWORD requestStart = signed_.GetLength() + 1;
    signed_.PutChar(SSH_MSG_USERAUTH_REQUEST);
    {
        DWORD length = 0;
        CBstrAnsi login(owner_->Login.m_str);
        // The name must be encoded as in BeginAuthRequest, so that the signed request names the
        // same user as the query.
        const char* user = owner_->UTF8Encoding ? login.ToUtf8(&length) : login.ToAnsi(&length);
        signed_.PutString(user ? user : "", user ? length : 0);
    }
    signed_.PutCString(kConnectionService);
    signed_.PutCString("publickey");
    signed_.PutChar(1);
    signed_.PutCString(clientKey_->name);
    signed_.PutString(ownBlob->GetData(), ownBlob->GetLength());

    CByteBuffer::Block signature;
    DWORD signatureLength = 0;
    // Sign reports success with 0. It covers the whole buffer, session id included, which ties the
    // signature to this connection.
    if (clientKey_->Sign(signature, signatureLength, signed_.GetData(), signed_.GetLength(),
                         transport_->CompatFlags()) != 0 ||
        !signature || signatureLength == 0)
        return dropAnswer();
    Layer().BeginPacket(SSH_MSG_USERAUTH_REQUEST);
    // The request is taken from the signed buffer rather than built again, so the bytes sent are
    // the bytes signed. The session id before requestStart is not sent.
    Layer().Payload().Append(signed_.GetData() + requestStart, signed_.GetLength() - requestStart);
    Layer().PutString(signature.get(), signatureLength);
    return SendPacket();
}

bool CSSHSocket::OnInfoRequest() {
    // The 33rd request ends the login as failed.
    if (++interactiveRounds_ > kMaxInteractiveRounds) return Fail(kSshErrorBadLogin);
    DWORD nameLength = 0, instructionLength = 0, languageLength = 0;
    CByteBuffer::Block name = Layer().GetString(&nameLength);
    CByteBuffer::Block instruction = Layer().GetString(&instructionLength);
    CByteBuffer::Block language = Layer().GetString(&languageLength);
    DWORD prompts = 0;
    if (!name || !instruction || !language || !Layer().Packet().TryGetInt(prompts))
        return Fail(kSshErrorProtocol);
    if (prompts > kMaxInteractivePrompts) return Fail(kSshErrorBadLogin);
    // Each prompt takes at least five bytes of the message: more than that is a lie.
    if (prompts > Layer().Packet().GetLength() / 5) return Fail(kSshErrorProtocol);

    // Gathers the text for the next event. It starts with name and instruction and is cleared
    // after each answer, so these two appear only with the first prompt.
    std::u16string challenge;
    const auto appendLine = [&challenge](const BYTE* bytes, DWORD length) {
        if (length == 0) return;
        CComBSTR line = FromUtf8(bytes, length);
        challenge.append(line.View());
        challenge += u"\r\n";
    };
    appendLine(name.get(), nameLength);
    appendLine(instruction.get(), instructionLength);

    // Answers are collected apart from the outgoing packet, which is begun only when all of them
    // are in. They are secrets, so each way out of the loop below wipes this buffer.
    CByteBuffer answer(1024);
    answer.PutInt(prompts);
    for (DWORD i = 0; i < prompts; ++i) {
        DWORD promptLength = 0;
        CByteBuffer::Block prompt = Layer().GetString(&promptLength);
        if (!prompt || Layer().Packet().GetLength() < 1) {
            OpenSslFunctionTable.OPENSSL_cleanse(answer.GetData(), answer.GetLength());
            return Fail(kSshErrorProtocol);
        }
        Layer().GetByte();  // echo: the host decides how it shows the answer
        challenge.append(FromUtf8(prompt.get(), promptLength).View());
        BSTR response = nullptr;
        // Only the first prompt of an attempt is prefilled with the stored password, even across
        // rounds; later ones start empty. The host sees the text in either case and may change it.
        if (!promptPrefilled_) {
            promptPrefilled_ = true;
            DWORD length = 0;
            const char* plain = owner_->Password.ToUtf8Rotated(&length);
            CBstrAnsi prefill;
            prefill.AssignUtf8(plain ? plain : "", plain ? length : 0);
            owner_->Password.WipeNarrow();
            response = prefill.Detach();
        } else {
            response = SysAllocString(u"");
        }
        CComBSTR challengeText(challenge);
        const bool alive = owner_->FireLoginChallenge(challengeText, &response);
        // Taken before the result is tested, so the BSTR is wiped and freed whichever way the
        // event went.
        std::string reply = TakeResponse(response);
        if (!alive || Gone()) {
            WipeString(reply);
            OpenSslFunctionTable.OPENSSL_cleanse(answer.GetData(), answer.GetLength());
            return false;
        }
        answer.PutString(reply.data(), static_cast<DWORD>(reply.size()));
        WipeString(reply);
        challenge.clear();
    }
    // A request without prompts still has text to show, but its answer is thrown away. The reply
    // then carries just the count 0, which the server needs before it goes on.
    if (prompts == 0 && !challenge.empty()) {
        CComBSTR notice(u"NOTIFICATION ONLY:\r\n" + challenge);
        BSTR response = SysAllocString(u"");
        const bool alive = owner_->FireLoginChallenge(notice, &response);
        std::string unused = TakeResponse(response);
        WipeString(unused);
        if (!alive || Gone()) return false;
    }
    Layer().BeginPacket(SSH_MSG_USERAUTH_INFO_RESPONSE);
    Layer().Payload().Append(answer.GetData(), answer.GetLength());
    OpenSslFunctionTable.OPENSSL_cleanse(answer.GetData(), answer.GetLength());
    return SendPacket();
}
