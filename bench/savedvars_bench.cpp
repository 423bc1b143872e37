// Parsing speed of SavedVariables files, memory held by the tree of a 64 MiB file, and
// lua_list over long lists.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "savedvars.hpp"
#include "savedvars_gen.hpp"

namespace {

const std::string& file_of(std::size_t mib) {
  static std::string eight = qh::bench::generate_saved_variables(8 << 20);
  static std::string sixty_four;
  if (mib == 8) return eight;
  if (sixty_four.empty()) sixty_four = qh::bench::generate_saved_variables(64 << 20);
  return sixty_four;
}

void BM_ParseSavedVariables(benchmark::State& state) {
  const std::string& text = file_of(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    auto parsed = qh::parse_lua_assignments(text);
    if (!parsed) {
      state.SkipWithError(parsed.error().message.c_str());
      return;
    }
    benchmark::DoNotOptimize(parsed);
    // Freeing the tree is not part of reading it.
    state.PauseTiming();
    parsed = {};
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  state.counters["file_MiB"] = static_cast<double>(text.size()) / (1 << 20);
}
BENCHMARK(BM_ParseSavedVariables)->Arg(8)->Arg(64)->Unit(benchmark::kMillisecond);

// Keeps every tree, so that each parse takes fresh memory from the system as the
// program's first read of a file does (page faults included).
void BM_ParseSavedVariablesFreshMemory(benchmark::State& state) {
  const std::string& text = file_of(8);
  std::vector<qh::LuaAssignments> kept;
  for (auto _ : state) {
    auto parsed = qh::parse_lua_assignments(text);
    if (!parsed) {
      state.SkipWithError(parsed.error().message.c_str());
      return;
    }
    kept.push_back(std::move(*parsed));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseSavedVariablesFreshMemory)->Iterations(10)->Unit(benchmark::kMillisecond);

// "VmRSS" or "VmHWM" of this process, in bytes.
double status_bytes(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(field, 0) == 0) return std::stod(line.substr(line.find(':') + 1)) * 1024.0;
  }
  return 0;
}

// Run in a fresh process (see main): reads the file as the program does, keeps the tree and
// prints the peak and the held memory above the process's starting size, in bytes.
int hold_tree(const char* path) {
  const double before = status_bytes("VmRSS");
  auto parsed = qh::read_saved_variables(path);
  if (!parsed) {
    std::fprintf(stderr, "%s\n", parsed.error().display().c_str());
    return 1;
  }
  std::printf("%.0f %.0f\n", status_bytes("VmHWM") - before, status_bytes("VmRSS") - before);
  benchmark::DoNotOptimize(parsed);
  return 0;
}

std::string self_path;

// Peak and held memory of reading a 64 MiB file and holding its tree, as multiples of the
// file size. Measured in a new process: this one's heap holds the other benchmarks' memory.
void BM_Hold64MiBTree(benchmark::State& state) {
  char dir_template[] = "/tmp/qh-bench-XXXXXX";
  if (::mkdtemp(dir_template) == nullptr) {
    state.SkipWithError("mkdtemp failed");
    return;
  }
  const std::filesystem::path dir = dir_template;
  const std::filesystem::path path = dir / "Quillhaven.lua";
  const std::string& text = file_of(64);
  std::ofstream(path, std::ios::binary).write(text.data(), static_cast<std::streamsize>(text.size()));
  for (auto _ : state) {
    int fds[2];
    if (::pipe(fds) != 0) {
      state.SkipWithError("pipe failed");
      break;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    const std::string path_text = path.string();
    char* child_argv[] = {self_path.data(), const_cast<char*>("--hold-tree"), const_cast<char*>(path_text.c_str()),
                          nullptr};
    pid_t pid = 0;
    const int spawned = ::posix_spawn(&pid, self_path.c_str(), &actions, nullptr, child_argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    std::string out;
    char buf[256];
    ssize_t n = 0;
    while ((n = ::read(fds[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
    ::close(fds[0]);
    int status = 0;
    if (spawned == 0) ::waitpid(pid, &status, 0);
    double peak = 0, held = 0;
    if (spawned != 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0 ||
        std::sscanf(out.c_str(), "%lf %lf", &peak, &held) != 2) {
      state.SkipWithError("measuring child failed");
      break;
    }
    const double size = static_cast<double>(text.size());
    state.counters["file_MiB"] = size / (1 << 20);
    state.counters["peak_MiB"] = peak / (1 << 20);
    state.counters["held_MiB"] = held / (1 << 20);
    state.counters["peak_per_file"] = peak / size;
    state.counters["held_per_file"] = held / size;
  }
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}
BENCHMARK(BM_Hold64MiBTree)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_LuaList(benchmark::State& state) {
  const auto count = static_cast<std::size_t>(state.range(0));
  const auto parsed = qh::parse_lua_assignments(qh::bench::generate_positional_list("List", count));
  if (!parsed) {
    state.SkipWithError(parsed.error().message.c_str());
    return;
  }
  const qh::LuaTable& table = (*parsed)[0].second.as_table();
  for (auto _ : state) {
    auto list = qh::lua_list(table);
    if (list.size() != count) state.SkipWithError("short list");
    benchmark::DoNotOptimize(list);
  }
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_LuaList)
    ->RangeMultiplier(2)
    ->Range(125'000, 1'000'000)
    ->Complexity(benchmark::oN)
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string_view(argv[1]) == "--hold-tree") return hold_tree(argv[2]);
  self_path = std::filesystem::read_symlink("/proc/self/exe").string();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
