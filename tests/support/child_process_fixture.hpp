// A test fixture for the child-process layer on either system: an io_context
// to run coroutines on, children started with a working folder, and their
// output read to its end.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>
#include <gtest/gtest.h>

#include "platform/child_process.hpp"

namespace vostrel::test {

class ChildProcessFixture : public ::testing::Test {
 protected:
  // Runs `body` as a coroutine on the test's io_context and returns its result.
  template <class F>
  auto run(F body) {
    auto fut = asio::co_spawn(io_, std::move(body), asio::use_future);
    io_.restart();
    io_.run();
    return fut.get();
  }

  // Starts `script` (in the temporary folder unless `opts` names one); null,
  // with a failure recorded, when it cannot start.
  std::unique_ptr<platform::ChildProcess> start(std::string script, platform::SpawnOptions opts = {}) {
    opts.script = std::move(script);
    if (opts.working_dir.empty()) opts.working_dir = std::filesystem::temp_directory_path();
    auto child = platform::ChildProcess::spawn(io_.get_executor(), opts);
    EXPECT_TRUE(child.has_value()) << (child ? "" : child.error().message());
    return child ? std::move(*child) : nullptr;
  }

  // Every line of a reader until its end, and how it ended.
  asio::awaitable<std::pair<std::vector<std::string>, platform::LineRead>> drain(platform::LineReader& r) {
    std::vector<std::string> lines;
    for (;;) {
      auto read = co_await r.next_line();
      if (read.kind != platform::LineRead::Kind::Line) co_return std::pair{std::move(lines), std::move(read)};
      lines.push_back(std::move(read.line));
    }
  }

  asio::io_context io_;
};

}  // namespace vostrel::test
