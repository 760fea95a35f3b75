/*
 * Prepares the directories an FTP server serves and builds the URLs that clients use to reach it.
 * The constructor creates the roots inside the peer's own directory, and AddFile later fills the
 * user's root. Both hand what they create there to the test user, which needs the right to change
 * ownership, normally root.
 */
#include "tests/harness/ftp_server.h"

#include <pwd.h>
#include <unistd.h>

#include <stdexcept>

namespace zev::harness {

namespace {

void GiveToTestUser(const std::filesystem::path& path) {
    passwd* pw = getpwnam(kTestUser);
    if (!pw) throw std::runtime_error("no test user: run scripts/install-deps");
    if (chown(path.c_str(), pw->pw_uid, pw->pw_gid) != 0)
        throw std::runtime_error("cannot hand " + path.string() + " to the test user");
}

}  // namespace

FtpServer::FtpServer(std::string name, FtpServerOptions options)
    : Peer(std::move(name)), options_(std::move(options)) {
    root_ = dir() / "home";
    std::filesystem::create_directory(root_);
    // The server writes as the test user.
    GiveToTestUser(root_);
    if (options_.anonymous) {
        // Root-owned and not writable by the anonymous user, as the servers insist.
        anon_root_ = dir() / "anon";
        std::filesystem::create_directory(anon_root_);
    }
}

std::filesystem::path FtpServer::AddFile(const std::filesystem::path& relative,
                                         std::string_view text) const {
    auto file = root_ / relative;
    std::filesystem::create_directories(file.parent_path());
    WriteFile(file, text);
    // Walks up from the file to just below root_: for "a/b/c.txt" it hands over c.txt, then b,
    // then a. Otherwise the server, writing as the test user, could not create files in those
    // directories.
    for (auto p = file; p != root_ && p != p.parent_path(); p = p.parent_path()) GiveToTestUser(p);
    return file;
}

std::string FtpServer::Url(std::string_view path) const {
    std::string scheme = options_.tls == FtpTls::Implicit ? "ftps://" : "ftp://";
    std::string p(path);
    if (p.empty() || p[0] != '/') p.insert(0, "/");
    return scheme + host() + ":" + std::to_string(port()) + p;
}

}  // namespace zev::harness
