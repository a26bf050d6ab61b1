/*
 * Picks one font family by trying Tahoma, then a fixed list of families with Cyrillic, then
 * whatever the system has, and remembers the answer for later calls.
 */
#include "ui/UiSetup.h"

#include <QFile>
#include <QFontDatabase>

QString LoadDisplayFont() {
    // Empty means not chosen yet, so the font database is searched again only until a name has
    // been found.
    static QString chosen;
    if (!chosen.isEmpty()) return chosen;

    const QString tahoma = QStringLiteral("Tahoma");
    if (!QFontDatabase::families().contains(tahoma, Qt::CaseInsensitive)) {
        // Wine's Tahoma has Cyrillic but lives outside the font folders.
        for (const char* f : {"/usr/share/wine/fonts/tahoma.ttf", "/usr/share/wine/fonts/tahomabd.ttf"}) {
            if (QFile::exists(QString::fromLatin1(f))) QFontDatabase::addApplicationFont(QString::fromLatin1(f));
        }
    }
    // Asked a second time because the files registered above may have just added the family.
    if (QFontDatabase::families().contains(tahoma, Qt::CaseInsensitive)) {
        chosen = tahoma;
        return chosen;
    }
    for (const char* f : {"DejaVu Sans", "Liberation Sans", "Noto Sans", "FreeSans"}) {
        const QString fam = QString::fromLatin1(f);
        if (QFontDatabase::families(QFontDatabase::Cyrillic).contains(fam, Qt::CaseInsensitive)) {
            chosen = fam;
            return chosen;
        }
    }
    const QStringList cyr = QFontDatabase::families(QFontDatabase::Cyrillic);
    chosen = cyr.isEmpty() ? QFontDatabase::systemFont(QFontDatabase::GeneralFont).family() : cyr.first();
    return chosen;
}
