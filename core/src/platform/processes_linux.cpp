// Processes from /proc. A program running under Wine carries the executable's file name in
// comm (cut to 15 bytes by the kernel) and its Windows path as the first command-line argument.
#include <algorithm>
#include <charconv>
#include <system_error>

#include "platform/processes.hpp"
#include "platform/wine_linux.hpp"
#include "text.hpp"

namespace qh::platform {

namespace wine {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t comm_limit = 15;

bool is_windows_path(std::string_view s) {
  if (s.starts_with("\\\\?\\") || s.starts_with("\\??\\")) s.remove_prefix(4);
  return s.size() >= 3 && ((s[0] >= 'A' && s[0] <= 'Z') || (s[0] >= 'a' && s[0] <= 'z')) && s[1] == ':' &&
         (s[2] == '\\' || s[2] == '/');
}

std::string_view last_component(std::string_view path) {
  const std::size_t cut = path.find_last_of("\\/");
  return cut == std::string_view::npos ? path : path.substr(cut + 1);
}

}  // namespace

std::optional<std::vector<ProcessEntry>> list_processes(const fs::path& proc_root,
                                                        const std::optional<fs::path>& prefix,
                                                        const std::function<bool(std::string_view)>& wanted) {
  std::error_code ec;
  fs::directory_iterator it(proc_root, ec);
  if (ec) return std::nullopt;
  std::vector<std::pair<unsigned long, fs::path>> pids;
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename().native();
    unsigned long pid = 0;
    const auto [end, err] = std::from_chars(name.data(), name.data() + name.size(), pid);
    if (err == std::errc() && end == name.data() + name.size()) pids.emplace_back(pid, it->path());
  }
  std::sort(pids.begin(), pids.end());

  std::vector<ProcessEntry> out;
  for (const auto& [pid, dir] : pids) {
    auto comm = read_file(dir / "comm");
    if (!comm) continue;  // gone meanwhile
    if (comm->ends_with('\n')) comm->pop_back();
    // Every running program has a command line. A process that has ended but is not yet reaped
    // keeps its comm without one, and would pass for the game of any folder by its name.
    const auto cmdline = read_file(dir / "cmdline");
    if (!cmdline || cmdline->empty()) continue;
    const std::string_view first(cmdline->data(), std::min(cmdline->find('\0'), cmdline->size()));

    // comm holds at most 15 bytes; the command line has the whole name.
    const std::string_view base = last_component(first);
    const bool whole = base == *comm || (comm->size() == comm_limit && base.starts_with(*comm));
    const std::string exe_name = decode_utf8_lossy(whole ? base : std::string_view(*comm));
    if (!wanted(exe_name)) continue;

    ProcessEntry entry{exe_name, std::nullopt};
    if (is_windows_path(first)) {
      if (prefix) entry.image_path = host_path(*prefix, first);
    } else if (first.starts_with('/')) {
      entry.image_path = fs::path(std::string(first));
    }
    out.push_back(std::move(entry));
  }
  return out;
}

}  // namespace wine

std::optional<std::vector<ProcessEntry>> list_processes(const std::function<bool(std::string_view)>& wanted) {
  return wine::list_processes("/proc", wine::prefix_dir(wine::process_env), wanted);
}

}  // namespace qh::platform
