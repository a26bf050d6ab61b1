// Include this instead of <QApplication> in any file that also sees core/Display.h.
// Qt's X11 native interface declares a global `Display` typedef (Xlib's), which clashes with
// our display seam class; renaming it while Qt's header is read keeps both usable. The header
// guard makes any later <QApplication> include a no-op.
#pragma once

#define Display QtX11Display_
#include <QApplication>
#undef Display
