// Moves a 1 GiB file between tmpfs folders through one local vsftpd, over plain FTP and
// explicit FTPS (TLS 1.3), downloading and uploading, once through the component and once
// through curl, three rounds interleaved in one run. Prints the rates (MB = 10^6 bytes), the
// ratio component / curl of the median rates and the component's peak resident memory.
// Needs root (the harness's test user and server) and a tmpfs at /dev/shm or $ZEV_BENCH_TMPFS.
//
//   bench_ftp_transfer [--rounds N] [--size-mib N] [--only component|curl] [--case NAME]
#include <fcntl.h>
#include <linux/magic.h>
#include <pwd.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/BenchSupport.h"
#include "component/CzevFtpKyrCom.h"
#include "tests/harness/harness.h"

namespace {

namespace fs = std::filesystem;
using namespace zev::harness;
using Clock = std::chrono::steady_clock;
using zev::bench::AdvisedComponent;
using zev::bench::Median;
using zev::bench::Variant;

// ---- the files ------------------------------------------------------------------------------

fs::path TmpfsRoot() {
    const char* chosen = std::getenv("ZEV_BENCH_TMPFS");
    const fs::path root = chosen ? chosen : "/dev/shm";
    struct statfs info {};
    if (statfs(root.c_str(), &info) != 0 || info.f_type != TMPFS_MAGIC)
        throw std::runtime_error(root.string() + " is not a tmpfs (set ZEV_BENCH_TMPFS)");
    return root;
}

// A folder in tmpfs that goes with its owner.
class TmpfsDir {
  public:
    TmpfsDir() {
        std::string pattern = (TmpfsRoot() / "zev-bench-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp " + pattern);
        path_ = pattern;
        chmod(path_.c_str(), 0755);
    }
    ~TmpfsDir() {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    const fs::path& path() const { return path_; }

  private:
    fs::path path_;
};

void GiveToTestUser(const fs::path& path) {
    const passwd* pw = getpwnam(kTestUser);
    if (pw == nullptr || chown(path.c_str(), pw->pw_uid, pw->pw_gid) != 0)
        throw std::runtime_error("cannot give " + path.string() + " to the test user");
}

// Bytes that do not compress and do not repeat: xorshift, 1 MiB at a time.
void WriteNoise(const fs::path& file, uint64_t size) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    std::vector<uint64_t> block(1 << 17);
    uint64_t x = 0x9E3779B97F4A7C15ull;
    for (uint64_t written = 0; written < size;) {
        for (auto& w : block) {
            x ^= x << 13, x ^= x >> 7, x ^= x << 17;
            w = x;
        }
        const uint64_t n = std::min<uint64_t>(block.size() * 8, size - written);
        out.write(reinterpret_cast<const char*>(block.data()), std::streamsize(n));
        written += n;
    }
    if (!out) throw std::runtime_error("cannot write " + file.string());
}

bool SameBytes(const fs::path& a, const fs::path& b) {
    const uint64_t size = fs::file_size(a);
    if (fs::file_size(b) != size) return false;
    if (size == 0) return true;
    const int fa = open(a.c_str(), O_RDONLY), fb = open(b.c_str(), O_RDONLY);
    void* ma = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fa, 0);
    void* mb = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fb, 0);
    const bool same =
        ma != MAP_FAILED && mb != MAP_FAILED && std::memcmp(ma, mb, size_t(size)) == 0;
    if (ma != MAP_FAILED) munmap(ma, size);
    if (mb != MAP_FAILED) munmap(mb, size);
    close(fa), close(fb);
    return same;
}

// ---- peak memory ------------------------------------------------------------------------------

// The high-water mark of this process's resident set, reset before each component run so the
// bench's own set-up does not count.
void ResetPeakMemory() {
    std::ofstream("/proc/self/clear_refs") << "5";
}
long PeakMemoryKiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
    return -1;
}

// ---- the two clients ----------------------------------------------------------------------------

struct Case {
    const char* name;
    bool tls;
    bool upload;
};

struct Setup {
    const FtpServer& server;
    fs::path serverRoot;  // "/" on the wire
    fs::path serverFile;  // the file to download
    fs::path localFile;   // the file to upload
    fs::path download;    // where downloads go
};

// Records the TLS version the component negotiated.
class CryptoSink final : public IDispatch {
  public:
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
        if (IsEqualGUID(riid, IID_IUnknown) || IsEqualGUID(riid, IID_IDispatch) ||
            IsEqualGUID(riid, DIID__IzevFtpKyrComEvents)) {
            *ppv = static_cast<IDispatch*>(this);
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return 2; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }
    STDMETHODIMP GetTypeInfoCount(UINT* n) override { return *n = 0, S_OK; }
    STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo**) override { return DISP_E_BADINDEX; }
    STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override {
        return DISP_E_UNKNOWNNAME;
    }
    STDMETHODIMP Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* p, VARIANT*, EXCEPINFO*,
                        UINT*) override {
        if (id == _IzevFtpKyrComEventsIds::CryptoInformation && p->cArgs == 6 &&
            p->rgvarg[5].vt == VT_BSTR)
            protocol = Utf16ToUtf8({p->rgvarg[5].bstrVal, SysStringLen(p->rgvarg[5].bstrVal)});
        return S_OK;
    }
    std::string protocol;
};

std::string ErrorOf(IzevFtpKyrCom* ftp, const char* what) {
    LONG code = 0;
    ftp->get_LastError(&code);
    CComBSTR text;
    ftp->get_ErrorText(code, &text);
    return std::string(what) + ": " + std::to_string(code) + " " +
           Utf16ToUtf8({text.m_str ? text.m_str : u"", text.Length()});
}

// One whole session through the component: connect, log on, transfer, disconnect. Seconds.
double RunComponent(const Setup& s, const Case& c, long& peakKiB, std::string& tlsVersion) {
    CryptoSink sink;
    AdvisedComponent component(&sink);
    IzevFtpKyrCom* ftp = component.ftp;

    ftp->put_Blocking(VARIANT_TRUE);
    ftp->put_Passive(VARIANT_TRUE);
    ftp->put_Login(CComBSTR(Utf8ToUtf16(s.server.user())));
    ftp->put_Password(CComBSTR(Utf8ToUtf16(s.server.password())));
    ftp->put_LocalCertBag(CComBSTR(Utf8ToUtf16(TestCa::Get().ca_cert().string())));
    const std::string remote = c.upload ? "up-component.bin" : s.serverFile.filename().string();

    ResetPeakMemory();
    const auto start = Clock::now();
    std::string failure;
    if (FAILED(ftp->Connect(Variant(s.server.host()).v, Variant(LONG(s.server.port())).v,
                            Variant(LONG(c.tls ? FTPSwithdata : FTP)).v))) {
        failure = ErrorOf(ftp, "connect");
    } else {
        const HRESULT hr = c.upload
                               ? ftp->PutFile(Variant(s.localFile.string()).v, Variant(remote).v)
                               : ftp->GetFile(Variant(s.download.string()).v, Variant(remote).v);
        if (FAILED(hr)) failure = ErrorOf(ftp, c.upload ? "put" : "get");
        ftp->Disconnect(Variant(LONG(1)).v);
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    peakKiB = std::max(peakKiB, PeakMemoryKiB());
    if (c.tls) tlsVersion = sink.protocol;
    if (!failure.empty())
        throw std::runtime_error("component " + std::string(c.name) + " " + failure);
    const fs::path& sent = c.upload ? s.localFile : s.serverFile;
    const fs::path got = c.upload ? s.serverRoot / remote : s.download;
    if (!SameBytes(sent, got))
        throw std::runtime_error("component " + std::string(c.name) + ": the copy differs");
    return seconds;
}

double RunCurl(const Setup& s, const Case& c) {
    std::vector<std::string> argv = {"/usr/bin/curl", "-sS", "--fail", "--user",
                                     s.server.user() + ":" + s.server.password()};
    if (c.tls)
        argv.insert(argv.end(), {"--ssl-reqd", "--tlsv1.3", "--tls-max", "1.3", "--cacert",
                                 TestCa::Get().ca_cert().string()});
    const std::string base = "ftp://" + s.server.host() + ":" + std::to_string(s.server.port());
    const std::string remote = c.upload ? "up-curl.bin" : s.serverFile.filename().string();
    if (c.upload)
        argv.insert(argv.end(), {"-T", s.localFile.string(), base + "/" + remote});
    else
        argv.insert(argv.end(), {"-o", s.download.string(), base + "/" + remote});
    const auto start = Clock::now();
    const CommandResult r = RunCommand(argv, {}, std::chrono::minutes(5));
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (r.exit_code != 0) throw std::runtime_error("curl " + std::string(c.name) + ": " + r.err);
    const fs::path& sent = c.upload ? s.localFile : s.serverFile;
    const fs::path got = c.upload ? s.serverRoot / remote : s.download;
    if (!SameBytes(sent, got))
        throw std::runtime_error("curl " + std::string(c.name) + ": the copy differs");
    return seconds;
}

}  // namespace

int main(int argc, char** argv) {
    int rounds = 3;
    uint64_t sizeMiB = 1024;
    std::string only, onlyCase;  // one client or one case alone, for profiling
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--rounds") == 0) rounds = std::max(1, std::atoi(argv[i + 1]));
        if (std::strcmp(argv[i], "--size-mib") == 0) sizeMiB = std::max(1, std::atoi(argv[i + 1]));
        if (std::strcmp(argv[i], "--only") == 0) only = argv[i + 1];
        if (std::strcmp(argv[i], "--case") == 0) onlyCase = argv[i + 1];
    }
    try {
        CoInitialize(nullptr);
        TmpfsDir tmpfs;
        const fs::path serverRoot = tmpfs.path() / "server", local = tmpfs.path() / "local";
        fs::create_directory(serverRoot);
        fs::create_directory(local);
        GiveToTestUser(serverRoot);

        // One vsftpd for both: TLS offered, not required; its files in tmpfs.
        FtpServerOptions options;
        options.tls = FtpTls::Explicit;
        options.anonymous = false;
        options.extra_config = {"local_root=" + serverRoot.string(), "force_local_logins_ssl=NO",
                                "force_local_data_ssl=NO"};
        Vsftpd server(options);
        const uint64_t size = sizeMiB << 20;
        const fs::path serverFile = serverRoot / "big.bin";
        WriteNoise(serverFile, size);
        GiveToTestUser(serverFile);
        const fs::path localFile = local / "upload.bin";
        fs::copy_file(serverFile, localFile);
        const Setup setup{server, serverRoot, serverFile, localFile, local / "download.bin"};

        const Case cases[] = {{"FTP download", false, false},
                              {"FTP upload", false, true},
                              {"FTPS download", true, false},
                              {"FTPS upload", true, true}};
        std::map<std::string, std::vector<double>> component, curl;
        long peakKiB = 0;
        std::string tlsVersion;
        std::printf("%llu MiB through vsftpd on 127.0.0.1:%u, files in %s\n",
                    (unsigned long long)sizeMiB, unsigned(server.port()), tmpfs.path().c_str());
        for (int round = 0; round < rounds; ++round) {
            for (const Case& c : cases) {
                if (!onlyCase.empty() && onlyCase != c.name) continue;
                // Who goes first alternates, so neither always meets a warm cache.
                const bool componentFirst = round % 2 == 0;
                for (int k = 0; k < 2; ++k) {
                    const bool isComponent = (k == 0) == componentFirst;
                    if (!only.empty() && only != (isComponent ? "component" : "curl")) continue;
                    const double s = isComponent ? RunComponent(setup, c, peakKiB, tlsVersion)
                                                 : RunCurl(setup, c);
                    const double rate = double(size) / s / 1e6;
                    (isComponent ? component : curl)[c.name].push_back(rate);
                    std::printf("round %d  %-14s %-9s %8.1f MB/s\n", round + 1, c.name,
                                isComponent ? "component" : "curl", rate);
                    std::fflush(stdout);
                }
            }
        }
        std::printf("\nmedian of %d rounds (MB/s)   component      curl   ratio\n", rounds);
        for (const Case& c : cases) {
            const double a = Median(component[c.name]), b = Median(curl[c.name]);
            if (a > 0 && b > 0)
                std::printf("  %-24s %9.1f %9.1f   %5.2f%s\n", c.name, a, b, a / b,
                            a / b >= 1.0 ? "" : "  (below curl)");
            else
                std::printf("  %-24s %9.1f %9.1f       -\n", c.name, a, b);
        }
        std::printf("component TLS version: %s\n", tlsVersion.c_str());
        std::printf("component peak resident memory: %.1f MiB\n", double(peakKiB) / 1024.0);
        CoUninitialize();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_ftp_transfer: %s\n", e.what());
        return 1;
    }
    return 0;
}
