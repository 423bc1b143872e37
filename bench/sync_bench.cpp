// A full sync pass of one account whose SavedVariables file is the generated 64 MiB one,
// against a stand-in for the web service on loopback, in a process of its own. The stand-in
// is a bare HTTP/1.1 responder rather than the tests' recording service: a first pass sends
// close to 30 MB, and a server that reads them in 4 KiB pieces and keeps two copies of each
// request makes the pass wait on the stand-in's own work. This one reads the way a real server does, so
// what is measured is the program's work: its bodies, its transfer and its reading of the
// answers.
//
// Figures: the time of reading and parsing the file alone; the time of a first pass (every
// session, scan and gold day is uploaded) and of a second one (nothing new to send), each
// also as a multiple of the parse time; the peak memory of a first pass in a fresh process.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "api.hpp"
#include "build_config.hpp"
#include "discovery.hpp"
#include "savedvars.hpp"
#include "savedvars_gen.hpp"
#include "sync.hpp"

namespace {

namespace fs = std::filesystem;

// The generated file's sessions and scans lie after this moment and its gold days within
// the 130 days the state keeps, so a second pass has nothing left to send.
constexpr std::int64_t kNow = 1683000000;

// ---- the web service, in its own process ----

// Every session id of an upload body, found without parsing the whole body: the service is a
// stand-in, and its cost is not what is measured.
std::string accept_ids(const std::string& body) {
  std::string out = "{\"accepted\":[";
  bool first = true;
  for (std::size_t at = body.find("\"id\":\""); at != std::string::npos; at = body.find("\"id\":\"", at)) {
    at += 6;
    const std::size_t end = body.find('"', at);
    if (end == std::string::npos) break;
    if (!first) out += ',';
    first = false;
    out += '"';
    out.append(body, at, end - at);
    out += '"';
    at = end;
  }
  out += "]}";
  return out;
}

std::string prices_answer() {
  const char* houses[] = {"gm1-Horde", "gm1-Alliance", "gm3-Horde", "gm3-Alliance", "gm0004-Horde", "gm12-Alliance"};
  std::string out = "{\"houses\":[";
  for (int h = 0; h < 6; ++h) {
    if (h > 0) out += ',';
    out += "{\"ah\":\"";
    out += houses[h];
    out += "\",\"time\":";
    out += std::to_string(kNow - 3600 * h);
    out += ",\"total\":90000,\"etag\":\"e";
    out += std::to_string(h);
    out += "\",\"items\":[";
    for (int i = 0; i < 3000; ++i) {
      if (i > 0) out += ',';
      const int price = 1000 + i * 7;
      const int row[] = {2000 + i * 11, price, 40, 3, price + 50, price + 90};
      out += '[';
      for (std::size_t k = 0; k < std::size(row); ++k) {
        if (k > 0) out += ',';
        out += std::to_string(row[k]);
      }
      out += ']';
    }
    out += "]}";
  }
  out += "]}";
  return out;
}

std::string json_reply(std::string_view body) {
  std::string out = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: ";
  out += std::to_string(body.size());
  out += "\r\n\r\n";
  out += body;
  return out;
}

std::string reply_for(std::string_view path, const std::string& body) {
  static const std::string prices = json_reply(prices_answer());
  if (path == "/api/v1/community") return json_reply(R"({"v":1,"member":true,"total":12,"farms":[]})");
  if (path == "/api/v1/sessions") return json_reply(accept_ids(body));
  if (path == "/api/v1/scans") return json_reply(R"({"shared":true,"results":[{"status":"accepted"}]})");
  if (path == "/api/v1/gold") return json_reply(R"({"saved":1,"rejected":[]})");
  if (path == "/api/v1/prices") return prices;
  return "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n";
}

bool send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// The value of a Content-Length field in a request head, 0 when there is none.
std::size_t content_length(std::string_view head) {
  constexpr std::string_view name = "\r\ncontent-length:";
  for (std::size_t at = head.find("\r\n"); at != std::string_view::npos; at = head.find("\r\n", at + 2)) {
    if (head.size() - at < name.size() || ::strncasecmp(head.data() + at, name.data(), name.size()) != 0) continue;
    std::size_t v = at + name.size();
    while (v < head.size() && head[v] == ' ') ++v;
    std::size_t length = 0;
    while (v < head.size() && head[v] >= '0' && head[v] <= '9')
      length = length * 10 + static_cast<std::size_t>(head[v++] - '0');
    return length;
  }
  return 0;
}

// One connection's requests in turn until the client closes it.
void serve_connection(int fd) {
  int on = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  std::string pending;  // bytes received and not yet used
  std::vector<char> chunk(1 << 18);
  const auto receive = [&] {
    const ssize_t n = ::recv(fd, chunk.data(), chunk.size(), 0);
    if (n > 0) pending.append(chunk.data(), static_cast<std::size_t>(n));
    return n > 0;
  };
  for (;;) {
    std::size_t head_end;
    while ((head_end = pending.find("\r\n\r\n")) == std::string::npos) {
      if (!receive()) return (void)::close(fd);
    }
    const std::string head = pending.substr(0, head_end);
    const std::size_t body_start = head_end + 4;
    const std::size_t length = content_length(head);
    while (pending.size() - body_start < length) {
      if (!receive()) return (void)::close(fd);
    }
    const std::string body = pending.substr(body_start, length);
    pending.erase(0, body_start + length);
    // "METHOD /path?query HTTP/1.1"
    const std::size_t target = head.find(' ') + 1;
    const std::size_t target_end = head.find(' ', target);
    const std::string_view path = std::string_view(head).substr(target, head.find_first_of("? ", target) - target);
    if (target == 0 || target_end == std::string::npos || !send_all(fd, reply_for(path, body))) {
      return (void)::close(fd);
    }
  }
}

int serve() {
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener, 16) != 0 || ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    return 1;
  }
  reply_for("", "");  // the price answer, made before the first pass
  std::printf("http://127.0.0.1:%d\n", ntohs(address.sin_port));
  std::fflush(stdout);
  std::thread([listener] {
    for (;;) {
      const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd >= 0) std::thread(serve_connection, fd).detach();
    }
  }).detach();
  // Until the benchmark closes our input.
  char c;
  while (::read(0, &c, 1) > 0) {
  }
  ::_exit(0);
}

// ---- the game folder and the passes ----

struct Game {
  qh::Install install;
  std::vector<qh::GameAccount> accounts;
  std::size_t file_size = 0;
};

Game make_game(const fs::path& root) {
  const fs::path version = root / "_retail_";
  fs::create_directories(version / "Interface" / "AddOns" / "Quillhaven");
  std::ofstream(version / "Interface" / "AddOns" / "Quillhaven" / "Quillhaven.toc") << "## Interface: 110005\n";
  fs::create_directories(version / "WTF");
  std::ofstream(version / "WTF" / "Config.wtf") << "SET portal \"EU\"\n";
  const fs::path saved = version / "WTF" / "Account" / "BENCH" / "SavedVariables";
  fs::create_directories(saved);
  const std::string text = qh::bench::generate_saved_variables(64 << 20);
  std::ofstream(saved / "Quillhaven.lua", std::ios::binary)
      .write(text.data(), static_cast<std::streamsize>(text.size()));
  Game game;
  game.install = qh::Install{"_retail_", version, "## Interface: 110005"};
  game.accounts = qh::list_accounts(version);
  game.file_size = text.size();
  return game;
}

Game open_game(const fs::path& root) {
  Game game;
  game.install = qh::Install{"_retail_", root / "_retail_", "## Interface: 110005"};
  game.accounts = qh::list_accounts(game.install.path);
  if (!game.accounts.empty()) game.file_size = fs::file_size(game.accounts[0].saved_variables_path);
  return game;
}

qh::LastSync run_pass(const std::string& url, const Game& game, qh::State& state) {
  qh::ApiClient client(url, std::string(qh::build::version));
  return qh::sync_pass(client, "bench-token", game.install, game.accounts, state, kNow, true, true);
}

// "VmRSS" or "VmHWM" of this process, in bytes.
double status_bytes(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(field, 0) == 0) return std::stod(line.substr(line.find(':') + 1)) * 1024.0;
  }
  return 0;
}

// In a fresh process: one first pass; prints its peak memory above the starting size.
int one_pass(const char* root, const char* url) {
  const Game game = open_game(root);
  const double before = status_bytes("VmRSS");
  qh::State state;
  const qh::LastSync report = run_pass(url, game, state);
  std::printf("%.0f %zu\n", status_bytes("VmHWM") - before, report.accounts.empty() ? 0 : report.accounts[0].uploaded);
  return report.problem ? 1 : 0;
}

// ---- benchmarks ----

std::string self_path;
std::string service_url;
fs::path game_root;
Game game;
double parse_ms = 0;

double ms_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

void BM_ReadAndParseFile(benchmark::State& state) {
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    auto parsed = qh::read_saved_variables(game.accounts.at(0).saved_variables_path);
    if (!parsed) {
      state.SkipWithError(parsed.error().display().c_str());
      return;
    }
    benchmark::DoNotOptimize(parsed);
    const double ms = ms_since(start);
    parse_ms = parse_ms == 0 ? ms : std::min(parse_ms, ms);
  }
  state.counters["file_MiB"] = static_cast<double>(game.file_size) / (1 << 20);
}
BENCHMARK(BM_ReadAndParseFile)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

void report_pass(benchmark::State& state, const qh::LastSync& report, double best_ms) {
  if (report.problem) state.SkipWithError(report.problem->log_text().c_str());
  if (report.accounts.empty() || report.accounts[0].error) state.SkipWithError("the account was not read");
  const qh::AccountStatus& line = report.accounts.at(0);
  state.counters["sessions"] = static_cast<double>(line.sessions);
  state.counters["uploaded"] = static_cast<double>(line.uploaded);
  state.counters["scans"] = static_cast<double>(line.scansUploaded);
  state.counters["gold_days"] = static_cast<double>(line.goldDays);
  if (parse_ms > 0) state.counters["x_parse"] = best_ms / parse_ms;
}

void BM_FirstPass(benchmark::State& state) {
  qh::LastSync report;
  double best = 0;
  for (auto _ : state) {
    qh::State fresh;
    const auto start = std::chrono::steady_clock::now();
    report = run_pass(service_url, game, fresh);
    const double ms = ms_since(start);
    best = best == 0 ? ms : std::min(best, ms);
    state.PauseTiming();
    fresh = {};
    state.ResumeTiming();
  }
  report_pass(state, report, best);
}
BENCHMARK(BM_FirstPass)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SecondPass(benchmark::State& state) {
  qh::State sent;
  run_pass(service_url, game, sent);
  qh::LastSync report;
  double best = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    report = run_pass(service_url, game, sent);
    const double ms = ms_since(start);
    best = best == 0 ? ms : std::min(best, ms);
  }
  report_pass(state, report, best);
  if (report.accounts.at(0).uploaded != 0 || report.accounts.at(0).goldDays != 0) {
    state.SkipWithError("the second pass sent something again");
  }
}
BENCHMARK(BM_SecondPass)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

// Runs `args` as a child of this program and returns what it printed.
std::optional<std::string> run_child(std::vector<std::string> args) {
  int fds[2];
  if (::pipe(fds) != 0) return std::nullopt;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  std::vector<char*> argv;
  argv.push_back(self_path.data());
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int spawned = ::posix_spawn(&pid, self_path.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  std::string out;
  char buf[256];
  ssize_t n = 0;
  while ((n = ::read(fds[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
  ::close(fds[0]);
  int status = 0;
  if (spawned != 0) return std::nullopt;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return out;
}

void BM_FirstPassPeakMemory(benchmark::State& state) {
  for (auto _ : state) {
    const auto out = run_child({"--one-pass", game_root.string(), service_url});
    double peak = 0;
    std::size_t uploaded = 0;
    if (!out || std::sscanf(out->c_str(), "%lf %zu", &peak, &uploaded) != 2) {
      state.SkipWithError("measuring child failed");
      break;
    }
    const double size = static_cast<double>(game.file_size);
    state.counters["file_MiB"] = size / (1 << 20);
    state.counters["peak_MiB"] = peak / (1 << 20);
    state.counters["peak_per_file"] = peak / size;
    state.counters["uploaded"] = static_cast<double>(uploaded);
  }
}
BENCHMARK(BM_FirstPassPeakMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

// Starts the service process; its input stays open for as long as it should serve.
bool start_service() {
  int in[2], out[2];
  if (::pipe(in) != 0 || ::pipe(out) != 0) return false;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addclose(&actions, in[1]);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  char* argv[] = {self_path.data(), const_cast<char*>("--serve"), nullptr};
  pid_t pid = 0;
  const int spawned = ::posix_spawn(&pid, self_path.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ::close(out[1]);
  if (spawned != 0) return false;
  // The write end of its input is left open (close-on-exec, so children do not hold it):
  // the service ends when this process does.
  ::fcntl(in[1], F_SETFD, FD_CLOEXEC);
  std::string line;
  char c;
  while (::read(out[0], &c, 1) == 1 && c != '\n') line += c;
  ::close(out[0]);
  service_url = line;
  return line.starts_with("http://127.0.0.1:");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::string_view(argv[1]) == "--serve") return serve();
  if (argc == 4 && std::string_view(argv[1]) == "--one-pass") return one_pass(argv[2], argv[3]);

  self_path = fs::read_symlink("/proc/self/exe").string();
  char dir_template[] = "/tmp/qh-sync-bench-XXXXXX";
  if (::mkdtemp(dir_template) == nullptr) return 1;
  game_root = dir_template;
  game = make_game(game_root);
  if (!start_service()) {
    std::fprintf(stderr, "the test web service did not start\n");
    return 1;
  }

  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  std::error_code ec;
  fs::remove_all(game_root, ec);
  return 0;
}
