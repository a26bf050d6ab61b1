// The controller's side of the channel to its restart supervisor: the program state once per
// control tick, the last word of an orderly shut-down. Started without a supervisor (nothing
// named in the environment) it stays unconnected and the program runs as it always did.
#pragma once

#include <QLocalSocket>

#include <string>

struct ProgVarRec;

// A supervisor that stops reading must not make the program wait or grow without bound: state
// beyond this much unsent is dropped (the supervisor will find the program silent).
inline constexpr qint64 kMaxUnsentStateBytes = 1 << 20;

class SupervisorLink {
public:
    // Connects to the channel the supervisor named in the environment (kSupervisorEnv).
    bool ConnectFromEnvironment();
    bool Connect(const QString& name);
    bool Connected() const { return socket_.state() == QLocalSocket::ConnectedState; }
    // Never blocks: the line goes out as far as the channel takes it at once, the rest with the
    // event loop.
    void SendState(const ProgVarRec& pv);
    // The last word before an orderly end; waits a little for it to leave.
    void SendEnd();
    // The channel's descriptor, for a fatal signal's report (-1 when not connected).
    int Fd() const;
    // Told once when the supervisor goes away.
    template <class F>
    void OnLost(F f) { QObject::connect(&socket_, &QLocalSocket::disconnected, f); }

private:
    QLocalSocket socket_;
};

// The socket options both ends use: on Linux the channel has no name in the file system.
void SetChannelOptions(QLocalSocket& socket);
