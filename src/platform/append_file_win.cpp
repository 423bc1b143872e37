#include "platform/append_file.hpp"

#include <windows.h>

namespace qh {

bool append_to_file(const std::filesystem::path& path, std::string_view bytes) noexcept {
  // FILE_APPEND_DATA without FILE_WRITE_DATA makes every write land at the end of the file,
  // also when several processes or threads append at once.
  HANDLE file = ::CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  std::size_t done = 0;
  while (done < bytes.size()) {
    const std::size_t left = bytes.size() - done;
    const DWORD chunk = left > 0x40000000u ? 0x40000000u : static_cast<DWORD>(left);
    DWORD written = 0;
    if (!::WriteFile(file, bytes.data() + done, chunk, &written, nullptr) || written == 0) break;
    done += written;
  }
  ::CloseHandle(file);
  return done == bytes.size();
}

}  // namespace qh
