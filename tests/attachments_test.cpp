#include "models/attachments.hpp"

#include <gtest/gtest.h>

#include "loopback_server.hpp"

namespace vostrel {
namespace {

using nlohmann::json;
using test::LoopbackServer;

json image(const std::string& url) { return {{"type", "image"}, {"source", {{"type", "url"}, {"url", url}}}}; }
json document(const std::string& url) { return {{"type", "document"}, {"source", {{"type", "url"}, {"url", url}}}}; }
json text(const std::string& t) { return {{"type", "text"}, {"text", t}}; }
std::string inlined(const std::string& name, const std::string& body) {
  return "[File: " + name + "]\n```\n" + body + "\n```";
}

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
  std::string exact = std::string(kMaxInlinedTextBytes, 'a');
  std::string over = std::string(kMaxInlinedTextBytes + 1, 'b');
  // 99999 ASCII bytes, then a two-byte character: byte 100001 lies inside it.
  std::string split = std::string(kMaxInlinedTextBytes - 1, 'c') + "\xC3\xA9";

  void SetUp() override {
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
      if (id == "hop") {
        res.status = 302;
        return res.set_header("Location", "/files/notes");
      }
      if (id == "truncated") {
        // Declares more than it sends, then drops the connection.
        return res.set_content_provider(1000, "text/plain", [](std::size_t, std::size_t, httplib::DataSink& sink) {
          sink.write("only part", 9);
          return false;
        });
      }
      res.set_content("line 1\nline 2", "text/plain");
    });
    service.start();
    storage.start();
  }

  std::vector<json> build(const std::vector<AttachmentInfo>& list, std::optional<std::string> token = "tok",
                          std::string base = "") {
    return build_content_blocks(list, base.empty() ? service.url() : base, token);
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
  const Case cases[] = {
      {"image through the redirect: exactly its Location", file("img", "p.png", "image/png"),
       image(storage.url() + "/files/img")},
      {"PDF through the redirect", file("doc", "r.pdf", "application/pdf"), document(storage.url() + "/files/doc")},
      {"webp, gif, jpeg are images", file("w", "w.webp", "image/webp"), image(storage.url() + "/files/w")},
      {"an http(s) blobUrl is taken as given", with_url(file("x", "p.gif", "image/gif"), "https://cdn.test/p.gif"),
       image("https://cdn.test/p.gif")},
      {"download path answering 200", file("ok-200", "f", "image/png", 5),
       text("[File: f (5 bytes) \u2014 attachment unavailable]")},
      {"302 without Location", file("no-location", "f", "image/png", 5),
       text("[File: f (5 bytes) \u2014 attachment unavailable]")},
      {"Location with bytes outside printable ASCII", file("non-ascii", "f", "text/plain", 5),
       text("[File: f (5 bytes) \u2014 attachment unavailable]")},
      {"text file inlined", file("notes", "notes.md", "text/markdown"), text(inlined("notes.md", "line 1\nline 2"))},
      {"text redirect followed on the storage side", file("hop", "a.txt", "text/plain"),
       text(inlined("a.txt", "line 1\nline 2"))},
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
  std::vector<AttachmentInfo> all;
  for (const auto& c : cases) all.push_back(c.attachment);
  const auto blocks = build(all);
  ASSERT_EQ(blocks.size(), all.size());
  for (std::size_t i = 0; i < blocks.size(); ++i) EXPECT_EQ(blocks[i], cases[i].block) << cases[i].name;

  // Storage is asked only for text files; the http(s) blobUrl made no request.
  for (const auto& seen : service.requests()) {
    EXPECT_EQ(seen.headers.find("Authorization")->second, "Bearer tok");
    EXPECT_NE(seen.target, "/api/attachments/x/download");
  }
  for (const auto& seen : storage.requests()) EXPECT_EQ(seen.headers.count("Authorization"), 0u) << seen.target;
}

TEST_F(ContentBlocksTest, TheDownloadRequestStaysOnItsPath) {
  auto upper = file("u", "u.png", "image/png");
  upper.blob_url = "HTTPS://cdn.test/u.png";  // not lower case: asks the service
  const auto blocks = build({file("../../admin?x=1#y", "a.png", "image/png"), upper}, "tok", service.url() + "///");
  const auto seen = service.requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].target, "/api/attachments/%2E%2E%2F%2E%2E%2Fadmin%3Fx%3D1%23y/download");
  EXPECT_EQ(seen[1].target, "/api/attachments/u/download");
  EXPECT_EQ(blocks[1], image(storage.url() + "/files/u"));
}

TEST_F(ContentBlocksTest, WithoutASessionTokenKeysAreUnavailableAndNothingIsAsked) {
  auto given = file("g", "g.png", "image/png");
  given.blob_url = "http://cdn.test/g.png";
  const auto blocks = build({file("img", "a.png", "image/png", 1), given}, std::nullopt);
  EXPECT_EQ(blocks[0], text("[File: a.png (1 bytes) \u2014 attachment unavailable]"));
  EXPECT_EQ(blocks[1], image("http://cdn.test/g.png"));
  EXPECT_TRUE(service.requests().empty());

  // A token that cannot go in a header leaves the file unavailable, unsent.
  EXPECT_EQ(build({file("img", "a.png", "image/png", 1)}, "tok\r\nX: 1")[0],
            text("[File: a.png (1 bytes) \u2014 attachment unavailable]"));
  EXPECT_TRUE(service.requests().empty());
}

TEST_F(ContentBlocksTest, AServiceThatIsDownLeavesFilesUnavailable) {
  const auto blocks =
      build({file("img", "a.png", "image/png", 1)}, "tok", "http://127.0.0.1:" + std::to_string(test::closed_port()));
  EXPECT_EQ(blocks[0], text("[File: a.png (1 bytes) \u2014 attachment unavailable]"));
}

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
