// Child processes for tests: programs started, waited for or killed, and functions of the test program
// run in a process of their own (so that a test can kill them at any moment). One header, an
// implementation per system (child_process_linux.cpp, child_process_win.cpp).
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace qh::test {

struct ChildOptions {
  // What the child is told its own name is (the first argument); the program's path when empty.
  std::string name;
  // The child's standard output and error go into a pipe that read_output() drains; else nowhere.
  bool capture_output = false;
};

struct ChildExit {
  bool killed = false;  // ended by kill(), not on its own
  int code = 0;         // the exit code when it ended on its own
};

class ChildProcess {
 public:
  // Starts `program` (a path; a bare name is looked up in PATH) with `args` after its name.
  static std::expected<ChildProcess, std::string> start(const std::filesystem::path& program,
                                                        const std::vector<std::string>& args,
                                                        const ChildOptions& options = {});

  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&& other) noexcept;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess();  // kills and waits for a child still running

  // Everything the child writes until it closes its output (with capture_output).
  std::string read_output();
  // One byte of the child's output; nothing once it is closed.
  std::optional<char> read_byte();
  // The system's number for the child, as its process list shows it.
  unsigned long id() const;
  // Ends the child at once (SIGKILL, TerminateProcess); nothing once it has been waited for.
  void kill();
  // Waits for the child to end; later calls give the same answer.
  ChildExit wait();

 private:
  struct Handles;
  explicit ChildProcess(Handles* handles) : handles_(handles) {}
  Handles* handles_ = nullptr;
  friend class ChildRole;
};

// A function of the test program that a test runs in a child process. A role is defined once, at
// namespace scope, with a name unique in the program; `start` runs `body` in a new process with the
// given argument, and the child ends with what the body returns. The body calls `ready` once to tell
// the parent it has got going: start() returns only then (or when the child ended first).
class ChildRole {
 public:
  using Body = int (*)(const std::string& argument, void (*ready)());
  ChildRole(const char* name, Body body);

  std::expected<ChildProcess, std::string> start(const std::string& argument) const;

 private:
  const char* name_;
  Body body_;
};

}  // namespace qh::test
