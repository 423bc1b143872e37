// The addon's gold book: per character, one record per day of gold, income and spending.
#pragma once

#include <cstdint>
#include <expected>
#include <initializer_list>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "savedvars.hpp"

namespace qh {

struct State;

// Category name to amount (1 to 10^12), in byte order of the names. A day holds a few of
// them, and a book tens of thousands of days: a sorted vector, not a node per entry.
class GoldCategories {
 public:
  using value_type = std::pair<std::string, std::int64_t>;
  using const_iterator = std::vector<value_type>::const_iterator;
  using iterator = const_iterator;

  GoldCategories() = default;
  GoldCategories(std::initializer_list<value_type> entries) {
    for (const value_type& e : entries) (*this)[e.first] = e.second;
  }

  // The amount of `name`, added as 0 when missing.
  std::int64_t& operator[](std::string_view name);

  const_iterator begin() const { return entries_.begin(); }
  const_iterator end() const { return entries_.end(); }
  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  void reserve(std::size_t n) { entries_.reserve(n); }
  // Adds `name`, which sorts after every name already there.
  void append(std::string_view name, std::int64_t amount) { entries_.emplace_back(std::string(name), amount); }
  bool operator==(const GoldCategories&) const = default;

 private:
  std::vector<value_type> entries_;
};

struct GoldDay {
  std::string date;  // "YYYY-MM-DD"; the calendar itself is not checked
  std::int64_t gold = 0;
  GoldCategories inc;
  GoldCategories out;
  bool operator==(const GoldDay&) const = default;
};

struct GoldCharacter {
  std::string key;  // the character's id towards the web service
  std::string name;
  std::optional<std::string> realmKey;
  std::optional<std::string> class_;
  std::optional<std::int64_t> level;
  std::vector<GoldDay> days;  // by date
  bool operator==(const GoldCharacter&) const = default;
};

// The gold book was saved in a version this program does not know yet.
struct GoldNewerFormat {
  std::int64_t version = 0;
  bool operator==(const GoldNewerFormat&) const = default;
};

// A day that must be sent, with the hash to store once the server took it.
struct ChangedGoldDay {
  const GoldDay* day = nullptr;
  std::string hash;
};

// One character with the days chosen for one request.
struct GoldUpload {
  const GoldCharacter* character = nullptr;
  std::span<const ChangedGoldDay> days;
};

std::expected<std::vector<GoldCharacter>, GoldNewerFormat> read_gold_book(const LuaAssignments& assignments);

GoldCategories read_gold_categories(const LuaTable* table);

// The character's upload object with just these days, as compact JSON text.
std::string gold_char_json(const GoldCharacter& character, std::span<const GoldDay* const> days);

// 16 lower-case hex digits; covers the day and the character's name, realm key, class and level.
std::string gold_day_hash(const GoldCharacter& character, const GoldDay& day);

// Whether the day must be sent: the gold map holds no hash for "{label}/{key}/{date}", or another one.
bool gold_day_changed(std::string_view label, const std::map<std::string, std::string, std::less<>>& gold,
                      const GoldCharacter& character, const GoldDay& day, std::string_view hash);

// The character's days, in order, whose hash differs from the one last sent.
std::vector<ChangedGoldDay> changed_gold_days(const GoldCharacter& character, std::string_view label,
                                              const State& state);

// The upload objects of the characters, each with its chosen days, in order.
std::vector<std::string> gold_upload_chars(std::span<const GoldUpload> uploads);

}  // namespace qh
