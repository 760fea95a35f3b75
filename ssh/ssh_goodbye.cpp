// The client's goodbye when the host ends a session: the SFTP channel's close and a DISCONNECT,
// handed to the network once and never waited for, then the end of the connection.
#include "ssh/ssh_socket.h"

void CSSHSocket::BeginDisconnectMessage() {
    Layer().BeginPacket(SSH_MSG_DISCONNECT);
    Layer().PutUint32(kDisconnectByApplication);
    Layer().PutCString("Session closed ok");
    Layer().PutCString("en");
}

void CSSHSocket::CloseWithGoodbye() {
    if (m_socket == INVALID_SOCKET) return;
    // A transport that failed, or one that never began its packets, has nothing sound to say.
    if (tcpConnected_ && !transport_->Failed() && transport_->PacketLayer() != nullptr) {
        CSSHPacketLayer& layer = Layer();
        bool sealed = true;
        // Only a key exchange's own messages may go out while it runs; DISCONNECT always may.
        if ((channelState_ == kChannelRequested || channelState_ == kChannelReady) &&
            !transport_->KeyExchangeUnderWay()) {
            layer.BeginPacket(SSH_MSG_CHANNEL_CLOSE);
            layer.PutUint32(serverChannel_);
            sealed = layer.SendPacket();
        }
        if (sealed) {
            BeginDisconnectMessage();
            layer.SendPacket();
        }
        SendWhatTheNetworkTakes();
    }
    channelSendQueue_.Clear();
    sftpOutput_.Clear();
    // The sending side first: the peer reads our last bytes and then the end of the stream.
    ws::shutdown(m_socket, SD_SEND);
    Close();
}

DWORD CSSHSocket::SendAtOnce(const BYTE* bytes, DWORD length) {
    DWORD taken = 0;
    while (taken < length) {
        const int sent = ws::send(m_socket, reinterpret_cast<const char*>(bytes + taken),
                                  static_cast<int>(length - taken), 0);
        if (sent < 1) break;
        taken += static_cast<DWORD>(sent);
    }
    return taken;
}

void CSSHSocket::SendWhatTheNetworkTakes() {
    // Bytes a throttled send still holds come first in the stream, before the packet layer's.
    const DWORD backlog = m_sendBuffer.GetLength();
    const DWORD backlogTaken = SendAtOnce(m_sendBuffer.GetData(), backlog);
    m_sendBuffer.Clear();
    CSSHPacketLayer& layer = Layer();
    const DWORD queued = layer.Output().GetLength();
    const DWORD taken = backlogTaken == backlog ? SendAtOnce(layer.Output().GetData(), queued) : 0;
    // What is left is dropped as if taken: nothing of it is owed any more.
    layer.ConsumeOutput(queued);
    goodbyeBytesDropped_ += (backlog - backlogTaken) + (queued - taken);
}
