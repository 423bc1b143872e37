/*
 * Runs an HTTP or HTTPS server inside the test process that answers from a table of scripted
 * replies and logs what it receives. The server library calls handle() on its own threads;
 * handle() turns the request into a RecordedRequest, and reply_for() logs it, finds the route and
 * runs its responder. handle() then maps the Reply onto the response, handing a body that is not
 * empty to a provider that the library calls later. mutex_ guards routes_, requests_ and
 * stopping_, and is not held while a responder runs. Each scripted pause goes through wait(),
 * which stop() cuts short.
 */
#include "support/fake_service.hpp"

#include <httplib.h>
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "support/child_process.hpp"
#include "support/os.hpp"
#include "text.hpp"

namespace qh::test {

namespace {

// Compresses in a single call: the output is sized from deflateBound up front, so Z_FINISH must
// reach Z_STREAM_END at once, and any other result throws. The string is then cut down to the
// bytes really produced.
std::string gzip_bytes(const std::string& data) {
  z_stream zs{};
  // 15 + 16: gzip wrapper rather than zlib's own.
  if (deflateInit2(&zs, Z_BEST_SPEED, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    throw std::runtime_error("deflateInit2 failed");
  }
  std::string out(deflateBound(&zs, static_cast<uLong>(data.size())) + 32, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  const int rc = deflate(&zs, Z_FINISH);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  if (rc != Z_STREAM_END) throw std::runtime_error("deflate failed");
  return out;
}

#ifdef CPPHTTPLIB_OPENSSL_SUPPORT
// Runs a program found on PATH with its output discarded; true when it exits with 0.
bool run_quietly(const std::string& program, const std::vector<std::string>& args) {
  auto child = ChildProcess::start(program, args);
  if (!child) return false;
  const ChildExit exit = child->wait();
  return !exit.killed && exit.code == 0;
}
#endif

}  // namespace

// Held by shared_ptr and replaced as a whole, so a request that already picked up a route can
// finish with it while on() installs another.
struct FakeService::Route {
  Responder responder;
};

std::optional<std::string> RecordedRequest::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (ascii_iequals(key, name)) return value;
  }
  return std::nullopt;
}

std::size_t RecordedRequest::header_count(std::string_view name) const {
  return static_cast<std::size_t>(
      std::count_if(headers.begin(), headers.end(), [&](const auto& h) { return ascii_iequals(h.first, name); }));
}

std::vector<std::string> RecordedRequest::header_names() const {
  std::vector<std::string> names;
  for (const auto& h : headers) names.push_back(ascii_lower(h.first));
  std::sort(names.begin(), names.end());
  return names;
}

Reply Reply::json(std::string body, int status) {
  Reply r;
  r.status = status;
  r.body = std::move(body);
  return r;
}

Reply Reply::html(std::string body, int status) {
  Reply r;
  r.status = status;
  r.body = std::move(body);
  r.content_type = "text/html";
  return r;
}

// The content type has to be cleared because Reply defaults to application/json, which would
// otherwise be sent along with the empty body.
Reply Reply::empty(int status) {
  Reply r;
  r.status = status;
  r.content_type.clear();
  return r;
}

Reply Reply::redirect(std::string location, int status) {
  Reply r = empty(status);
  r.headers.emplace_back("Location", std::move(location));
  return r;
}

FakeService::FakeService(Mode mode) : mode_(mode) {
  if (mode_ == Mode::HttpsSelfSigned) {
#ifdef CPPHTTPLIB_OPENSSL_SUPPORT
    temp_dir_ = make_temp_folder("qh-fake-service").string();
    cert_path_ = temp_dir_ + "/cert.pem";
    key_path_ = temp_dir_ + "/key.pem";
    // An EC key keeps certificate generation fast.
    const bool made =
        run_quietly("openssl", {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                                "-keyout", key_path_, "-out", cert_path_, "-days", "1", "-subj", "/CN=127.0.0.1",
                                "-addext", "subjectAltName=IP:127.0.0.1"});
    if (!made) {
      // The destructor does not run when a constructor throws, so the folder has to be removed
      // here.
      std::filesystem::remove_all(temp_dir_);
      throw std::runtime_error("could not make a self-signed certificate with the openssl tool");
    }
    server_ = std::make_unique<httplib::SSLServer>(cert_path_.c_str(), key_path_.c_str());
#else
    throw std::runtime_error(*why_no_https());
#endif
  } else {
    server_ = std::make_unique<httplib::Server>();
  }
  if (!server_->is_valid()) throw std::runtime_error("the fake service could not be set up");

  // Short keep-alive and read timeouts so stop() never waits long for an idle client.
  server_->set_keep_alive_timeout(1);
  server_->set_tcp_nodelay(true);
  server_->set_read_timeout(2, 0);
  server_->set_write_timeout(2, 0);
  // One handler takes any path, which leaves the choice of an answer to routes_; that is why
  // routes can be added or replaced while the server is already running.
  const auto handler = [this](const httplib::Request& req, httplib::Response& res) { handle(req, res); };
  server_->Get(".*", handler);
  server_->Post(".*", handler);
  server_->Put(".*", handler);
  server_->Patch(".*", handler);
  server_->Delete(".*", handler);
  server_->Options(".*", handler);

  // Binding comes before the thread starts, so port_ is final before any request can arrive and
  // base_url() needs no lock.
  port_ = server_->bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("the fake service could not bind to 127.0.0.1");
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  // stop() only takes effect once the accept loop runs, so be sure it does before handing the service out.
  while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

std::optional<std::string> FakeService::why_no_https() {
#ifdef CPPHTTPLIB_OPENSSL_SUPPORT
  return std::nullopt;
#else
  // The Windows build. Schannel could serve TLS there, but it has no server side under Wine.
  return "the test web service serves HTTPS through OpenSSL, which this build has not";
#endif
}

// The thread must be joined before the members go away, since destroying a joinable std::thread
// ends the program. The error_code overload keeps a failed removal from throwing out of the
// destructor.
FakeService::~FakeService() {
  stop();
  if (!temp_dir_.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(temp_dir_, ec);
  }
}

std::string FakeService::base_url() const {
  return std::string(mode_ == Mode::Http ? "http" : "https") + "://127.0.0.1:" + std::to_string(port_);
}

// The stored reply is copied for each request, so handle() may move the body out of its own copy
// without emptying the next answer.
void FakeService::on(std::string method, std::string path, Reply reply) {
  on(std::move(method), std::move(path),
     Responder([reply = std::move(reply)](const RecordedRequest&) { return reply; }));
}

void FakeService::on(std::string method, std::string path, Responder responder) {
  auto route = std::make_shared<Route>(Route{std::move(responder)});
  std::lock_guard lock(mutex_);
  routes_[{std::move(method), std::move(path)}] = std::move(route);
}

void FakeService::on_sequence(std::string method, std::string path, std::vector<Reply> replies) {
  if (replies.empty()) throw std::invalid_argument("on_sequence needs at least one reply");
  // The counter sits behind a shared_ptr because std::function needs a copyable callable and a
  // mutex is not one; copies of the responder therefore share one position. It has its own mutex
  // since responders run outside mutex_, possibly on several threads at once.
  auto state = std::make_shared<std::pair<std::mutex, std::size_t>>();
  on(std::move(method), std::move(path), Responder([replies = std::move(replies), state](const RecordedRequest&) {
       std::lock_guard lock(state->first);
       // With two replies the counter runs 0, 1, 2, 3 and the index 0, 1, 1, 1.
       const std::size_t i = std::min(state->second, replies.size() - 1);
       ++state->second;
       return replies[i];
     }));
}

std::vector<RecordedRequest> FakeService::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::size_t FakeService::request_count() const {
  std::lock_guard lock(mutex_);
  return requests_.size();
}

void FakeService::clear_requests() {
  std::lock_guard lock(mutex_);
  requests_.clear();
}

void FakeService::stop() {
  {
    // The flag is set under the mutex so that a thread in wait() cannot miss the wake-up between
    // testing it and going to sleep. The lock is released before the join, because handlers still
    // need it in reply_for() and wait() to finish.
    std::lock_guard lock(mutex_);
    if (stopping_ && !thread_.joinable()) return;
    stopping_ = true;
  }
  wake_.notify_all();
  if (server_) server_->stop();
  if (thread_.joinable()) thread_.join();
}

// Returns false at once when stopping_ is already set, so a request that arrives during shutdown
// does not begin a new pause.
bool FakeService::wait(std::chrono::milliseconds duration) {
  std::unique_lock lock(mutex_);
  wake_.wait_for(lock, duration, [this] { return stopping_; });
  return !stopping_;
}

Reply FakeService::reply_for(const RecordedRequest& request) {
  // The shared_ptr is copied under the lock and the responder called after it is released. A
  // responder can thus call on() or requests() without deadlock, and a slow one does not block
  // other requests.
  std::shared_ptr<Route> route;
  {
    std::lock_guard lock(mutex_);
    requests_.push_back(request);
    const auto it = routes_.find({request.method, request.path});
    if (it != routes_.end()) route = it->second;
  }
  if (!route) return Reply::empty(404);
  return route->responder(request);
}

void FakeService::handle(const httplib::Request& req, httplib::Response& res) {
  RecordedRequest rec;
  rec.method = req.method;
  rec.target = req.target;
  // The path comes from the raw target and stays percent-encoded: "/a%20b?x=1" gives path "/a%20b"
  // and query "x=1", and matches only a route registered with that same encoding. Without a "?", q
  // is npos and substr keeps the whole target.
  const auto q = rec.target.find('?');
  rec.path = rec.target.substr(0, q);
  rec.query = q == std::string::npos ? std::string() : rec.target.substr(q + 1);
  for (const auto& [key, value] : req.headers) {
    // The server library files the peer's and its own address among the header fields.
    if (key == "REMOTE_ADDR" || key == "REMOTE_PORT" || key == "LOCAL_ADDR" || key == "LOCAL_PORT") continue;
    rec.headers.emplace_back(key, value);
  }
  rec.body = req.body;
  rec.remote_port = req.remote_port;

  Reply reply = reply_for(rec);
  if (reply.chunked && reply.gzip) throw std::invalid_argument("a chunked reply is compressed by the server library");
  if (reply.hang) {
    // Both outcomes of this wait, stop() or the end of the 24 hours, lead to the 500 below.
    wait(std::chrono::hours(24));
    res.status = 500;
    return;
  }
  if (reply.delay.count() > 0 && !wait(reply.delay)) {
    res.status = 500;
    return;
  }

  res.status = reply.status;
  for (const auto& [key, value] : reply.headers) res.headers.emplace(key, value);
  // The providers below run after this function has returned, so they share ownership of the body
  // instead of referring to a local.
  auto body = std::make_shared<std::string>(reply.gzip ? gzip_bytes(reply.body) : std::move(reply.body));
  if (reply.gzip) res.set_header("Content-Encoding", "gzip");
  // An empty body returns before body_delay, cut_after and chunked are looked at. With gzip set,
  // even an empty text compresses to a header and trailer, so it does not take this branch.
  if (body->empty()) {
    res.set_header("Content-Length", "0");
    if (!reply.content_type.empty()) res.set_header("Content-Type", reply.content_type);
    return;
  }
  const auto body_delay = reply.body_delay;
  // The cut counts bytes as sent, after compression. For a 30-byte body, cut_after 10 gives end 10
  // and a cut; cut_after 50 is clamped to 30 and nothing is cut.
  const std::size_t end = std::min(reply.cut_after.value_or(body->size()), body->size());
  const bool cut = end < body->size();
  const std::string type = reply.content_type.empty() ? std::string("application/octet-stream") : reply.content_type;
  // Returning false from a provider drops the connection.
  if (reply.chunked) {
    res.set_chunked_content_provider(type,
                                     [this, body, body_delay, end, cut](std::size_t offset, httplib::DataSink& sink) {
                                       // Offset 0 marks the first call, so the body delay is not
                                       // repeated for later chunks.
                                       if (offset == 0 && body_delay.count() > 0 && !wait(body_delay)) return false;
                                       if (offset >= end) {
                                         if (cut) return false;
                                         sink.done();
                                         return true;
                                       }
                                       // Several chunks, so that a cut can fall between them.
                                       sink.write(body->data() + offset, std::min<std::size_t>(end - offset, 1024));
                                       return true;
                                     });
    return;
  }
  // A content provider with a known length keeps the server library from compressing on its own, and lets
  // the body wait after the headers have gone out.
  res.set_content_provider(
      body->size(), type,
      [this, body, body_delay, end](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
        if (offset == 0 && body_delay.count() > 0 && !wait(body_delay)) return false;
        if (offset >= end) return false;
        sink.write(body->data() + offset, std::min(length, end - offset));
        return true;
      });
}

}  // namespace qh::test
