#include "log.hpp"

#include <chrono>
#include <cstdio>
#include <system_error>

#include "platform/append_file.hpp"
#include "platform/path_text.hpp"
#include "text.hpp"

namespace qh {
namespace {

std::int64_t system_unix_seconds() {
  using namespace std::chrono;
  return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

struct CivilDate {
  std::int64_t year;
  unsigned month;
  unsigned day;
};

// Proleptic Gregorian date of a day index (days since 1970-01-01).
CivilDate civil_from_days(std::int64_t z) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const std::int64_t doe = z - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  const auto day = static_cast<unsigned>(doy - (153 * mp + 2) / 5 + 1);
  const auto month = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
  return {yoe + era * 400 + (month <= 2 ? 1 : 0), month, day};
}

std::string file_name_of_day(std::int64_t day) {
  const CivilDate date = civil_from_days(day);
  char buf[48];
  std::snprintf(buf, sizeof buf, "%04lld-%02u-%02u.log", static_cast<long long>(date.year), date.month, date.day);
  return buf;
}

}  // namespace

std::string log_file_name(std::int64_t unix_seconds) { return file_name_of_day(day_index(unix_seconds)); }

DailyLog DailyLog::open(std::filesystem::path folder, Clock clock) {
  DailyLog log(std::move(folder), std::move(clock));
  std::error_code ec;
  std::filesystem::create_directories(log.folder_, ec);

  try {
    // Today's file and the seven before it stay; any .log name sorting before that goes.
    const std::string cutoff = file_name_of_day(day_index(log.now()) - 7);
    std::filesystem::directory_iterator it(log.folder_, ec);
    if (ec) return log;
    for (const std::filesystem::directory_iterator end; it != end; it.increment(ec)) {
      if (ec) break;
      const std::optional<std::string> name = platform::path_utf8(it->path().filename());
      if (!name || !name->ends_with(".log") || *name >= cutoff) continue;
      // Only files go: a folder of that name is none of our logs.
      std::error_code type_ec;
      if (it->symlink_status(type_ec).type() != std::filesystem::file_type::regular) continue;
      std::error_code remove_ec;
      std::filesystem::remove(it->path(), remove_ec);
    }
  } catch (...) {
    // No memory: pruning waits for the next start.
  }
  return log;
}

std::int64_t DailyLog::now() const noexcept {
  std::int64_t t = 0;
  try {
    t = clock_ ? clock_() : system_unix_seconds();
  } catch (...) {
    // A failing clock must not fail the caller either.
  }
  return t < 0 ? 0 : t;
}

void DailyLog::write(std::string_view message) const noexcept {
  try {
    const std::int64_t t = now();
    const std::int64_t second_of_day = t % 86400;
    char stamp[16];
    std::snprintf(stamp, sizeof stamp, "%02d:%02d:%02d ", static_cast<int>(second_of_day / 3600),
                  static_cast<int>(second_of_day / 60 % 60), static_cast<int>(second_of_day % 60));
    std::string line;
    line.reserve(message.size() + 10);
    line += stamp;
    line += message;
    line += '\n';
    append_to_file(folder_ / platform::path_from_utf8(log_file_name(t)), line);
  } catch (...) {
    // Out of memory while formatting: the line is lost, the caller goes on.
  }
}

}  // namespace qh
