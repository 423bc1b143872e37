#include <windows.h>

#include "platform/read_file.hpp"

namespace qh::platform {

namespace {

// Opens the file at `path` for reading when it is a file on a disk; a pipe, a console or another
// device is refused (its reads could block or never end), and so is a folder.
std::expected<HANDLE, int> open_regular(const std::filesystem::path& path) {
  // Opening a named pipe does not wait: with no free instance it fails at once.
  HANDLE h = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (h == INVALID_HANDLE_VALUE) return std::unexpected(static_cast<int>(::GetLastError()));
  const auto fail = [h](DWORD err) {
    ::CloseHandle(h);
    return std::unexpected(static_cast<int>(err));
  };
  if (const DWORD type = ::GetFileType(h); type != FILE_TYPE_DISK) {
    const DWORD err = type == FILE_TYPE_UNKNOWN ? ::GetLastError() : NO_ERROR;
    return fail(err != NO_ERROR ? err : ERROR_INVALID_PARAMETER);
  }
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(h, &info)) return fail(::GetLastError());
  // What the system itself answers when a folder is opened as a file.
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return fail(ERROR_ACCESS_DENIED);
  return h;
}

}  // namespace

std::expected<std::uint64_t, int> file_size(const std::filesystem::path& path) {
  // Opening the file follows links, as the metadata must.
  const auto h = open_regular(path);
  if (!h) return std::unexpected(h.error());
  LARGE_INTEGER size{};
  const BOOL ok = ::GetFileSizeEx(*h, &size);
  const DWORD err = ::GetLastError();
  ::CloseHandle(*h);
  if (!ok) return std::unexpected(static_cast<int>(err));
  return static_cast<std::uint64_t>(size.QuadPart);
}

std::expected<std::string, int> read_whole_file(const std::filesystem::path& path, std::uint64_t limit) {
  const auto opened = open_regular(path);
  if (!opened) return std::unexpected(opened.error());
  HANDLE h = *opened;
  LARGE_INTEGER size{};
  if (!::GetFileSizeEx(h, &size)) {
    const DWORD err = ::GetLastError();
    ::CloseHandle(h);
    return std::unexpected(static_cast<int>(err));
  }
  const auto expected = static_cast<std::uint64_t>(size.QuadPart);
  std::string bytes;
  bytes.resize(static_cast<std::size_t>((expected < limit ? expected : limit) + 1));
  std::size_t used = 0;
  for (;;) {
    if (used == bytes.size()) {
      if (used > limit) break;
      bytes.resize(bytes.size() * 2 > limit + 1 ? static_cast<std::size_t>(limit + 1) : bytes.size() * 2);
    }
    const std::size_t want = bytes.size() - used;
    DWORD got = 0;
    const DWORD chunk = want > 0x40000000u ? 0x40000000u : static_cast<DWORD>(want);
    if (!::ReadFile(h, bytes.data() + used, chunk, &got, nullptr)) {
      const DWORD err = ::GetLastError();
      ::CloseHandle(h);
      return std::unexpected(static_cast<int>(err));
    }
    if (got == 0) break;
    used += got;
  }
  ::CloseHandle(h);
  bytes.resize(used);
  return bytes;
}

}  // namespace qh::platform
