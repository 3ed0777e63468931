// The scan behind RegistryRewriter. The text has been read as a usable
// registry by the streaming reader already, so the scan only follows the
// structure (strings, brackets, commas, colons) and notes where the members
// that `fork` changes begin and end; it checks just enough to fail instead
// of splicing at a wrong place should the file have changed in between.
// It keeps one small frame per open bracket, never a tree.

#include "registry_rewrite.h"

#include "registry.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <optional>

namespace velk {

namespace {

constexpr std::size_t kNone = std::string_view::npos;
// No name the scan looks for is longer than this, even with every
// character written as \uXXXX; longer strings are not kept.
constexpr std::size_t kCaptureLimit = 512;
// White space copied to indent inserted text like its neighbours; a longer
// run is not copied.
constexpr std::size_t kIndentLimit = 64;

enum class Role { other, root, ids, entry };
enum class Key { other, ids, last_used, id, last_active };

struct Span {
  std::size_t begin = kNone;
  std::size_t end = kNone;
  bool found() const { return begin != kNone; }
};

// One open bracket.
struct Frame {
  bool object = false;
  Role role = Role::other;
  std::size_t open = 0;      // offset of the bracket
  bool expect_key = true;    // objects: the next string is a key
  Key key = Key::other;      // objects: the key of the member being read
  bool in_item = false;      // a member or element has begun and not ended
  std::size_t value_start = kNone;
  std::string lead;          // white space before the current item
  std::string last_lead;     // white space before the last item that ended
  bool nonempty = false;
};

// Where a closed container lets text be added: after its last item, or
// just inside the bracket when it is empty.
struct InsertPoint {
  std::size_t at = 0;
  bool nonempty = false;
  std::string lead;
};

// The decoded text of a captured JSON string token (quotes included), or
// nullopt when it was too long to be anything the scan looks for.
std::optional<std::string> decoded(const std::string& token, bool overflow) {
  if (overflow || token.size() < 2) return std::nullopt;
  if (token.find('\\') == std::string::npos) return token.substr(1, token.size() - 2);
  const nlohmann::json value = nlohmann::json::parse(token, nullptr, false);
  if (!value.is_string()) return std::nullopt;
  return value.get<std::string>();
}

Key classify(Role role, const std::optional<std::string>& name) {
  if (!name) return Key::other;
  if (role == Role::root) return *name == "ids" ? Key::ids : *name == "last_used" ? Key::last_used : Key::other;
  if (role == Role::entry) return *name == "id" ? Key::id : *name == "last_active" ? Key::last_active : Key::other;
  return Key::other;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::string json_string(std::string_view text) { return fmt::format("\"{}\"", text); }

}  // namespace

struct RegistryRewriter::Scan {
  enum class StringUse { none, key, id_value };

  std::string id;
  std::string stamp;
  std::vector<Frame> frames;
  std::size_t pos = 0;       // offset of the next byte
  std::size_t last_end = 0;  // just past the last byte that is not white space
  std::string problem;       // set once the scan failed
  bool done = false;         // the root object has closed

  bool in_string = false;
  bool escape = false;
  bool in_scalar = false;
  StringUse string_use = StringUse::none;
  std::string captured;
  bool capture_overflow = false;
  std::string pending_space;  // white space since the last bracket, comma or colon
  bool space_overflow = false;

  // The first entry listing `id` in an "ids" array.
  struct Match {
    bool found = false;
    std::size_t end = 0;  // after its last member
    Span last_active;
  };

  // The entry being read, and the match in the "ids" array being read.
  std::optional<std::string> entry_id;
  Span entry_last_active;
  Match current_match;

  // What the last "ids" array and "last_used" member of the root held.
  bool ids_found = false;
  InsertPoint ids_insert;
  Match match;
  Span last_used;
  InsertPoint root_insert;

  void fail(std::string text) {
    if (problem.empty()) problem = std::move(text);
  }
  bool failed() const { return !problem.empty(); }

  std::string take_space() {
    std::string space = space_overflow ? std::string() : std::move(pending_space);
    pending_space.clear();
    space_overflow = false;
    return space;
  }

  void byte(char c) {
    if (in_string) return string_byte(c);
    if (in_scalar) {
      if (!is_space(c) && c != ',' && c != '}' && c != ']' && c != ':') {
        last_end = pos + 1;
        return;
      }
      in_scalar = false;
    }
    if (is_space(c)) {
      if (pending_space.size() < kIndentLimit) pending_space += c; else space_overflow = true;
      return;
    }
    if (done) return fail("there is text after the registry's closing brace");
    switch (c) {
      case '{': case '[': return open(c == '{');
      case '}': case ']': return close(c == '}');
      case ',': return separator();
      case ':': return colon();
      case '"': begin_token(); in_string = true; break;
      default: begin_token(); in_scalar = true; break;
    }
    last_end = pos + 1;
  }

  void string_byte(char c) {
    if (string_use != StringUse::none) {
      if (captured.size() < kCaptureLimit) captured += c; else capture_overflow = true;
    }
    if (escape) {
      escape = false;
    } else if (c == '\\') {
      escape = true;
    } else if (c == '"') {
      in_string = false;
      last_end = pos + 1;
      end_string();
    }
  }

  // The first byte of a key or a value.
  void begin_token() {
    string_use = StringUse::none;
    captured = "\"";
    capture_overflow = false;
    if (frames.empty()) return fail("the registry is not a JSON object");
    Frame& frame = frames.back();
    if (frame.object && frame.expect_key) {
      if (frame.in_item) return fail("a member's name is not where it belongs");
      frame.in_item = true;
      frame.lead = take_space();
      if (frame.role == Role::root || frame.role == Role::entry) string_use = StringUse::key;
      return;
    }
    if (!frame.object) {
      if (frame.in_item) return fail("two values without a comma between them");
      frame.in_item = true;
      frame.lead = take_space();
    } else if (frame.value_start != kNone) {
      return fail("two values without a comma between them");
    }
    frame.value_start = pos;
    take_space();
    if (frame.role == Role::root && frame.key == Key::ids) ids_found = false;
    if (frame.role == Role::entry && frame.key == Key::id) {
      entry_id.reset();
      string_use = StringUse::id_value;
    }
  }

  void end_string() {
    if (string_use == StringUse::key) {
      frames.back().key = classify(frames.back().role, decoded(captured, capture_overflow));
    } else if (string_use == StringUse::id_value) {
      entry_id = decoded(captured, capture_overflow);
    }
    string_use = StringUse::none;
  }

  void open(bool object) {
    const bool root = frames.empty();
    if (root && !object) return fail("the registry is not a JSON object");
    Role role = Role::other;
    if (root) {
      role = Role::root;
    } else {
      begin_token();
      if (failed()) return;
      const Frame& parent = frames.back();
      if (!object && parent.role == Role::root && parent.key == Key::ids) role = Role::ids;
      if (object && parent.role == Role::ids) role = Role::entry;
    }
    if (frames.size() >= kMaxRegistryDepth) {
      return fail(fmt::format("the registry nests deeper than {} levels", kMaxRegistryDepth));
    }
    if (role == Role::ids) current_match = {};
    if (role == Role::entry) {
      entry_id.reset();
      entry_last_active = {};
    }
    frames.push_back(Frame{object, role, pos});
    take_space();
    last_end = pos + 1;
  }

  void finish_item(Frame& frame) {
    if (!frame.in_item) return fail("a comma or bracket is not where it belongs");
    if (frame.object && (frame.expect_key || frame.value_start == kNone)) return fail("a member has no value");
    const Span value{frame.value_start, last_end};
    if (frame.role == Role::root && frame.key == Key::last_used) last_used = value;
    if (frame.role == Role::entry && frame.key == Key::last_active) entry_last_active = value;
    frame.in_item = false;
    frame.nonempty = true;
    frame.last_lead = std::move(frame.lead);
    frame.value_start = kNone;
    frame.key = Key::other;
    frame.expect_key = true;
  }

  void close(bool object) {
    if (frames.empty() || frames.back().object != object) return fail("the brackets do not match");
    Frame& frame = frames.back();
    if (frame.in_item) finish_item(frame);
    else if (frame.nonempty) fail("a comma stands before a closing bracket");
    if (failed()) return;
    const InsertPoint insert{frame.nonempty ? last_end : frame.open + 1, frame.nonempty, frame.last_lead};
    switch (frame.role) {
      case Role::entry:
        if (!current_match.found && entry_id == id) current_match = Match{true, last_end, entry_last_active};
        break;
      case Role::ids:
        ids_found = true;
        ids_insert = insert;
        match = current_match;
        break;
      case Role::root:
        root_insert = insert;
        done = true;
        break;
      case Role::other: break;
    }
    frames.pop_back();
    take_space();
    last_end = pos + 1;
  }

  void separator() {
    if (frames.empty()) return fail("a comma is not where it belongs");
    finish_item(frames.back());
    take_space();
  }

  void colon() {
    if (frames.empty()) return fail("a colon is not where it belongs");
    Frame& frame = frames.back();
    if (!frame.object || !frame.expect_key || !frame.in_item) return fail("a colon is not where it belongs");
    frame.expect_key = false;
    take_space();
  }

  std::vector<RegistryEdit> edits() const {
    const std::string entry = fmt::format(R"({{"id": "{}", "last_active": "{}"}})", id, stamp);
    std::vector<RegistryEdit> edits;
    if (ids_found && match.found && match.last_active.found()) {
      edits.push_back({match.last_active.begin, match.last_active.end - match.last_active.begin, json_string(stamp)});
    } else if (ids_found && match.found) {
      edits.push_back({match.end, 0, fmt::format(", \"last_active\": {}", json_string(stamp))});
    } else if (ids_found) {
      const std::string lead = ids_insert.nonempty ? "," + ids_insert.lead : "";
      edits.push_back({ids_insert.at, 0, lead + entry});
    }
    // Members the root lacks go at its end, after its last member.
    std::string members;
    const auto add_member = [&](std::string_view name, const std::string& value) {
      const bool first = !root_insert.nonempty && members.empty();
      members += fmt::format("{}{}\"{}\": {}", first ? "" : ",", root_insert.lead, name, value);
    };
    if (!ids_found) add_member("ids", "[" + entry + "]");
    if (last_used.found()) {
      edits.push_back({last_used.begin, last_used.end - last_used.begin, json_string(id)});
    } else {
      add_member("last_used", json_string(id));
    }
    if (!members.empty()) edits.push_back({root_insert.at, 0, members});
    std::stable_sort(edits.begin(), edits.end(), [](const auto& a, const auto& b) { return a.at < b.at; });
    return edits;
  }
};

RegistryRewriter::RegistryRewriter(std::string_view id, TimePoint now) : scan_(std::make_unique<Scan>()) {
  scan_->id = id;
  scan_->stamp = format_timestamp(now);
}

RegistryRewriter::~RegistryRewriter() = default;

bool RegistryRewriter::feed(std::string_view bytes) {
  Scan& scan = *scan_;
  for (const char c : bytes) {
    if (scan.failed()) return false;
    scan.byte(c);
    ++scan.pos;
  }
  return !scan.failed();
}

std::vector<RegistryEdit> RegistryRewriter::finish(std::string* problem) {
  Scan& scan = *scan_;
  if (!scan.failed() && !scan.done) scan.fail("the registry ends before its closing brace");
  if (scan.failed()) {
    *problem = scan.problem;
    return {};
  }
  return scan.edits();
}

std::string new_registry_text(std::string_view id, TimePoint now) {
  return fmt::format(
      "{{\n  \"version\": {},\n  \"ids\": [\n    {{\"id\": \"{}\", \"last_active\": \"{}\"}}\n  ],\n  \"last_used\": \"{}\"\n}}\n",
      kRegistryVersion, id, format_timestamp(now), id);
}

std::string apply_registry_edits(std::string_view text, const std::vector<RegistryEdit>& edits) {
  std::string out;
  std::size_t size = text.size();
  for (const RegistryEdit& edit : edits) size += edit.insert.size();
  out.reserve(size);
  std::size_t cursor = 0;
  for (const RegistryEdit& edit : edits) {
    out.append(text.substr(cursor, edit.at - cursor));
    out += edit.insert;
    cursor = edit.at + edit.erase;
  }
  out.append(text.substr(cursor));
  return out;
}

}  // namespace velk
