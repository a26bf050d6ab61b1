// Renders the main window on the offscreen platform into a PNG in the build folder, so that
// anyone can look at the layout: build/tests/ui/main_window.png.
#include <gtest/gtest.h>

#include "ui/MainWindow.h"

#include <QApplication>

#include <QImage>
#include <QPixmap>

#include "core/Plant.h"
#include "ui/UiSetup.h"

TEST(MainWindowScreenshot, WritesPng) {
    InstallRussianTranslations(*qApp);
    Plant p;
    MainWindow w(p);
    p.display = &w;
    w.ShowThresholds();
    for (int i = 0; i < 9; ++i) w.SetLamp(i, LampOff);
    w.SetLamp(2, LampAlarm);
    w.SetLamp(4, LampOn);
    for (int c = 0; c < 3; ++c) w.UpdateColumnButtons(c, 0);
    w.SetText(DisplayText::Col1Status, "Стабилизация колонны\nосталось 00:12:30");
    w.SetText(DisplayText::PWM, "100");
    w.SetText(DisplayText::Volume1, "0.350");
    w.AppendLogLine("[14:03:07]  Режим работы колонки 1 (Ректификация) изменен на Стабилизация", 0);
    w.AppendLogLine("[14:03:08]  Датчик не отвечает", 1);
    w.AppendLogLine("[14:03:09]  Ошибка записи в лог-файл", 2);
    w.show();
    QApplication::processEvents();
    const QImage img = w.grab().toImage();
    const std::string path = std::string(SC_TEST_OUTPUT_DIR) + "/main_window.png";
    ASSERT_TRUE(img.save(QString::fromStdString(path), "PNG"));
}
