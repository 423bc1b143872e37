#include "platform/install_folder.hpp"
#include "platform/known_folder_win.hpp"

namespace qh::platform {

std::optional<std::filesystem::path> usual_install_folder() { return known_folder(FOLDERID_ProgramFiles); }

}  // namespace qh::platform
