#include "platform/drives.hpp"
#include "platform/install_folder.hpp"

namespace qh::platform {

std::optional<std::filesystem::path> usual_install_folder() { return drive_root('C'); }

}  // namespace qh::platform
