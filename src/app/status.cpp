/*
 * Writes a status record as one JSON object, each field added by a chained call on an ObjectWriter
 * that appends to a single string.
 */
#include "status.hpp"

#include "record_json.hpp"

namespace qh {

using record_json::ObjectWriter;

void VersionEntry::append_json(std::string& out) const { ObjectWriter(out).member("name", name); }

std::string Status::to_json() const {
  std::string out;
  // Only a starting capacity; a longer record still fits.
  out.reserve(1024);
  {
    // The inner scope ends the writer before `out` is returned, so whatever its destructor appends
    // is in the result.
    ObjectWriter object(out);
    // A new field of Status reaches the page only once it has a call here.
    object.member("onboarded", onboarded)
        .member("linked", linked)
        .member("language", language)
        .member("autostart", autostart)
        .member("autoUpdate", autoUpdate)
        .member("goldBook", goldBook)
        .member("server", server)
        .member("devBuild", devBuild)
        .member("wowRoot", wowRoot)
        .member("versions", versions)
        .member("version", version)
        .member("accounts", accounts)
        .member("needsAddon", needsAddon)
        .member("syncing", syncing)
        .member("last", last)
        .member("nextRetryAt", nextRetryAt)
        .member("uploadedToday", uploadedToday)
        .member("uploadedTotal", uploadedTotal)
        .member("lastScan", lastScan)
        .member("restartWow", restartWow)
        .member("appVersion", appVersion)
        .member("buildTime", buildTime)
        .member("platform", platform)
        .member("updateReady", updateReady);
  }
  return out;
}

}  // namespace qh
