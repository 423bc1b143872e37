// The Linux stand-ins: the game runs inside a Wine prefix, so the registry is the prefix's
// system.reg, the drives are its dosdevices links and a game process shows its Windows
// path in /proc. Each facility's *_linux.cpp answers through these; they take the prefix
// and the /proc root as arguments so that they can be pointed at prepared folders.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/processes.hpp"

namespace qh::platform::wine {

using EnvLookup = std::function<std::optional<std::string>(const char* name)>;

// The process environment.
std::optional<std::string> process_env(const char* name);

// A whole file; nothing when it cannot be read.
std::optional<std::string> read_file(const std::filesystem::path& path);

// WINEPREFIX, else ~/.wine; an empty variable counts as unset. Nothing without either.
std::optional<std::filesystem::path> prefix_dir(const EnvLookup& env);

// The host folder of a drive: dosdevices/<letter>: followed to the folder it names.
std::optional<std::filesystem::path> drive_dir(const std::filesystem::path& prefix, char letter);

// The host path of an absolute Windows path ("X:\..." with either slash), its components
// joined to the drive's folder by join_ignoring_case. Nothing for any other form or an
// unknown drive.
std::optional<std::filesystem::path> host_path(const std::filesystem::path& prefix, std::string_view windows_path);

// `dir` joined with `parts`, each looked up without regard to case, as Windows would; from
// the first part that names nothing on, the rest is kept as written.
std::filesystem::path join_ignoring_case(const std::filesystem::path& dir, std::span<const std::string_view> parts);

// Processes from <proc_root>/<pid>/comm and cmdline, in pid order. The first argument of the
// command line is the executable's Windows path, mapped through the prefix; an absolute host
// path there is taken as it is. Nothing when proc_root cannot be listed.
std::optional<std::vector<ProcessEntry>> list_processes(const std::filesystem::path& proc_root,
                                                        const std::optional<std::filesystem::path>& prefix,
                                                        const std::function<bool(std::string_view)>& wanted);

}  // namespace qh::platform::wine
