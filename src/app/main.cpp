// Process entry: platform set-up, start-up, event loop, shut-down.
#include <QApplication>
#include <QStandardPaths>

#include <cstdio>
#include <cstdlib>

#include "app/App.h"
#include "app/ProgramDir.h"
#include "ui/UiSetup.h"

int main(int argc, char** argv) {
    QApplication qapp(argc, argv);
    QApplication::setApplicationName("stillctl");
    InstallRussianTranslations(qapp);
    LoadDisplayFont();

    const std::filesystem::path exeDir = QCoreApplication::applicationDirPath().toStdString();
    const std::filesystem::path fallback =
        QStandardPaths::writableLocation(QStandardPaths::AppDataLocation).toStdString();
    const std::filesystem::path dir = ChooseProgramDir(exeDir, fallback);
    std::error_code ec;
    std::filesystem::current_path(dir, ec);

    Application app(dir);
    if (!app.Start()) return 1;
    qapp.exec();
    if (!app.Shutdown()) {
        // Logs and settings are on disk already (every line is written as it is logged).
        std::fflush(nullptr);
        std::quick_exit(0);
    }
    return 0;
}
