// The socket of one FTP data connection: listening for the server in active mode (a port of
// the MinDataPort..MaxDataPort range, connections taken only from the control connection's
// peer) or connecting to the server in passive mode (optionally from a chosen local address
// and port). Its notifications go to the owner.
#pragma once

#include "ftp/DataAddress.h"
#include "net/win_socket.h"

// The data connection's steps on any socket of the core (the TLS socket included), for owners
// that drive their own socket class.
// Active mode: listens at a port of the range (see ChooseActivePort) on local's address with a
// backlog of one; *listening gets the address with the port read back. 0, or the Winsock
// error of the last attempt when no port could be bound and listened on.
int ListenForData(CzevWinSocket& socket, const sockaddr_storage& local, LONG* cursor, LONG minPort,
                  LONG maxPort, sockaddr_storage* listening);
// Passive mode: connects to target, first binding local when given (with reuseAddress the
// address may be one in TIME_WAIT). 0 when the connect is under way or done; WSAEADDRINUSE
// when the local bind fails, whatever the reason; else the connect's Winsock error.
int ConnectForData(CzevWinSocket& socket, const sockaddr_storage& target,
                   const sockaddr_storage* local, bool reuseAddress);
// The first half of ConnectForData, for a socket that connects by its own means (through a
// proxy): a fresh socket of the family, bound to local when given. 0, or the error as there.
int PrepareForData(CzevWinSocket& socket, int family, const sockaddr_storage* local,
                   bool reuseAddress);
// On FD_ACCEPT: takes the control peer's connection in place of the listener (true), closing
// connections from anywhere else; false while none of the peer's is waiting.
bool AcceptDataConnection(CzevWinSocket& socket, const sockaddr_storage& controlPeer, int* refused);

class DataSocketOwner {
  public:
    // The connection is up (passive connect done, or the control peer's connection accepted),
    // or the passive connect failed with error.
    virtual void DataConnected(int error) = 0;
    virtual void DataReadable(int error) = 0;
    virtual void DataWritable(int error) = 0;
    virtual void DataClosed(int error) = 0;

  protected:
    ~DataSocketOwner() = default;
};

class CFtpDataSocket : public CzevWinSocket {
  public:
    explicit CFtpDataSocket(DataSocketOwner* owner) : m_owner(owner) {}

    // Throttling of MaxTransferRate (bytes per second; 0 is none): a tenth of it per tick.
    void SetRateLimit(LONG maxTransferRate);

    // Active mode: listens on local's address at a port of the range (see ChooseActivePort)
    // with a backlog of one, and will accept only connections from controlPeer's host. 0, or
    // the Winsock error of the last attempt when no port could be bound and listened on.
    int Listen(const sockaddr_storage& local, LONG* cursor, LONG minPort, LONG maxPort,
               const sockaddr_storage& controlPeer);
    // The address listened on (its port read back from the socket).
    const sockaddr_storage& ListenAddress() const { return m_listenAddress; }

    // Passive mode: connects to target, first binding local when given (with reuseAddress the
    // address may be one in TIME_WAIT). 0 when the connect is under way or done; WSAEADDRINUSE
    // when the local bind fails, whatever the reason; else the connect's Winsock error.
    int ConnectPassive(const sockaddr_storage& target, const sockaddr_storage* local,
                       bool reuseAddress);

    // Connections to the listening port that came from elsewhere and were closed.
    int RefusedConnections() const { return m_refused; }
    // The connection came up (connected or accepted).
    bool IsUp() const { return m_up; }

    void FDAccept(int error) override;
    void FDConnect(int error) override;
    void FDReceive(int error) override { m_owner->DataReadable(error); }
    void FDSend(int error) override { m_owner->DataWritable(error); }
    void FDClose(int error) override { m_owner->DataClosed(error); }

  private:
    DataSocketOwner* m_owner;
    sockaddr_storage m_listenAddress{};
    sockaddr_storage m_controlPeer{};
    int m_refused = 0;
    bool m_listening = false;
    bool m_up = false;
};
