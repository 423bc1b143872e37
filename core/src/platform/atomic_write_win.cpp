/*
 * Writes files through the Win32 API, either in place or by way of a temporary sibling that is
 * flushed, closed and moved over the target. The move is repeated with pauses while its error is
 * one that may pass; any other failure ends the write at once. A failed atomic write deletes the
 * sibling and returns the Win32 error code of the failed step.
 */
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include "platform/atomic_write_win.hpp"

#include <windows.h>

#include <algorithm>

#include "platform/atomic_write.hpp"

namespace qh {

namespace {

std::error_code last_error() { return {static_cast<int>(::GetLastError()), std::system_category()}; }

std::expected<void, std::error_code> write_all(HANDLE h, std::string_view bytes) {
  while (!bytes.empty()) {
    // WriteFile takes a 32-bit count, so the content goes out in pieces of at most 1 GiB; 2.5 GiB
    // needs at least three calls.
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
    DWORD written = 0;
    if (!::WriteFile(h, bytes.data(), chunk, &written, nullptr)) return std::unexpected(last_error());
    // A success that wrote nothing would leave `bytes` unchanged and the loop without an end.
    if (written == 0) return std::unexpected(std::error_code(ERROR_WRITE_FAULT, std::system_category()));
    bytes.remove_prefix(written);
  }
  return {};
}

}  // namespace

bool replace_may_work_later(DWORD error) {
  // Access denied can also be lasting, as with a read-only target; such a replace uses up all its
  // tries before the error is returned.
  return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION || error == ERROR_ACCESS_DENIED;
}

DWORD replace_with_retries(const std::function<DWORD()>& replace, const std::function<void()>& pause) {
  DWORD error = replace();
  // The call above is the first try, so ten failing tries have nine pauses between them, 900 ms in
  // all.
  for (int tries = 1; tries < kReplaceTries && error != ERROR_SUCCESS && replace_may_work_later(error); ++tries) {
    pause();
    error = replace();
  }
  return error;
}

std::expected<void, std::error_code> write_file_plain(const std::filesystem::path& path, std::string_view bytes) {
  HANDLE h = ::CreateFileW(path.native().c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                           nullptr);
  if (h == INVALID_HANDLE_VALUE) return std::unexpected(last_error());
  if (auto w = write_all(h, bytes); !w) {
    ::CloseHandle(h);
    return w;
  }
  if (!::CloseHandle(h)) return std::unexpected(last_error());
  return {};
}

std::expected<void, std::error_code> replace_file(const std::filesystem::path& from, const std::filesystem::path& to) {
  const DWORD replaced = replace_with_retries(
      [&] {
        return ::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)
                   ? ERROR_SUCCESS
                   : ::GetLastError();
      },
      [] { ::Sleep(kReplacePauseMs); });
  if (replaced == ERROR_SUCCESS) return {};
  return std::unexpected(std::error_code(static_cast<int>(replaced), std::system_category()));
}

std::expected<void, std::error_code> write_file_atomically(const std::filesystem::path& target,
                                                          std::string_view bytes) {
  // Wide paths throughout: converting to a narrow text could fail on unpaired surrogates.
  const std::wstring tmp = atomic_temp_path(target).native();
  auto fail = [&tmp](std::error_code ec) -> std::expected<void, std::error_code> {
    ::DeleteFileW(tmp.c_str());
    return std::unexpected(ec);
  };

  HANDLE h = ::CreateFileW(tmp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return fail(last_error());
  if (auto w = write_all(h, bytes); !w) {
    ::CloseHandle(h);
    return fail(w.error());
  }
  if (!::FlushFileBuffers(h)) {
    // Saved first, because closing the handle may change the last error.
    const std::error_code ec = last_error();
    ::CloseHandle(h);
    return fail(ec);
  }
  // The handle was opened without sharing, so the move below would fail with a sharing violation
  // while it is open.
  if (!::CloseHandle(h)) return fail(last_error());
  if (auto r = replace_file(tmp, target); !r) return fail(r.error());
  return {};
}

}  // namespace qh
