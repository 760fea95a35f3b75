/*
 * Turns the current user's registry proxy settings into a WindowsProxy. ReadWindowsProxy checks
 * the enable flag, fetches the server text and leaves its interpretation to
 * ParseWindowsProxyServer, which needs no registry. A setting that is missing, disabled or
 * rejected by the parser gives a default WindowsProxy, whose type is ProxyNone.
 */
#include "net/proxy_windows_settings.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "platform/registry.h"

namespace {

constexpr char kInternetSettings[] =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";
constexpr DWORD kProxyServerSize = 8192;

// Closes the key on every way out.
class OpenKey {
  public:
    explicit OpenKey(HKEY key) : m_key(key) {}
    ~OpenKey() { RegCloseKey(m_key); }
    OpenKey(const OpenKey&) = delete;
    OpenKey& operator=(const OpenKey&) = delete;
    HKEY get() const { return m_key; }

  private:
    HKEY m_key;
};

}  // namespace

WindowsProxy ParseWindowsProxyServer(const char* value, bool ftpEntry) {
    WindowsProxy none;
    if (value == nullptr) return none;
    std::string_view text(value);
    ProxyTypes type = ProxyWEBStandard;
    // A socks entry wins wherever it stands: "http=a:80;socks=b:1080" is cut to "b:1080" and gives
    // SOCKS5, host b, port 1080. With ftpEntry false, "ftp=a:21" keeps its "=" and is turned down
    // below.
    if (const size_t socks = text.find("socks="); socks != std::string_view::npos) {
        text.remove_prefix(socks + 6);
        type = ProxySocks5;
    } else if (const size_t ftp = text.find("ftp="); ftpEntry && ftp != std::string_view::npos) {
        text.remove_prefix(ftp + 4);
    }
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    text = text.substr(0, text.find(';'));
    // An entry for another scheme only, or no port: nothing this socket can use.
    const size_t colon = text.find(':');
    if (text.find('=') != std::string_view::npos || colon == std::string_view::npos) return none;
    const std::string portText(text.substr(colon + 1));
    // strtol leaves errno alone on success, so an old value must be cleared first. Text without
    // digits gives 0, which the range check rejects.
    errno = 0;
    const long port = std::strtol(portText.c_str(), nullptr, 10);
    if (errno != 0 || port < 1 || port > 65535 || colon == 0) return none;
    WindowsProxy found;
    found.type = type;
    found.host = std::string(text.substr(0, colon));
    found.port = static_cast<LONG>(port);
    return found;
}

WindowsProxy ReadWindowsProxy(bool ftpEntry) {
    HKEY key = nullptr;
    // Read access is all that is needed; asking for more fails for restricted users.
    if (RegOpenKeyExA(HKEY_CURRENT_USER, kInternetSettings, 0, KEY_READ, &key) != ERROR_SUCCESS)
        return {};
    OpenKey open(key);
    DWORD enabled = 0;
    DWORD size = sizeof enabled;
    DWORD type = 0;
    if (RegQueryValueExA(key, "ProxyEnable", nullptr, &type, reinterpret_cast<BYTE*>(&enabled),
                         &size) != ERROR_SUCCESS ||
        size != sizeof enabled)
        enabled = 0;
    if (enabled == 0) return {};
    char server[kProxyServerSize + 1] = {};
    size = kProxyServerSize;
    if (RegQueryValueExA(key, "ProxyServer", nullptr, &type, reinterpret_cast<BYTE*>(server),
                         &size) != ERROR_SUCCESS)
        return {};
    // The stored string may lack its terminator. The buffer is one byte larger than the query may
    // fill, so even a full 8192 bytes leave index 8192 for it; a longer value makes the query
    // fail.
    server[std::min<DWORD>(size, kProxyServerSize)] = '\0';
    return ParseWindowsProxyServer(server, ftpEntry);
}
