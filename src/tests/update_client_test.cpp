/*
 * Tests the update path from signature to downloaded package, against a fake web service and keys
 * made for each test. The minisign tests cover parsing and verifying alone, and the version test
 * covers the ordering that decides what counts as newer. The client tests then follow an offer:
 * check() reads the manifest and refuses a bad one before any download, download() fetches the
 * package and checks its bytes, and verify() repeats the check on bytes already in memory. Error
 * texts are compared, so each refusal has to happen for the expected reason.
 */
#include "update_client.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "minisign.hpp"
#include "platform/os_name.hpp"
#include "scratch_dir.hpp"
#include "signing.hpp"
#include "support/fake_service.hpp"

namespace qh {
namespace {

using test::FakeService;
using test::Reply;
using testing::ScratchDir;
using testing::TestSigner;

// Fixed rather than taken from the running system, so the request path and the signed comments
// agree on every platform the tests run on.
const UpdateTarget kTarget{"linux", "x86_64"};
constexpr std::string_view kPackage = "#!/bin/sh\necho new version\n";

// The client compares the version and target in this signed comment with the offer, so a valid
// signature cannot be reused for another release or system.
std::string comment_for(std::string_view version) {
  return "timestamp:1700000000 version:" + std::string(version) + " target:linux-x86_64";
}

TEST(Minisign, VerifiesWhatWasSigned) {
  TestSigner signer;
  auto key = minisign::parse_public_key_setting(signer.public_key_setting());
  ASSERT_TRUE(key) << key.error();
  // The setting is the whole public key file in Base64. Its 152 characters are 38 groups of four,
  // which hold at most 114 bytes.
  EXPECT_EQ(signer.public_key_setting().size(), 152u);  // the size of a real key setting

  auto sig = minisign::parse_signature_file(signer.sign(kPackage, "version:1 target:linux-x86_64"));
  ASSERT_TRUE(sig) << sig.error();
  EXPECT_EQ(sig->trusted_comment, "version:1 target:linux-x86_64");
  EXPECT_TRUE(minisign::verify(*key, *sig, kPackage));

  std::string changed(kPackage);
  // Flips the lowest bit of the fourth byte, turning the b of /bin into a c. The length stays the
  // same, so only the content can give the change away.
  changed[3] ^= 1;
  struct Case {
    const char* name;
    std::string signature_file;
    std::string data;
    std::string error;
  };
  const std::array<unsigned char, 8> other_id = {1, 2, 3, 4, 5, 6, 7, 8};
  // The edit happens after signing and keeps the length. The package signature still matches, so
  // only the second signature, the one over the trusted comment, can refuse it.
  std::string forged_comment = signer.sign(kPackage, "version:1 target:linux-x86_64");
  forged_comment.replace(forged_comment.find("version:1"), 9, "version:9");
  const Case cases[] = {
      {"a changed byte", signer.sign(kPackage, "c"), changed, "el paquete no coincide con su firma"},
      {"another key id", signer.sign(kPackage, "c", {.key_id = &other_id}), std::string(kPackage),
       "la firma es de otra clave"},
      {"an edited trusted comment", forged_comment, std::string(kPackage),
       "la firma del comentario de confianza no es válida"},
      {"the unhashed algorithm", signer.sign(kPackage, "c", {.algorithm = "Ed"}), std::string(kPackage),
       "el tipo de firma no está admitido"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case has to parse, so that the refusal comes from verify() and not from the file
    // format.
    auto parsed = minisign::parse_signature_file(c.signature_file);
    ASSERT_TRUE(parsed) << parsed.error();
    auto result = minisign::verify(*key, *parsed, c.data);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), c.error);
  }

  // Another key pair's signature, with the id of ours.
  TestSigner stranger;
  // With the id made equal, the comparison of ids passes and the signature itself has to fail.
  auto foreign = minisign::parse_signature_file(stranger.sign(kPackage, "c", {.key_id = &signer.key_id()}));
  ASSERT_TRUE(foreign);
  EXPECT_FALSE(minisign::verify(*key, *foreign, kPackage));
}

TEST(Minisign, MalformedFilesAreRefused) {
  TestSigner signer;
  const std::string good = signer.sign(kPackage, "c");
  // Splits the good file into its four lines without their line ends. The loop relies on the file
  // ending in a newline: without one, find() would give npos and pos would wrap round to 0.
  const auto lines = [&] {
    std::vector<std::string> out;
    std::size_t pos = 0;
    while (pos < good.size()) {
      const auto end = good.find('\n', pos);
      out.push_back(good.substr(pos, end - pos));
      pos = end + 1;
    }
    return out;
  }();
  // Each entry breaks one rule of the four-line layout. Cutting four Base64 characters removes
  // three decoded bytes and leaves valid Base64, so that case reaches the check of the decoded
  // signature.
  const std::string bad_files[] = {
      "",
      lines[0] + "\n" + lines[1] + "\n",                                                // no trusted comment
      "comment: x\n" + lines[1] + "\n" + lines[2] + "\n" + lines[3] + "\n",             // not an untrusted comment
      lines[0] + "\n" + lines[1] + "\ncomment: c\n" + lines[3] + "\n",                  // not a trusted comment
      lines[0] + "\n" + lines[1].substr(4) + "\n" + lines[2] + "\n" + lines[3] + "\n",  // short signature
      lines[0] + "\n" + lines[1] + "!\n" + lines[2] + "\n" + lines[3] + "\n",           // not Base64
      good + "extra\n",
  };
  for (const auto& file : bad_files) {
    SCOPED_TRACE(file);
    EXPECT_FALSE(minisign::parse_signature_file(file));
  }
  // CRLF endings are fine.
  std::string crlf;
  for (const auto& line : lines) crlf += line + "\r\n";
  EXPECT_TRUE(minisign::parse_signature_file(crlf));

  EXPECT_FALSE(minisign::parse_public_key_setting(""));
  EXPECT_FALSE(minisign::parse_public_key_setting("not base64 at all"));
  // The outer Base64 is fine here, but the key line AAAA decodes to just three bytes, too few for
  // a key.
  EXPECT_FALSE(minisign::parse_public_key_setting(minisign::base64_encode("untrusted comment: x\nAAAA\n")));
  // A newline at the end of the setting is tolerated.
  EXPECT_TRUE(minisign::parse_public_key_setting(signer.public_key_setting() + "\n"));
}

// The format is minisign's own: its tool verifies our signatures and we verify its.
TEST(Minisign, AgreesWithTheMinisignTool) {
  if (os_name() == "windows") GTEST_SKIP() << "the minisign tool is driven through a POSIX shell";
  // The shell gives a non-zero status when the tool is not installed, and the test is then
  // skipped.
  if (std::system("minisign -v >/dev/null 2>&1") != 0) GTEST_SKIP() << "no minisign tool";
  ScratchDir dir;
  testing::write_text(dir / "pkg", std::string(kPackage));

  TestSigner signer;
  testing::write_text(dir / "ours.pub", signer.public_key_file());
  testing::write_text(dir / "pkg.minisig", signer.sign(kPackage, "version:0.2.0 target:linux-x86_64"));
  // The first direction: the tool checks a signature made by TestSigner. The quotes keep paths
  // with spaces in one piece.
  const std::string verify_cmd = "minisign -V -q -p '" + (dir / "ours.pub").string() + "' -m '" +
                                 (dir / "pkg").string() + "' -x '" + (dir / "pkg.minisig").string() + "'";
  EXPECT_EQ(std::system(verify_cmd.c_str()), 0);

  // The other direction: the tool makes a key pair and signs. -W creates the key without a
  // password and the input comes from /dev/null, so nothing waits for typing. The steps are joined
  // with &&, so a failure in any of them reaches the ASSERT below.
  const std::string make =
      "cd '" + dir.path().string() +
      "' && minisign -G -W -p tool.pub -s tool.sec </dev/null >/dev/null 2>&1 && minisign -S -s "
      "tool.sec -m pkg -x tool.minisig -t 'version:0.2.0 target:linux-x86_64' </dev/null >/dev/null";
  ASSERT_EQ(std::system(make.c_str()), 0);
  // The tool writes a plain key file, and the setting is that whole file in Base64, so it is
  // encoded first.
  auto key = minisign::parse_public_key_setting(minisign::base64_encode(testing::read_text(dir / "tool.pub")));
  ASSERT_TRUE(key) << key.error();
  auto sig = minisign::parse_signature_file(testing::read_text(dir / "tool.minisig"));
  ASSERT_TRUE(sig) << sig.error();
  EXPECT_EQ(sig->trusted_comment, "version:0.2.0 target:linux-x86_64");
  EXPECT_TRUE(minisign::verify(*key, *sig, kPackage));
}

// Parts compare as numbers, so 0.1.10 is above 0.1.9. Missing parts count as zero and leading
// zeros do not matter. A pre-release comes before its release, and text that is not a version
// gives no order at all.
TEST(UpdateVersions, Order) {
  struct Case {
    const char* a;
    const char* b;
    std::optional<int> order;
  };
  // The 24-digit number does not fit in 64 bits, so parts cannot simply be converted to integers.
  // Among pre-releases, beta.10 is above beta.9, a longer list is above its own beginning, and a
  // number is below a word.
  const Case cases[] = {
      {"0.2.0", "0.1.9", 1},
      {"0.1.10", "0.1.9", 1},
      {"0.1.9", "0.1.9", 0},
      {"0.1.9", "0.1.9.0", 0},
      {"1", "0.99.99", 1},
      {"0.1.09", "0.1.9", 0},
      {"100000000000000000000000.0", "99999999999999999999999.9", 1},
      {"0.2.0-beta", "0.2.0", -1},
      {"0.2.0-beta", "0.1.9", 1},
      {"0.2.0-beta.10", "0.2.0-beta.9", 1},
      {"0.2.0-beta", "0.2.0-beta.1", -1},
      {"0.2.0-1", "0.2.0-alpha", -1},
      {"0.2.0-rc", "0.2.0-beta", 1},
      {"", "0.1.9", std::nullopt},
      {"0.2.", "0.1.9", std::nullopt},
      {"v0.2.0", "0.1.9", std::nullopt},
      {"0.2.0-", "0.1.9", std::nullopt},
      {"0.2.0+build", "0.1.9", std::nullopt},
      {"0.2.0-a..b", "0.1.9", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
    auto order = compare_versions(c.a, c.b);
    // Asserted first, so that c.order holds a value whenever order does.
    ASSERT_EQ(order.has_value(), c.order.has_value());
    if (order) {
      // Only the sign of the result counts, so it is reduced to -1, 0 or 1 before comparing.
      EXPECT_EQ((*order > 0) - (*order < 0), *c.order);
    }
  }
}

// Each test gets a new fixture, so the request count starts at zero and the signing key is its
// own.
class UpdateClientTest : public ::testing::Test {
 protected:
  UpdateClientConfig config() const {
    UpdateClientConfig c;
    // The origin ends in a slash here, and the manifest address must still have only one between
    // host and path.
    c.origin = service.base_url() + "/";
    c.current_version = "0.1.9";
    c.public_key = signer.public_key_setting();
    c.target = kTarget;
    // The fake service speaks plain HTTP on this machine, which the client refuses unless this is
    // set.
    c.allow_loopback_http = true;
    c.manifest_timeout = std::chrono::milliseconds(3000);
    c.download_timeout = std::chrono::milliseconds(3000);
    return c;
  }
  // The values are pasted in without escaping, so they must not contain quotes, backslashes or
  // line breaks. The additional notes key shows that unknown keys do not spoil an offer.
  std::string manifest(std::string_view version, std::string_view url, std::string_view signature) const {
    return R"({"version":")" + std::string(version) + R"(","url":")" + std::string(url) + R"(","signature":")" +
           std::string(signature) + R"(","notes":"ignored"})";
  }
  // The path repeats the target and current version from config(), so they have to change
  // together. Only the manifest is served: a test that downloads must register /pkg itself.
  void offer(std::string_view version, std::string_view signature) {
    service.on("GET", "/api/v1/app/update/linux/x86_64/0.1.9",
               Reply::json(manifest(version, service.base_url() + "/pkg", signature)));
  }

  FakeService service;
  TestSigner signer;
};

// Status 204 means there is no update. The result then succeeds and holds an empty optional, which
// is different from a failed check.
TEST_F(UpdateClientTest, NoUpdateAndRequestShape) {
  service.on("GET", "/api/v1/app/update/linux/x86_64/0.1.9", Reply::empty(204));
  UpdateClient client(config());
  EXPECT_EQ(client.manifest_url(), service.base_url() + "/api/v1/app/update/linux/x86_64/0.1.9");
  auto result = client.check("v=1;wa=0;f7=0;ft=0;ln=0;s7=0;ca=0;gb=0");
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(*result, std::nullopt);
  const auto seen = service.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "GET");
  EXPECT_EQ(seen[0].header("X-QH-Usage"), "v=1;wa=0;f7=0;ft=0;ln=0;s7=0;ca=0;gb=0");

  // A usage text that would end the header early is refused before anything is sent.
  EXPECT_FALSE(client.check("v=1\r\nX-Evil: 1"));
  // Still the one request from the first check, so the bad text never reached the service.
  EXPECT_EQ(service.request_count(), 1u);
}

TEST_F(UpdateClientTest, GoodOfferDownloadsVerifiedBytes) {
  offer("0.2.0", signer.sign_base64(kPackage, comment_for("0.2.0")));
  service.on("GET", "/pkg",
             Reply{.status = 200, .body = std::string(kPackage), .content_type = "application/octet-stream"});
  UpdateClient client(config());
  auto found = client.check("v=1");
  ASSERT_TRUE(found) << found.error();
  // The first assertion rules out an error, this one rules out "no update". Both are needed before
  // the double dereference below.
  ASSERT_TRUE(*found);
  EXPECT_EQ((*found)->version, "0.2.0");
  auto bytes = client.download(**found);
  ASSERT_TRUE(bytes) << bytes.error();
  EXPECT_EQ(*bytes, kPackage);
  EXPECT_TRUE(client.verify(**found, *bytes));
}

// Everything here is refused by check(), from the manifest alone.
TEST_F(UpdateClientTest, OffersThatAreRefused) {
  const std::array<unsigned char, 8> other_id = {9, 9, 9, 9, 9, 9, 9, 9};
  struct Case {
    const char* name;
    std::string body;
    int status;
    std::string error_start;
  };
  const std::string url = service.base_url() + "/pkg";
  // The comment with two versions names the offered one first and is refused all the same, so
  // finding the right version somewhere in it is not enough. The first case also shows that the
  // error quotes the signed comment.
  const Case cases[] = {
      {"a signature for another version", manifest("0.2.0", url, signer.sign_base64(kPackage, comment_for("0.1.5"))),
       200, "la firma es de otra versión u otro sistema (timestamp:1700000000 version:0.1.5 target:linux-x86_64)"},
      {"a signature for another system",
       manifest("0.2.0", url, signer.sign_base64(kPackage, "version:0.2.0 target:windows-x86_64")), 200,
       "la firma es de otra versión u otro sistema"},
      {"two versions in the comment",
       manifest("0.2.0", url, signer.sign_base64(kPackage, "version:0.2.0 version:0.1.0 target:linux-x86_64")), 200,
       "la firma es de otra versión u otro sistema"},
      {"a wrong key id",
       manifest("0.2.0", url, signer.sign_base64(kPackage, comment_for("0.2.0"), {.key_id = &other_id})), 200,
       "la firma es de otra clave"},
      {"another key", manifest("0.2.0", url, TestSigner().sign_base64(kPackage, comment_for("0.2.0"))), 200,
       "la firma es de otra clave"},
      {"plain http elsewhere",
       manifest("0.2.0", "http://example.com/pkg", signer.sign_base64(kPackage, comment_for("0.2.0"))), 200,
       "la dirección de descarga no es segura: http://example.com/pkg"},
      {"no signature", R"({"version":"0.2.0","url":")" + url + R"("})", 200,
       "la respuesta de actualizaciones no es válida"},
      {"a number as version", R"({"version":2,"url":"x","signature":"y"})", 200,
       "la respuesta de actualizaciones no es válida"},
      {"not JSON", "<html>", 200, "la respuesta de actualizaciones no es JSON válido"},
      {"not an object", "[1,2]", 200, "la respuesta de actualizaciones no es un objeto"},
      {"a server failure", "", 503, "el servidor de actualizaciones ha respondido 503"},
      {"not found", "", 404, "el servidor de actualizaciones ha respondido 404"},
  };
  // One client serves all cases, so a refused offer must not affect the next check.
  UpdateClient client(config());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    service.on("GET", "/api/v1/app/update/linux/x86_64/0.1.9", Reply::json(c.body, c.status));
    auto result = client.check("v=1");
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().starts_with(c.error_start)) << result.error();
  }
  for (const auto& r : service.requests()) EXPECT_NE(r.path, "/pkg");  // nothing was downloaded
}

TEST_F(UpdateClientTest, VersionsNotNewerAreNoUpdate) {
  // The package is really there to be fetched, so its absence from the requests at the end shows
  // that the client did not ask for it.
  service.on("GET", "/pkg", Reply{.body = std::string(kPackage)});
  UpdateClient client(config());
  for (const char* version : {"0.1.9", "0.1.9.0", "0.1.09", "0.1.9-rc.1", "0.1.8", "0.0.1"}) {
    SCOPED_TRACE(version);
    // The signature is correct for this version, so the version is the only reason left to refuse
    // it.
    const UpdateOffer older{version, service.base_url() + "/pkg", signer.sign_base64(kPackage, comment_for(version))};
    offer(version, older.signature);
    auto result = client.check("v=1");
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(*result, std::nullopt);

    // Such an offer is never installed, however it arrives.
    auto downloaded = client.download(older);
    ASSERT_FALSE(downloaded);
    EXPECT_EQ(downloaded.error(),
              "la versión ofrecida (" + std::string(version) + ") no es más nueva que la actual (0.1.9)");
    EXPECT_FALSE(client.verify(older, kPackage));
  }
  for (const auto& r : service.requests()) EXPECT_NE(r.path, "/pkg");
}

TEST_F(UpdateClientTest, DownloadsThatAreRefused) {
  std::string changed(kPackage);
  // Replaces the final newline and keeps the length at 27 bytes, so the size cannot reveal the
  // change.
  changed.back() = '!';
  const UpdateOffer good{"0.2.0", service.base_url() + "/pkg", signer.sign_base64(kPackage, comment_for("0.2.0"))};
  struct Case {
    const char* name;
    Reply reply;
    std::uint64_t limit;
    std::string error_start;
  };
  // The package has 27 bytes, so a limit of 10 is exceeded. In the gzip case no length is
  // announced, and the limit has to hold while the body is being read.
  const Case cases[] = {
      {"a changed byte", Reply{.body = changed}, 1000, "el paquete no coincide con su firma"},
      {"too large", Reply{.body = std::string(kPackage)}, 10,
       "no se ha podido descargar el paquete: la respuesta supera el tamaño máximo (10 bytes)"},
      {"too large without a length", Reply{.body = std::string(kPackage), .gzip = true}, 10,
       "no se ha podido descargar el paquete: la respuesta supera el tamaño máximo (10 bytes)"},
      {"too slow", Reply{.body = std::string(kPackage), .body_delay = std::chrono::milliseconds(5000)}, 1000,
       "no se ha podido descargar el paquete: no hay conexión con el servidor de actualizaciones"},
      {"missing", Reply::empty(404), 1000, "no se ha podido descargar el paquete: el servidor ha respondido 404"},
      {"redirected to plain http elsewhere", Reply::redirect("http://example.com/pkg"), 1000,
       "no se ha podido descargar el paquete: la dirección no es segura: http://example.com/pkg"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    service.on("GET", "/pkg", c.reply);
    auto cfg = config();
    cfg.max_package_bytes = c.limit;
    // Far shorter than the 5000 ms delay of the slow case, so that one ends by timeout without
    // holding up the test.
    cfg.download_timeout = std::chrono::milliseconds(300);
    auto result = UpdateClient(cfg).download(good);
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().starts_with(c.error_start)) << result.error();
  }

  // A redirect within the allowed addresses is followed.
  service.on("GET", "/pkg", Reply::redirect("/real-pkg"));
  service.on("GET", "/real-pkg", Reply{.body = std::string(kPackage)});
  auto followed = UpdateClient(config()).download(good);
  ASSERT_TRUE(followed) << followed.error();
  EXPECT_EQ(*followed, kPackage);

  // Verification before install catches a package changed in memory.
  EXPECT_FALSE(UpdateClient(config()).verify(good, changed));
}

// Without the loopback permission even an address on this machine needs HTTPS, and the refusal
// comes before any request is sent.
TEST_F(UpdateClientTest, HttpsIsVerifiedAndPlainHttpNeedsADevelopmentBuild) {
  service.on("GET", "/api/v1/app/update/linux/x86_64/0.1.9", Reply::empty(204));
  auto cfg = config();
  cfg.allow_loopback_http = false;
  auto refused = UpdateClient(cfg).check("v=1");
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("la dirección no es segura")) << refused.error();
  EXPECT_EQ(service.request_count(), 0u);

  // Only the HTTPS half depends on this. The plain HTTP checks above have already run when the
  // test is skipped.
  if (const auto why = FakeService::why_no_https()) GTEST_SKIP() << *why;
  FakeService tls(FakeService::Mode::HttpsSelfSigned);
  cfg.origin = tls.base_url();
  auto untrusted = UpdateClient(cfg).check("v=1");
  ASSERT_FALSE(untrusted);
  // A self-signed certificate is reported like a lost connection, so the user sees the same
  // message for both.
  EXPECT_TRUE(untrusted.error().starts_with("no hay conexión con el servidor de actualizaciones")) << untrusted.error();
}

}  // namespace
}  // namespace qh
