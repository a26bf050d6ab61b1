#include "startup/InstanceLock.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QSysInfo>

#ifdef _WIN32
#include <windows.h>
#endif

#include <cstdlib>

namespace {

QString ToQString(const std::filesystem::path& p) {
    const std::u8string s = p.u8string();
    return QString::fromUtf8(reinterpret_cast<const char*>(s.data()), qsizetype(s.size()));
}

// The same folder by whatever road it was reached: one name, short enough for a socket path.
QString ServerNameFor(const std::filesystem::path& dir) {
    std::error_code ec;
    std::filesystem::path canon = std::filesystem::weakly_canonical(dir, ec);
    if (ec) canon = dir;
    QString key = ToQString(canon.lexically_normal());
#ifdef _WIN32
    key = key.toLower();  // NTFS names are case-insensitive
#endif
    const QByteArray hash = QCryptographicHash::hash(key.toUtf8(), QCryptographicHash::Sha256).toHex();
    return QStringLiteral("stillctl-") + QString::fromLatin1(hash.left(32));
}

constexpr int kConnectWaitMs = 1000;
// A start writes its lock within microseconds of making it.
constexpr qint64 kUnwrittenLockAgeS = 2;

}  // namespace

InstanceLock::InstanceLock(const std::filesystem::path& programDir, const char* lockFileName)
    : lockPath_(ToQString(programDir / lockFileName)), lock_(lockPath_), serverName_(ServerNameFor(programDir)) {
    // Qt gives a lock up when it can tell its holder is gone (no such process, another program
    // under that number, a lock from before the last boot). Its rule by age stays off: the
    // controller holds its lock for days, and the rule would also take the lock of another
    // computer sharing the folder, whose file lock need not reach this one.
    lock_.setStaleLockTime(0);
}

InstanceLock::~InstanceLock() {
    delete server_;  // before the lock: a later start must not reach a dying holder
}

InstanceLock::State InstanceLock::Take() {
    if (lock_.tryLock(0)) return State::Taken;
    if (lock_.error() != QLockFile::LockFailedError) return State::Unavailable;
    // Qt found the process the lock names alive. Its holder keeps the file open and locked
    // for as long as it runs, so a lock of this computer that nobody has locked any more was
    // left by a run that is gone even so: its process number lives on in another program's
    // image (a crashed run showing its error box) or in a new process (numbers restart in a
    // container). Removing it checks exactly that and fails while a holder lives.
    if (MayBeLeftOver() && lock_.removeStaleLockFile() && lock_.tryLock(0)) return State::Taken;
    return State::Held;
}

bool InstanceLock::MayBeLeftOver() const {
    qint64 pid = 0;
    QString host, app;
    // Another computer's lock (a shared folder): its holder is out of sight.
    if (lock_.getLockInfo(&pid, &host, &app)) return host == QSysInfo::machineHostName();
    // A lock naming nobody was cut short by a power loss, unless a start is writing it now.
    const QDateTime made = QFileInfo(lockPath_).lastModified();
    return made.isValid() && std::abs(made.secsTo(QDateTime::currentDateTime())) >= kUnwrittenLockAgeS;
}

bool InstanceLock::ServeRaiseRequests(std::function<void()> raise) {
    raise_ = std::move(raise);
    if (!server_) {
        server_ = new QLocalServer;
        // Only this user's later starts may ask.
        server_->setSocketOptions(QLocalServer::UserAccessOption);
        QObject::connect(server_, &QLocalServer::newConnection, server_, [this] {
            // The connection itself is the request: nothing is read from it.
            while (QLocalSocket* s = server_->nextPendingConnection()) {
                s->disconnectFromServer();
                s->deleteLater();
                if (raise_) raise_();
            }
        });
    }
    if (server_->isListening()) return true;
    // This process holds the folder: a socket left under the name is a dead holder's.
    QLocalServer::removeServer(serverName_);
    return server_->listen(serverName_);
}

bool InstanceLock::AskHolderToRaise() {
#ifdef _WIN32
    // Windows lets the holder take the foreground only when the foreground process allows it.
    if (const qint64 pid = HolderPid(); pid > 0) ::AllowSetForegroundWindow(DWORD(pid));
#endif
    QLocalSocket socket;
    socket.connectToServer(serverName_);
    if (!socket.waitForConnected(kConnectWaitMs)) return false;
    socket.disconnectFromServer();
    if (socket.state() != QLocalSocket::UnconnectedState) socket.waitForDisconnected(kConnectWaitMs);
    return true;
}

qint64 InstanceLock::HolderPid() const {
    qint64 pid = 0;
    QString host, app;
    return lock_.getLockInfo(&pid, &host, &app) ? pid : 0;
}
