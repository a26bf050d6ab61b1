// The controller's side of a start refused in a held folder: the box, and the running
// controller's window brought to the front.
#pragma once

#include "startup/InstanceLock.h"

class QWidget;

// Brings a window and the box the program has open to the front; a hidden window stays hidden.
void BringToFront(QWidget* window);

// A start refused: the box "Программа уже запущена" until the operator closes it or a
// termination signal arrives, then the running controller is asked to come to the front.
// Returns the process exit code.
int RefuseSecondStart(InstanceLock& lock);
