// The SSH socket's message arms under a hostile server: user authentication, the SFTP and
// checksum channels, the server's requests and the cutting of SFTP packets out of channel data.
// The first byte chooses where the session stands when the messages come:
//   0: the "none" request sent, password and keyboard-interactive set up
//   1: authenticated, the channel open sent
//   2: the channel confirmed and the subsystem requested
//   3: SFTP running (its version in), a checksum channel opened beside it
// The rest is cut into messages as a length byte and that many payload bytes, each framed as a
// clear packet and handed to the socket's arms as the transport hands them up.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "component/CzevFtpKyrCom.h"
#include "fuzz/fuzz_ssh_support.h"
#include "net/proxy_socket_ssh.h"

namespace {

const bool kBound = BindOpenSslFunctions(nullptr, nullptr) == 0;

}  // namespace

struct SshSocketProbe {
    static void Run(CzevFtpKyrCom& owner, int phase, const uint8_t* data, size_t size) {
        fuzz_ssh::Host link;
        CSSHSocket* socket = new CSSHSocket(&owner);
        {
            CSSHSocket::HandlerScope scope(*socket);
            socket->transport_ = std::make_unique<CSSHTransport>(link);
            const std::string banner = "SSH-2.0-Fuzz\r\n";
            link.pending.assign(banner.begin(), banner.end());
            socket->transport_->OnReadable();
            if (socket->transport_->PacketLayer() == nullptr) {
                CSSHSocket::Release(socket);
                return;
            }
            Prepare(*socket, phase);
            for (size_t i = 0; i < size && !socket->Gone();) {
                const size_t n = std::min<size_t>(data[i], size - i - 1);
                const uint8_t* payload = data + i + 1;
                i += 1 + n;
                if (n == 0) continue;
                std::vector<uint8_t> packet;
                fuzz_ssh::Frame(packet, payload, n);
                CSSHPacketLayer& layer = socket->Layer();
                layer.AppendInput(packet.data(), static_cast<DWORD>(packet.size()));
                DWORD length = 0;
                const int type = layer.ReceivePacket(&length);
                if (type <= 0 || type > 254) break;
                if (!socket->OnMessage(type)) break;
            }
        }
        CSSHSocket::Release(socket);
    }

    static void Prepare(CSSHSocket& s, int phase) {
        s.passwordOffered_ = s.interactiveOffered_ = true;
        s.nonePending_ = phase == 0;
        if (phase == 0) return;
        s.channelOpenSent_ = true;
        if (phase == 1) return;
        s.serverChannel_ = 7;
        s.sendWindow_ = 1000;
        s.serverMaxPacket_ = 50;
        s.channelState_ = phase == 2 ? kChannelRequested : kChannelReady;
        s.initSent_ = true;
        if (phase == 3) s.OpenCommandChannel(5);
    }
};

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    CzevFtpKyrCom* owner = fuzz_ssh::Object();
    if (!kBound || owner == nullptr || size < 1) return 0;
    owner->Protocol = SFTP;
    owner->State = Connected;
    owner->OperationPending = 0;
    owner->SftpRequests.Reset(0);
    owner->SftpState = 0;
    SshSocketProbe::Run(*owner, data[0] % 4, data + 1, size - 1);
    owner->State = Disconnected;
    return 0;
}
