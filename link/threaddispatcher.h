// Qt's I/O classes (a serial port, a socket) keep notifiers that need an
// event dispatcher on the thread that owns them, even when every wait is a
// blocking one; a plain std::thread has none.
#pragma once

namespace orbis {

// Gives the calling thread a dispatcher when it has none: Qt's usual one
// while an application object exists, else one that never dispatches. The
// main thread is left alone.
void ensureEventDispatcher();

}  // namespace orbis
