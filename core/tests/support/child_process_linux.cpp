/*
 * Starts programs with posix_spawn and test roles with fork, and hands both back as a ChildProcess
 * that owns the process number, the read end of a pipe and, once known, the exit. For a program
 * the pipe carries its output; for a role it carries the single byte that says the body has got
 * going. wait() collects the child and stores the result, which later calls to kill() and wait()
 * consult first.
 */
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

#include "support/child_process.hpp"

extern char** environ;

namespace qh::test {

struct ChildProcess::Handles {
  pid_t pid = -1;
  int output = -1;  // read end of the child's output pipe, or -1
  // Set once the child has been collected. After that the system may give its number to another
  // process, so kill() must not use it.
  std::optional<ChildExit> exit;
};

namespace {

std::string errno_text(const char* what, int code) { return std::string(what) + ": " + std::strerror(code); }

}  // namespace

std::expected<ChildProcess, std::string> ChildProcess::start(const std::filesystem::path& program,
                                                             const std::vector<std::string>& args,
                                                             const ChildOptions& options) {
  std::vector<std::string> words{options.name.empty() ? program.native() : options.name};
  words.insert(words.end(), args.begin(), args.end());
  // These pointers lead into words, which must not change until the child is started.
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);

  int pipe_ends[2] = {-1, -1};
  if (options.capture_output && ::pipe2(pipe_ends, O_CLOEXEC) != 0) return std::unexpected(errno_text("pipe", errno));
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (options.capture_output) {
    // The pipe's own ends close on exec, but the copies made by dup2 do not, so the child keeps
    // just 1 and 2.
    posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], 1);
    posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], 2);
  } else {
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  }
  pid_t pid = -1;
  const bool bare = !program.has_parent_path();
  const int rc = bare ? ::posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), environ)
                      : ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // While this process held a write end, reading would never reach the end of the output.
  if (pipe_ends[1] >= 0) ::close(pipe_ends[1]);
  // posix_spawn returns the error number itself, so errno is not consulted.
  if (rc != 0) {
    if (pipe_ends[0] >= 0) ::close(pipe_ends[0]);
    return std::unexpected(errno_text(program.c_str(), rc));
  }
  return ChildProcess(new Handles{pid, pipe_ends[0], std::nullopt});
}

ChildProcess::~ChildProcess() {
  if (handles_ == nullptr) return;
  // Killing comes first because wait() would block on a child still running.
  kill();
  wait();
  if (handles_->output >= 0) ::close(handles_->output);
  delete handles_;
}

std::string ChildProcess::read_output() {
  std::string out;
  while (const auto byte = read_byte()) out += *byte;
  return out;
}

std::optional<char> ChildProcess::read_byte() {
  if (handles_->output < 0) return std::nullopt;
  char byte = 0;
  for (;;) {
    const ssize_t got = ::read(handles_->output, &byte, 1);
    if (got == 1) return byte;
    if (got < 0 && errno == EINTR) continue;
    return std::nullopt;
  }
}

unsigned long ChildProcess::id() const { return static_cast<unsigned long>(handles_->pid); }

void ChildProcess::kill() {
  if (!handles_->exit) ::kill(handles_->pid, SIGKILL);
}

ChildExit ChildProcess::wait() {
  if (handles_->exit) return *handles_->exit;
  int status = 0;
  while (::waitpid(handles_->pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A child ended by a signal has no exit code, so code is 0.
  handles_->exit = WIFSIGNALED(status) ? ChildExit{true, 0} : ChildExit{false, WEXITSTATUS(status)};
  return *handles_->exit;
}

namespace {

int ready_fd = -1;

void signal_ready() {
  if (ready_fd < 0) return;
  (void)!::write(ready_fd, "r", 1);
  ::close(ready_fd);
  ready_fd = -1;
}

}  // namespace

ChildRole::ChildRole(const char* name, Body body) : name_(name), body_(body) {}

// Here the child is a fork of the test program, which is quicker to start than the program anew.
std::expected<ChildProcess, std::string> ChildRole::start(const std::string& argument) const {
  int ready[2];
  if (::pipe2(ready, O_CLOEXEC) != 0) return std::unexpected(errno_text("pipe", errno));
  const pid_t pid = ::fork();
  if (pid < 0) {
    // Saved at once, as close may overwrite errno.
    const int code = errno;
    ::close(ready[0]);
    ::close(ready[1]);
    return std::unexpected(errno_text("fork", code));
  }
  if (pid == 0) {
    ::close(ready[0]);
    ready_fd = ready[1];
    const int code = body_(argument, signal_ready);
    ::_exit(code);
  }
  ::close(ready[1]);
  // The read below returns at the ready byte, or at the pipe's end if the child finishes without
  // sending it.
  ChildProcess child(new ChildProcess::Handles{pid, ready[0], std::nullopt});
  (void)child.read_byte();
  return child;
}

}  // namespace qh::test
