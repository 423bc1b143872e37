// A game folder whose names are not ASCII, as on a Spanish system: from the settings' text to the
// folder on disk and back, every step keeps the letters. Paths are built from UTF-8 explicitly, so
// the same test holds on Windows, where a narrow string would be read in the ANSI code page.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "data_addon.hpp"
#include "discovery.hpp"
#include "game_folder.hpp"
#include "non_ascii_names.hpp"
#include "platform/path_text.hpp"
#include "scratch_dir.hpp"
#include "settings.hpp"

namespace qh {
namespace {

namespace fs = std::filesystem;
using platform::path_from_utf8;
using platform::path_utf8;
using testing::entry_names;
using testing::kManana;
using testing::kSenor;

class NonAsciiGameFolder : public ::testing::Test {
 protected:
  NonAsciiGameFolder() {
    game_text_ = path_utf8(scratch_.path()).value() + sep_ + "Juegos" + sep_ + kManana + sep_ + "World of Warcraft";
    game_ = path_from_utf8(game_text_);
    test::add_version(game_, "_retail_", "## Interface: 110005\n");
    test::add_account(game_ / "_retail_", path_from_utf8(kSenor));
  }

  testing::ScratchDir scratch_{"qh-nonascii"};
  const std::string sep_ = std::string(1, static_cast<char>(fs::path::preferred_separator));
  std::string game_text_;  // the game folder as the settings and the page spell it
  fs::path game_;
};

TEST_F(NonAsciiGameFolder, SettingsRoundTripIt) {
  const nlohmann::json written = {{"wowRoot", game_text_}};
  const auto read = settings_from_json(written.dump());
  ASSERT_TRUE(read) << read.error();
  ASSERT_TRUE(read->wowRoot);
  EXPECT_EQ(*read->wowRoot, game_);
  EXPECT_EQ(nlohmann::json::parse(settings_to_json(*read))["wowRoot"], game_text_);

  // Through a settings file in a data folder that is not ASCII either.
  const fs::path file = scratch_ / path_from_utf8("Datos " + kSenor) / "settings.json";
  ASSERT_TRUE(save_settings(*read, file));
  EXPECT_EQ(entry_names(scratch_.path()), (std::vector<std::string>{"Datos " + kSenor, "Juegos"}));
  EXPECT_EQ(load_settings(file).wowRoot, game_);
}

TEST_F(NonAsciiGameFolder, DiscoveryFindsItsInstallationAndAccount) {
  struct Case {
    const char* name;
    std::optional<fs::path> stored;
    std::vector<fs::path> registry;
  };
  const Case cases[] = {
      {"the stored folder", game_, {}},
      {"a version folder from the registry", std::nullopt, {path_from_utf8(game_text_ + sep_ + "_retail_")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto found = detect_game_root(c.stored, c.registry, {});
    ASSERT_TRUE(found);
    EXPECT_TRUE(same_path(found->first, game_)) << path_utf8(found->first).value_or("?");
    ASSERT_EQ(found->second.size(), 1u);
    const Install& install = found->second.front();
    EXPECT_EQ(install.name, "_retail_");
    EXPECT_EQ(install.interface_line, "## Interface: 110005");
    const auto accounts = list_accounts(install.path);
    ASSERT_EQ(accounts.size(), 1u);
    EXPECT_EQ(accounts.front().name, kSenor);
  }
}

TEST_F(NonAsciiGameFolder, DataAddonIsWrittenInsideIt) {
  const auto found = detect_game_root(game_, {}, {});
  ASSERT_TRUE(found);
  const Install& install = found->second.front();
  const DataAddonResult result =
      write_data_addon(install.path, install.interface_line, nlohmann::json::object(), 0, std::nullopt);
  ASSERT_TRUE(result.written());
  const fs::path addon = game_ / "_retail_" / "Interface" / "AddOns" / "QuillhavenData";
  EXPECT_EQ(entry_names(addon), (std::vector<std::string>{"Data.lua", "QuillhavenData.toc"}));
  EXPECT_EQ(testing::read_text(addon / "QuillhavenData.toc").substr(0, 21), "## Interface: 110005\n");
  // Nothing went to a sibling misspelt by a code page ("MaÃ±ana").
  EXPECT_EQ(entry_names(scratch_ / "Juegos"), std::vector<std::string>{kManana});
}

}  // namespace
}  // namespace qh
