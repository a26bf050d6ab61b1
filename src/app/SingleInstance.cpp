#include "app/SingleInstance.h"

#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QWidget>

#include <memory>

#include "startup/QuitOnSignal.h"
#include "core/ConstStruct.h"

void BringToFront(QWidget* window) {
    if (window && window->isVisible()) {
        window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
        window->raise();
        window->activateWindow();
    }
    // A box the controller has open goes above its window, even one that is hidden by now
    // (a fatal error's box).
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
