// Process entry: platform set-up, start-up, event loop, shut-down.
#include <QApplication>

#include <cstdio>
#include <cstdlib>

#include "app/App.h"
#include "app/FatalHandler.h"
#include "startup/ProgramDir.h"
#include "startup/QuitOnSignal.h"
#include "app/SingleInstance.h"
#include "core/CrashSnapshot.h"
#include "log/Log.h"
#include "ui/MainWindow.h"
#include "ui/Resources.h"
#include "startup/Translations.h"
#include "ui/UiSetup.h"

int main(int argc, char** argv) {
    GuardedApplication qapp(argc, argv);
    if (IsFatalBoxCommand(argc, argv)) return ShowFatalBox(argc, argv);
    InstallFatalHandlers();
    QApplication::setApplicationName("stillctl");
    QApplication::setWindowIcon(ProgramIcon());
    InstallRussianTranslations(qapp);
    LoadDisplayFont();

    const std::filesystem::path exeDir = PathFromQt(QCoreApplication::applicationDirPath());
    const std::filesystem::path dir = ProgramDirFor(exeDir);
    // One controller per folder, decided before the bus, the output device or a file of the
    // folder is touched. The lock lives as long as the process.
    InstanceLock instance(dir);
    const InstanceLock::State lockState = instance.Take();
    if (lockState == InstanceLock::State::Held) return RefuseSecondStart(instance);
    std::vector<std::string> args;
    for (const QString& a : QCoreApplication::arguments().mid(1)) args.push_back(a.toUtf8().toStdString());
    // A relative snapshot path is where it was given, not in the program folder moved into next.
    std::error_code ec;
    ResolveCrashFileArgument(args, std::filesystem::current_path(ec));
    std::filesystem::current_path(dir, ec);

    Application app(dir, dir == exeDir ? std::filesystem::path() : exeDir);
    app.SetArguments(std::move(args));
    SetFatalTarget(&app);
    // Installed first: a signal during start-up ends a box that is up at once, and start-up
    // then goes no further than the shown window.
    QuitOnSignal([&app] { app.OnTerminationSignal(); });
    instance.ServeRaiseRequests([&app] { BringToFront(app.window()); });
    if (!app.Start()) {
        if (!app.Shutdown()) {
            std::fflush(nullptr);
            std::quick_exit(1);
        }
        return 1;
    }
    if (lockState == InstanceLock::State::Unavailable)
        LogMessage(app.plant(), "Не удалось создать файл блокировки: второй запуск программы в этой папке не будет замечен.", LogWarn);
    if (!app.TerminationSignalled()) qapp.exec();
    if (!app.Shutdown()) {
        // Settings are on disk already and the log writer has had its time (a line on stderr
        // says what it could not write).
        std::fflush(nullptr);
        std::quick_exit(0);
    }
    return 0;
}
