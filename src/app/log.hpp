// The program's daily log: one file per UTC day in its own folder, kept for a week.
// Logging never fails a caller: every file error is swallowed.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace qh {

class DailyLog {
 public:
  // Wall clock as whole Unix seconds; a value before 1970 counts as 0.
  using Clock = std::function<std::int64_t()>;

  // Creates the folder (and its parents) and deletes the logs older than seven days.
  // Without a clock the system's wall clock is used.
  static DailyLog open(std::filesystem::path folder, Clock clock = {});

  // Appends "HH:MM:SS message\n" to the file of the current UTC day.
  void write(std::string_view message) const noexcept;

  const std::filesystem::path& folder() const { return folder_; }

 private:
  DailyLog(std::filesystem::path folder, Clock clock) : folder_(std::move(folder)), clock_(std::move(clock)) {}
  std::int64_t now() const noexcept;

  std::filesystem::path folder_;
  Clock clock_;
};

// "YYYY-MM-DD.log" of the UTC day holding `unix_seconds`.
std::string log_file_name(std::int64_t unix_seconds);

}  // namespace qh
