/*
 * Runs a pyftpdlib FTP server in a separate Python process and builds Python snippets that bend
 * its data connections. The constructor gives Start a callback that, once the port is known,
 * writes pyftpd.json and returns a command line with that file as the script's argument. The
 * snippet functions return text for the overrides parameter, and both wrap whatever H.dtp_handler
 * is when the snippet runs.
 */
#include "tests/harness/pyftpd_server.h"

#include <stdexcept>

#include "tests/harness/json_writer.h"

namespace zev::harness {

PyFtpd::PyFtpd(FtpServerOptions options, std::string overrides)
    : FtpServer("pyftpd", std::move(options)) {
    // The parameter was moved into the base class, so only this->options() still holds the values.
    if (this->options().tls == FtpTls::Implicit)
        throw std::invalid_argument("pyftpdlib has no implicit TLS");
    Start([this, &overrides](uint16_t port) {
        const auto& o = this->options();
        std::string json = "{\"port\": " + std::to_string(port);
        json += ", \"user\": " + JsonString(user()) + ", \"password\": " + JsonString(password());
        json += ", \"root\": " + JsonString(root().string());
        json += ", \"log\": " + JsonString((dir() / "pyftpd.log").string());
        if (o.anonymous) json += ", \"anon_root\": " + JsonString(anon_root().string());
        if (o.tls == FtpTls::Explicit)
            json += ", \"cert\": " + JsonString(cert().cert.string()) +
                    ", \"key\": " + JsonString(cert().key.string());
        if (o.passive_ports)
            json += ", \"passive_ports\": [" + std::to_string(o.passive_ports->first) + ", " +
                    std::to_string(o.passive_ports->last) + "]";
        if (!overrides.empty())
            json += ", \"overrides\": " + JsonString(dir().string() + "/overrides.py");
        json += "}";
        // The JSON already names this path, so the file has to be written before the launch is
        // returned.
        if (!overrides.empty()) WriteFile(dir() / "overrides.py", overrides);
        auto file = dir() / "pyftpd.json";
        WriteFile(file, json);
        Launch launch;
        launch.argv = {kPython, (PeerScriptsDir() / "pyftpd.py").string(), file.string()};
        launch.output_path = dir() / "pyftpd-output.log";
        return launch;
    });
}

// _timenext is when the bytes so far are paid for, with at most 0.1 s of idle credit. At 163840
// bytes a second a 16384-byte piece costs 0.1 s: after a pause it passes at once, and one right
// behind it waits 0.1 s. Debts under 0.02 s are carried over. A handler other than the plain one
// stays on as second base.
std::string PyFtpdThrottledData(int bytesPerSecond) {
    // ThrottledDTPHandler paces by whole seconds, which leaves the stream standing still for up
    // to two; here each small piece waits until it is due, so the stream keeps moving.
    return "import pyftpdlib.handlers as _h\n"
           "_bases = (_h.ThrottledDTPHandler,) if H.dtp_handler is _h.DTPHandler else "
           "(_h.ThrottledDTPHandler, H.dtp_handler)\n"
           "class ThrottledData(*_bases):\n"
           "    read_limit = write_limit = " +
           std::to_string(bytesPerSecond) +
           "\n"
           "    ac_in_buffer_size = ac_out_buffer_size = 16384\n"
           "    def _throttle_bandwidth(self, len_chunk, max_speed):\n"
           "        now = _h.timer()\n"
           "        self._timenext = max(self._timenext, now - 0.1) + len_chunk / max_speed\n"
           "        if self._timenext - now < 0.02:\n"
           "            return\n"
           "        def unsleep():\n"
           "            self.add_channel(events=self.ioloop.READ if self.receive else "
           "self.ioloop.WRITE)\n"
           "        self.del_channel()\n"
           "        self._cancel_throttler()\n"
           "        self._throttler = self.ioloop.call_later(self._timenext - now, unsleep, "
           "_errback=self.handle_error)\n"
           "H.dtp_handler = ThrottledData\n";
}

// The total is checked after the base class has read, so the stop can come some bytes past the
// limit, and 0 still lets one read through. del_channel takes the socket off the loop without
// closing it.
std::string PyFtpdStalledUploads(long long afterBytes) {
    return "_base = H.dtp_handler\n"
           "class _Stalled(_base):\n"
           "    def handle_read(self):\n"
           "        _base.handle_read(self)\n"
           "        if self.receive and self.tot_bytes_received >= " +
           std::to_string(afterBytes) +
           ":\n"
           "            self.del_channel()\n"
           "    handle_read_event = handle_read\n"
           "H.dtp_handler = _Stalled\n";
}

}  // namespace zev::harness
