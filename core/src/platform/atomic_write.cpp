/*
 * Derives the temporary file's path from the target's without touching the disk.
 */
#include "platform/atomic_write.hpp"

namespace qh {

std::filesystem::path atomic_temp_path(const std::filesystem::path& target) {
  std::filesystem::path tmp = target;
  tmp.replace_extension("tmp");
  return tmp;
}

}  // namespace qh
