/*
 * Loads the embedded pictures once, on the first request for one of them, and then hands out
 * references to that same set for the rest of the run; a state or level it does not know gets a
 * fallback picture.
 */
#include "ui/Resources.h"

#include "core/ConstStruct.h"

// The resource file is compiled into this static library; make sure it is registered.
static void InitResources() { Q_INIT_RESOURCE(resources); }

namespace {
struct Pictures {
    QPixmap lamp[3];
    QIcon level[3];
    QIcon none;
    QIcon program;
    Pictures() {
        InitResources();
        lamp[0] = QPixmap(QStringLiteral(":/lamp_off.png"));
        lamp[1] = QPixmap(QStringLiteral(":/lamp_alarm.png"));
        lamp[2] = QPixmap(QStringLiteral(":/lamp_on.png"));
        level[0] = QIcon(QStringLiteral(":/icon_info.png"));
        level[1] = QIcon(QStringLiteral(":/icon_warning.png"));
        level[2] = QIcon(QStringLiteral(":/icon_error.png"));
        for (int size : {16, 32, 48, 64}) program.addFile(QStringLiteral(":/stillctl_%1.png").arg(size));
    }
};
// Built on first use because QPixmap needs the application object: an instance at namespace level
// would be made before main() could create one.
const Pictures& Get() {
    static const Pictures p;
    return p;
}
}  // namespace

const QPixmap& LampPixmap(int state) {
    const Pictures& p = Get();
    if (state == LampAlarm) return p.lamp[1];
    if (state == LampOn) return p.lamp[2];
    return p.lamp[0];
}

const QIcon& LevelIcon(int level) {
    const Pictures& p = Get();
    if (level < 0 || level > 2) return p.none;
    return p.level[level];
}

const QIcon& ProgramIcon() { return Get().program; }
