#include "runner/process_commands.hpp"

#include <algorithm>
#include <future>
#include <memory>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "runner/agent_providers.hpp"
#include "models/claude_api.hpp"
#include "core/log.hpp"
#include "runner/mcp_config.hpp"
#include "models/openclaw.hpp"
#include "platform/child_process.hpp"
#include "run/prompt.hpp"
#include "runner/prompt_handover.hpp"
#include "run/run_events.hpp"
#include "runner/run_file.hpp"
#include "runner/run_request.hpp"
#include "app/state.hpp"
#include "core/utf8.hpp"

namespace vostrel {

using nlohmann::json;
using platform::ChildProcess;
using platform::LineRead;
using platform::LineReader;
using platform::PumpNext;
using Clock = std::chrono::steady_clock;
using CommandResult = Result<json>;

namespace {

constexpr std::size_t kErrorTextCap = 3999;
// The most of standard error kept: the line that takes the text past the cap
// is kept whole when it fits in here, and cut here when it does not, so that a
// line of any length costs no more.
constexpr std::size_t kErrorTextKept = 8192;
// The most of each stream that run_agent keeps (its answer, or the texts of
// its error); the rest is read and dropped, with a warning.
constexpr std::size_t kRunAgentOutputCap = std::size_t(4) << 20;
constexpr auto kTuple = asio::experimental::as_tuple(asio::use_awaitable);

std::shared_ptr<spdlog::logger> log() { return logger("vostrel_lib::commands::process_commands"); }

std::string panicked(std::exception_ptr e) { return "Agent task panicked: " + describe_panic(e); }

bool is_image_or_pdf_mime(std::string_view mime) {
  return mime == "image/png" || mime == "image/gif" || mime == "image/jpeg" || mime == "image/webp" ||
         mime == "application/pdf";
}

// `texts` holds the prompt and system-prompt variables and the files that
// carry what did not fit in them (prepare_run_texts).
[[nodiscard]] Result<std::unique_ptr<ChildProcess>> spawn_agent_script(const asio::any_io_executor& ex,
                                                                       const std::string& script,
                                                                       const std::string& dir, const RunTexts& texts,
                                                                       std::optional<EnvVar> key,
                                                                       const std::vector<EnvVar>& extra) {
  platform::SpawnOptions opts;
  opts.script = script;
  opts.working_dir = dir;
  opts.env = texts.env;
  if (key) opts.env.push_back(std::move(*key));
  opts.env.insert(opts.env.end(), extra.begin(), extra.end());
  if (texts.stdin_file) opts.stdin_file = texts.stdin_file->path();
  return ChildProcess::spawn(ex, opts);
}

// A custom command whose {prompt} cannot be passed unchanged refuses the run
// before anything is written or started.
std::optional<AppError> custom_command_refusal(const RunOptions& options) {
  if (options.provider != AgentProvider::Custom) return std::nullopt;
  AgentScript probe = build_agent_script(options);
  if (!probe.refused) return std::nullopt;
  return AppError::other(std::move(*probe.refused));
}

// ------------------------------------------------------------ stderr collector

// The beginning of a child's standard error, kept for the failure messages.
// After the cap (or a line that is not UTF-8) the rest is read and dropped, so a
// chatty agent never blocks on a full pipe and never meets a closed one. Lines
// are read at most as long as the room left below kErrorTextKept: of one that
// is longer, only the beginning is ever held.
struct StderrCollector {
  StderrCollector(const asio::any_io_executor& ex, std::unique_ptr<LineReader> r, bool keep_text)
      : reader(std::move(r)), keep(keep_text), signal(ex, Clock::time_point::max()) {}

  std::unique_ptr<LineReader> reader;
  bool keep;
  std::string text;
  bool done = false;          // text is final
  asio::steady_timer signal;  // cancelled when done, to wake a waiting worker
};

asio::awaitable<void> collect_stderr(std::shared_ptr<StderrCollector> c) {
  if (c->keep) {
    try {
      for (;;) {
        LineRead r = co_await c->reader->next_line(std::nullopt, kErrorTextKept - c->text.size());
        if (r.kind != LineRead::Kind::Line) break;
        c->text += r.line;
        if (r.continues) break;  // the room is full; the rest of the line is not kept
        c->text += '\n';
        if (c->text.size() - 1 > kErrorTextCap) break;
      }
    } catch (...) {
      c->text.clear();  // a collector that crashed counts as an empty standard error
    }
  }
  c->done = true;
  c->signal.cancel();
  co_await c->reader->discard_rest();
}

// The collector's text, waiting for it at most until `deadline` (what it has
// kept so far when the wait runs out: a background process may hold the pipe).
asio::awaitable<std::string> stderr_text(StderrCollector& c, Clock::time_point deadline) {
  if (!c.done) {
    c.signal.expires_at(deadline);
    co_await c.signal.async_wait(kTuple);
  }
  co_return c.text;
}

// Closes a run's pipes when an attempt ends, however it ends.
struct PipeCloser {
  std::shared_ptr<LineReader> out;
  std::shared_ptr<StderrCollector> err;
  ~PipeCloser() {
    if (out) out->close();
    if (err && err->reader) err->reader->close();
  }
};

// -------------------------------------------------------------- one attempt

// A Claude Code message that reports a failed sign-in ("error":
// "authentication_failed"). Only lines naming the code are parsed.
bool reports_auth_failure(std::string_view line) {
  if (line.find("authentication_failed") == std::string_view::npos) return false;
  json j = json::parse(line, nullptr, /*allow_exceptions=*/false);
  if (!j.is_object()) return false;
  auto it = j.find("error");
  return it != j.end() && it->is_string() && *it == "authentication_failed";
}

struct AttemptResult {
  enum class End { Exited, IdleTimeout, ExitTimeout, TooOld };
  End end = End::Exited;
  std::optional<int> exit_code;  // none when the child was killed by a signal
  bool text_emitted = false;
  std::string stderr_text;   // only for a kept, failed exit
  std::string result_error;  // what a failed Claude result line said

  bool succeeded() const {
    if (end == End::TooOld) return false;
    return text_emitted || (end == End::Exited && exit_code == 0);
  }
};

// Reads one child's output into the run's events until it ends, enforcing the
// idle limits, then waits for its exit. Every ending leaves the child reaped
// (and its process group killed). `first` decides whether the attempt reports
// the session id and keeps its standard error; the fallback retry does neither.
asio::awaitable<AttemptResult> run_attempt(ChildProcess& child, std::shared_ptr<LineReader> out, RunEvents& ev,
                                           AgentProvider provider, const CliRunLimits& limits, bool first) {
  auto ex = co_await asio::this_coro::executor;
  auto err = std::make_shared<StderrCollector>(ex, child.take_stderr(), first);
  PipeCloser closer{out, err};
  if (err->reader)
    asio::co_spawn(ex, collect_stderr(err), asio::detached);
  else
    err->done = true;

  AttemptResult res;
  StreamParser parser(provider);
  bool session_reported = !first;
  // False when the text is a too-old report, which ends the run unshown.
  auto show = [&](const std::string& text) {
    if (text.empty()) return true;
    if (is_cli_too_old_report(text)) return false;
    res.text_emitted = true;
    ev.delta(text);
    return true;
  };

  bool too_old = false;
  bool signed_out = false;
  // A line longer than the reader holds comes in pieces. Plain text is shown
  // piece by piece, the newline after the last, as the whole line would be
  // (a line of blanks that long is shown too: the pieces go before its end is
  // seen). A JSON line cannot be parsed in pieces, and shown as text it would
  // be garbage in the chat: it is dropped, with a warning, and the run goes on.
  std::size_t long_line = 0;  // bytes of the long line handed out so far
  auto on_piece = [&](std::string_view text, bool line_ends) {
    long_line += text.size();
    if (provider != AgentProvider::Claude) {
      if (!show(line_ends ? std::string(text) + '\n' : std::string(text))) too_old = true;
    } else if (line_ends) {
      log()->warn("Dropped an output line of {} bytes: a JSON line longer than {} bytes is not read", long_line,
                  LineReader::kMaxLine);
    }
    if (line_ends) long_line = 0;
    if (too_old) return PumpNext{.stop = true};
    return PumpNext{.limit = res.text_emitted ? limits.between_output : limits.first_output};
  };
  // Each line is parsed and its events emitted where it was read: on Linux
  // the reader's own thread, woken by the write itself.
  auto on_line = [&](std::string_view text, bool line_ends) -> PumpNext {
    if (limits.on_line) limits.on_line(text);
    if (!line_ends || long_line > 0) return on_piece(text, line_ends);
    StreamLine line = parse_stream_line(parser, text);
    if (!session_reported && line.session_id) {
      ev.session(*line.session_id);
      session_reported = true;
    }
    if (line.usage) ev.usage(provider_name(provider), *line.usage);
    if (provider == AgentProvider::Claude && !res.text_emitted && !signed_out && reports_auth_failure(text))
      signed_out = true;
    if (line.result_error) {
      res.result_error = std::move(*line.result_error);
      if (is_cli_too_old_report(res.result_error)) too_old = true;
    }
    if (too_old || !show(line.text)) {
      too_old = true;
      return {.stop = true};
    }
    return {.limit = res.text_emitted ? limits.between_output : limits.first_output};
  };
  LineRead ending = co_await out->pump_lines(limits.first_output, on_line);
  if (ending.kind == LineRead::Kind::TimedOut) res.end = AttemptResult::End::IdleTimeout;
  // Claude Code says "Not logged in · Please run /login" when it has no sign-in
  // at all, which no authentication phrase matches; its message's error code
  // says what it is, so the failure reads as the sign-in failure it is.
  if (signed_out && !res.result_error.empty() && !is_auth_error(res.result_error))
    res.result_error = "Authentication failed: " + res.result_error;
  // Whole-message text that no result line settled is shown once output ends.
  if (!too_old && res.end == AttemptResult::End::Exited && !show(finish(parser))) too_old = true;

  if (too_old || res.end == AttemptResult::End::IdleTimeout) {
    if (too_old) res.end = AttemptResult::End::TooOld;
    co_await child.kill_and_reap();
    co_return res;
  }

  // Output ended. Keep draining what else comes (after a read failure) so the
  // child is never stuck on a full pipe while we wait for it.
  asio::co_spawn(
      ex, [out]() -> asio::awaitable<void> { co_await out->discard_rest(); }, asio::detached);
  const auto deadline = Clock::now() + limits.exit_wait;
  auto status = co_await child.wait(limits.exit_wait);
  if (!status) {
    res.end = AttemptResult::End::ExitTimeout;
    co_await child.kill_and_reap();
    co_return res;
  }
  res.exit_code = status->code;
  if (first && !res.succeeded()) res.stderr_text = co_await stderr_text(*err, deadline);
  co_return res;
}

// ------------------------------------------------------------ the CLI worker

struct CliRun {
  std::shared_ptr<RunEvents> events;
  std::unique_ptr<ChildProcess> child;
  std::shared_ptr<LineReader> out;
  AgentProvider provider = AgentProvider::Claude;
  std::string script, project_dir;
  RunTexts texts;  // the prompt's variables, and its files: removed when the run goes
  std::optional<std::string> key_variable;
  std::optional<std::string> fallback_key;
  std::vector<EnvVar> extra_env;
  std::optional<McpConfigFile> mcp;  // removed when the run goes
  bool client_key_sent = false;
  CliRunLimits limits;
};

// The run's final outcome: none for success, else the failure message.
using Outcome = std::optional<std::string>;

asio::awaitable<Outcome> retry_with_fallback_key(CliRun& run) {
  auto ex = co_await asio::this_coro::executor;
  auto spawned = spawn_agent_script(ex, run.script, run.project_dir, run.texts,
                                    EnvVar{*run.key_variable, *run.fallback_key}, run.extra_env);
  if (!spawned) co_return "Auth fallback retry failed to spawn: " + spawned.error().message();
  std::unique_ptr<ChildProcess> child = std::move(*spawned);
  std::shared_ptr<LineReader> out = child->take_stdout();
  if (!out) co_return "Auth fallback retry: failed to capture stdout";
  AttemptResult r = co_await run_attempt(*child, out, *run.events, run.provider, run.limits, false);
  if (r.end == AttemptResult::End::TooOld) co_return std::string(cli_too_old_message());
  if (r.succeeded()) co_return std::nullopt;
  if (r.end == AttemptResult::End::IdleTimeout) co_return "Agent timed out on fallback retry";
  if (r.end == AttemptResult::End::ExitTimeout) co_return "Agent process timed out on fallback retry";
  co_return "Agent failed even with fallback API key";
}

asio::awaitable<Outcome> first_attempt_outcome(CliRun& run) {
  RunEvents& ev = *run.events;
  AttemptResult r = co_await run_attempt(*run.child, std::move(run.out), ev, run.provider, run.limits, true);
  run.child.reset();
  if (r.end == AttemptResult::End::TooOld) co_return std::string(cli_too_old_message());
  if (r.succeeded()) co_return std::nullopt;
  if (r.end == AttemptResult::End::IdleTimeout) co_return "Agent timed out (no output for 5 minutes)";
  if (r.end == AttemptResult::End::ExitTimeout) co_return "Agent process timed out";
  auto verdict =
      classify_cli_failure(CliFailure{r.stderr_text, r.result_error, r.exit_code, run.provider,
                                      run.key_variable.has_value(), run.fallback_key.has_value(), run.client_key_sent});
  if (auto* message = std::get_if<std::string>(&verdict)) co_return *message;
  ev.auth_fallback(display_name(run.provider), auth_fallback_message(run.provider));
  co_return co_await retry_with_fallback_key(run);
}

asio::awaitable<void> stream_cli_agent(std::shared_ptr<CliRun> run) {
  Outcome outcome = co_await first_attempt_outcome(*run);
  // Clean up before the final event, so a page that sees the end finds the
  // run's MCP file (and its key) and its prompt files gone.
  run->mcp.reset();
  run->texts = {};
  run->child.reset();
  if (outcome)
    run->events->fail(*outcome);
  else
    run->events->done();
}

// The watcher of a worker task: a worker that crashed still ends its run.
auto watch_task(std::shared_ptr<RunEvents> events) {
  return [events = std::move(events)](std::exception_ptr e) {
    if (e) events->fail(panicked(e));
  };
}

// The two HTTP paths block while they stream; each gets a thread of its own so a
// long answer never holds a thread that commands or other runs need.
template <class F>
void start_http_worker(std::shared_ptr<RunEvents> events, F body) {
  std::thread([events = std::move(events), body = std::move(body)]() mutable {
    try {
      body(*events);
    } catch (...) {
      events->fail(panicked(std::current_exception()));
    }
  }).detach();
}

// ------------------------------------------------------------ run_agent

[[nodiscard]] asio::awaitable<Result<std::string>> run_bash_script(const std::string& script, const std::string& dir,
                                                                   const RunTexts& texts, std::optional<EnvVar> key) {
  using namespace asio::experimental::awaitable_operators;
  auto strand = asio::make_strand(co_await asio::this_coro::executor);
  auto spawned = spawn_agent_script(strand, script, dir, texts, std::move(key), {});
  if (!spawned) co_return std::unexpected(spawned.error());
  auto& child = **spawned;
  auto out = child.take_stdout();
  auto err = child.take_stderr();
  using Head = LineReader::Head;
  auto collected = co_await asio::co_spawn(
      strand,
      [&]() -> asio::awaitable<std::tuple<Head, Head>> {
        co_return co_await (out->read_head(kRunAgentOutputCap) && err->read_head(kRunAgentOutputCap));
      },
      asio::use_awaitable);
  auto status = co_await asio::co_spawn(strand, child.wait(), asio::use_awaitable);
  if (!status) co_return std::unexpected(AppError::shell("Failed to spawn bash: waiting for the child failed"));
  for (const auto& [head, stream] : {std::pair{&std::get<0>(collected), "output"}, {&std::get<1>(collected), "error"}})
    if (head->cut)
      log()->warn("run_agent kept only the first {} bytes of the agent's standard {}", head->bytes.size(), stream);
  std::string stdout_text = decode_utf8_lossy(std::get<0>(collected).bytes);
  std::string stderr_text = decode_utf8_lossy(std::get<1>(collected).bytes);
  if (status->code == 0) co_return stdout_text;
  if (is_not_installed(stderr_text)) co_return std::unexpected(AppError::shell(stderr_text));
  co_return std::unexpected(AppError::shell(fmt::format("Agent process exited with code {}\nstderr: {}\nstdout: {}",
                                                        exit_code_text(status->code), stderr_text, stdout_text)));
}

}  // namespace

// ------------------------------------------------------------ run_agent_stream

asio::awaitable<CommandResult> run_agent_stream(CommandContext& ctx, CliRunLimits limits) {
  auto req = RunStreamRequest::read(ctx);
  if (!req) co_return std::unexpected(std::move(req.error()));

  const std::string provider_text = req->agent_provider.value_or("claude");
  std::optional<std::string> network_key;
  if (req->network_key && is_usable_network_key(*req->network_key)) network_key = *req->network_key;
  RunOptions options = build_run_options(
      *ctx.app, provider_text, req->custom_command,
      req->capability ? std::optional<std::string_view>(*req->capability) : std::nullopt,
      is_plan_mode(req->execution_mode ? std::optional<std::string_view>(*req->execution_mode) : std::nullopt),
      network_key.has_value());
  if (options.provider != AgentProvider::OpenClaw && req->project_dir.empty())
    co_return std::unexpected(AppError::other("project_dir must not be empty"));

  std::optional<std::string> client_key;
  if (req->client_api_keys)
    if (auto k = req->client_api_keys->key_for_provider(provider_text)) client_key = std::string(*k);
  std::optional<std::string> resolved_key, fallback_key;
  std::string base_url;
  {
    auto settings = co_await ctx.state->settings().read();
    resolved_key = resolve_provider_api_key(provider_text, req->client_api_keys, *settings);
    if (!client_key)
      if (auto k = stored_key_for_provider(*settings, provider_text)) fallback_key = std::string(*k);
    base_url = settings->apiBaseUrl;
  }
  std::string prompt = compose_prompt(req->prompt, req->conversation_context);
  auto events = std::make_shared<RunEvents>(ctx.app, req->response_id);

  if (options.provider == AgentProvider::OpenClaw) {
    auto config = read_gateway_config();
    if (!config) co_return std::unexpected(std::move(config.error()));
    start_http_worker(events, [config = std::move(*config), system = req->system_prompt, prompt = std::move(prompt)](
                                  RunEvents& ev) { stream_openclaw_chat(ev, config, system, prompt); });
    co_return json(nullptr);
  }

  const auto& attachments = req->attachments ? *req->attachments : std::vector<AttachmentInfo>{};
  bool has_media = std::any_of(attachments.begin(), attachments.end(),
                               [](const AttachmentInfo& a) { return is_image_or_pdf_mime(a.mime_type); });
  if (has_media && options.provider == AgentProvider::Claude && resolved_key) {
    ClaudeRunInput input{*resolved_key, req->system_prompt, req->prompt,    req->conversation_context,
                         attachments,   base_url,           req->auth_token};
    start_http_worker(events, [input = std::move(input)](RunEvents& ev) { stream_claude_messages(ev, input); });
    co_return json(nullptr);
  }

  // Command line.
  std::optional<McpConfigFile> mcp;
  if (network_key && options.provider == AgentProvider::Claude && options.network_tools && !options.plan_mode &&
      options.capability != Capability::Readonly) {
    auto written = McpConfigFile::write(*ctx.app, req->response_id, base_url, *network_key);
    if (written)
      mcp.emplace(std::move(*written));
    else
      log()->warn("Could not write the network tools config; running without them: {}", written.error().message());
  }
  options.network_tools = mcp.has_value();
  if (auto refused = custom_command_refusal(options)) co_return std::unexpected(std::move(*refused));
  const auto key_name = key_variable_for(options.provider);
  std::optional<EnvVar> key_var;
  if (key_name && client_key) key_var = EnvVar{std::string(*key_name), *client_key};
  std::vector<EnvVar> extra;
  if (mcp) extra.emplace_back(kMcpConfigVar, mcp->path_text());
  // The limits count the key of the first start, or of the fallback retry.
  std::vector<EnvVar> other_env = extra;
  if (key_name && (client_key || fallback_key))
    other_env.insert(other_env.begin(), EnvVar{std::string(*key_name), client_key ? *client_key : *fallback_key});
  auto texts = prepare_run_texts(*ctx.app, {&options, prompt, req->system_prompt, std::move(other_env)});
  if (!texts) co_return std::unexpected(std::move(texts.error()));  // `mcp` removes its file on the way out
  AgentScript built = build_agent_stream_script(options, !req->system_prompt.empty(), req->session_id,
                                                req->continue_session.value_or(false), texts->how);

  // One worker loop per run: the worker, its collector, the child's exit and
  // the idle limits share it. A loop is run by one thread, so they need no
  // strand. The output's lines are read, parsed and emitted on the reader's
  // own thread, the one the pipe wakes (LineReader::pump_lines).
  asio::any_io_executor loop = ctx.runtime->executor();
  auto child = spawn_agent_script(loop, built.script, req->project_dir, *texts, key_var, extra);
  if (!child) co_return std::unexpected(std::move(child.error()));  // `mcp` and `texts` remove their files
  std::shared_ptr<LineReader> out = (*child)->take_stdout();
  if (!out) co_return std::unexpected(AppError::shell("Failed to capture stdout"));

  auto run = std::make_shared<CliRun>();
  run->events = events;
  run->child = std::move(*child);
  run->out = std::move(out);
  run->provider = options.provider;
  run->script = std::move(built.script);
  run->project_dir = req->project_dir;
  run->texts = std::move(*texts);
  run->key_variable = std::move(built.key_variable);
  run->fallback_key = std::move(fallback_key);
  run->extra_env = std::move(extra);
  run->mcp = std::move(mcp);
  run->client_key_sent = key_var.has_value();
  run->limits = std::move(limits);
  asio::co_spawn(loop, stream_cli_agent(std::move(run)), watch_task(events));
  co_return json(nullptr);
}

// ------------------------------------------------------------ run_agent

asio::awaitable<CommandResult> run_agent(CommandContext& ctx) {
  auto req = RunAgentRequest::read(ctx);
  if (!req) co_return std::unexpected(std::move(req.error()));
  const std::string provider_text = req->agent_provider.value_or("claude");
  if (req->project_dir.empty()) co_return std::unexpected(AppError::other("project_dir must not be empty"));
  RunOptions options = build_run_options(
      *ctx.app, provider_text, req->custom_command,
      req->capability ? std::optional<std::string_view>(*req->capability) : std::nullopt, false, false);
  if (auto refused = custom_command_refusal(options)) co_return std::unexpected(std::move(*refused));
  const auto key_name = key_variable_for(options.provider);
  std::optional<std::string> client_key;
  if (req->client_api_keys)
    if (auto k = req->client_api_keys->key_for_provider(provider_text)) client_key = std::string(*k);
  std::optional<std::string> fallback_key;
  if (!client_key) {
    auto settings = co_await ctx.state->settings().read();
    if (auto k = stored_key_for_provider(*settings, provider_text)) fallback_key = std::string(*k);
  }

  std::optional<EnvVar> key;
  if (key_name && client_key) key = EnvVar{std::string(*key_name), *client_key};
  // The limits count the key of the first run, or of the fallback run.
  std::vector<EnvVar> other_env;
  if (key_name && (client_key || fallback_key))
    other_env.emplace_back(std::string(*key_name), client_key ? *client_key : *fallback_key);
  auto texts = prepare_run_texts(*ctx.app, {&options, req->prompt, std::nullopt, std::move(other_env)});
  if (!texts) co_return std::unexpected(std::move(texts.error()));
  AgentScript built = build_agent_script(options, texts->how);
  auto result = co_await run_bash_script(built.script, req->project_dir, *texts, key);
  if (!result) {
    std::string text = result.error().message();
    if (is_auth_error(text) && !is_cli_too_old(text) && built.key_variable && fallback_key)
      result =
          co_await run_bash_script(built.script, req->project_dir, *texts, EnvVar{*built.key_variable, *fallback_key});
  }
  if (result) {
    if (is_cli_too_old_report(*result)) co_return std::unexpected(AppError::other(std::string(cli_too_old_message())));
    co_return json(std::move(*result));
  }
  if (is_cli_too_old(result.error().message()))
    co_return std::unexpected(AppError::other(std::string(cli_too_old_message())));
  co_return std::unexpected(std::move(result.error()));
}

void end_runs_for_exit(std::chrono::milliseconds limit) {
  // On a thread of its own, so a removal stuck on a hung file system cannot
  // hold the exit past the limit.
  auto done = std::make_shared<std::promise<void>>();
  auto finished = done->get_future();
  std::thread([done] {
    ChildProcess::kill_every_group();  // first: no agent reads its key after this
    RunFile::remove_every_file();
    done->set_value();
  }).detach();
  finished.wait_for(limit);
}

void register_process_commands(CommandTable& table, CliRunLimits limits) {
  table.add("run_agent_stream", [limits](CommandContext& ctx) { return run_agent_stream(ctx, limits); });
  table.add("run_agent", [](CommandContext& ctx) { return run_agent(ctx); });
}

}  // namespace vostrel
