#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "build_config.hpp"
#include "platform/app_data.hpp"

namespace qh {
namespace {

namespace fs = std::filesystem;

// Relative values are ignored, as the base-directory rules ask.
std::optional<fs::path> absolute_dir(const EnvLookup& env, const char* name) {
  const auto value = env(name);
  if (!value || value->empty() || value->front() != '/') return std::nullopt;
  return fs::path(*value);
}

// The folder is ours: a real folder (no link), owned by us, closed to everyone else.
bool claim(const fs::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  bool ok = ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid();
  if (ok && (st.st_mode & 077) != 0) ok = ::fchmod(fd, 0700) == 0;
  ::close(fd);
  return ok;
}

}  // namespace

std::optional<fs::path> app_data_folder(const EnvLookup& env) {
  const std::string name(build::identifier);
  if (auto data_home = absolute_dir(env, "XDG_DATA_HOME")) return *data_home / name;
  if (auto home = absolute_dir(env, "HOME")) return *home / ".local" / "share" / name;
  return std::nullopt;
}

std::optional<fs::path> temp_data_folder(const EnvLookup& env) {
  const fs::path temp = absolute_dir(env, "TMPDIR").value_or(fs::path("/tmp"));
  const std::string base = std::string(build::identifier) + "-" + std::to_string(::geteuid());
  const fs::path wanted = temp / base;
  if ((::mkdir(wanted.c_str(), 0700) == 0 || errno == EEXIST) && claim(wanted)) return wanted;
  // Someone else holds that name: a fresh folder of our own instead.
  std::string pattern = (temp / (base + "-XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr) return std::nullopt;
  return fs::path(pattern);
}

}  // namespace qh
