#include <gtest/gtest.h>

#include "ui/QtApplication.h"
#include <QMenuBar>

#include "core/Plant.h"
#include "ui/MainWindow.h"

TEST(MainWindowFrame, HasTitleFixedClientSizeAndSettingsMenu) {
    Plant plant;
    MainWindow w(plant);
    w.show();
    QApplication::processEvents();
    EXPECT_EQ(w.windowTitle().toStdString(), kProductTitle);
    EXPECT_EQ(w.centralWidget()->size(), QSize(1004, 684));
    EXPECT_EQ(w.minimumSize(), w.maximumSize());
    const auto menus = w.menuBar()->actions();
    ASSERT_EQ(menus.size(), 1);
    EXPECT_EQ(menus[0]->text(), QStringLiteral("Настройки"));
    const auto items = menus[0]->menu()->actions();
    ASSERT_EQ(items.size(), 2);
    EXPECT_EQ(items[0]->text(), QStringLiteral("Основные"));
    EXPECT_EQ(items[1]->text(), QStringLiteral("Датчики"));
}
