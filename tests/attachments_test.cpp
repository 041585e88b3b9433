/*
 * Tests build_content_blocks, which turns each AttachmentInfo into one JSON content block, against
 * three loopback HTTP servers. The service's download path answers with a redirect chosen by
 * attachment id, the storage origin serves text bodies, errors and further redirects, and a third
 * server must never be contacted. Images and PDFs become url blocks carrying the redirect's
 * Location, while text files are fetched and inlined up to kMaxInlinedTextBytes. Failures become
 * text blocks that name the file and its size. A last test checks is_text_attachment's choice by
 * MIME type or extension alone.
 */
#include "models/attachments.hpp"

#include <gtest/gtest.h>

#include "large_body.hpp"
#include "loopback_server.hpp"
#include "own_process.hpp"

namespace vostrel {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;
using test::LoopbackServer;

// These helpers build the expected blocks; inlined matches how a fetched text body is wrapped in a
// fenced block under its file name.
json image(const std::string& url) { return {{"type", "image"}, {"source", {{"type", "url"}, {"url", url}}}}; }
json document(const std::string& url) { return {{"type", "document"}, {"source", {{"type", "url"}, {"url", url}}}}; }
json text(const std::string& t) { return {{"type", "text"}, {"text", t}}; }
std::string inlined(const std::string& name, const std::string& body) {
  return "[File: " + name + "]\n```\n" + body + "\n```";
}

// Unless a case gives its own size, file_size is 7, and the failure texts quote that size.
AttachmentInfo file(std::string id, std::string name, std::string mime, std::uint64_t size = 7) {
  return {.id = std::move(id),
          .filename = std::move(name),
          .mime_type = std::move(mime),
          .file_size = size,
          .blob_url = "uploads/" + id};
}

// The service (download path answering with redirects) and the object storage,
// both on 127.0.0.1. Each attachment id selects how the download path answers.
struct ContentBlocksTest : ::testing::Test {
  LoopbackServer service;
  LoopbackServer storage;
  LoopbackServer elsewhere;  // a loopback service no file may be read from
  AttachmentOptions options;
  // exact sits at the inlining limit and over is one byte past it, so together they show that a
  // body of exactly the limit is kept whole.
  std::string exact = std::string(kMaxInlinedTextBytes, 'a');
  std::string over = std::string(kMaxInlinedTextBytes + 1, 'b');
  // 99999 ASCII bytes, then a two-byte character: byte 100001 lies inside it.
  std::string split = std::string(kMaxInlinedTextBytes - 1, 'c') + "\xC3\xA9";

  void SetUp() override {
    // The captured id picks the answer: 200 with a body, a 302 without Location, a 302 whose
    // Location holds non-ASCII bytes, or by default a 302 to storage's /files/<id>.
    service.get(R"(/api/attachments/(.+)/download)", [&](const httplib::Request& req, httplib::Response& res) {
      const std::string id = req.matches[1];
      if (id == "ok-200") {
        res.set_content("not a redirect", "text/plain");
        return;
      }
      res.status = 302;
      if (id == "no-location") return;
      if (id == "non-ascii") {
        res.set_header("Location", storage.url() + "/caf\xC3\xA9.txt");
        return;
      }
      res.set_header("Location", storage.url() + "/files/" + id);
    });
    // The ids here select the storage behaviour: sized bodies, a charset in the content type, a
    // 403, redirects within storage, a self-redirect, a redirect off origin, a huge stream and a
    // short body.
    storage.get(R"(/files/(.+))", [&](const httplib::Request& req, httplib::Response& res) {
      const std::string id = req.matches[1];
      if (id == "exact") return res.set_content(exact, "text/plain");
      if (id == "over") return res.set_content(over, "text/plain");
      if (id == "split") return res.set_content(split, "text/plain; charset=utf-8");
      if (id == "latin1") return res.set_content("caf\xE9", "text/plain; charset=ISO-8859-1");
      if (id == "gone") {
        res.status = 403;
        return res.set_content("<Error>expired</Error>", "application/xml");
      }
      // hop stays on storage and must be followed, while loop points at itself until the
      // ten-redirect limit is exceeded.
      if (id == "hop") {
        res.status = 302;
        return res.set_header("Location", "/files/notes");
      }
      if (id == "loop") {
        res.status = 307;
        return res.set_header("Location", "/files/loop");
      }
      if (id == "off-origin") {
        res.status = 302;
        return res.set_header("Location", elsewhere.url() + "/private/secret.txt");
      }
      // A 48 MiB body, far past the cut, is used to check that only the head of the body is read.
      if (id == "huge") return test::send_large_body(res, "text/plain", "", 48 * test_support::kMiB, 'h', "");
      if (id == "truncated") {
        // Declares more than it sends, then drops the connection.
        return res.set_content_provider(1000, "text/plain", [](std::size_t, std::size_t, httplib::DataSink& sink) {
          sink.write("only part", 9);
          return false;
        });
      }
      res.set_content("line 1\nline 2", "text/plain");
    });
    elsewhere.get("/private/secret.txt",
                  [](const httplib::Request&, httplib::Response& res) { res.set_content("the secret", "text/plain"); });
    service.start();
    storage.start();
    elsewhere.start();
    // storage_origin names the origin whose addresses may be fetched directly; the short timeouts
    // keep the failing cases quick.
    options.storage_origin = storage.url();
    options.connect_timeout = 2s;
    options.read_timeout = 2s;
  }

  // An empty base means the running service; the token defaults to tok, and passing std::nullopt
  // tests the path with no session.
  std::vector<json> build(const std::vector<AttachmentInfo>& list, std::optional<std::string> token = "tok",
                          std::string base = "") {
    auto blocks = build_content_blocks(list, base.empty() ? service.url() : base, token, options);
    // The call itself must succeed, because problems with single files show up as text blocks
    // rather than as an error.
    EXPECT_TRUE(blocks) << blocks.error().message();
    return blocks ? *blocks : std::vector<json>{};
  }
};

TEST_F(ContentBlocksTest, EachAttachmentBecomesOneBlock) {
  struct Case {
    const char* name;
    AttachmentInfo attachment;
    json block;
  };
  auto with_url = [](AttachmentInfo a, std::string url) {
    a.blob_url = std::move(url);
    return a;
  };
  // Each case pairs an attachment with its expected block; an image block carries storage's URL
  // from the Location header without storage itself being asked for it.
  const Case cases[] = {
      {"image through the redirect: exactly its Location", file("img", "p.png", "image/png"),
       image(storage.url() + "/files/img")},
      {"PDF through the redirect", file("doc", "r.pdf", "application/pdf"), document(storage.url() + "/files/doc")},
      {"webp, gif, jpeg are images", file("w", "w.webp", "image/webp"), image(storage.url() + "/files/w")},
      {"an http(s) blobUrl on the storage origin is taken as given",
       with_url(file("x", "p.gif", "image/gif"), storage.url() + "/direct/p.gif"),
       image(storage.url() + "/direct/p.gif")},
      {"download path answering 200", file("ok-200", "f", "image/png", 5),
       text("[File: f (5 bytes) \u2014 attachment unavailable]")},
      {"302 without Location", file("no-location", "f", "image/png", 5),
       text("[File: f (5 bytes) \u2014 attachment unavailable]")},
      {"Location with bytes outside printable ASCII", file("non-ascii", "f", "text/plain", 5),
       text("[File: f (5 bytes) \u2014 attachment unavailable]")},
      {"text file inlined", file("notes", "notes.md", "text/markdown"), text(inlined("notes.md", "line 1\nline 2"))},
      {"text redirect followed on the storage side", file("hop", "a.txt", "text/plain"),
       text(inlined("a.txt", "line 1\nline 2"))},
      {"no more than 10 redirects", file("loop", "l.txt", "text/plain", 3),
       text("[File: l.txt (3 bytes) \u2014 could not fetch content]")},
      {"exactly 100000 bytes: whole", file("exact", "e.txt", "text/plain"), text(inlined("e.txt", exact))},
      {"100001 bytes: cut and marked", file("over", "o.log", "application/octet-stream"),
       text(inlined("o.log", std::string(kMaxInlinedTextBytes, 'b') + "... (truncated)"))},
      {"cut before a character, never inside it", file("split", "s.txt", "text/plain"),
       text(inlined("s.txt", std::string(kMaxInlinedTextBytes - 1, 'c') + "... (truncated)"))},
      {"charset from the content type", file("latin1", "l.txt", "text/plain"), text(inlined("l.txt", "caf\xC3\xA9"))},
      {"storage refusing the download", file("gone", "g.json", "application/json", 9),
       text("[File: g.json (9 bytes) \u2014 could not fetch content]")},
      {"body cut short", file("truncated", "t.txt", "text/plain", 1000),
       text("[File: t.txt (1000 bytes) \u2014 could not read content]")},
      {"image/jpg is not an image type", file("j", "photo.jpg", "image/jpg", 4),
       text("[File: photo.jpg (4 bytes, image/jpg) \u2014 binary file, cannot display contents]")},
      {"README of octet-stream is binary", file("r", "README", "application/octet-stream", 2),
       text("[File: README (2 bytes, application/octet-stream) \u2014 binary file, cannot display "
            "contents]")},
      {"notes.TXT of octet-stream is text", file("notes", "notes.TXT", "application/octet-stream"),
       text(inlined("notes.TXT", "line 1\nline 2"))},
  };
  // All cases go through one call, so the test also checks that there is one block per attachment
  // and that the blocks keep the input order.
  std::vector<AttachmentInfo> all;
  for (const auto& c : cases) all.push_back(c.attachment);
  const auto blocks = build(all);
  ASSERT_EQ(blocks.size(), all.size());
  for (std::size_t i = 0; i < blocks.size(); ++i) EXPECT_EQ(blocks[i], cases[i].block) << cases[i].name;

  // Storage is asked only for text files; the http(s) blobUrl made no request.
  for (const auto& seen : service.requests()) {
    // Each service request must carry the token as a Bearer header, and the attachment with a
    // direct blob URL must never reach the download path.
    EXPECT_EQ(seen.headers.find("Authorization")->second, "Bearer tok");
    EXPECT_NE(seen.target, "/api/attachments/x/download");
  }
  // Storage requests carry no Authorization header, so the session token is sent only to the
  // service.
  for (const auto& seen : storage.requests()) EXPECT_EQ(seen.headers.count("Authorization"), 0u) << seen.target;
}

TEST_F(ContentBlocksTest, TheDownloadRequestStaysOnItsPath) {
  auto upper = file("u", "u.png", "image/png");
  upper.blob_url = "HTTPS://cdn.test/u.png";  // not lower case: asks the service
  // The id holds path, query and fragment characters and the base ends in extra slashes; the
  // expected target shows the percent-encoding and the slashes reduced to one.
  const auto blocks = build({file("../../admin?x=1#y", "a.png", "image/png"), upper}, "tok", service.url() + "///");
  const auto seen = service.requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].target, "/api/attachments/%2E%2E%2F%2E%2E%2Fadmin%3Fx%3D1%23y/download");
  EXPECT_EQ(seen[1].target, "/api/attachments/u/download");
  EXPECT_EQ(blocks[1], image(storage.url() + "/files/u"));
}

TEST_F(ContentBlocksTest, WithoutASessionTokenKeysAreUnavailableAndNothingIsAsked) {
  auto given = file("g", "g.png", "image/png");
  given.blob_url = storage.url() + "/direct/g.png";
  // With no token the download path is never called, yet a blob URL on storage's origin still
  // becomes an image block.
  const auto blocks = build({file("img", "a.png", "image/png", 1), given}, std::nullopt);
  EXPECT_EQ(blocks[0], text("[File: a.png (1 bytes) \u2014 attachment unavailable]"));
  EXPECT_EQ(blocks[1], image(storage.url() + "/direct/g.png"));
  EXPECT_TRUE(service.requests().empty());

  // A token that cannot go in a header leaves the file unavailable, unsent.
  EXPECT_EQ(build({file("img", "a.png", "image/png", 1)}, "tok\r\nX: 1")[0],
            text("[File: a.png (1 bytes) \u2014 attachment unavailable]"));
  // Still no request is logged, because the token is refused before anything is sent.
  EXPECT_TRUE(service.requests().empty());
}

TEST_F(ContentBlocksTest, AServiceThatIsDownLeavesFilesUnavailable) {
  // Nothing listens on this port, so the download request fails to connect.
  const auto blocks =
      build({file("img", "a.png", "image/png", 1)}, "tok", "http://127.0.0.1:" + std::to_string(test::closed_port()));
  EXPECT_EQ(blocks[0], text("[File: a.png (1 bytes) \u2014 attachment unavailable]"));
}

// A blobUrl comes from another member's client: a full address is taken as
// given only on the storage's origin or the service's, as the URL parser reads
// it; any other goes through the service, and no redirect leads off them.
TEST_F(ContentBlocksTest, AddressesElsewhereAreNeverFetched) {
  const std::string secret = elsewhere.url() + "/private/secret.txt";
  auto given = [](std::string id, std::string name, std::string mime, std::string url) {
    auto a = file(std::move(id), std::move(name), std::move(mime), 9);
    a.blob_url = std::move(url);
    return a;
  };
  struct Case {
    const char* name;
    AttachmentInfo attachment;
    std::optional<std::string> token;
    json block;
  };
  // The third case puts storage's address before an @, so a URL parser reads it as user info and
  // reads elsewhere as the host; the file must then go through the service.
  const Case cases[] = {
      {"a text file elsewhere: asked of the service instead", given("notes", "s.txt", "text/plain", secret), "tok",
       text(inlined("s.txt", "line 1\nline 2"))},
      {"an image elsewhere: the API is given the service's address", given("img", "p.png", "image/png", secret), "tok",
       image(storage.url() + "/files/img")},
      {"the storage's address as user name, elsewhere as host",
       given("notes", "u.txt", "text/plain",
             storage.url() + "@127.0.0.1:" + std::to_string(elsewhere.port()) + "/private/secret.txt"),
       "tok", text(inlined("u.txt", "line 1\nline 2"))},
      {"elsewhere without a session token: unavailable", given("notes", "n.txt", "text/plain", secret), std::nullopt,
       text("[File: n.txt (9 bytes) \u2014 attachment unavailable]")},
      {"the storage redirecting elsewhere", file("off-origin", "o.txt", "text/plain", 9), "tok",
       text("[File: o.txt (9 bytes) \u2014 could not fetch content]")},
  };
  // Each case gets its own call, and afterwards the elsewhere server must have logged no request
  // at all.
  for (const auto& c : cases) EXPECT_EQ(build({c.attachment}, c.token), std::vector{c.block}) << c.name;
  EXPECT_TRUE(elsewhere.requests().empty());
}

// A text file of tens of megabytes is read only up to the cut: the program
// grows by a few MiB at most, and the block is the same as reading it whole.
TEST_F(ContentBlocksTest, AHugeTextFileIsReadOnlyToTheCut) {
  build({file("notes", "warm.txt", "text/plain")});  // loads the HTTP library before counting
  // Growth is measured from here, after the warm-up call, so only the huge download is counted.
  test_support::PeakGrowth peak;
  EXPECT_EQ(build({file("huge", "h.txt", "text/plain")}),
            std::vector{text(inlined("h.txt", std::string(kMaxInlinedTextBytes, 'h') + "... (truncated)"))});
  // The bound is built from 8 MiB, far below the 48 MiB body, so holding the whole body in memory
  // would fail this check.
  EXPECT_LT(peak.bytes(), test_support::resident_bound(8 * test_support::kMiB))
      << "grew by " << peak.bytes() / test_support::kMiB << " MiB";
}

// Any text/ type counts, with or without parameters, but the listed application types must match
// exactly, case included. Otherwise the extension decides, compared without regard to case; a name
// without a full stop is judged whole, and an empty extension is never text.
TEST(TextAttachments, ByMimeTypeOrExtension) {
  struct Case {
    const char* mime;
    const char* name;
    bool text;
  };
  const Case cases[] = {
      {"text/plain", "x.bin", true},
      {"text/plain; charset=utf-8", "x.bin", true},
      {"application/json", "x.bin", true},
      {"application/json; charset=utf-8", "x.bin", false},  // parameters change the result
      {"Application/JSON", "x.bin", false},
      {"application/x-yaml", "x", true},
      {"application/typescript", "x.bin", true},
      {"application/octet-stream", "go", true},  // no full stop: the whole name
      {"application/octet-stream", "C", true},
      {"application/octet-stream", "file.", false},  // empty extension
      {"application/octet-stream", "archive.tar.PATCH", true},
      {"application/octet-stream", "Main.Swift", true},
      {"application/octet-stream", "a.jpg", false},
      {"application/octet-stream", "README", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_text_attachment(c.mime, c.name), c.text) << c.mime << " " << c.name;
}

}  // namespace
}  // namespace vostrel
