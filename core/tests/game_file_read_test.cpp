// What the game folder holds belongs to the user and the game: in place of Config.wtf, the addon's
// .toc or its SavedVariables file there may be a FIFO, a device or a huge file. Each is a file that
// cannot be read, found so without waiting and without reading it all.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <variant>

#include "bounded_call.hpp"
#include "discovery.hpp"
#include "game_folder.hpp"
#include "savedvars.hpp"
#include "scratch_dir.hpp"
#include "support/os.hpp"
#include "usage.hpp"

namespace qh {
namespace {

namespace fs = std::filesystem;

using test::OddFile;

enum class Target { ConfigWtf, Toc, SavedVariables };

struct TargetFacts {
  const char* path;        // below the version folder
  const char* sound;       // what its readers make of the file each test starts from
  const char* unreadable;  // what they make of one that cannot be read
};
constexpr TargetFacts kFacts[] = {
    {"WTF/Config.wtf", "eu", "nothing"},
    {"Interface/AddOns/Quillhaven/Quillhaven.toc", "## Interface: 110002 | 1.4.0", "nothing | nothing"},
    {"WTF/Account/ACC/SavedVariables/Quillhaven.lua", "1 assignments", "Read"},
};
const TargetFacts& facts(Target target) { return kFacts[static_cast<int>(target)]; }
std::string sound(Target target) { return facts(target).sound; }
std::string unreadable(Target target) { return facts(target).unreadable; }

// What the readers of a target make of it, as one text.
std::string outcome(Target target, const fs::path& version) {
  const fs::path file = version / facts(target).path;
  switch (target) {
    case Target::ConfigWtf:
      return read_portal(version).value_or("nothing");
    case Target::Toc:
      return toc_interface_line(file).value_or("nothing") + " | " + addon_toc_version(file).value_or("nothing");
    case Target::SavedVariables: {
      const auto read = read_saved_variables(file);
      if (read) return std::to_string(read->size()) + " assignments";
      if (std::holds_alternative<SavedVariablesError::Read>(read.error().v)) return "Read";
      return read.error().display();
    }
  }
  return "";
}

constexpr std::string_view kConfig = "SET portal \"EU\"\n";
constexpr std::string_view kToc = "## Interface: 110002\n## Version: 1.4.0\n";

class GameFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    test::add_version(tmp_.path(), "_retail_", kToc);
    test::add_account(version_, "ACC");
    test::write_file(path_of(Target::ConfigWtf), kConfig);
  }

  fs::path path_of(Target target) const { return version_ / facts(target).path; }

  // The readers' outcome, or a note that they did not end in time.
  std::string bounded_outcome(Target target) {
    const fs::path version = version_;
    const fs::path file = path_of(target);
    const auto got =
        test::call_within([target, version] { return outcome(target, version); }, [file] { test::release_fifo(file); });
    return got.value_or("still reading after 20 s");
  }

  testing::ScratchDir tmp_;
  const fs::path version_ = tmp_.path() / "_retail_";
};

// What takes the file's place.
enum class Put { Fifo, ZeroDeviceLink, Socket, Folder, TwoMiB };

std::optional<OddFile> odd_file(Put put) {
  switch (put) {
    case Put::Fifo:
      return OddFile::Fifo;
    case Put::ZeroDeviceLink:
      return OddFile::ZeroDeviceLink;
    case Put::Socket:
      return OddFile::Socket;
    case Put::Folder:
    case Put::TwoMiB:
      return std::nullopt;
  }
  return std::nullopt;
}

struct OddCase {
  const char* name;
  Target target;
  Put put;
};
void PrintTo(const OddCase& c, std::ostream* out) { *out << c.name; }

class OddGameFile : public GameFiles, public ::testing::WithParamInterface<OddCase> {
 protected:
  void put(Put what, const fs::path& file, Target target) {
    if (const auto odd = odd_file(what)) {
      ASSERT_TRUE(test::make_odd_file(*odd, file)) << file;
    } else if (what == Put::Folder) {
      fs::remove(file);
      fs::create_directory(file);
    } else {
      // It begins with what the reader looks for.
      const std::string_view head = target == Target::ConfigWtf ? kConfig : kToc;
      test::write_file(file, std::string(head) + std::string((2u << 20) - head.size(), ' '));
    }
  }
};

TEST_P(OddGameFile, CannotBeReadAndDoesNotHoldUpTheReader) {
  const OddCase& c = GetParam();
  if (const auto odd = odd_file(c.put)) {
    if (const auto why = test::no_odd_file(*odd)) GTEST_SKIP() << *why;
  }
  ASSERT_EQ(bounded_outcome(c.target), sound(c.target)) << "the sound file reads";
  ASSERT_NO_FATAL_FAILURE(put(c.put, path_of(c.target), c.target));
  EXPECT_EQ(bounded_outcome(c.target), unreadable(c.target));
}

const OddCase kOddCases[] = {
    {"FifoConfigWtf", Target::ConfigWtf, Put::Fifo},
    {"FifoToc", Target::Toc, Put::Fifo},
    {"FifoSavedVariables", Target::SavedVariables, Put::Fifo},
    {"ZeroDeviceLinkConfigWtf", Target::ConfigWtf, Put::ZeroDeviceLink},
    {"ZeroDeviceLinkToc", Target::Toc, Put::ZeroDeviceLink},
    {"ZeroDeviceLinkSavedVariables", Target::SavedVariables, Put::ZeroDeviceLink},
    {"SocketConfigWtf", Target::ConfigWtf, Put::Socket},
    {"SocketToc", Target::Toc, Put::Socket},
    {"SocketSavedVariables", Target::SavedVariables, Put::Socket},
    {"FolderConfigWtf", Target::ConfigWtf, Put::Folder},
    {"FolderToc", Target::Toc, Put::Folder},
    {"FolderSavedVariables", Target::SavedVariables, Put::Folder},
    {"TwoMiBConfigWtf", Target::ConfigWtf, Put::TwoMiB},
    {"TwoMiBToc", Target::Toc, Put::TwoMiB},
};
std::string case_name(const ::testing::TestParamInfo<OddCase>& param) { return param.param.name; }
INSTANTIATE_TEST_SUITE_P(Kinds, OddGameFile, ::testing::ValuesIn(kOddCases), case_name);

TEST_F(GameFiles, ConfigWtfAndTocAreReadUpToOneMiB) {
  for (const Target target : {Target::ConfigWtf, Target::Toc}) {
    const std::string_view head = target == Target::ConfigWtf ? kConfig : kToc;
    const std::string whole = std::string(head) + std::string((1u << 20) - head.size(), '\n');
    test::write_file(path_of(target), whole);
    EXPECT_EQ(outcome(target, version_), sound(target)) << "exactly 1 MiB";
    test::write_file(path_of(target), whole + "\n");
    EXPECT_EQ(outcome(target, version_), unreadable(target)) << "one byte more";
  }
}

}  // namespace
}  // namespace qh
