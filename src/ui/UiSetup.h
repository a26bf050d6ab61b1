// Application-wide look: the display font.
#pragma once

#include <QString>

// Makes the display font family available and returns its name: "Tahoma" when it can be
// found (installed or shipped by fonts-wine), otherwise a family that has Cyrillic.
QString LoadDisplayFont();
