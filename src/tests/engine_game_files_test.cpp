// The engine thread and game files it cannot read: a FIFO in the game folder must not hold the
// engine, and the pass after it still runs.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <nlohmann/json.hpp>
#include <ostream>

#include "engine_fixture.hpp"
#include "support/os.hpp"

namespace qh {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::RecordedRequest;
using test::Reply;

const std::string kCommunity = R"({"v":1,"member":false,"farms":[]})";

// Frees whatever still waits on the FIFO when the test ends, before the engine thread is joined.
struct FifoRelease {
  fs::path path;
  ~FifoRelease() { test::release_fifo(path); }
};

class EngineGameFiles : public test::EngineFixture {
 protected:
  void TearDown() override {
    if (engine_) engine_->close_channel();
    if (thread_.joinable()) thread_.join();
  }

  void run() {
    start();
    thread_ = std::thread(Engine::run, engine_, std::move(receiver_));
  }

  std::thread thread_;
};

struct FifoCase {
  const char* name;
  const char* file;     // below the version folder
  bool during_request;  // put there while the first pass waits for the web service, else before the start
  const char* error;    // how the account's line in the first report begins; none when it has no error
};
void PrintTo(const FifoCase& c, std::ostream* out) { *out << c.name; }

class EngineFifo : public EngineGameFiles, public ::testing::WithParamInterface<FifoCase> {};

TEST_P(EngineFifo, IsAFileThatCannotBeReadAndTheNextPassRuns) {
  if (const auto why = test::no_odd_file(test::OddFile::Fifo)) GTEST_SKIP() << *why;
  const FifoCase& c = GetParam();
  const fs::path version = make_install("_retail_");
  const FifoRelease fifo{version / c.file};
  auto requests = std::make_shared<std::atomic<int>>(0);
  const fs::path path = fifo.path;
  const bool during_request = c.during_request;
  service_.on("GET", "/api/v1/community", [requests, path, during_request](const RecordedRequest&) {
    if (++*requests == 1 && during_request) {
      EXPECT_TRUE(test::make_odd_file(test::OddFile::Fifo, path));
    }
    return Reply::json(kCommunity);
  });
  if (!c.during_request) {
    ASSERT_TRUE(test::make_odd_file(test::OddFile::Fifo, fifo.path));
  }
  write_settings(service_settings());
  link();
  run();

  ASSERT_TRUE(wait_for_settled(1)) << "the first pass ended";
  const json first = settled_statuses().at(0)["last"];
  EXPECT_EQ(first["problem"], nullptr);
  ASSERT_EQ(first["accounts"].size(), 1u) << first;
  const json& error = first["accounts"][0]["error"];
  if (c.error != nullptr) {
    ASSERT_TRUE(error.is_string()) << first;
    EXPECT_TRUE(error.get<std::string>().starts_with(c.error)) << error;
  } else {
    EXPECT_EQ(error, nullptr);
  }
  engine_->notify(EngineMessage::SyncNow);
  ASSERT_TRUE(wait_for_settled(2)) << "a second pass ended";
}

const FifoCase kFifoCases[] = {
    {"ConfigWtf", "WTF/Config.wtf", false, nullptr},
    {"SavedVariablesSwappedIn", "WTF/Account/ACC/SavedVariables/Quillhaven.lua", true, "no se puede leer: "},
};
std::string case_name(const ::testing::TestParamInfo<FifoCase>& param) { return param.param.name; }
INSTANTIATE_TEST_SUITE_P(Files, EngineFifo, ::testing::ValuesIn(kFifoCases), case_name);

}  // namespace
}  // namespace qh
