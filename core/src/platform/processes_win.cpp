// The process list through a Toolhelp snapshot; image paths through
// QueryFullProcessImageNameW on a handle opened for limited query.
#include "platform/processes.hpp"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>
// after windows.h, which it needs
#include <tlhelp32.h>

#include <cwchar>
#include <iterator>
#include <vector>

#include "platform/utf16.hpp"

namespace qh::platform {

namespace {

// Long paths reach 32767 characters.
constexpr DWORD image_buffer_units = 32768;

std::optional<std::filesystem::path> image_path_of(DWORD pid) {
  HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
  if (process == nullptr) return std::nullopt;
  std::vector<wchar_t> buffer(image_buffer_units);
  // In and out: the buffer's capacity going in, the characters written, without the terminator,
  // coming out.
  DWORD length = image_buffer_units;
  const BOOL ok = QueryFullProcessImageNameW(process, 0, buffer.data(), &length);
  // Closed before the result is looked at, so both returns below leave no handle open.
  CloseHandle(process);
  if (!ok || length == 0) return std::nullopt;
  return std::filesystem::path(std::wstring(buffer.data(), length));
}

}  // namespace

std::optional<std::vector<ProcessEntry>> list_processes(const std::function<bool(std::string_view)>& wanted) {
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return std::nullopt;
  std::vector<ProcessEntry> out;
  PROCESSENTRY32W entry{};
  // Process32FirstW fails unless the structure's size is filled in beforehand.
  entry.dwSize = sizeof(entry);
  for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
    // The count stops at the array's end even if no terminator is found.
    const std::size_t length = wcsnlen(entry.szExeFile, std::size(entry.szExeFile));
    const std::string name = utf16_to_utf8_lossy(std::u16string(entry.szExeFile, entry.szExeFile + length));
    // The name test comes first, so a rejected process is never opened. When an accepted one
    // cannot be opened, for lack of rights or because it has ended, its entry stays in the list
    // without a path.
    if (wanted(name)) out.push_back(ProcessEntry{name, image_path_of(entry.th32ProcessID)});
    entry.dwSize = sizeof(entry);
  }
  CloseHandle(snapshot);
  return out;
}

}  // namespace qh::platform
