#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

#include "support/os.hpp"

namespace qh::test {

std::filesystem::path make_temp_folder(std::string_view tag) {
  // mkdtemp makes the folder atomically, with mode 0700.
  std::string pattern = (std::filesystem::temp_directory_path() / (std::string(tag) + "-XXXXXX")).native();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed for " + pattern);
  return std::filesystem::canonical(pattern);
}

std::optional<std::string> get_env(const char* name) {
  if (const char* value = std::getenv(name)) return std::string(value);
  return std::nullopt;
}

void set_env(const char* name, const std::optional<std::string>& value) {
  if (value) {
    ::setenv(name, value->c_str(), 1);
  } else {
    ::unsetenv(name);
  }
}

std::filesystem::path not_unicode_name(std::string_view before, std::string_view after) {
  return std::string(before) + "\xFF" + std::string(after);
}

std::optional<std::string> no_symlinks() { return std::nullopt; }
std::optional<std::string> no_byte_names() { return std::nullopt; }
std::optional<std::string> no_credential_store() {
  if (std::getenv("QH_KEYRING_TEST") != nullptr) return std::nullopt;
  return "the Secret Service is reached only inside the private session bus of keyring_test.sh";
}

std::filesystem::path own_program() { return std::filesystem::read_symlink("/proc/self/exe"); }

bool under_wine() { return false; }

}  // namespace qh::test
