// The data addon's price table for 8 houses with 25,000 items each: building the text and
// writing it through the atomic write, against one plain write of the same bytes.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "addon_lua.hpp"
#include "data_addon.hpp"
#include "platform/atomic_write.hpp"

namespace {

namespace fs = std::filesystem;
using qh::CachedHouse;

constexpr int kHouses = 8;
constexpr int kItems = 25000;

// Builds the input in memory. The fixed seed makes one build draw the same numbers in every run,
// so timings stay comparable between runs.
std::vector<CachedHouse> make_houses() {
  std::mt19937_64 rng(7);
  std::vector<CachedHouse> houses;
  const char* factions[] = {"Alliance", "Horde"};
  for (int h = 0; h < kHouses; ++h) {
    CachedHouse house;
    // Two houses share a number and differ by faction: h = 0 gives gm100-Alliance, h = 1 gives
    // gm100-Horde and h = 7 gives gm103-Horde, so no two names collide.
    house.ah = "gm" + std::to_string(100 + h / 2) + "-" + factions[h % 2];
    house.time = 1718000000 + h;
    house.total = 5000000 + h;
    house.count = kItems;
    // The leading semicolon, with the one closing each record, puts a delimiter on both sides of
    // every id: a search for ";1003:" cannot land inside 11003.
    std::string items = ";", ladder = ";", history = ";";
    for (int i = 0; i < kItems; ++i) {
      const std::string id = std::to_string(1000 + i * 3);
      const auto price = 100 + rng() % 5000000;
      items += id + ":" + std::to_string(price) + ":" + std::to_string(rng() % 500) + ":" + std::to_string(rng() % 40) +
               ":" + std::to_string(price + rng() % 1000) + ":" + std::to_string(price + rng() % 9000) + ";";
      // Only even indexes get a ladder entry, so that text covers 12,500 of the 25,000 items while
      // the other two cover them all.
      if (i % 2 == 0) {
        ladder += id + "=" + std::to_string(price) + "," + std::to_string(1 + rng() % 50) + "," +
                  std::to_string(price + 100) + "," + std::to_string(1 + rng() % 50) + ";";
      }
      // Seven day:price pairs per item, for days 20100 to 20106, with commas between pairs and a
      // semicolon after the last.
      history += id + "=";
      for (int d = 0; d < 7; ++d) {
        if (d != 0) history += ',';
        history += std::to_string(20100 + d);
        history += ':';
        history += std::to_string(price + rng() % 1000);
      }
      history += ";";
    }
    house.items = std::move(items);
    house.ladder = std::move(ladder);
    house.history = std::move(history);
    houses.push_back(std::move(house));
  }
  return houses;
}

// Built on the first call and then shared. The vector is const and never grows, which keeps the
// pointers handed out by house_pointers() valid until the program exits.
const std::vector<CachedHouse>& houses() {
  static const std::vector<CachedHouse> h = make_houses();
  return h;
}

std::vector<const CachedHouse*> house_pointers() {
  std::vector<const CachedHouse*> out;
  for (const auto& h : houses()) out.push_back(&h);
  return out;
}

// The process id in the name keeps two simultaneous runs out of each other's files. The directory
// is made on the first call, and main removes it.
fs::path bench_dir() {
  static const fs::path dir = [] {
    fs::path d = fs::temp_directory_path() / ("qh_addon_bench_" + std::to_string(::getpid()));
    fs::create_directories(d);
    return d;
  }();
  return dir;
}

// The pointers are collected before the loop. The text is freed at the end of each pass, so the
// timing includes that release as well as the build.
void BM_BuildPricesLua(benchmark::State& state) {
  const auto ptrs = house_pointers();
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string text = qh::build_prices_lua(std::string("eu"), 1718000100, ptrs);
    bytes = text.size();
    benchmark::DoNotOptimize(text.data());
  }
  state.counters["bytes"] = static_cast<double>(bytes);
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes) * state.iterations());
}

// What a price refresh does for the table: build it, write it atomically (with the flush).
void BM_BuildAndWriteAtomically(benchmark::State& state) {
  const auto ptrs = house_pointers();
  const fs::path target = bench_dir() / "Data.lua";
  std::size_t bytes = 0;
  for (auto _ : state) {
    const std::string text = qh::build_prices_lua(std::string("eu"), 1718000100, ptrs);
    bytes = text.size();
    if (!qh::write_file_atomically(target, text)) state.SkipWithError("write failed");
  }
  state.counters["bytes"] = static_cast<double>(bytes);
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes) * state.iterations());
}

// The whole prices-only rewrite of an existing Data.lua (read, cut, append, atomic write).
void BM_RewritePricesSection(benchmark::State& state) {
  const auto ptrs = house_pointers();
  const fs::path version = bench_dir() / "version";
  // The loop needs an existing Data.lua to rewrite, so a complete addon is written first, outside
  // the timing.
  const std::string prices = qh::build_prices_lua(std::string("eu"), 1718000100, ptrs);
  // Returning here also avoids the fs::file_size call at the end, which throws when the file does
  // not exist.
  if (!qh::write_data_addon(version, std::nullopt, nlohmann::json::object(), 0, prices).written()) {
    state.SkipWithError("full write failed");
    return;
  }
  for (auto _ : state) {
    // The text is built again in each pass, so the result covers build plus rewrite, as in
    // BM_BuildAndWriteAtomically.
    const std::string text = qh::build_prices_lua(std::string("eu"), 1718000100, ptrs);
    if (qh::rewrite_prices_section(version, text) != true) state.SkipWithError("rewrite failed");
  }
  // Taken from the finished file, so it counts everything in Data.lua and not just the price text.
  state.counters["bytes"] = static_cast<double>(fs::file_size(qh::data_addon_dir(version) / "Data.lua"));
}

// The baseline: one plain write of the same bytes into an existing file, with and without
// the flush to disk that the atomic write adds.
void plain_write(benchmark::State& state, bool flush) {
  // Built once before the loop, so only open, write, the optional flush and close are timed.
  const std::string text = qh::build_prices_lua(std::string("eu"), 1718000100, house_pointers());
  const fs::path target = bench_dir() / "plain.lua";
  for (auto _ : state) {
    const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    std::size_t done = 0;
    // write() may accept fewer bytes than asked, so the loop continues from the count already
    // done. A failed open skips it, and an error leaves done short, which the check below reports.
    while (fd >= 0 && done < text.size()) {
      const auto n = ::write(fd, text.data() + done, text.size() - done);
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    // The order matters: fsync runs only with a valid descriptor, a complete write and flush set.
    if (fd < 0 || done != text.size() || (flush && ::fsync(fd) != 0)) state.SkipWithError("plain write failed");
    if (fd >= 0) ::close(fd);
  }
  state.counters["bytes"] = static_cast<double>(text.size());
  state.SetBytesProcessed(static_cast<std::int64_t>(text.size()) * state.iterations());
}

void BM_PlainWrite(benchmark::State& state) { plain_write(state, false); }
void BM_PlainWriteFlushed(benchmark::State& state) { plain_write(state, true); }

BENCHMARK(BM_BuildPricesLua)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BuildAndWriteAtomically)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RewritePricesSection)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainWrite)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainWriteFlushed)->Unit(benchmark::kMillisecond);

}  // namespace

// Written out instead of BENCHMARK_MAIN() so the temporary directory can be deleted once the last
// benchmark has finished. The error_code form keeps a failed cleanup from throwing.
int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ec;
  fs::remove_all(bench_dir(), ec);
  return 0;
}
