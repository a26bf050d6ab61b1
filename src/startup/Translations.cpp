#include "startup/Translations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

bool InstallRussianTranslations(QCoreApplication& app) {
    // Owned by the application so it lives as long as the texts are used.
    auto* tr = new QTranslator(&app);
    const QString dir = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    if (!tr->load(QStringLiteral("qtbase_ru"), dir)) {
        delete tr;
        return false;
    }
    QCoreApplication::installTranslator(tr);
    QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia));
    return true;
}
