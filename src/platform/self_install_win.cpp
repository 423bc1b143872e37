// The package is the program's installer: written into a folder of its own under the user's temporary
// directory and started in passive mode (progress only, no questions but Windows' own elevation prompt).
#include "platform/installer_start_win.hpp"
#include "platform/self_install.hpp"
// after windows.h, which they need
#include <bcrypt.h>
#include <shellapi.h>

#include <string>
#include <vector>

#include "platform/wide_win.hpp"
#include "text.hpp"

namespace qh::platform {

namespace {

std::string failure(std::string_view what, DWORD code) {
  return std::string(what) + ": " + os_error_text({static_cast<int>(code), std::system_category()});
}

// A folder that did not exist before; only its creator knows what is inside when it starts the installer.
std::expected<std::wstring, std::string> fresh_folder() {
  wchar_t base[MAX_PATH + 1];
  const DWORD n = GetTempPathW(MAX_PATH + 1, base);
  if (n == 0 || n > MAX_PATH) return std::unexpected(failure("no se encuentra la carpeta temporal", GetLastError()));
  for (int attempt = 0; attempt < 16; ++attempt) {
    unsigned char random[8];
    if (BCryptGenRandom(nullptr, random, sizeof random, BCRYPT_USE_SYSTEM_PREFERRED_RNG) != 0) {
      return std::unexpected("no se ha podido crear un nombre temporal");
    }
    wchar_t name[17];
    for (int i = 0; i < 8; ++i) swprintf(name + 2 * i, 3, L"%02x", random[i]);
    std::wstring folder = std::wstring(base) + L"quillhaven-update-" + name;
    if (CreateDirectoryW(folder.c_str(), nullptr)) return folder;
    if (GetLastError() != ERROR_ALREADY_EXISTS) {
      return std::unexpected(failure("no se puede escribir en la carpeta temporal", GetLastError()));
    }
  }
  return std::unexpected("no se ha podido crear una carpeta temporal");
}

}  // namespace

std::expected<std::filesystem::path, std::string> own_executable_path() {
  std::vector<wchar_t> buffer(MAX_PATH);
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) return std::unexpected(failure("no se sabe dónde está el programa", GetLastError()));
    if (n < buffer.size()) return std::filesystem::path(std::wstring(buffer.data(), n));
    if (buffer.size() >= 32768) return std::unexpected("no se sabe dónde está el programa");
    buffer.resize(buffer.size() * 2);
  }
}

DWORD shell_start_installer(const std::wstring& installer, const std::wstring& parameters, const std::wstring& folder) {
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof info;
  // Returns only once the start is done, as this process ends soon after; failures come back as values,
  // never as a message box; a console installer shares this program's console (none) instead of opening one.
  info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI | SEE_MASK_NO_CONSOLE;
  info.lpFile = installer.c_str();
  info.lpParameters = parameters.c_str();
  info.lpDirectory = folder.c_str();
  info.nShow = SW_SHOWNORMAL;
  const DWORD code = ShellExecuteExW(&info) ? ERROR_SUCCESS : GetLastError();
  if (info.hProcess != nullptr) CloseHandle(info.hProcess);
  return code;
}

std::expected<void, std::string> install_package(const std::filesystem::path& program, std::string_view package,
                                                 const std::function<void()>& before_start) {
  return install_package_with(program, package, before_start, shell_start_installer);
}

std::expected<void, std::string> install_package_with(const std::filesystem::path&, std::string_view package,
                                                      const std::function<void()>& before_start,
                                                      const InstallerStart& start) {
  auto folder = fresh_folder();
  if (!folder) return std::unexpected(folder.error());
  const std::wstring installer = *folder + L"\\Quill Haven setup.exe";
  auto remove_all = [&] {
    DeleteFileW(installer.c_str());
    RemoveDirectoryW(folder->c_str());
  };

  HANDLE file = CreateFileW(installer.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD code = GetLastError();
    remove_all();
    return std::unexpected(failure("no se ha podido escribir el instalador", code));
  }
  std::string_view rest = package;
  bool written = true;
  while (!rest.empty() && written) {
    const DWORD chunk = static_cast<DWORD>(rest.size() < (1u << 30) ? rest.size() : (1u << 30));
    DWORD done = 0;
    written = WriteFile(file, rest.data(), chunk, &done, nullptr) && done > 0;
    rest.remove_prefix(done);
  }
  const DWORD write_error = written ? ERROR_SUCCESS : GetLastError();
  written = written && FlushFileBuffers(file);
  CloseHandle(file);
  if (!written) {
    remove_all();
    return std::unexpected(
        failure("no se ha podido escribir el instalador", write_error ? write_error : GetLastError()));
  }

  if (before_start) before_start();

  if (const DWORD code = start(installer, L"/P /R", *folder); code != ERROR_SUCCESS) {
    remove_all();
    return std::unexpected(failure("no se ha podido arrancar el instalador " + narrow_lossy(installer), code));
  }
  return {};
}

}  // namespace qh::platform
