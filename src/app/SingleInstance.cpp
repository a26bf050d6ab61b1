#include "app/SingleInstance.h"

#include <QApplication>
#include <QCryptographicHash>
#include <QLocalServer>
#include <QLocalSocket>
#include <QMessageBox>
#include <QPointer>
#include <QSysInfo>
#include <QWidget>

#ifdef _WIN32
#include <windows.h>
#endif

#include "app/QuitOnSignal.h"
#include "core/ConstStruct.h"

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

}  // namespace

InstanceLock::InstanceLock(const std::filesystem::path& programDir)
    : lock_(ToQString(programDir / kLockFileName)), serverName_(ServerNameFor(programDir)) {
    // A lock is given up only when Qt can tell its holder is gone (no such process, another
    // program under that number, a lock from before the last boot), never for its age: the
    // controller holds it for days, and on a file system without working file locks an age
    // rule would hand the folder to a second controller.
    lock_.setStaleLockTime(0);
}

InstanceLock::~InstanceLock() {
    delete server_;  // before the lock: a later start must not reach a dying holder
}

InstanceLock::State InstanceLock::Take() {
    if (lock_.tryLock(0)) return State::Taken;
    if (lock_.error() != QLockFile::LockFailedError) return State::Unavailable;
    // A lock that names no readable holder (cut short by a power loss) or names this very
    // process (process numbers restart in a container) was left by a run that is gone, unless
    // some process still holds the file open and locked; removing it checks exactly that.
    qint64 pid = 0;
    QString host, app;
    const bool known = lock_.getLockInfo(&pid, &host, &app);
    const bool names_us = known && pid == QCoreApplication::applicationPid() && host == QSysInfo::machineHostName();
    if ((!known || names_us) && lock_.removeStaleLockFile() && lock_.tryLock(0)) return State::Taken;
    return State::Held;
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

void BringToFront(QWidget* window) {
    if (!window || !window->isVisible()) return;
    window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
    window->raise();
    window->activateWindow();
    // A box the controller has open stays above its window.
    if (QWidget* box = QApplication::activeModalWidget(); box && box != window) {
        box->raise();
        box->activateWindow();
    }
}

int RefuseSecondStart(InstanceLock& lock) {
    auto box = std::make_unique<QMessageBox>(QMessageBox::Warning, QString::fromUtf8(kProductTitle),
                                             QStringLiteral("Программа уже запущена"), QMessageBox::Ok);
    QPointer<QMessageBox> shown(box.get());
    auto signalled = std::make_shared<bool>(false);
    // A termination signal closes the box: a refused start must not outlive a session's end.
    QuitOnSignal([shown, signalled] {
        *signalled = true;
        if (shown) shown->reject();
    });
    box->exec();
    box.reset();
    if (!*signalled) lock.AskHolderToRaise();
    return kExitAlreadyRunning;
}
