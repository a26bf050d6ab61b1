// Draws the lamp pictures and the log-level icons into the given folder. The PNGs are kept in
// the repository and embedded through resources.qrc; run this again after changing the art:
//   sc_make_resources <folder>
#include <QColor>
#include <QImage>
#include <QPainter>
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
