// A small host of the FTP component: it creates the component by its ProgID through the
// registry, as any host does, sinks its events, logs on in blocking mode and runs the actions
// given on its command line, over FTP, FTPS or SFTP. The component (and, for --key, the
// certificate component) must be registered first (regsvr, with the registry file of
// ZEV_REGISTRY_FILE).
//
//   zev-ftp-sample [options] PROTOCOL HOST PORT USER PASSWORD [ACTION...]
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "examples/sample_sink.h"

namespace {

const char kUsage[] =
    "usage: zev-ftp-sample [options] PROTOCOL HOST PORT USER PASSWORD [ACTION...]\n"
    "  PROTOCOL  ftp, ftps (explicit TLS, data protected too), ftps-control (explicit TLS,\n"
    "            data in the clear), ftps-implicit or sftp\n"
    "  PASSWORD  the password (with --key: the key file's pass phrase, \"\" for none), or -\n"
    "            to read it from the first line of standard input\n"
    "  ACTION    ls [REMOTE-DIR] | put LOCAL-FILE REMOTE-FILE | get REMOTE-FILE LOCAL-FILE\n"
    "options:\n"
    "  --trust FILE          PEM certificates to trust besides the system's\n"
    "  --accept-certificate  go on with a server certificate that fails verification\n"
    "  --hostkey FINGERPRINT sftp: accept only the server key of that SHA-256 fingerprint,\n"
    "                        as OpenSSH prints it (SHA256:base64) or as this host does\n"
    "                        (\"SHA256 xx:xx:...\")\n"
    "  --accept-hostkey      sftp: accept the server's key unchecked\n"
    "  --key FILE            sftp: log on with the RSA or DSA private key in FILE (PEM, DER\n"
    "                        or PKCS#12) instead of a password\n"
    "  --active              active data connections (the default is passive)\n"
    "  --timeout SECONDS     give up after that long without a word from the server\n"
    "                        (0 waits for ever; the component's default is 120)\n"
    "  --compression LEVEL   zlib level of SFTP and MODE Z, 1 to 9 (the default is 6), or 0\n"
    "                        for none, which is much faster on a fast link\n"
    "  --ipv6                IPv6 where the host name has it; data connections use EPSV\n"
    "                        and EPRT\n"
    "  --utf8                UTF-8 names after the logon, for servers that take UTF-8 but\n"
    "                        do not announce it\n"
    "  --list-params TEXT    what follows LIST (default -al; \"\" for none)\n";

// The logon's error when the server refused every method it was offered.
constexpr LONG kNoMoreAuthenticationMethods = 30045;

// ParseArguments guarantees the number of args: two for put and get, none or one for ls. RunAction
// indexes them without checking again.
struct Action {
    std::string verb;
    std::vector<std::string> args;
};

struct Options {
    bool acceptCertificate = false;
    sample::HostKeyPolicy hostKeys;
    std::string keyFile;
    bool active = false;
    bool ipv6 = false;
    bool utf8 = false;
    // Unset leaves the component's choice alone, while an empty string given by the user is passed
    // on as a real value.
    std::optional<std::string> listParams;
    std::string trust;
    ProtocolsEnum protocol = FTP;
    std::string host, user, password;
    LONG port = 0;
    // -1: the component's own default.
    int timeout = -1;
    int compression = -1;
    std::vector<Action> actions;
};

bool ParseProtocol(const std::string& name, ProtocolsEnum& out) {
    const struct {
        const char* name;
        ProtocolsEnum value;
    } names[] = {{"ftp", FTP},
                 {"ftps", FTPSwithdata},
                 {"ftps-control", FTPSnodata},
                 {"ftps-implicit", FTPSimplicit},
                 {"sftp", SFTP}};
    // The comparison is exact, including case, and out stays untouched when no name matches.
    for (const auto& n : names)
        if (name == n.name) return out = n.value, true;
    return false;
}

// Options, the five connection arguments, then the actions; false on anything malformed.
bool ParseArguments(int argc, char** argv, Options& o) {
    int i = 1;
    // Options end at the first argument that does not begin with "--". An option whose value is
    // missing at the end of the line fails its i + 1 < argc test, falls through to the last else
    // and makes the command line malformed.
    for (; i < argc && std::strncmp(argv[i], "--", 2) == 0; ++i) {
        const std::string flag = argv[i];
        if (flag == "--accept-certificate") {
            o.acceptCertificate = true;
        } else if (flag == "--active") {
            o.active = true;
        } else if (flag == "--ipv6") {
            o.ipv6 = true;
        } else if (flag == "--utf8") {
            o.utf8 = true;
        } else if (flag == "--accept-hostkey") {
            o.hostKeys.acceptAny = true;
        } else if (flag == "--hostkey" && i + 1 < argc) {
            // The increment moves i onto the value, so argv[i] in the message below is the text
            // that was refused and the loop goes on after it.
            o.hostKeys.expected = sample::ParseSha256Fingerprint(argv[++i]);
            if (!o.hostKeys.expected) {
                std::fprintf(stderr, "zev-ftp-sample: %s is no SHA-256 fingerprint\n", argv[i]);
                return false;
            }
        } else if (flag == "--key" && i + 1 < argc) {
            o.keyFile = argv[++i];
        } else if (flag == "--trust" && i + 1 < argc) {
            o.trust = argv[++i];
        } else if (flag == "--list-params" && i + 1 < argc) {
            o.listParams = argv[++i];
        } else if (flag == "--timeout" && i + 1 < argc) {
            char* end = nullptr;
            // strtol stops at the first character it cannot use: "30s" leaves end at "s" and is
            // refused, and an empty value leaves end at its start.
            const long seconds = std::strtol(argv[++i], &end, 10);
            // Timeout is a 16-bit count of seconds.
            if (end == argv[i] || *end != '\0' || seconds < 0 || seconds > 32767) return false;
            o.timeout = int(seconds);
        } else if (flag == "--compression" && i + 1 < argc) {
            char* end = nullptr;
            const long level = std::strtol(argv[++i], &end, 10);
            if (end == argv[i] || *end != '\0' || level < 0 || level > 9) return false;
            o.compression = int(level);
        } else {
            return false;
        }
    }
    // Protocol, host, port, user and password must all be there before argv[i + 1] to argv[i + 4]
    // are read below.
    if (argc - i < 5 || !ParseProtocol(argv[i], o.protocol)) return false;
    if (o.protocol != SFTP && (o.hostKeys.acceptAny || o.hostKeys.expected || !o.keyFile.empty())) {
        std::fputs("zev-ftp-sample: --hostkey, --accept-hostkey and --key are for sftp\n", stderr);
        return false;
    }
    o.host = argv[i + 1];
    char* end = nullptr;
    const long port = std::strtol(argv[i + 2], &end, 10);
    // An empty port needs no test of its own: strtol then gives 0, which is below 1.
    if (*end != '\0' || port < 1 || port > 65535) return false;
    o.port = LONG(port);
    o.user = argv[i + 3];
    o.password = argv[i + 4];
    if (o.password == "-") {
        if (!std::getline(std::cin, o.password)) return false;
        // getline removes only the "\n", so a line ended with CR LF would otherwise leave a "\r"
        // at the end of the password.
        if (!o.password.empty() && o.password.back() == '\r') o.password.pop_back();
    }
    // Each round takes one verb and its arguments, and i moves only forward, so the loop ends with
    // the arguments.
    for (i += 5; i < argc;) {
        Action a{argv[i++], {}};
        // The number of arguments the verb must have; -1 marks an unknown verb and ends the
        // parsing.
        const int need = a.verb == "ls" ? 0 : (a.verb == "put" || a.verb == "get") ? 2 : -1;
        if (need < 0 || argc - i < need) return false;
        for (int k = 0; k < need; ++k) a.args.push_back(argv[i++]);
        // The folder of ls is optional, so the next word is taken as one only when it is not
        // itself a verb. In "ls put a b" the ls gets no folder and put gets a and b; a folder
        // called get has to be written as "./get".
        if (a.verb == "ls" && i < argc && std::string(argv[i]) != "ls" &&
            std::string(argv[i]) != "put" && std::string(argv[i]) != "get")
            a.args.push_back(argv[i++]);
        o.actions.push_back(std::move(a));
    }
    return true;
}

// VARIANT arguments for the calls; each owns what it holds.
struct Arg {
    // The BSTR made here belongs to the VARIANT and is freed by VariantClear in the destructor.
    // Copying is deleted because two copies would free the same string.
    explicit Arg(const std::string& text) {
        V_VT(&v) = VT_BSTR;
        const std::u16string wide = Utf8ToUtf16(text);
        V_BSTR(&v) = SysAllocStringLen(wide.data(), UINT(wide.size()));
    }
    explicit Arg(LONG number) { V_VT(&v) = VT_I4, V_I4(&v) = number; }
    Arg(const Arg&) = delete;
    Arg& operator=(const Arg&) = delete;
    ~Arg() { VariantClear(&v); }
    VARIANT v;
};

CComBSTR Text(const std::string& utf8) {
    return CComBSTR(Utf8ToUtf16(utf8));
}

// The component's own account of a failed call: the text its last event gave, else the text
// of its error table.
bool Report(IzevFtpKyrCom* ftp, const sample::EventSink& sink, HRESULT hr, const char* what) {
    // A success prints nothing and returns true, so callers can wrap a call in Report and use the
    // result as their condition.
    if (SUCCEEDED(hr)) return true;
    LONG code = 0;
    ftp->get_LastError(&code);
    std::string text = sink.OutcomeText(code);
    if (text.empty()) {
        CComBSTR table;
        ftp->get_ErrorText(code, &table);
        text = sample::Shown(table);
    }
    // With no error code recorded by the component, the HRESULT is the only thing left to show.
    if (code != 0)
        std::printf("failed: %s: error %ld, %s\n", what, long(code), text.c_str());
    else
        std::printf("failed: %s: 0x%08x\n", what, unsigned(hr));
    return false;
}

// The texts are four characters wide each, padded where needed, to keep the size column in line.
const char* TypeName(DirItemTypes type) {
    switch (type) {
        case typeDirectory:
            return "dir ";
        case typeSymlink:
            return "link";
        case typeFile:
            return "file";
        default:
            return "?   ";
    }
}

// The listing as the component parsed it.
void PrintListing(IzevFtpKyrCom* ftp) {
    IDirItems* items = nullptr;
    if (FAILED(ftp->get_DirItems(&items)) || items == nullptr) return;
    // Starts at 0, so a failing get_LargeCount that leaves it alone prints an empty listing.
    LONG count = 0;
    items->get_LargeCount(&count);
    std::printf("listing: %ld %s\n", long(count), count == 1 ? "item" : "items");
    for (LONG i = 0; i < count; ++i) {
        Arg index(i);
        IDirItem* item = nullptr;
        // An item that cannot be fetched is passed over, so fewer lines than the announced count
        // may follow.
        if (FAILED(items->get_Item(index.v, &item)) || item == nullptr) continue;
        CComBSTR name;
        LONG lo = 0, hi = 0;
        DirItemTypes type = typeUnknown;
        item->get_Name(&name);  // decoded as the session settled it (UTF-8 or not)
        item->get_Size(&lo);
        item->get_SizeHi(&hi);
        item->get_Type(&type);
        // The halves come as signed 32-bit numbers. Going through uint32_t keeps a low half of -1
        // as 4294967295 instead of spreading its sign over the high half; hi = 1 with lo = 0 gives
        // 4294967296.
        const unsigned long long size = (unsigned long long)(uint32_t(hi)) << 32 | uint32_t(lo);
        std::printf("  %s %12llu  %s\n", TypeName(type), size, sample::Shown(name).c_str());
        item->Release();
    }
    items->Release();
}

bool RunAction(IzevFtpKyrCom* ftp, sample::EventSink& sink, ProtocolsEnum protocol,
               const Action& a) {
    if (a.verb == "ls") {
        const std::string dir = a.args.empty() ? "" : a.args[0];
        std::printf("list: %s\n", dir.empty() ? "(current folder)" : dir.c_str());
        // Over FTP an empty path is the current folder (a missing one would reuse RemotePath);
        // an SFTP server resolves "." against the folder the session started in.
        const std::string path = dir.empty() && protocol == SFTP ? "." : dir;
        // The temporary Arg lives until the end of the full expression, so its string is still
        // there throughout the call.
        if (!Report(ftp, sink, ftp->ListDir(Arg(path).v), "ls")) return false;
        PrintListing(ftp);
        return true;
    }
    sink.BeginTransfer();
    if (a.verb == "put") {
        std::printf("upload: %s -> %s\n", a.args[0].c_str(), a.args[1].c_str());
        return Report(ftp, sink, ftp->PutFile(Arg(a.args[0]).v, Arg(a.args[1]).v), "put");
    }
    std::printf("download: %s -> %s\n", a.args[0].c_str(), a.args[1].c_str());
    // GetFile takes the local file first, whereas the command line names the remote file first;
    // hence args[1] before args[0].
    return Report(ftp, sink, ftp->GetFile(Arg(a.args[1]).v, Arg(a.args[0]).v), "get");
}

// The description the failed call left behind, if any.
std::string LastErrorDescription() {
    IErrorInfo* info = nullptr;
    // GetErrorInfo also removes the error object from the thread, so the description can be read
    // once per failure and has to be fetched before other COM calls replace it.
    if (GetErrorInfo(0, &info) != S_OK || info == nullptr) return {};
    CComBSTR text;
    info->GetDescription(&text);
    info->Release();
    return sample::Shown(text);
}

// The client key of --key, loaded by the certificate component and handed to the session,
// which then logs on with the key alone. False (with the reason printed) when it cannot be.
bool UseClientKey(IzevFtpKyrCom* ftp, const sample::EventSink& sink, const Options& o) {
    CLSID clsid{};
    ICertificate* key = nullptr;
    if (FAILED(CLSIDFromProgID(u"Quendrix.Certificate", &clsid)) ||
        FAILED(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_ICertificate,
                                reinterpret_cast<void**>(&key))) ||
        key == nullptr) {
        std::printf("failed: key: Quendrix.Certificate is not registered\n");
        return false;
    }
    // With --key the PASSWORD argument is the pass phrase of the key file. An empty one is still
    // passed as a text, not as a missing argument.
    Arg passphrase(o.password);
    const HRESULT hr = key->LoadKey(Text(o.keyFile), passphrase.v);
    if (FAILED(hr)) {
        std::printf("failed: key: %s: %s\n", o.keyFile.c_str(), LastErrorDescription().c_str());
        // ssh-keygen writes its own format unless told otherwise.
        std::ifstream file(o.keyFile);
        std::string first;
        // Only the first line is looked at, to add a hint to the failure already printed; a file
        // that cannot be opened gives no hint.
        if (std::getline(file, first) &&
            first.find("BEGIN OPENSSH PRIVATE KEY") != std::string::npos)
            std::printf(
                "  (a key in OpenSSH's own format: convert a copy with ssh-keygen -p -m PEM -f "
                "COPY)\n");
        key->Release();
        return false;
    }
    const bool ok = Report(ftp, sink, ftp->putref_Certificate(key), "key");
    // Released before the result is looked at, so both ways out below give up this function's
    // reference.
    key->Release();
    // The logon method is switched to the certificate only once the component has accepted the
    // key.
    if (!ok || !Report(ftp, sink, ftp->put_Authentication(authCertificate), "key")) return false;
    std::printf("key: %s, the logon uses it alone\n", o.keyFile.c_str());
    return true;
}

// Creates the component by ProgID and runs the whole session; the exit status.
int RunSession(const Options& o) {
    // The order matters from here on: create the object, connect the event sink, set the
    // properties, log on, run the actions, disconnect, then take the sink off before the last
    // release. Each early return gives back what was obtained up to that point.
    CLSID clsid{};
    if (FAILED(CLSIDFromProgID(u"Quendrix.zevFtpKyrCom", &clsid))) {
        std::printf(
            "failed: Quendrix.zevFtpKyrCom is not registered (run regsvr on the "
            "component library with the same ZEV_REGISTRY_FILE)\n");
        return 1;
    }
    IzevFtpKyrCom* ftp = nullptr;
    HRESULT hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IzevFtpKyrCom,
                                  reinterpret_cast<void**>(&ftp));
    if (FAILED(hr) || ftp == nullptr) {
        std::printf("failed: cannot create Quendrix.zevFtpKyrCom (0x%08x)\n", unsigned(hr));
        return 1;
    }
    // The sink is a local object whose address goes to the component through Advise, so it must be
    // taken off again with Unadvise before this function returns.
    sample::EventSink sink(o.acceptCertificate, o.hostKeys);
    IConnectionPointContainer* container = nullptr;
    IConnectionPoint* point = nullptr;
    DWORD cookie = 0;
    if (SUCCEEDED(ftp->QueryInterface(IID_IConnectionPointContainer,
                                      reinterpret_cast<void**>(&container)))) {
        container->FindConnectionPoint(DIID__IzevFtpKyrComEvents, &point);
        container->Release();
    }
    // point is still null if either the container or the event interface was missing, so one test
    // covers both.
    if (point == nullptr || FAILED(point->Advise(&sink, &cookie))) {
        std::printf("failed: the component offers no event connection\n");
        if (point) point->Release();
        ftp->Release();
        return 1;
    }

    // Set ahead of the logon, because the code below treats the HRESULT of each call as its final
    // outcome.
    ftp->put_Blocking(VARIANT_TRUE);
    ftp->put_Protocol(o.protocol);
    // The host-key check compares SHA-256 fingerprints.
    ftp->put_FingerprintAlg(fpSHA256);
    ftp->put_Passive(o.active ? VARIANT_FALSE : VARIANT_TRUE);
    ftp->put_UseIPv6(o.ipv6 ? VARIANT_TRUE : VARIANT_FALSE);
    ftp->put_Login(Text(o.user));
    // With a key file the password is that file's pass phrase, and it is not passed on as the
    // login password.
    if (o.keyFile.empty()) ftp->put_Password(Text(o.password));
    if (!o.trust.empty()) ftp->put_LocalCertBag(Text(o.trust));
    // Only -1 leaves the default in place; 0 is a real setting and is passed on. ParseArguments
    // has capped the value at 32767, so the cast to SHORT loses nothing.
    if (o.timeout >= 0) ftp->put_Timeout(SHORT(o.timeout));
    if (o.compression >= 0) ftp->put_Compression(SHORT(o.compression));

    // Without --key this is true at once; with it, a key that cannot be used ends the run before
    // any connection is tried.
    bool ok = o.keyFile.empty() || UseClientKey(ftp, sink, o);
    if (ok) {
        std::printf("connect: %s:%ld as %s\n", o.host.c_str(), long(o.port), o.user.c_str());
        ok = Report(ftp, sink, ftp->Connect(Arg(o.host).v, Arg(o.port).v, Arg(LONG(o.protocol)).v),
                    "connect");
        LONG code = 0;
        // A key the component cannot sign with is not offered at all.
        if (!ok && !o.keyFile.empty() && SUCCEEDED(ftp->get_LastError(&code)) &&
            code == kNoMoreAuthenticationMethods)
            std::printf(
                "  (the server took no key; the component signs with RSA and DSA keys only)\n");
    }
    if (ok) {
        std::printf("logged on\n");
        // The logon settles both from the server's FEAT answer, so the user's choice goes after.
        if (o.utf8) ok = Report(ftp, sink, ftp->put_UTF8Encoding(VARIANT_TRUE), "utf8");
        if (ok && o.listParams)
            ok = Report(ftp, sink, ftp->put_ListParams(Text(*o.listParams)), "list-params");
        for (const Action& a : o.actions) {
            // The first failure skips the remaining actions, but the disconnect below still takes
            // place. If ls fails in "ls get a b", the get is not tried and the exit status is 1.
            if (!ok) break;
            ok = RunAction(ftp, sink, o.protocol, a);
        }
        // The result is only reported: a failing disconnect does not change the exit status of a
        // session whose actions all succeeded.
        Report(ftp, sink, ftp->Disconnect(Arg(LONG(1)).v), "disconnect");
        std::printf("disconnected\n");
    }
    // Ends the events while the sink still exists; the connection point and then the component are
    // released after that.
    point->Unadvise(cookie);
    point->Release();
    ftp->Release();
    return ok ? 0 : 1;
}

}  // namespace

// The exit status is 2 for a malformed command line, 1 when the session or one of its actions
// failed, and 0 otherwise.
int main(int argc, char** argv) {
    Options options;
    if (!ParseArguments(argc, argv, options)) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    if (FAILED(CoInitialize(nullptr))) {
        std::printf("failed: CoInitialize\n");
        return 1;
    }
    // The session runs in a function of its own so that its interfaces, strings and VARIANTs are
    // gone before the libraries are unloaded and COM is closed below.
    const int status = RunSession(options);
    CoFreeUnusedLibraries();
    CoUninitialize();
    return status;
}
