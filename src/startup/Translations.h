// Qt's own texts in Russian, for the controller and the supervisor alike.
#pragma once

class QCoreApplication;

// Loads Qt's own Russian translations (qtbase_ru) into the application so that standard
// buttons and dialogs read "Да" / "Нет" / "OK". Returns false when the file is missing;
// the program then keeps Qt's English texts.
bool InstallRussianTranslations(QCoreApplication& app);
