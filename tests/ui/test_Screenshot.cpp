// Renders the main window on the offscreen platform into a PNG in the build folder, so that
// anyone can look at the layout: <build>/tests/ui/main_window.png.
#include <gtest/gtest.h>

#include "ui/MainWindow.h"

#include <QApplication>
#include <QImage>
#include <QPixmap>

#include "control/logic.h"
#include "core/Plant.h"
#include "graph/Graph.h"
#include "log/Log.h"
#include "ui/UiSetup.h"

TEST(MainWindowScreenshot, WritesPng) {
    InstallRussianTranslations(*qApp);
    // A fixed time for the graph's time grid and the log's stamps.
    FixedClock clock(LocalTime{2026, 12, 21, 14, 3, 7});
    Plant p;
    p.clock = &clock;
    MainWindow w(p);
    p.display = &w;

    GraphModule g;
    GraphParams gp;
    gp.clock = &clock;
    ASSERT_TRUE(w.InitGraph(g, gp));
    w.HandGraphStyle();
    w.ShowThresholds();
    w.SetLamp(0, LampOff);
    w.SetLamp(1, LampOff);
    for (int c = 0; c < 3; ++c) ::UpdateColumnButtons(p, c, CmdStop);

    const int16_t termo[6] = {215, 248, 784, 923, 275, 550};
    p.ProgVar.Sensors.PortID = 1;
    for (int role = 1; role <= 6; ++role) {
        SensorParam s;
        s.SN.Type = kFamilyDS18B20;
        s.SN.Number[0] = static_cast<uint8_t>(role);
        s.Use = static_cast<uint8_t>(role);
        s.Termo = termo[role - 1];
        s.UpdateCount = 4;
        s.Flag = SensorTermo;
        p.ProgVar.Sensors.Sensor.push_back(s);
    }
    // Ten minutes of a still warming up.
    const int32_t t0 = GraphTime(clock.Now()) - 600;
    for (int i = 0; i < 600; ++i) {
        std::array<int16_t, kGraphRoles> v{};
        for (int r = 0; r < kGraphRoles; ++r) v[size_t(r)] = static_cast<int16_t>(200 + (termo[r] - 200) * i / 600);
        GraphAddPoint(g, v, t0 + i);
    }
    GraphRedraw(g);
    w.ShowTemperatures();
    w.SetText(DisplayText::Col1Status, "Ожидание нагрева колонны");
    w.SetText(DisplayText::PWM, "100");
    w.SetText(DisplayText::Volume1, "0.350");
    LogMessage(p, "Режим работы колонки 1 (Ректификация) изменен на Ожидание нагрева", LogInfo);
    LogMessage(p, "Датчик 'д. Брага' не отвечает, повтор запроса", LogWarn);
    LogMessage(p, "Не удалось открыть порт COM3", LogErr);
    w.show();
    QApplication::processEvents();

    const QImage img = w.grab().toImage();
    const std::string path = std::string(SC_TEST_OUTPUT_DIR) + "/main_window.png";
    ASSERT_TRUE(img.save(QString::fromStdString(path), "PNG"));
    w.DetachGraph();
}
