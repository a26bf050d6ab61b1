// Renders the main window on the offscreen platform into a PNG in the build folder, so that
// anyone can look at it: <build>/tests/ui/main_window.png. The bus simulator plays the demo
// heating scenario for eleven minutes; the readings come through the acquisition steps, the
// hand-over, the control ticks and the graph sampler, one second at a time.
#include <gtest/gtest.h>

#include "ui/MainWindow.h"
#include "support/FixedClock.h"
#include "support/QueuedPoster.h"

#include <QApplication>
#include <QImage>
#include <QLineEdit>
#include <QPixmap>

#include "OwSim.h"
#include "Scenario.h"
#include "control/logic.h"
#include "core/Plant.h"
#include "graph/Graph.h"
#include "log/Log.h"
#include "onewire/OWire_Module.h"
#include "sensors/Acquisition.h"
#include "sensors/Sensor.h"
#include "startup/Translations.h"
#include "ui/UiSetup.h"

// One thread plays every part in turn: the simulated bus feeds the acquisition object, its results
// pass through the exchange into the plant, and the control tick and graph sampler then work from
// the plant. The window is the plant's display and is only grabbed after the last simulated
// second. The clock moves only when the loop advances it, from 14:00:00 to 14:11:00.
TEST(MainWindowScreenshot, LiveTemperaturesFromTheSimulatedBus) {
    InstallRussianTranslations(*qApp);
    FixedClock clock(LocalTime{2026, 12, 21, 14, 0, 0});
    Plant p;
    p.clock = &clock;
    QueuedPoster poster;
    p.poster = &poster;
    MainWindow w(p);
    p.display = &w;

    auto bus = std::make_shared<owsim::Bus>();
    owsim::Scenario scenario;
    std::string error;
    ASSERT_TRUE(scenario.Load(SC_DEMO_SCENARIO, error)) << error;
    scenario.Setup(*bus);
    ASSERT_EQ(bus->DeviceCount(), 6);
    // Device i gets role i + 1, so the six devices fill roles 1 to 6, the range the final text
    // check walks.
    for (int i = 0; i < 6; ++i) p.Settings.Sensors.push_back({bus->Id(i), static_cast<uint8_t>(i + 1)});
    p.Settings.NumPort = 1;

    // Start-up, in its order.
    w.SetLamp(0, LampOff);
    w.SetLamp(1, LampOff);
    for (int c = ColRectification; c <= ColMash; ++c) ColumnCommand(p, c, CmdStop, 0);
    BuildSensorTable(p);
    auto ex = std::make_shared<SensorExchange>();
    FillExchangeForStart(p, *ex);
    std::atomic<bool> quit{false};
    Acquisition a(owsim::MakeOpener(bus, "COM1"));
    OW_SetFlags(a.OWire, OW_FLAG_SLEEP);
    // The link takes the addresses of two locals; both are declared before the acquisition object
    // and so outlive it.
    a.Link = std::make_shared<AcquisitionLink>(ex, &poster, &quit);
    // An empty sleep lets the eleven minutes run without real waiting.
    a.Sleep = [](int) {};
    TakeStartTable(a);
    OpenBusPort(a);

    GraphModule g;
    GraphParams gp;
    gp.clock = &clock;
    ASSERT_TRUE(w.InitGraph(g, gp));
    w.HandGraphStyle();
    w.ShowThresholds();
    LogicState st;
    auto deliver = [&] {
        poster.Drain([&](const std::string& t, uint8_t l) { LogMessage(p, t, l); },
                     [&] { MergeSensorData(p, *ex); });
    };

    const int kSeconds = 11 * 60;
    for (int t = 0; t < kSeconds; ++t) {
        // The order matters: bus state first, then the cycle that reads it, then delivery, so the
        // control tick sees this second's readings. The clock advances last, keeping the sample's
        // time in the same second.
        scenario.Apply(*bus, t);
        RunCycle(a);
        deliver();
        if (t == 3) ColumnCommand(p, ColRectification, CmdStart, 0);
        ControlTick(p, st);
        GraphSample(g, p, GraphTime(clock.Now()));
        clock.AddSeconds(1);
    }
    w.show();
    QApplication::processEvents();

    for (int role = RoleSafety1; role <= RoleSensor6; ++role) {
        const std::string text = w.form().temp[size_t(role)]->text().toStdString();
        EXPECT_NE(text.find(" °C"), std::string::npos) << "role " << role << ": " << text;
    }
    EXPECT_FALSE(w.Text(DisplayText::Col1Status).empty());
    // With 660 passes, at least 651 samples are required, so up to nine may be missing.
    EXPECT_GT(g.History.size(), size_t(kSeconds - 10));

    const QImage img = w.grab().toImage();
    const std::string path = std::string(SC_TEST_OUTPUT_DIR) + "/main_window.png";
    EXPECT_TRUE(img.save(QString::fromStdString(path), "PNG"));

    // The graph is declared after the window and destroyed before it, so it is detached while both
    // exist.
    w.DetachGraph();
    OW_Close(a.OWire, OW_BUS_SLOT);
}
