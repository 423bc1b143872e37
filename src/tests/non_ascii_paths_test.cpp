// Folders named with letters outside ASCII, from the page's command to the status it gets back and the
// files the engine writes. Every path is built from UTF-8 explicitly, so this holds on Windows too.
#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "commands.hpp"
#include "engine_fixture.hpp"
#include "non_ascii_names.hpp"
#include "platform/path_text.hpp"

namespace qh {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using platform::path_from_utf8;
using platform::path_utf8;
using testing::entry_names;
using testing::kManana;
using testing::kSenor;
using testing::read_text;

// The names of a folder's entries that are not plain ASCII, where a misspelt sibling would show.
std::vector<std::string> non_ascii_names(const fs::path& folder) {
  std::vector<std::string> names = entry_names(folder);
  std::erase_if(names, [](const std::string& name) {
    return std::all_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  });
  return names;
}

class NonAsciiPaths : public test::EngineFixture {
 protected:
  std::string text_below_root(std::initializer_list<std::string> names) const {
    std::string text = path_utf8(root_.path()).value();
    for (const std::string& name : names) text += static_cast<char>(fs::path::preferred_separator) + name;
    return text;
  }

  // The one answer of a command that answers before it returns.
  CommandAnswer call(const CommandContext& context, std::string_view name, const std::string& args) {
    std::optional<CommandAnswer> answer;
    dispatch_command(context, name, args, [&answer](CommandAnswer a) { answer = std::move(a); });
    EXPECT_TRUE(answer) << name;
    return answer.value_or(std::unexpected(std::string("no answer")));
  }
};

TEST_F(NonAsciiPaths, GameAndDataFoldersKeepTheirLettersFromCommandToStatusAndFiles) {
  // APPDATA gives the data folder as text.
  const std::string appdata = text_below_root({"Datos " + kSenor});
  const fs::path data_folder = data_dir(root_ / "fallback", [&](const char* name) -> std::optional<std::string> {
    if (std::string_view(name) == "APPDATA") return appdata;
    return std::nullopt;
  });
  const std::string game_text = text_below_root({"Juegos", kManana, "World of Warcraft"});
  make_install("_retail_", {"ACC"}, path_from_utf8(game_text));

  auto [engine, receiver] = Engine::create(data_folder, options());
  engine_ = std::move(engine);
  receiver_ = std::move(receiver);
  CommandContext context;
  context.engine = engine_;
  context.development = true;

  // The page sends the folder as the JSON text the folder dialog gave it.
  const CommandAnswer answer = call(context, "set_wow_folder", json{{"path", game_text}}.dump());
  ASSERT_TRUE(answer) << answer.error();
  const json status = json::parse(*answer);
  EXPECT_EQ(status["wowRoot"], game_text);
  EXPECT_EQ(status["versions"], json::parse(R"([{"name":"_retail_"}])"));
  EXPECT_EQ(status["accounts"], json::parse(R"(["ACC"])"));

  engine_->log().write("prueba");
  EXPECT_EQ(non_ascii_names(root_.path()), std::vector<std::string>{"Datos " + kSenor});
  EXPECT_EQ(non_ascii_names(root_ / "Juegos"), std::vector<std::string>{kManana});
  const fs::path own = path_from_utf8(appdata) / "Quillhaven";
  EXPECT_EQ(json::parse(read_text(own / "settings.json"))["wowRoot"], game_text);
  EXPECT_NE(read_text(own / "logs" / log_file_name(wall_.load())).find("prueba"), std::string::npos);
}

}  // namespace
}  // namespace qh
