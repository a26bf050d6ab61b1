// Application-wide look: Qt's own Russian texts for standard buttons and dialogs, and the
// display font.
#pragma once

#include <QString>

class QApplication;

// Loads Qt's own Russian translations (qtbase_ru) into the application so that standard
// buttons and dialogs read "Да" / "Нет" / "OK". Returns false when the file is missing;
// the program then keeps Qt's English texts.
bool InstallRussianTranslations(QApplication& app);

// Makes the display font family available and returns its name: "Tahoma" when it can be
// found (installed or shipped by fonts-wine), otherwise a family that has Cyrillic.
QString LoadDisplayFont();
