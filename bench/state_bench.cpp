// Load and save of a large state.json: 8 houses of 25,000 cached items with ladder and
// history texts, 15,000 session ids and 20,000 gold days (about 25 MiB).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <unistd.h>

#include "state.hpp"

namespace {

std::filesystem::path bench_dir() {
  static const std::filesystem::path dir = [] {
    auto d = std::filesystem::temp_directory_path() / ("qh-state-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(d);
    return d;
  }();
  return dir;
}

// Fills a State with generated data from a fixed seed, so runs of one build save and load the same
// content.
qh::State big_state() {
  std::mt19937_64 rng(7);
  // Both ends are included: num(0, 40) takes the remainder by 41 and gives 0 to 40.
  auto num = [&](std::uint64_t lo, std::uint64_t hi) { return lo + rng() % (hi - lo + 1); };
  qh::State s;
  const char* accounts[] = {"_retail_/ACCOUNT1", "_retail_/ACCOUNT2", "_classic_/ACCOUNT1"};
  // The accounts take turns, 5,000 ids each. The time inside the id grows by 37 per step, so ids
  // stay distinct even when the random suffix repeats.
  for (int i = 0; i < 15000; ++i) {
    s.accounts[accounts[i % 3]]["Ann-Realm-" + std::to_string(1700000000 + i * 37) + "-" + std::to_string(num(0, 99999))] =
        1700000000 + i * 37;
  }
  for (int day = 0; day < 30; ++day) s.uploaded_by_day[19650 + day] = num(0, 40);
  for (int i = 0; i < 8; ++i) s.scans["_retail_/ACCOUNT1/gm" + std::to_string(i + 1) + "-Alliance"] = 1700000000 + i;
  for (int i = 0; i < 20000; ++i) {
    // Sixteen hex digits and the terminating null.
    char hash[17];
    std::snprintf(hash, sizeof hash, "%016llx", static_cast<unsigned long long>(rng()));
    // The trailing index makes the key unique; character and date parts repeat, and a repeated key
    // would overwrite an earlier entry and shrink the map.
    s.gold["_retail_/ACCOUNT1/Char" + std::to_string(i % 40) + "-Realm/2023-" + std::to_string(1 + i % 12) + "-" +
           std::to_string(10 + i % 18) + "-" + std::to_string(i)] = hash;
  }
  s.prices.version = "_retail_";
  s.prices.region = "eu";
  for (int h = 0; h < 8; ++h) {
    qh::CachedHouse house;
    house.ah = "gm" + std::to_string(h + 1) + (h % 2 ? "-Horde" : "-Alliance");
    house.time = 1700000000 + h;
    house.total = 25000;
    house.etag = "W/etag-" + std::to_string(h);
    house.count = 25000;
    std::string items = ";", ladder = ";", history = ";";
    for (int i = 0; i < 25000; ++i) {
      const std::string id = std::to_string(2000 + i * 3);
      items += id + ":" + std::to_string(num(1, 900000)) + ":" + std::to_string(num(0, 5000)) + ":" +
               std::to_string(num(0, 300)) + ":" + std::to_string(num(1, 900000)) + ":" + std::to_string(num(1, 900000)) +
               ";";
      ladder += id + "=";
      // Four numbers per id, with a comma before all but the first, as in "2000=5,9,7,3;".
      for (int r = 0; r < 4; ++r) ladder += (r ? "," : "") + std::to_string(num(1, 900000));
      ladder += ";";
      history += id + "=";
      for (int d = 0; d < 4; ++d) history += (d ? "," : "") + std::to_string(19650 + d) + ":" + std::to_string(num(1, 900000));
      history += ";";
    }
    house.items = std::move(items);
    house.ladder = std::move(ladder);
    house.history = std::move(history);
    // Must come before the next line, which moves the house and its name away.
    s.prices.savedCounted[house.ah] = house.time;
    s.prices.houses[house.ah] = std::move(house);
  }
  return s;
}

// Shared by the three benchmarks; main calls it first so that none of them pays for building it.
const qh::State& sample() {
  static const qh::State s = big_state();
  return s;
}

void BM_SaveState(benchmark::State& st) {
  const auto path = bench_dir() / "state.json";
  for (auto _ : st) {
    auto r = qh::save_state(sample(), path);
    if (!r) st.SkipWithError("save failed");
  }
  st.counters["MiB"] = static_cast<double>(std::filesystem::file_size(path)) / (1024.0 * 1024.0);
}
BENCHMARK(BM_SaveState)->Unit(benchmark::kMillisecond);

// Saves its own file before the loop, so it also works when a filter leaves out BM_SaveState.
// Destroying the loaded state is part of the time.
void BM_LoadState(benchmark::State& st) {
  const auto path = bench_dir() / "state.json";
  if (!qh::save_state(sample(), path)) st.SkipWithError("save failed");
  for (auto _ : st) {
    qh::State s = qh::load_state(path);
    // load_state returns a plain State, so the house count is what tells a real load from an empty
    // one.
    if (s.prices.houses.size() != 8) st.SkipWithError("load gave the empty state");
    benchmark::DoNotOptimize(s);
  }
}
BENCHMARK(BM_LoadState)->Unit(benchmark::kMillisecond);

// After the first pass, the file loaded is the one the previous pass saved.
void BM_LoadAndSaveState(benchmark::State& st) {
  const auto path = bench_dir() / "state.json";
  if (!qh::save_state(sample(), path)) st.SkipWithError("save failed");
  for (auto _ : st) {
    qh::State s = qh::load_state(path);
    if (!qh::save_state(s, path)) st.SkipWithError("save failed");
  }
}
BENCHMARK(BM_LoadAndSaveState)->Unit(benchmark::kMillisecond);

}  // namespace

// The directory is removed only after the last benchmark, since they all keep state.json there.
int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  (void)sample();  // built once, outside every timed loop
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ec;
  std::filesystem::remove_all(bench_dir(), ec);
  return 0;
}
