// The folder lock and the raise request in one process; the refusal box driven as an operator
// would, and by a termination signal.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLockFile>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QWidget>

#include <chrono>
#include <csignal>
#include <cstring>
#include <functional>

#ifndef _WIN32
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#endif

#include "app/SingleInstance.h"
#include "core/ConstStruct.h"
#include "support/QtApp.h"
#include "support/TempDir.h"

namespace {

QApplication& QtApp() { return TestApplication("test_single_instance"); }

QString LockPath(const TempDir& dir) { return QString::fromStdString((dir / kLockFileName).string()); }

}  // namespace

TEST(InstanceLock, OneHolderPerFolderAndFoldersApart) {
    QtApp();
    TempDir a, b;
    {
        InstanceLock first(a.path());
        ASSERT_EQ(first.Take(), InstanceLock::State::Taken);
        EXPECT_TRUE(std::filesystem::exists(a / kLockFileName));
        // The holder's lock names this very process, yet it is live: the next one is refused.
        InstanceLock second(a.path());
        EXPECT_EQ(second.Take(), InstanceLock::State::Held);
        EXPECT_EQ(second.HolderPid(), QCoreApplication::applicationPid());
        // Another folder is another plant.
        InstanceLock other(b.path());
        EXPECT_EQ(other.Take(), InstanceLock::State::Taken);
        EXPECT_NE(other.ServerName(), first.ServerName());
        // The same folder by another road is the same folder.
        EXPECT_EQ(InstanceLock(a / ".").ServerName(), first.ServerName());
    }
    EXPECT_FALSE(std::filesystem::exists(a / kLockFileName));
    InstanceLock again(a.path());
    EXPECT_EQ(again.Take(), InstanceLock::State::Taken);

    // No lock file can be made, so nobody holds one.
    InstanceLock nowhere(a / "missing");
    EXPECT_EQ(nowhere.Take(), InstanceLock::State::Unavailable);
}

TEST(InstanceLock, ALockThatNobodyHoldsIsTakenEvenWhenItNamesALiveProcess) {
    QtApp();
    // This very process: a process number that lives on after its run (a new image under the
    // same number, numbers restarted in a container).
    QByteArray ours;
    {
        TempDir d;
        QLockFile l(LockPath(d));
        ASSERT_TRUE(l.tryLock(0));
        QFile f(LockPath(d));
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        ours = f.readAll();
    }
    // The same from another computer sharing the folder: its holder is out of sight, never gone.
    QList<QByteArray> fields = ours.split('\n');
    ASSERT_GT(fields.size(), 2) << ours.constData();
    fields[2] = "another-computer";
    const QByteArray elsewhere = fields.join('\n');
    const auto now = std::filesystem::file_time_type::clock::now();
    struct Case {
        const char* name;
        QByteArray content;
        std::filesystem::file_time_type made;
        InstanceLock::State expected;
    } cases[] = {
        {"names this process", ours, now, InstanceLock::State::Taken},
        {"names nobody: cut short by a power loss", "", now - std::chrono::hours(1), InstanceLock::State::Taken},
        {"names nobody yet: a start is writing it", "", now, InstanceLock::State::Held},
        {"names a process of another computer", elsewhere, now - std::chrono::hours(1), InstanceLock::State::Held},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        QFile f(LockPath(dir));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(c.content);
        f.close();
        std::filesystem::last_write_time(dir / kLockFileName, c.made);
        InstanceLock lock(dir.path());
        EXPECT_EQ(lock.Take(), c.expected);
    }
}

TEST(InstanceLock, ALaterStartAsksTheHolderToComeToTheFront) {
    QtApp();
    TempDir dir, elsewhere;
    InstanceLock holder(dir.path());
    ASSERT_EQ(holder.Take(), InstanceLock::State::Taken);
#ifndef _WIN32
    // A dead holder's socket is still in the way.
    {
        const QByteArray path = QDir(QDir::tempPath()).filePath(holder.ServerName()).toLocal8Bit();
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        ASSERT_LT(size_t(path.size()), sizeof addr.sun_path);
        std::memcpy(addr.sun_path, path.constData(), size_t(path.size()));
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        ::close(fd);
    }
#endif
    int raised = 0;
    ASSERT_TRUE(holder.ServeRaiseRequests([&] { ++raised; }));

    InstanceLock later(dir.path());
    ASSERT_EQ(later.Take(), InstanceLock::State::Held);
    EXPECT_TRUE(later.AskHolderToRaise());
    EXPECT_TRUE(RunUntil([&] { return raised == 1; }, std::chrono::seconds(5)));

    InstanceLock stranger(elsewhere.path());
    EXPECT_FALSE(stranger.AskHolderToRaise());
    QCoreApplication::processEvents();
    EXPECT_EQ(raised, 1);
}

TEST(InstanceLock, BringToFrontRestoresAMinimisedWindowAndLeavesAHiddenOneHidden) {
    QtApp();
    QWidget shown;
    shown.show();
    shown.setWindowState(Qt::WindowMinimized);
    BringToFront(&shown);
    EXPECT_FALSE(shown.isMinimized());
    EXPECT_TRUE(shown.isVisible());

    QWidget hidden;
    BringToFront(&hidden);
    EXPECT_FALSE(hidden.isVisible());
    BringToFront(nullptr);
}

// One test: the signal handler is bound once per process, by the first refusal.
TEST(RefuseSecondStart, TheBoxEndsWithTheOperatorsOkOrATerminationSignal) {
    QtApp();
    TempDir dir;
    InstanceLock holder(dir.path());
    ASSERT_EQ(holder.Take(), InstanceLock::State::Taken);
    int raised = 0;
    ASSERT_TRUE(holder.ServeRaiseRequests([&] { ++raised; }));

    struct Seen {
        bool box = false;
        QString title, text;
        QMessageBox::Icon icon = QMessageBox::NoIcon;
    };
    // Looks at the box once it is up, then dismisses it with act.
    auto watch = [](Seen& seen, std::function<void(QMessageBox*)> act) {
        auto* poll = new QTimer;
        QObject::connect(poll, &QTimer::timeout, poll, [poll, &seen, act] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box) return;
            poll->stop();
            poll->deleteLater();
            seen = {true, box->windowTitle(), box->text(), box->icon()};
            act(box);
        });
        poll->start(20);
    };
    // A guard against a box that never goes away.
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [] {
        if (QWidget* w = QApplication::activeModalWidget()) w->close();
        ADD_FAILURE() << "the box did not go away";
    });

    {
        SCOPED_TRACE("a termination signal");
        InstanceLock refused(dir.path());
        ASSERT_EQ(refused.Take(), InstanceLock::State::Held);
        Seen seen;
        watch(seen, [](QMessageBox*) { std::raise(SIGTERM); });
        guard.start(10000);
        EXPECT_EQ(RefuseSecondStart(refused), kExitAlreadyRunning);
        guard.stop();
        EXPECT_TRUE(seen.box);
        QCoreApplication::processEvents();
        EXPECT_EQ(raised, 0) << "a start ended by a signal brings nothing to the front";
    }
    {
        SCOPED_TRACE("the operator's OK");
        InstanceLock refused(dir.path());
        ASSERT_EQ(refused.Take(), InstanceLock::State::Held);
        Seen seen;
        watch(seen, [](QMessageBox* box) { box->button(QMessageBox::Ok)->click(); });
        guard.start(10000);
        EXPECT_EQ(RefuseSecondStart(refused), kExitAlreadyRunning);
        guard.stop();
        ASSERT_TRUE(seen.box);
        EXPECT_EQ(seen.title, QString::fromUtf8(kProductTitle));
        EXPECT_EQ(seen.text, QStringLiteral("Программа уже запущена"));
        EXPECT_EQ(seen.icon, QMessageBox::Warning);
        EXPECT_TRUE(RunUntil([&] { return raised == 1; }, std::chrono::seconds(5)));
    }
}
