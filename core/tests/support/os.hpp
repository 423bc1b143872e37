// What the tests need of the operating system itself. One header, an implementation per system
// (os_linux.cpp, os_win.cpp), so that test logic stays the same on both.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace qh::test {

// A folder that did not exist before, under the system's temporary directory, usable by this user
// only; its path resolved, so that it compares equal to paths the system reports.
std::filesystem::path make_temp_folder(std::string_view tag);

// The variable of this process's environment as UTF-8; nothing when it is not set.
std::optional<std::string> get_env(const char* name);
// Sets the variable to the UTF-8 `value`, or removes it when there is none.
void set_env(const char* name, const std::optional<std::string>& value);

// A file name that is not valid Unicode, `before` and `after` (ASCII) around its one bad part: a byte
// that is no UTF-8 on Linux, an unpaired surrogate on Windows.
std::filesystem::path not_unicode_name(std::string_view before, std::string_view after);

// What tests cannot do on this system, and why; nothing where they can. A test that needs it skips
// with the reason.
std::optional<std::string> no_symlinks();
std::optional<std::string> no_byte_names();        // file names on disk that are not valid UTF-8
std::optional<std::string> no_credential_store();  // the system's store of secrets, to write entries of its own

// What a game folder can hold in a file's place that is neither a file nor a folder.
enum class OddFile {
  Fifo,            // a named pipe: opening it for reading waits for a writer
  ZeroDeviceLink,  // a link to the device of endless zero bytes
  Socket,          // a local socket bound to the path
};
// Why this system cannot make it; nothing where it can.
std::optional<std::string> no_odd_file(OddFile kind);
// Puts it at `path`, in place of a file there (the folder must exist); false when that fails.
bool make_odd_file(OddFile kind, const std::filesystem::path& path);
// Lets a reader stuck opening the FIFO at `path` go on (it reads an empty file), and leaves an
// empty regular file there, so that no later open waits either.
void release_fifo(const std::filesystem::path& path);

// This test program's own file.
std::filesystem::path own_program();

// Whether the program runs under Wine. Tests step around the few things Wine does not do as
// Windows does only when this says so, and name what they step around.
bool under_wine();

}  // namespace qh::test
