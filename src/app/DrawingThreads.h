// Qt's raster painter hands parts of a large fill to the global thread pool and waits for them.
// A pool thread that cannot be created (the address space used up, say) never takes its part,
// and the painter waits for ever, deaf to any signal. So the pool's threads are made before
// anything is painted, all at once, and kept for the whole run: painting never needs a new one.
#pragma once

#include <chrono>

struct DrawingThreads {
    int wanted = 0;   // the pool's size
    int running = 0;  // threads that took their task within the wait
    bool Ready() const { return running == wanted; }
};

// Starts every thread of the global pool and keeps them. When not all of them run, the tasks
// given to threads that never started stay in the pool: the process must then end without
// waiting for it (quick_exit), and may paint only while at least one thread runs.
DrawingThreads StartDrawingThreads(std::chrono::milliseconds wait);
