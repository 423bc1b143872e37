// The program's entry: single instance, the window, the tray and the engine.
#pragma once

namespace qh {

// Returns only with the exit code once the event loop has ended.
int run(int argc, char** argv);

}  // namespace qh
