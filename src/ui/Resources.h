// The embedded pictures: lamps (24 x 24), log-level icons (16 x 16) and the program's icon.
#pragma once

#include <QIcon>
#include <QPixmap>

// LampOff / LampAlarm / LampOn; anything else gives the off picture.
const QPixmap& LampPixmap(int state);
// Icon of a log level 0..2; a null icon for anything else.
const QIcon& LevelIcon(int level);
// The program's icon for its windows (the same art the desktop menu shows), 16 to 64 pixels.
const QIcon& ProgramIcon();
