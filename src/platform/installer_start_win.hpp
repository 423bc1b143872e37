// How the downloaded installer is started on Windows, and the seam the tests start it through.
#pragma once

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace qh::platform {

// Starts `installer` with `parameters` in `folder`: 0 once it runs, else the system's error code
// (ERROR_CANCELLED when the user declined to let it make changes).
using InstallerStart =
    std::function<DWORD(const std::wstring& installer, const std::wstring& parameters, const std::wstring& folder)>;

// Through the shell, which asks the user for elevation when the installer's manifest, or Windows'
// installer detection, wants it; a plain CreateProcessW would fail with ERROR_ELEVATION_REQUIRED.
DWORD shell_start_installer(const std::wstring& installer, const std::wstring& parameters, const std::wstring& folder);

// install_package, the installer started by `start`.
std::expected<void, std::string> install_package_with(const std::filesystem::path& program, std::string_view package,
                                                      const std::function<void()>& before_start,
                                                      const InstallerStart& start);

}  // namespace qh::platform
