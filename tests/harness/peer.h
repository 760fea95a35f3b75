#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "tests/harness/process.h"
#include "tests/harness/temp_dir.h"

namespace zev::harness {

// Where the harness finds its programs.
std::filesystem::path PeersDir();                               // the unpacked FTP server packages
std::filesystem::path PeerScriptsDir();                         // the harness's own Python servers
std::filesystem::path PeerBinary(const std::string& relative);  // under PeersDir(), else /
extern const char* const kPython;  // Debian's interpreter, which sees Debian's modules

// The test user that scripts/deps/peers.sh creates.
extern const char* const kTestUser;
extern const char* const kTestPassword;

// A real server: its own child process, listening on a free loopback port, with every file it
// writes inside its own temp dir. The destructor stops it by pid and removes the dir, so
// nothing stays behind. Subclasses write the configuration and call Start().
class Peer {
  public:
    virtual ~Peer();
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;

    const std::string& host() const { return host_; }
    uint16_t port() const { return port_; }
    pid_t pid() const { return process_.pid(); }
    const std::filesystem::path& dir() const { return dir_.path(); }
    bool Running() { return process_.Running(); }
    // Stops the server and every session process it forked; the dir stays until destruction.
    void Stop() { process_.Stop(); }
    // The server's own output and log files, for failure messages.
    std::string Logs() const;

  protected:
    explicit Peer(std::string name);
    // A server on another loopback address than 127.0.0.1 (a proxy in front of the servers).
    Peer(std::string name, std::string host);
    // Prepares the server for `port` (configs in dir()) and says how to start it.
    using Prepare = std::function<Launch(uint16_t port)>;
    // Starts the server and waits until this very process listens on its port. A port taken
    // meanwhile by someone else is retried with another; any other failure throws with the logs.
    void Start(const Prepare& prepare);
    const std::string& name() const { return name_; }

  private:
    bool Listening() const;
    // How often the logs report an address in use (a bind that lost a race for the port).
    size_t AddressInUseReports() const;

    std::string name_;
    std::string host_ = "127.0.0.1";
    TempDir dir_;
    ChildProcess process_;
    uint16_t port_ = 0;
};

}  // namespace zev::harness
