// A stand-in web service for development runs and the program's own tests, on
// the local machine only. It links a PC once its link page has been opened,
// accepts every upload, and offers no prices and no update.
//   qh_dev_service [--port N]   (default 8787; 0 lets the system pick)
// The first line on standard output is the base URL it listens on.
#include <httplib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <string>

namespace {

using nlohmann::json;

// One link attempt, held from the start request until the poll that finds it confirmed erases it.
struct Link {
  std::string code;
  bool confirmed = false;
};

// State shared by the request handlers. httplib runs them on several threads, so next, links and
// sessions are touched only with the mutex held. base_url is written once, before the server
// starts listening.
struct Service {
  std::mutex mutex;
  int next = 1;
  std::map<std::string, Link> links;  // by poll token
  std::set<std::string> sessions;     // ids accepted so far
  std::string base_url;
};

std::int64_t now_unix() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

void answer(httplib::Response& res, const json& body, int status = 200) {
  res.status = status;
  res.set_content(body.dump(), "application/json");
}

// Exceptions are switched off, so a malformed body becomes a discarded value instead of a throw.
// is_object() is false for it, and each handler then takes the same path as for a body without the
// expected fields.
json body_of(const httplib::Request& req) { return json::parse(req.body, nullptr, false); }

// Tokens this service handed out look like this; anything else is refused as unlinked.
bool authorised(const httplib::Request& req, httplib::Response& res) {
  // Only the prefix is compared. Issued tokens are not recorded, so one from an earlier run of the
  // service still passes.
  if (req.get_header_value("Authorization").starts_with("Bearer dev-token-")) return true;
  answer(res, {{"error", "unauthorized"}}, 401);
  return false;
}

// Works in one pass over the input, so the ampersands it writes are not escaped a second time.
std::string html_escape(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '&':
        out += "&amp;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  int port = 8787;
  // Stopping one short of argc keeps argv[i + 1] a real argument; a trailing --port without a
  // value is ignored. The last --port wins, and text that atoi cannot read gives 0, the
  // system-picked port.
  for (int i = 1; i + 1 < argc; ++i)
    if (std::string(argv[i]) == "--port") port = std::atoi(argv[i + 1]);

  Service service;
  httplib::Server server;

  server.Post("/api/v1/link/start", [&](const httplib::Request&, httplib::Response& res) {
    std::lock_guard lock(service.mutex);
    char code[16];
    // The code and the poll token share one number, so next is advanced only when the token is
    // built: the first call yields QH-0001 and poll-1. The width of four is a minimum, and the
    // buffer holds the longest int.
    std::snprintf(code, sizeof code, "QH-%04d", service.next);
    const std::string poll = "poll-" + std::to_string(service.next++);
    service.links[poll] = Link{code};
    answer(res, {{"code", code},
                 {"pollToken", poll},
                 {"expiresIn", 600},
                 {"linkUrl", service.base_url + "/link?code=" + code}});
  });

  // The page a browser opens to approve the code: opening it is the approval.
  server.Get("/link", [&](const httplib::Request& req, httplib::Response& res) {
    // A missing parameter reads as an empty string, which matches no link because each code starts
    // with QH-.
    const std::string code = req.get_param_value("code");
    bool found = false;
    {
      std::lock_guard lock(service.mutex);
      // The map is keyed by poll token but the page knows only the code, so the links are searched
      // by value. The lock ends with this block, before the page text is built.
      for (auto& [poll, link] : service.links) {
        if (link.code == code) link.confirmed = found = true;
      }
    }
    res.set_content(
        "<!doctype html><meta charset=utf-8><title>Quill Haven</title><p>" +
            (found ? "Code " + html_escape(code) + " approved: this PC is linked." : std::string("No such code.")) +
            "</p>",
        "text/html; charset=utf-8");
  });

  server.Post("/api/v1/link/poll", [&](const httplib::Request& req, httplib::Response& res) {
    const json body = body_of(req);
    // value() throws on anything but an object, hence the is_object() test first. A missing or
    // non-string token becomes the empty string, which is never a key, and so ends as expired.
    const std::string poll = body.is_object() && body.value("pollToken", json()).is_string()
                                 ? body["pollToken"].get<std::string>()
                                 : std::string();
    std::lock_guard lock(service.mutex);
    const auto it = service.links.find(poll);
    // An unknown token and one already exchanged look the same here, since the exchange erases the
    // link.
    if (it == service.links.end()) return answer(res, {{"status", "expired"}});
    if (!it->second.confirmed) return answer(res, {{"status", "pending"}});
    // Skips the five characters of "poll-", so poll-7 becomes dev-token-7. Erasing the link makes
    // the exchange happen once: a repeated poll gets expired, not a second token.
    const std::string token = "dev-token-" + poll.substr(5);
    service.links.erase(it);
    answer(res, {{"status", "ok"}, {"token", token}});
  });

  server.Put("/api/v1/settings", [&](const httplib::Request& req, httplib::Response& res) {
    if (!authorised(req, res)) return;
    const json body = body_of(req);
    // Sharing counts as on unless the body holds a real boolean: false gives false, while the
    // string "no" or an absent field gives true. The checks must come first, because indexing a
    // const json with a missing key is undefined.
    const bool sharing =
        !(body.is_object() && body.contains("sharing") && body["sharing"].is_boolean()) || body["sharing"].get<bool>();
    answer(res, {{"sharing", sharing}});
  });

  server.Get("/api/v1/community", [&](const httplib::Request& req, httplib::Response& res) {
    if (!authorised(req, res)) return;
    std::lock_guard lock(service.mutex);
    answer(res, {{"v", 1},
                 {"generated", now_unix()},
                 {"sharing", true},
                 {"member", false},
                 {"week", "2025-W01"},
                 {"total", service.sessions.size()},
                 {"farms", json::array()}});
  });

  server.Post("/api/v1/sessions", [&](const httplib::Request& req, httplib::Response& res) {
    if (!authorised(req, res)) return;
    const json body = body_of(req);
    json accepted = json::array(), duplicate = json::array();
    // Taken after the body is parsed, and held across the whole batch so that two uploads cannot
    // interleave their inserts.
    std::lock_guard lock(service.mutex);
    if (body.is_object() && body.contains("sessions") && body["sessions"].is_array()) {
      for (const json& s : body["sessions"]) {
        // Entries without a string id are passed over and appear in none of the answer's lists.
        if (!s.is_object() || !s.contains("id") || !s["id"].is_string()) continue;
        // insert() reports whether the id was new, and that picks the list. An id sent twice in
        // one batch is therefore accepted once and then listed as a duplicate.
        const std::string id = s["id"];
        (service.sessions.insert(id).second ? accepted : duplicate).push_back(id);
      }
    }
    answer(res, {{"accepted", accepted}, {"duplicate", duplicate}, {"rejected", json::array()}});
  });

  server.Post("/api/v1/scans", [&](const httplib::Request& req, httplib::Response& res) {
    if (!authorised(req, res)) return;
    const json body = body_of(req);
    // Gets one result per scan, so the answer is as long as the upload; the scans themselves are
    // not looked at.
    json results = json::array();
    if (body.is_object() && body.contains("scans") && body["scans"].is_array())
      for (std::size_t i = 0; i < body["scans"].size(); ++i) results.push_back({{"status", "accepted"}});
    answer(res, {{"shared", true}, {"results", results}});
  });

  server.Post("/api/v1/gold", [&](const httplib::Request& req, httplib::Response& res) {
    if (!authorised(req, res)) return;
    const json body = body_of(req);
    // Counts day entries over all characters without storing them: two characters with 3 and 2
    // days give a saved count of 5.
    std::size_t days = 0;
    if (body.is_object() && body.contains("chars") && body["chars"].is_array())
      for (const json& c : body["chars"])
        if (c.is_object() && c.contains("days") && c["days"].is_array()) days += c["days"].size();
    answer(res, {{"saved", days}, {"rejected", json::array()}});
  });

  server.Delete("/api/v1/gold", [&](const httplib::Request& req, httplib::Response& res) {
    if (!authorised(req, res)) return;
    answer(res, {{"deleted", 0}});
  });

  server.Get("/api/v1/prices", [&](const httplib::Request& req, httplib::Response& res) {
    if (!authorised(req, res)) return;
    answer(res, {{"houses", json::array()}});
  });

  // No update is ever offered.
  server.Get(R"(/api/v1/app/update/.*)", [](const httplib::Request&, httplib::Response& res) { res.status = 204; });

  // Binding is separate from listening so that the real port is known before the URL is printed.
  // Both branches come down to the bound port, or a negative number on failure.
  const int bound =
      port == 0 ? server.bind_to_any_port("127.0.0.1") : (server.bind_to_port("127.0.0.1", port) ? port : -1);
  if (bound < 0) {
    std::fprintf(stderr, "qh_dev_service: cannot listen on 127.0.0.1:%d\n", port);
    return 1;
  }
  // Has to be set before listening starts, because the link/start handler builds its linkUrl from
  // it.
  service.base_url = "http://127.0.0.1:" + std::to_string(bound);
  std::printf("%s\n", service.base_url.c_str());
  // Output to a pipe is buffered and the next call blocks while the server runs, so without the
  // flush a parent process would wait for the URL.
  std::fflush(stdout);
  return server.listen_after_bind() ? 0 : 1;
}
