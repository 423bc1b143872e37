// The system's own process listing program, for when the process list cannot be read directly.
#pragma once

#include <optional>
#include <string>

namespace qh {

// The standard output of "tasklist /FO CSV /NH", run without a console window. Nothing when the
// program cannot be run; on systems without it (the process list there is always readable),
// always nothing.
std::optional<std::string> tasklist_csv();

}  // namespace qh
