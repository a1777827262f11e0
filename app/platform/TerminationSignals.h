#pragma once

#include <functional>

namespace trevio {

// SIGTERM (the session ending) and SIGINT (Ctrl+C) call `quit` on the main loop instead of
// ending the process where it stands, so the application shuts down as from its menu. A second
// signal ends the process at once, should that shutdown hang. Once, at start-up, on the main
// thread, after the application object exists.
void quitOnTerminationSignals(std::function<void()> quit);

}  // namespace trevio
