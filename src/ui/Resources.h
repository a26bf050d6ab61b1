// The embedded pictures: lamps (24 x 24) and log-level icons (16 x 16).
#pragma once

#include <QIcon>
#include <QPixmap>

// LampOff / LampAlarm / LampOn; anything else gives the off picture.
const QPixmap& LampPixmap(int state);
// Icon of a log level 0..2; a null icon for anything else.
const QIcon& LevelIcon(int level);
