// A scriptable stand-in for the web service, for tests and development runs.
//
// FakeService listens on 127.0.0.1 on a port the system picks, from construction until stop() or destruction.
// Every request is recorded (method, raw target, headers, body bytes) before it is answered. Routes are
// matched on the method and the path without its query; a request no route matches gets 404 with an empty body.
//
//   qh::test::FakeService service;
//   service.on("POST", "/api/v1/link/start", qh::test::Reply::json(R"({"code":"AB"})"));
//   qh::ApiClient client(service.base_url(), "0.1.9");
//   ... client.link_start() ...
//   auto seen = service.requests();   // seen[0].method == "POST", seen[0].body == "{}", ...
//
// Replies can be delayed, hang until the service stops, arrive gzip-compressed or in chunks, break off
// midway, or redirect. The HTTPS mode
// serves a self-signed certificate made for the run with the openssl command-line tool, so a client that
// verifies certificates must refuse it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace httplib {
class Server;
struct Request;
struct Response;
}  // namespace httplib

namespace qh::test {

struct RecordedRequest {
  std::string method;
  std::string target;  // as sent on the request line: path and query, nothing decoded
  std::string path;    // target up to "?"
  std::string query;   // target after "?", empty when there is none
  // Header fields as received, one entry per field line (a repeated field gives several entries).
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;      // the body bytes as received
  int remote_port = -1;  // the client's port: equal ports mean a reused connection

  // The value of the first field of that name (names compare ignoring ASCII case).
  std::optional<std::string> header(std::string_view name) const;
  std::size_t header_count(std::string_view name) const;
  // Every field name, lower-cased and sorted, once per field line.
  std::vector<std::string> header_names() const;
};

struct Reply {
  int status = 200;
  std::string body;
  std::string content_type = "application/json";  // empty: no Content-Type field
  std::vector<std::pair<std::string, std::string>> headers;
  bool gzip = false;                        // send the body gzip-compressed, with Content-Encoding: gzip
  std::chrono::milliseconds delay{0};       // wait this long before answering anything
  std::chrono::milliseconds body_delay{0};  // send the status and headers, then wait this long before the body
  // Send the body in chunks, with no declared length. The server library compresses a chunked text or JSON
  // body on its own when the client accepts gzip, so `gzip` cannot go with it.
  bool chunked = false;
  // Send only this many bytes of the body and then drop the connection: a declared length is not reached,
  // a chunked stream has no last chunk.
  std::optional<std::size_t> cut_after;
  bool hang = false;  // never answer; the request is held until the service stops

  static Reply json(std::string body, int status = 200);
  static Reply html(std::string body, int status = 200);
  static Reply empty(int status);
  // A redirect to `location` (absolute, or a path on this service) with an empty body.
  static Reply redirect(std::string location, int status = 302);
};

using Responder = std::function<Reply(const RecordedRequest&)>;

class FakeService {
 public:
  enum class Mode { Http, HttpsSelfSigned };

  explicit FakeService(Mode mode = Mode::Http);  // listening when the constructor returns
  // Why this build cannot serve the HTTPS mode; nothing when it can (it needs OpenSSL and its
  // command-line tool).
  static std::optional<std::string> why_no_https();
  ~FakeService();  // stop()
  FakeService(const FakeService&) = delete;
  FakeService& operator=(const FakeService&) = delete;

  int port() const { return port_; }
  // "http://127.0.0.1:{port}" (or https), without a trailing slash.
  std::string base_url() const;

  // Every request to `method` `path` gets this reply; a later call for the same route replaces it.
  void on(std::string method, std::string path, Reply reply);
  // The responder picks the reply for each request; it runs on a server thread.
  void on(std::string method, std::string path, Responder responder);
  // Successive requests get the replies in turn; the last one repeats.
  void on_sequence(std::string method, std::string path, std::vector<Reply> replies);

  std::vector<RecordedRequest> requests() const;
  std::size_t request_count() const;
  void clear_requests();

  // Wakes every delayed or hanging answer, stops listening and waits for the server threads. Idempotent.
  void stop();

  // The PEM certificate the HTTPS mode serves (empty in plain HTTP mode).
  const std::string& certificate_path() const { return cert_path_; }

 private:
  struct Route;
  Reply reply_for(const RecordedRequest& request);
  // Waits up to `duration`; false when the service is stopping.
  bool wait(std::chrono::milliseconds duration);
  void handle(const httplib::Request& request, httplib::Response& response);

  Mode mode_;
  std::string temp_dir_;
  std::string cert_path_;
  std::string key_path_;
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = -1;

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::map<std::pair<std::string, std::string>, std::shared_ptr<Route>> routes_;
  std::vector<RecordedRequest> requests_;
};

}  // namespace qh::test
