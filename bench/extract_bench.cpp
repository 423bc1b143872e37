// Taking the records out of a parsed 64 MiB SavedVariables file: farm sessions, auction-house
// scans and the gold book, each with the upload objects a first sync builds (nothing sent yet).
// The parse of the same file runs here too, so the two compare on one machine and build.
//
// Each iteration times the extraction; freeing what it built is timed apart (release_ms). The
// parse's own time includes freeing its tree.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>

#include "farm_sessions.hpp"
#include "gold.hpp"
#include "savedvars.hpp"
#include "savedvars_gen.hpp"
#include "scans.hpp"
#include "state.hpp"

namespace {

constexpr std::string_view label = "_retail_/ACCOUNT";

const std::string& file_text() {
  static const std::string text = qh::bench::generate_saved_variables(64 << 20);
  return text;
}

const qh::LuaAssignments& parsed_file() {
  static const qh::LuaAssignments parsed = [] {
    auto result = qh::parse_lua_assignments(file_text());
    return result ? std::move(*result) : qh::LuaAssignments{};
  }();
  return parsed;
}

const qh::State& empty_state() {
  static const qh::State state;
  return state;
}

struct Sessions {
  std::expected<qh::FarmSessions, qh::FarmNewerFormat> farm;
  std::vector<std::vector<std::string>> batches;
  std::size_t count() const { return farm ? farm->sessions.size() : 0; }
};

std::unique_ptr<Sessions> extract_sessions(const qh::LuaAssignments& file) {
  auto out = std::make_unique<Sessions>(Sessions{qh::read_farm_sessions(file), {}});
  if (!out->farm) return out;
  const auto pending = qh::sessions_to_upload(out->farm->sessions, empty_state(), label);
  // The sync pass sends batches of at most 100.
  for (std::size_t i = 0; i < pending.size(); i += 100) {
    const std::size_t n = std::min<std::size_t>(100, pending.size() - i);
    out->batches.push_back(qh::session_batch_json(std::span(pending).subspan(i, n)));
  }
  return out;
}

struct Scans {
  std::vector<qh::AuctionScan> scans;
  std::vector<std::string> objects;
  std::size_t count() const { return scans.size(); }
};

std::unique_ptr<Scans> extract_scans(const qh::LuaAssignments& file) {
  auto out = std::make_unique<Scans>();
  out->scans = qh::read_scans(file);
  for (const auto& scan : out->scans) out->objects.push_back(qh::scan_to_json(scan, "eu"));
  return out;
}

struct Gold {
  std::expected<std::vector<qh::GoldCharacter>, qh::GoldNewerFormat> book;
  std::vector<std::vector<qh::ChangedGoldDay>> changed;
  std::vector<std::string> objects;
  std::size_t days = 0;
  std::size_t count() const { return days; }
};

std::unique_ptr<Gold> extract_gold(const qh::LuaAssignments& file) {
  auto out = std::make_unique<Gold>(Gold{qh::read_gold_book(file), {}, {}, 0});
  if (!out->book) return out;
  std::vector<qh::GoldUpload> uploads;
  out->changed.reserve(out->book->size());
  for (const auto& character : *out->book) {
    out->changed.push_back(qh::changed_gold_days(character, label, empty_state()));
    if (out->changed.back().empty()) continue;
    out->days += out->changed.back().size();
    uploads.push_back({&character, out->changed.back()});
  }
  out->objects = qh::gold_upload_chars(uploads);
  return out;
}

struct All {
  std::unique_ptr<Sessions> sessions;
  std::unique_ptr<Scans> scans;
  std::unique_ptr<Gold> gold;
  std::size_t count() const { return sessions->count() + scans->count() + gold->count(); }
};

std::unique_ptr<All> extract_all(const qh::LuaAssignments& file) {
  return std::make_unique<All>(All{extract_sessions(file), extract_scans(file), extract_gold(file)});
}

void BM_Parse64MiB(benchmark::State& state) {
  const std::string& text = file_text();
  for (auto _ : state) {
    auto parsed = qh::parse_lua_assignments(text);
    if (!parsed) {
      state.SkipWithError(parsed.error().message.c_str());
      return;
    }
    benchmark::DoNotOptimize(parsed);
  }
  state.counters["file_MiB"] = static_cast<double>(text.size()) / (1 << 20);
}
BENCHMARK(BM_Parse64MiB)->Unit(benchmark::kMillisecond);

// glibc merges freed small blocks only at the next large allocation; make that happen now so
// the work counts as release and not as the next extraction.
void settle_frees() {
  void* block = std::malloc(1 << 16);
  benchmark::DoNotOptimize(block);
  std::free(block);
}

template <auto Extract>
void BM_Extract(benchmark::State& state) {
  const auto& file = parsed_file();
  if (file.empty()) {
    state.SkipWithError("the generated file did not parse");
    return;
  }
  settle_frees();  // leftovers of earlier benchmarks
  std::size_t records = 0;
  double release_ms = 0;
  for (auto _ : state) {
    auto result = Extract(file);
    state.PauseTiming();
    records = result->count();
    const auto start = std::chrono::steady_clock::now();
    result.reset();
    settle_frees();
    release_ms += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    state.ResumeTiming();
  }
  state.counters["records"] = static_cast<double>(records);
  state.counters["release_ms"] = release_ms / static_cast<double>(state.iterations());
}
BENCHMARK(BM_Extract<extract_sessions>)->Name("BM_ExtractSessions")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Extract<extract_scans>)->Name("BM_ExtractScans")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Extract<extract_gold>)->Name("BM_ExtractGold")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Extract<extract_all>)->Name("BM_ExtractAll")->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
