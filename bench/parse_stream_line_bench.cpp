// parse_stream_line throughput on a 50 MB Claude stream-json run: the simdjson
// reader, the nlohmann reader it replaced (kept for the differential test), and
// the anchor, a plain nlohmann parse of the same lines (one general JSON parse
// per line, the bound of the old reader). Goal: at least 5x the anchor.
#include <map>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "reference_parsers.hpp"
#include "runner/agent_providers.hpp"

namespace {

constexpr std::size_t kStreamBytes = 50u << 20;
constexpr std::string_view kSid = "9f0e6c2a-1b2c-4d5e-8f90-123456789abc";

// The shape Claude Code 2.1 writes with --verbose --include-partial-messages:
// per message a start, text deltas, the whole message, the stop events; a result
// at the end.
struct Stream {
  std::vector<std::string> lines;
  std::size_t bytes = 0;
};

const Stream& recorded_stream() {
  static const Stream s = [] {
    Stream s;
    auto add = [&](std::string l) {
      s.bytes += l.size() + 1;
      s.lines.push_back(std::move(l));
    };
    static const std::string_view words[] = {"the ",         "agent ", "reads ",          "src/main.cpp ", "and ",
                                             "w\\u00f6rks ", "on ",    "\\\"quoted\\\" ", "caf\xC3\xA9 ",  "\\n"};
    add(fmt::format(
        R"({{"type":"system","subtype":"init","cwd":"/home/u/p","session_id":"{}","tools":["Read","Edit","Write","Bash","Grep","Glob"],"mcp_servers":[],"model":"claude-sonnet-4-5-20250929","permissionMode":"acceptEdits","apiKeySource":"none","claude_code_version":"2.1.3","uuid":"0"}})",
        kSid));
    std::size_t n = 0, msg = 0;
    while (s.bytes < kStreamBytes) {
      ++msg;
      add(fmt::format(
          R"({{"type":"stream_event","event":{{"type":"message_start","message":{{"model":"claude-sonnet-4-5-20250929","id":"msg_{}","type":"message","role":"assistant","content":[],"usage":{{"input_tokens":3,"cache_creation_input_tokens":1200,"output_tokens":1}}}}}},"session_id":"{}","parent_tool_use_id":null,"uuid":"m{}"}})",
          msg, kSid, msg));
      std::string whole;
      for (int d = 0; d < 40; ++d) {
        std::string text;
        for (std::size_t w = 0; w < 1 + (n % 5); ++w) text += words[(n + w) % std::size(words)];
        ++n;
        whole += text;
        add(fmt::format(
            R"({{"type":"stream_event","event":{{"type":"content_block_delta","index":0,"delta":{{"type":"text_delta","text":"{}"}}}},"session_id":"{}","parent_tool_use_id":null,"uuid":"d{}"}})",
            text, kSid, n));
      }
      add(fmt::format(
          R"({{"type":"assistant","message":{{"model":"claude-sonnet-4-5-20250929","id":"msg_{}","type":"message","role":"assistant","content":[{{"type":"text","text":"{}"}}],"usage":{{"input_tokens":3,"output_tokens":120}}}},"parent_tool_use_id":null,"session_id":"{}"}})",
          msg, whole, kSid));
      add(fmt::format(
          R"({{"type":"stream_event","event":{{"type":"message_delta","delta":{{"stop_reason":"end_turn","stop_sequence":null}},"usage":{{"output_tokens":120}}}},"session_id":"{}"}})",
          kSid));
      add(fmt::format(R"({{"type":"stream_event","event":{{"type":"message_stop"}},"session_id":"{}"}})", kSid));
    }
    add(fmt::format(
        R"({{"type":"result","subtype":"success","is_error":false,"num_turns":{},"result":"done","session_id":"{}","total_cost_usd":1.25,"usage":{{"input_tokens":3,"cache_creation_input_tokens":1200,"cache_read_input_tokens":40,"output_tokens":9}},"modelUsage":{{"claude-sonnet-4-5-20250929":{{}}}}}})",
        msg, kSid));
    return s;
  }();
  return s;
}

void report(benchmark::State& state, const Stream& s) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * s.bytes));
  state.counters["lines/s"] =
      benchmark::Counter(static_cast<double>(s.lines.size()), benchmark::Counter::kIsIterationInvariantRate);
}

template <class Parse>
void parse_all(benchmark::State& state, Parse parse) {
  const auto& s = recorded_stream();
  for (auto _ : state) {
    vostrel::StreamParser parser(vostrel::AgentProvider::Claude);
    std::size_t text = 0;
    for (const auto& l : s.lines) {
      auto r = parse(parser, l);
      text += r.text.size();
      benchmark::DoNotOptimize(r);
    }
    benchmark::DoNotOptimize(text);
  }
  report(state, s);
}

void BM_ParseStreamLine(benchmark::State& state) { parse_all(state, vostrel::parse_stream_line); }
void BM_ParseStreamLineBefore(benchmark::State& state) { parse_all(state, vostrel::reference_parse_stream_line); }

void BM_NlohmannParseFloor(benchmark::State& state) {
  const auto& s = recorded_stream();
  for (auto _ : state) {
    for (const auto& l : s.lines) {
      auto j = nlohmann::json::parse(l, nullptr, false);
      benchmark::DoNotOptimize(j);
    }
  }
  report(state, s);
}

BENCHMARK(BM_NlohmannParseFloor)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_ParseStreamLineBefore)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_ParseStreamLine)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// Prints the comparison after the table: each figure against the anchor.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& r : runs) mbps_[r.run_name.function_name] = r.counters.at("bytes_per_second") / (1 << 20);
    ConsoleReporter::ReportRuns(runs);
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    const double floor = mbps_["BM_NlohmannParseFloor"];
    const double before = mbps_["BM_ParseStreamLineBefore"];
    const double now = mbps_["BM_ParseStreamLine"];
    if (floor <= 0) return;
    fmt::print("\nparse_stream_line on a {:.0f} MB stream:\n", recorded_stream().bytes / double(1 << 20));
    fmt::print("  anchor, nlohmann parse per line:  {:8.1f} MB/s\n", floor);
    fmt::print("  before (nlohmann reader):         {:8.1f} MB/s  {:.2f}x the anchor\n", before, before / floor);
    fmt::print("  now (simdjson reader):            {:8.1f} MB/s  {:.2f}x the anchor (goal >= 5x)\n", now, now / floor);
  }

 private:
  std::map<std::string, double> mbps_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
