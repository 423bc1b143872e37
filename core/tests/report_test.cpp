/*
 * Checks a table of API errors against the sync problem each one turns into and the log text of
 * that problem, both compared exactly.
 */
#include <gtest/gtest.h>

#include "api.hpp"
#include "report.hpp"

namespace qh {
namespace {

TEST(ProblemFromError, EveryErrorKind) {
  struct Case {
    ApiError error;
    SyncProblem problem;
    const char* log;
  };
  // Three kinds of error end as Offline and differ in their text alone: a 503 gives "error 503 del
  // servidor", a rate limit a fixed phrase. Unexpected joins status and detail with a space, so an
  // empty detail still leaves "404 " with the space at its end.
  const Case cases[] = {
      {ApiError::Offline{"Couldn't connect to server"}, SyncProblem::Offline{"Couldn't connect to server"},
       R"(Offline("Couldn't connect to server"))"},
      {ApiError::ServerFailed{503}, SyncProblem::Offline{"error 503 del servidor"}, R"(Offline("error 503 del servidor"))"},
      {ApiError::Unlinked{}, SyncProblem::NeedsLink{}, "NeedsLink"},
      {ApiError::SharingOff{}, SyncProblem::SharingOff{}, "SharingOff"},
      {ApiError::UpdateApp{}, SyncProblem::UpdateApp{}, "UpdateApp"},
      {ApiError::RateLimited{}, SyncProblem::Offline{"límite de subidas por hoy"},
       R"(Offline("límite de subidas por hoy"))"},
      {ApiError::Unexpected{404, ""}, SyncProblem::Other{"404 "}, R"(Other("404 "))"},
      {ApiError::Unexpected{200, "missing field `linkUrl`"}, SyncProblem::Other{"200 missing field `linkUrl`"},
       R"(Other("200 missing field `linkUrl`"))"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.log);
    const SyncProblem got = problem_from_error(c.error);
    EXPECT_EQ(got, c.problem);
    EXPECT_EQ(got.log_text(), c.log);
  }
}

}  // namespace
}  // namespace qh
