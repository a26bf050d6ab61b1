#include "app/SupervisorLink.h"

#ifndef _WIN32
#include <csignal>
#endif

#include "core/CrashSnapshot.h"
#include "core/SupervisorProtocol.h"

void SetChannelOptions(QLocalSocket& socket) {
#ifdef Q_OS_LINUX
    socket.setSocketOptions(QLocalSocket::AbstractNamespaceOption);
#else
    (void)socket;
#endif
}

bool SupervisorLink::ConnectFromEnvironment() {
    const QString name = qEnvironmentVariable(kSupervisorEnv);
    if (name.isEmpty()) return false;
    qunsetenv(kSupervisorEnv);  // it names this process's channel, nobody else's
    return Connect(name);
}

bool SupervisorLink::Connect(const QString& name) {
#ifndef _WIN32
    // A supervisor that went away must not take the program with it.
    std::signal(SIGPIPE, SIG_IGN);
#endif
    SetChannelOptions(socket_);
    socket_.connectToServer(name, QIODevice::WriteOnly);
    return socket_.waitForConnected(2000);
}

void SupervisorLink::SendState(const ProgVarRec& pv) {
    if (!Connected() || socket_.bytesToWrite() > kMaxUnsentStateBytes) return;
    nlohmann::json line;
    line[kStateKey] = ProgVarToJson(pv);
    // A string that is not UTF-8 must not cost the whole line.
    const std::string text = line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
    socket_.write(text.data(), static_cast<qint64>(text.size()));
    // Into the system's buffer now, not at the next turn of the event loop: what was sent
    // reaches the supervisor even if the process ends in the same tick.
    socket_.flush();
}

void SupervisorLink::SendEnd() {
    if (!Connected()) return;
    const std::string text = EndLine();
    socket_.write(text.data(), static_cast<qint64>(text.size()));
    socket_.waitForBytesWritten(1000);
}

int SupervisorLink::Fd() const {
    return Connected() ? static_cast<int>(socket_.socketDescriptor()) : -1;
}
