// A fresh folder under the system's temporary directory, removed with everything in it.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <system_error>

#include "support/os.hpp"

namespace qh::testing {

class ScratchDir {
 public:
  // The path is resolved so that it compares equal to paths the system reports (e.g. /proc).
  explicit ScratchDir(const char* tag = "qh-test") : path_(test::make_temp_folder(tag)) {}
  ~ScratchDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::filesystem::path& p) const { return path_ / p; }

 private:
  std::filesystem::path path_;
};

inline std::string read_text(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void write_text(const std::filesystem::path& p, const std::string& text) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << text;
}

// A JSON fixture file; a file that is not JSON fails the calling test.
inline nlohmann::json read_json_file(const std::filesystem::path& p) {
  nlohmann::json parsed = nlohmann::json::parse(read_text(p), nullptr, false);
  EXPECT_FALSE(parsed.is_discarded()) << p;
  return parsed;
}

}  // namespace qh::testing
