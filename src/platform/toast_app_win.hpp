// The program registered for toasts the way a program without a package must: the key of its identifier
// below HKEY_CURRENT_USER\Software\Classes\AppUserModelId, with the name and logo Windows shows and the class a
// click in the notification centre goes to. Without it Windows drops every toast, though showing one succeeds.
#pragma once

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace qh::platform {

// The class of the program's activator; fixed, so that every start registers the same.
inline constexpr GUID kToastActivatorClsid{
    0x3e0eccde, 0x0ebf, 0x4408, {0x97, 0x56, 0xe9, 0x65, 0x1a, 0xa2, 0xa5, 0xeb}};
inline constexpr std::wstring_view kToastActivatorClsidText = L"{3E0ECCDE-0EBF-4408-9756-E9651AA2A5EB}";

// The logo's file in the data folder.
inline constexpr std::string_view kToastLogoName = "logo.png";

// The page's logo, a PNG file's bytes.
std::string_view toast_logo_png();

// The identifier's key, below HKEY_CURRENT_USER.
std::wstring toast_app_key(std::string_view identifier);

// Writes the logo into `data_folder`, then DisplayName, IconUri (the logo's path) and CustomActivator below
// the identifier's key. What already holds the right content is left as it is.
std::expected<void, std::string> register_toast_app(std::string_view identifier, std::string_view display_name,
                                                    const std::filesystem::path& data_folder);

}  // namespace qh::platform
