/*
 * Builds the store from the folder that two environment variables give, or from an empty path
 * without one.
 */
#include <cstdlib>

#include "platform/autostart_store.hpp"
#include "xdg_autostart.hpp"

namespace qh::platform {

std::unique_ptr<AutostartStore> system_autostart_store() {
  auto folder = xdg_autostart_folder(std::getenv("XDG_CONFIG_HOME"), std::getenv("HOME"));
  return std::make_unique<XdgAutostartStore>(folder.value_or(std::filesystem::path{}));
}

}  // namespace qh::platform
