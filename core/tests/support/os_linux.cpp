/*
 * Implements the test helpers of os.hpp with POSIX calls and the Linux /proc and /dev trees. Most
 * functions stand alone, but release_fifo() is the counterpart of make_odd_file() for a FIFO, and
 * the no_... functions tell a test beforehand whether it has to skip.
 */
#include <fcntl.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <system_error>

#include "support/os.hpp"

namespace qh::test {

std::filesystem::path make_temp_folder(std::string_view tag) {
  // mkdtemp makes the folder atomically, with mode 0700.
  std::string pattern = (std::filesystem::temp_directory_path() / (std::string(tag) + "-XXXXXX")).native();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed for " + pattern);
  // Resolves links in the temporary directory's own path, which mkdtemp leaves as they are.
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
  // The byte 0xFF occurs nowhere in valid UTF-8, whatever stands around it.
  return std::string(before) + "\xFF" + std::string(after);
}

std::optional<std::string> no_symlinks() { return std::nullopt; }
std::optional<std::string> no_byte_names() { return std::nullopt; }
std::optional<std::string> no_credential_store() {
  if (std::getenv("QH_KEYRING_TEST") != nullptr) return std::nullopt;
  return "the Secret Service is reached only inside the private session bus of keyring_test.sh";
}

std::optional<std::string> no_odd_file(OddFile) { return std::nullopt; }

bool make_odd_file(OddFile kind, const std::filesystem::path& path) {
  std::error_code ec;
  // mkfifo, create_symlink and bind all refuse a name that exists, so the old file goes first. A
  // failed removal needs no check: the name is then still taken and the creation below reports
  // false.
  std::filesystem::remove(path, ec);
  switch (kind) {
    case OddFile::Fifo:
      return ::mkfifo(path.c_str(), 0600) == 0;
    case OddFile::ZeroDeviceLink:
      std::filesystem::create_symlink("/dev/zero", path, ec);
      return !ec;
    case OddFile::Socket: {
      sockaddr_un address{};
      address.sun_family = AF_UNIX;
      // Equal size is refused too, because the zeroed array must keep one byte for the terminator:
      // a 108-byte sun_path takes at most 107 bytes of path.
      if (path.native().size() >= sizeof address.sun_path) return false;
      std::memcpy(address.sun_path, path.c_str(), path.native().size());
      const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      if (fd < 0) return false;
      // The socket's file stays once the socket is closed; opening it fails as it would while it listens.
      const bool bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
      ::close(fd);
      return bound;
    }
  }
  return false;
}

void release_fifo(const std::filesystem::path& path) {
  // A reader waiting in open() counts as one, so a writer opens at once without waiting itself;
  // with no reader there this fails, which is fine.
  const int writer = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  std::error_code ec;
  // The writer stays open until a regular file has replaced the FIFO; closed earlier, it would let
  // a new reader block on the old name. Nothing is written, so the released reader sees end of
  // file.
  std::filesystem::remove(path, ec);
  std::ofstream{path};
  if (writer >= 0) ::close(writer);
}

std::filesystem::path own_program() { return std::filesystem::read_symlink("/proc/self/exe"); }

bool under_wine() { return false; }

}  // namespace qh::test
