#include "sandbox.h"

#include <cstdlib>
#include <fmt/format.h>
#include <system_error>

#include "check_failure.h"
#include "check_scope.h"
#include "cleanup.h"
#include "file_steps.h"
#include "suite_options.h"
#include "foundation/temp_dir.h"
#include "text.h"
#include "workers.h"

#ifndef VELK_DEFAULT_BINARY
#error "VELK_DEFAULT_BINARY must name the velk built with the suite"
#endif

namespace golden {

namespace fs = std::filesystem;

Sandbox::Sandbox(Sandbox&& other) noexcept
    : path_(std::move(other.path_)), keep_(other.keep_), exceptions_at_creation_(other.exceptions_at_creation_) {
  other.path_.clear();
}

Sandbox::~Sandbox() {
  if (path_.empty()) return;
  // A check fails by throwing, so a sandbox destroyed while more exceptions
  // are in flight than when it was made belongs to a failing check.
  const bool failing = std::uncaught_exceptions() > exceptions_at_creation_;
  if (keep_ == KeepPolicy::all || (keep_ == KeepPolicy::failed && failing)) {
    forget_path(path_);
    note_kept_sandbox(path_);
    return;
  }
  remove_tracked_path(path_);
}

namespace {

fs::path new_temp_directory(const fs::path& base) {
  try {
    return foundation::make_temp_dir(base, "golden_live");
  } catch (const std::system_error& error) {
    fail(fmt::format("cannot create a sandbox in {}: {}", base.string(), error.code().message()));
  }
}

// JSON string content for a path: the slash form, with the characters that
// would break the JSON string (quotes, control characters) escaped.
std::string json_string_content(std::string_view slash_form) {
  std::string out;
  for (const char c : slash_form) {
    if (c == '"') {
      out += "\\\"";
    } else if (static_cast<unsigned char>(c) < 0x20) {
      out += fmt::format("\\u{:04x}", static_cast<unsigned>(c));
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

std::string host_settings_text(std::string_view tool_path) {
  std::string slash_form(tool_path);
  for (char& c : slash_form) {
    if (c == '\\') c = '/';
  }
  const std::string value = json_string_content(slash_form);
  return fmt::format(R"({{"env":{{"VELK":"{}","LIVE":"{} live"}},"hooks":{{}}}})", value, value);
}

Sandbox make_sandbox() {
  const SuiteOptions& settings = check_settings();
  Sandbox sandbox(create_tracked_path([&] { return new_temp_directory(settings.temp_dir); }), settings.keep);
  make_directories(sandbox.path() / ".claude");
  write_file(sandbox.path() / ".claude/settings.json", host_settings_text(tool_binary()));
  return sandbox;
}

std::string tool_binary_from(const char* velk_binary) {
  if (velk_binary != nullptr && is_valid_utf8(velk_binary)) return velk_binary;
  return VELK_DEFAULT_BINARY;
}

std::string tool_binary() { return tool_binary_from(std::getenv("VELK_BINARY")); }

std::optional<std::string> velk_binary_variable() {
  const char* value = std::getenv("VELK_BINARY");
  return value == nullptr ? std::nullopt : std::optional<std::string>(value);
}

LaunchCommand live_command(const fs::path& sandbox) {
  LaunchCommand command(tool_binary());
  command.arg("live");
  command.env("HOME", sandbox.string());
  command.env("USERPROFILE", sandbox.string());
  command.env("KIV_HOME", (sandbox / ".kiv").string());
  // In a worker of a parallel run, the tool sees the suite's environment,
  // not the worker's additions.
  if (check_settings().worker) {
    for (const std::string& name : worker_variables()) command.unset_env(name);
  }
  return command;
}

namespace {

// What a stopped tool had printed: the end of it, where a hang shows.
std::string output_so_far(std::string_view name, std::string_view bytes) {
  return "\n" + labelled_excerpt(fmt::format("  {} so far", name), bytes, ExcerptEnd::tail);
}

}  // namespace

RunResult run_or_fail(const LaunchCommand& command, std::string_view launch_message, SourceLocation where) {
  note_launch(command);
  try {
    RunResult result = run(command, check_settings().time_limit, &suite_interrupts());
    note_run(result);
    return result;
  } catch (const TimeoutError& timeout) {
    fail_at(where, fmt::format("{}: {}{}{}", launch_message, timeout.what(), output_so_far("stdout", timeout.partial().stdout_bytes),
                     output_so_far("stderr", timeout.partial().stderr_bytes)));
  } catch (const LaunchError& error) {
    fail_at(where, fmt::format("{}: {}", launch_message, error.what()));
  }
}

}  // namespace golden
