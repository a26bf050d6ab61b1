// stillctl-supervisor [--print-state] [CONTROLLER [ARGUMENTS...]]
//
// Starts the controller (by default the stillctl beside this program), watches it, and starts
// it again on its crash snapshot when it fails. ARGUMENTS go to the first start only.
// --print-state writes every state the controller sends, one JSON line each, to standard output.
#include <QApplication>
#include <QDir>
#include <QMessageBox>

#include <cstdio>
#include <cstring>
#include <filesystem>

#include "startup/ProgramDir.h"
#include "startup/QuitOnSignal.h"
#include "startup/Translations.h"
#include "startup/InstanceLock.h"
#include "core/ConstStruct.h"
#include "supervisor/Supervisor.h"

namespace {

// The box the controller shows when refused, and the same exit code; the folder's controller
// comes to the front once it is closed.
int RefuseSecondSupervisor(InstanceLock& lock) {
    QMessageBox box(QMessageBox::Warning, QString::fromUtf8(kProductTitle), QStringLiteral("Программа уже запущена"),
                    QMessageBox::Ok);
    bool signalled = false;
    // A session that ends must not wait for the operator.
    QuitOnSignal([&box, &signalled] {
        signalled = true;
        box.reject();
    });
    box.exec();
    QuitOnSignal([] {});
    if (!signalled) lock.AskHolderToRaise();
    return kExitAlreadyRunning;
}

}  // namespace

int main(int argc, char** argv) {
    QApplication qapp(argc, argv);
    // The controller's name: its per-user folder is the one the controller would take.
    QApplication::setApplicationName("stillctl");
    QApplication::setQuitOnLastWindowClosed(false);
    InstallRussianTranslations(qapp);

    Supervisor::Options o;
    int i = 1;
    for (; i < argc; ++i) {
        if (std::strcmp(argv[i], "--print-state") == 0) {
            o.printState = true;
        } else if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::printf("stillctl-supervisor [--print-state] [CONTROLLER [ARGUMENTS...]]\n");
            return 0;
        } else if (std::strcmp(argv[i], "--") == 0) {
            ++i;
            break;
        } else {
            break;
        }
    }
    const QStringList qargs = QCoreApplication::arguments();
    QString controller = QDir(QCoreApplication::applicationDirPath()).filePath("stillctl");
    if (i < qargs.size()) controller = QFileInfo(qargs[i++]).absoluteFilePath();
    for (; i < qargs.size(); ++i) o.firstArgs.push_back(qargs[i].toUtf8().toStdString());
    o.controller = controller.toUtf8().toStdString();
    o.programDir = ProgramDirFor(PathFromQt(QFileInfo(controller).absolutePath()));

    // One supervisor per folder, decided before anything is started or written: a second one
    // (a second log-in, the autostart entry run twice) is refused as a second controller is.
    InstanceLock lock(o.programDir, kSupervisorLockFileName);
    if (lock.Take() == InstanceLock::State::Held) return RefuseSecondSupervisor(lock);

    Supervisor supervisor(o);
    int code = 0;
    supervisor.onDone = [&code](int c) {
        code = c;
        QCoreApplication::exit(c);
    };
    QuitOnSignal([&supervisor] { supervisor.Stop(); });
    if (!supervisor.Start()) return 1;
    qapp.exec();
    return code;
}
