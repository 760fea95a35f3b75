// The object's secrets against its debug lines: each is unscrambled or converted into a copy
// that is wiped as soon as the line has been checked.
#include "component/CzevFtpKyrCom.h"
#include "component/WipedText.h"

void CzevFtpKyrCom::MaskDebugSecrets(std::string& line) {
    if (DebugFile.Length() == 0) return;
    const bool cut = line.size() >= kDebugLineMax;
    WipedText account(Account.Length() ? DebugUtf8(Account.View()) : std::string());
    WipedText proxyPassword(ProxyPassword.Length() ? DebugUtf8(ProxyPassword.View())
                                                   : std::string());
    DWORD length = 0;
    const char* plain = Password.ToUtf8Rotated(&length);
    WipedText password(std::string(plain ? plain : "", plain ? length : 0));
    Password.WipeNarrow();
    MaskSecretsInLine(line, {password.View(), account.View(), proxyPassword.View()}, cut);
}
