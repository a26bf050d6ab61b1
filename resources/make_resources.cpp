// Draws the lamp pictures, the log-level icons and the program's icon (at the sizes a desktop
// asks for) into the given folder. The PNGs are kept in the repository, embedded through
// resources.qrc and installed with the package; run this again after changing the art:
//   sc_make_resources <folder>
#include <QColor>
#include <QImage>
#include <QPainter>
#include <QLinearGradient>
#include <QPainterPath>
#include <QRadialGradient>
#include <QString>

#include <cstdio>

namespace {

QImage Blank(int size) {
    QImage img(size, size, QImage::Format_ARGB32);
    img.fill(Qt::transparent);
    return img;
}

// A round lamp lit from the upper left: body gradient, darker rim, small highlight.
QImage Lamp(QColor light, QColor dark) {
    QImage img = Blank(24);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    QRadialGradient g(QPointF(9, 8), 14, QPointF(8, 7));
    g.setColorAt(0.0, light.lighter(130));
    g.setColorAt(0.55, light);
    g.setColorAt(1.0, dark);
    p.setBrush(g);
    p.setPen(QPen(dark.darker(130), 1.2));
    p.drawEllipse(QRectF(2, 2, 20, 20));
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 255, 255, 150));
    p.drawEllipse(QRectF(6.5, 5.5, 6, 4));
    return img;
}

QImage InfoIcon() {
    QImage img = Blank(16);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(20, 70, 160), 1));
    p.setBrush(QColor(40, 110, 215));
    p.drawEllipse(QRectF(0.5, 0.5, 15, 15));
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    p.drawEllipse(QRectF(6.8, 2.8, 2.4, 2.4));
    p.drawRoundedRect(QRectF(6.9, 6.3, 2.2, 6.7), 0.6, 0.6);
    return img;
}

QImage WarningIcon() {
    QImage img = Blank(16);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath tri;
    tri.moveTo(8, 0.8);
    tri.lineTo(15.4, 14.8);
    tri.lineTo(0.6, 14.8);
    tri.closeSubpath();
    p.setPen(QPen(QColor(170, 90, 0), 1));
    p.setBrush(QColor(255, 150, 20));
    p.drawPath(tri);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    p.drawRoundedRect(QRectF(7.0, 4.6, 2.0, 6.0), 0.6, 0.6);
    p.drawEllipse(QRectF(6.9, 11.4, 2.2, 2.2));
    return img;
}

QImage ErrorIcon() {
    QImage img = Blank(16);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(140, 10, 10), 1));
    p.setBrush(QColor(215, 30, 30));
    p.drawEllipse(QRectF(0.5, 0.5, 15, 15));
    p.setPen(QPen(Qt::white, 2.2, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(5, 5), QPointF(11, 11));
    p.drawLine(QPointF(11, 5), QPointF(5, 11));
    return img;
}

// The program's icon: a copper still pot with its column, the condenser arm and a drop of the
// spirit, on a 64-unit grid scaled to the size asked for, so every size is drawn, not resampled.
QImage ProgramIcon(int size) {
    QImage img = Blank(size);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(size / 64.0, size / 64.0);
    const QColor steel(150, 160, 172), steelDark(70, 80, 92), copper(205, 112, 48), copperDark(120, 55, 20);

    // Condenser arm: from the column head across and down to the outlet.
    QPainterPath arm;
    arm.moveTo(30, 9);
    arm.lineTo(50, 9);
    arm.lineTo(55, 32);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(steelDark, 6.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawPath(arm);
    p.setPen(QPen(steel, 3.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawPath(arm);

    // Column: a steel tube with three joints.
    QLinearGradient tube(22, 0, 36, 0);
    tube.setColorAt(0.0, steel.darker(130));
    tube.setColorAt(0.4, steel.lighter(135));
    tube.setColorAt(1.0, steel.darker(150));
    p.setPen(QPen(steelDark, 1.4));
    p.setBrush(tube);
    p.drawRoundedRect(QRectF(23, 5, 12, 34), 2, 2);
    p.setBrush(steelDark);
    p.setPen(Qt::NoPen);
    for (double y : {14.0, 23.0, 32.0}) p.drawRect(QRectF(21.5, y, 15, 2.4));

    // Still pot: copper, lit from the upper left.
    QRadialGradient pot(QPointF(21, 40), 30, QPointF(19, 38));
    pot.setColorAt(0.0, copper.lighter(150));
    pot.setColorAt(0.5, copper);
    pot.setColorAt(1.0, copperDark);
    p.setPen(QPen(copperDark.darker(120), 1.6));
    p.setBrush(pot);
    QPainterPath body;
    body.moveTo(14, 37);
    body.lineTo(44, 37);
    body.cubicTo(52, 41, 52, 58, 42, 60);
    body.lineTo(16, 60);
    body.cubicTo(6, 58, 6, 41, 14, 37);
    body.closeSubpath();
    p.drawPath(body);
    // A green lamp on the pot: the plant is running.
    p.setPen(QPen(QColor(0, 90, 0), 1.2));
    p.setBrush(QColor(40, 210, 40));
    p.drawEllipse(QRectF(24.5, 45, 9, 9));

    // The drop at the outlet.
    QPainterPath drop;
    drop.moveTo(55, 38);
    drop.cubicTo(58, 43, 60, 46, 60, 49);
    drop.cubicTo(60, 55, 50, 55, 50, 49);
    drop.cubicTo(50, 46, 52, 43, 55, 38);
    p.setPen(QPen(QColor(20, 70, 160), 1.2));
    p.setBrush(QColor(60, 140, 235));
    p.drawPath(drop);
    return img;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <output folder>\n", argv[0]);
        return 2;
    }
    const QString dir = QString::fromLocal8Bit(argv[1]);
    const struct {
        const char* name;
        QImage img;
    } out[] = {
        {"lamp_off.png", Lamp(QColor(215, 215, 215), QColor(150, 150, 150))},
        {"lamp_alarm.png", Lamp(QColor(235, 30, 30), QColor(130, 0, 0))},
        {"lamp_on.png", Lamp(QColor(40, 215, 40), QColor(0, 110, 0))},
        {"icon_info.png", InfoIcon()},
        {"icon_warning.png", WarningIcon()},
        {"icon_error.png", ErrorIcon()},
        {"stillctl_16.png", ProgramIcon(16)},
        {"stillctl_32.png", ProgramIcon(32)},
        {"stillctl_48.png", ProgramIcon(48)},
        {"stillctl_64.png", ProgramIcon(64)},
        {"stillctl_128.png", ProgramIcon(128)},
        {"stillctl_256.png", ProgramIcon(256)},
    };
    int rc = 0;
    for (const auto& o : out) {
        const QString path = dir + QLatin1Char('/') + QString::fromLatin1(o.name);
        if (!o.img.save(path, "PNG")) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
            rc = 1;
        }
    }
    return rc;
}
