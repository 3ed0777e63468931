// Reading the agent registry in one streaming pass: entries are built as the
// parser meets them, so a registry of a million agents never exists as a
// JSON tree in memory. The parser is iterative (nesting costs no stack) and
// hands numbers over as their text, so no number is too big to read: a
// registry may carry any valid JSON in members the tool does not know.

#include <fmt/format.h>

// RapidJSON's parse stack starts as a null pointer and its first growth
// check adds to it, which clang's UBSan reports (harmless: it is compared,
// never dereferenced). Exempt only that check, only in RapidJSON's code.
#ifdef __clang__
#pragma clang attribute push(__attribute__((no_sanitize("pointer-overflow"))), apply_to = function)
#endif
#include <rapidjson/error/en.h>
#include <rapidjson/reader.h>
#ifdef __clang__
#pragma clang attribute pop
#endif

#include <algorithm>
#include <vector>

#include "agent_id.h"
#include "registry.h"

namespace velk {

namespace {

constexpr unsigned kParseFlags =
    rapidjson::kParseIterativeFlag | rapidjson::kParseValidateEncodingFlag | rapidjson::kParseNumbersAsStringsFlag;

// Past these many digits the parser refuses a number as too big for a
// double, although JSON sets no limit. The reader needs no number's value
// (a version is small), so longer runs of integer digits, and exponents of
// more than two digits, are cut short on their way to the parser: 1e400
// reads as 1e40, and the file itself is never changed.
constexpr int kKeptIntegerDigits = 200;
constexpr int kKeptExponentDigits = 2;

// The text as the parser wants it, pulled piece by piece from `next`.
class PieceStream {
 public:
  using Ch = char;
  explicit PieceStream(const RegistryPieces& next) : next_(next) {}

  // A NUL byte reads as the end to the parser, so the registry ends at one.
  Ch Peek() { return advance() ? *at_ : '\0'; }
  Ch Take() {
    if (!advance()) return '\0';
    note(*at_);
    ++taken_;
    if (*at_ == '\n') {
      ++line_;
      column_ = 0;
    } else {
      ++column_;
    }
    return *at_++;
  }
  std::size_t Tell() const { return taken_; }  // in bytes of the file, cut digits included
  // Where the parser stopped, as an editor counts: line from 1, column the
  // byte after the last one taken.
  std::string where() const { return fmt::format("line {}, column {}", line_, column_ + 1); }

  // Only reading is used.
  Ch* PutBegin() { return nullptr; }
  void Put(Ch) {}
  void Flush() {}
  std::size_t PutEnd(Ch*) { return 0; }

 private:
  enum class Number { none, integer, fraction, exponent };

  bool fill() {
    while (at_ == end_ && !ended_) {
      const std::string_view piece = next_();
      ended_ = piece.empty();
      at_ = piece.data();
      end_ = piece.data() + piece.size();
    }
    return at_ != end_;
  }

  // Moves past the digits to cut; true when a byte is left to give.
  bool advance() {
    while (fill()) {
      const bool digit = *at_ >= '0' && *at_ <= '9';
      const bool cut = digit && ((number_ == Number::integer && digits_ >= kKeptIntegerDigits) ||
                                 (number_ == Number::exponent && digits_ >= kKeptExponentDigits));
      if (!cut) return true;
      ++at_;
      ++taken_;
    }
    return false;
  }

  // Follows strings and numbers, to know which digits belong to what.
  void note(char c) {
    if (in_string_) {
      if (escaped_) {
        escaped_ = false;
      } else if (c == '\\') {
        escaped_ = true;
      } else if (c == '"') {
        in_string_ = false;
      }
      return;
    }
    const bool digit = c >= '0' && c <= '9';
    if (number_ == Number::none) {
      in_string_ = c == '"';
      if (digit || c == '-') start_number(Number::integer, digit ? 1 : 0);
    } else if (digit) {
      ++digits_;
    } else if (c == '.') {
      number_ = Number::fraction;
    } else if (c == 'e' || c == 'E') {
      start_number(Number::exponent, 0);
    } else if (c != '+' && c != '-') {
      number_ = Number::none;
      note(c);
    }
  }

  void start_number(Number part, int digits) {
    number_ = part;
    digits_ = digits;
  }

  const RegistryPieces& next_;
  const char* at_ = nullptr;
  const char* end_ = nullptr;
  bool ended_ = false;
  std::size_t taken_ = 0;
  std::size_t line_ = 1, column_ = 0;
  bool in_string_ = false;
  bool escaped_ = false;
  Number number_ = Number::none;
  int digits_ = 0;
};

// A value that is not an object or array, as the handler sees it.
struct Scalar {
  enum class Type { null, boolean, number, string };
  Type type;
  std::string_view text;  // the number as written, "true", "null"; a string's content
};

// Where the reader stands in the document.
enum class Place { top, root, version, ids, last_used, entries, entry, entry_id, entry_last_active };

class RegistryHandler : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, RegistryHandler> {
 public:
  RegistryRead finish(const rapidjson::ParseResult& parsed, std::string_view where) {
    if (parsed.Code() == rapidjson::kParseErrorTermination) return unusable(top_problem_);
    if (!parsed) {
      std::string reason = rapidjson::GetParseError_En(parsed.Code());
      if (reason.ends_with('.')) reason.pop_back();
      if (!reason.empty()) reason[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(reason[0])));  // mid-sentence
      return unusable(fmt::format("not valid JSON at {}: {}", where, reason));
    }
    if (!top_problem_.empty()) return unusable(top_problem_);
    if (!saw_version_) return unusable("the registry has no version");
    if (!version_ok_) {
      return unusable(fmt::format("unsupported registry version {} (expected {})", version_text_, kRegistryVersion));
    }
    if (!ids_problem_.empty()) return unusable(ids_problem_);
    drop_repeated_ids();
    return std::move(read_);
  }

  bool Null() { return scalar({Scalar::Type::null, "null"}); }
  bool Bool(bool value) { return scalar({Scalar::Type::boolean, value ? "true" : "false"}); }
  bool RawNumber(const char* text, rapidjson::SizeType length, bool) {
    return scalar({Scalar::Type::number, std::string_view(text, length)});
  }

  bool String(const char* text, rapidjson::SizeType length, bool) {
    const std::string_view value(text, length);
    if (skip_next_ || skipping()) return end_skipped_scalar();
    switch (place_) {
      case Place::last_used: read_.registry.last_used = value; break;
      case Place::entry_id:
        entry_id_ = value;
        has_id_ = true;
        break;
      case Place::entry_last_active:
        last_active_ = value;
        last_active_kind_ = Kind::string;
        break;
      default: return scalar({Scalar::Type::string, value});
    }
    return after_value();
  }

  bool StartObject() { return start_container(true); }
  bool StartArray() { return start_container(false); }

  bool EndObject(rapidjson::SizeType) {
    if (skipping()) return end_skipped_container();
    if (place_ == Place::entry) {
      finish_entry();
      place_ = Place::entries;
    } else {
      place_ = Place::top;
    }
    return true;
  }

  bool EndArray(rapidjson::SizeType) {
    if (skipping()) return end_skipped_container();
    place_ = Place::root;  // the end of "ids"
    return true;
  }

  bool Key(const char* text, rapidjson::SizeType length, bool) {
    const std::string_view name(text, length);
    if (skipping()) return true;
    if (place_ == Place::root) {
      place_ = name == "version" ? Place::version : name == "ids" ? Place::ids : name == "last_used" ? Place::last_used : Place::root;
      if (place_ == Place::root) skip_next_ = true;
      forget_earlier_value(place_);
    } else if (place_ == Place::entry) {
      place_ = name == "id" ? Place::entry_id : name == "last_active" ? Place::entry_last_active : Place::entry;
      if (place_ == Place::entry) skip_next_ = true;
    }
    return true;
  }

 private:
  enum class Kind { absent, string, null, other };

  static RegistryRead unusable(std::string problem) { return RegistryRead{{}, {std::move(problem)}, false}; }

  bool skipping() const { return skip_depth_ > 0; }

  // A member named twice counts with its last value, as record_agent_text
  // edits it; otherwise `fork` would rewrite the
  // file without the agents of an earlier "ids" that list and pick-spec showed.
  void forget_earlier_value(Place member) {
    switch (member) {
      case Place::version: version_ok_ = false; break;
      case Place::ids:
        read_.registry.entries.clear();
        read_.problems.clear();
        file_index_.clear();
        index_ = 0;
        ids_problem_.clear();
        break;
      case Place::last_used: read_.registry.last_used.clear(); break;
      default: break;
    }
  }

  // A value that is not a string where one was expected, or any value skipped.
  bool scalar(const Scalar& value) {
    if (skip_next_ || skipping()) return end_skipped_scalar();
    switch (place_) {
      case Place::top: top_problem_ = "the registry is not a JSON object"; return false;
      case Place::version:
        saw_version_ = true;
        version_text_ = value.type == Scalar::Type::string ? "\"" + printable(value.text) + "\"" : std::string(value.text);
        version_ok_ = value.type == Scalar::Type::number && value.text == std::to_string(kRegistryVersion);
        break;
      case Place::ids: ids_problem_ = "\"ids\" is not an array"; break;
      case Place::entries: read_.problems.push_back(fmt::format("entry {} is not an object", entry_number(index_++))); return true;
      case Place::entry_id: has_id_ = false; break;  // an id that is not a string
      case Place::entry_last_active: last_active_kind_ = value.type == Scalar::Type::null ? Kind::null : Kind::other; break;
      default: break;
    }
    return after_value();
  }

  bool start_container(bool object) {
    if (skip_next_ || skipping()) {
      skip_next_ = false;
      ++skip_depth_;
      return true;
    }
    switch (place_) {
      case Place::top:
        if (!object) top_problem_ = "the registry is not a JSON object";
        place_ = Place::root;
        return object;
      case Place::ids:
        if (object) break;
        place_ = Place::entries;
        return true;
      case Place::entries:
        if (!object) break;
        place_ = Place::entry;
        start_entry();
        return true;
      default: break;
    }
    // A container where a scalar or something else belongs: note it, skip it.
    if (place_ == Place::version) {
      saw_version_ = true;
      version_text_ = object ? "{...}" : "[...]";
    }
    if (place_ == Place::ids) ids_problem_ = "\"ids\" is not an array";
    if (place_ == Place::entries) read_.problems.push_back(fmt::format("entry {} is not an object", entry_number(index_++)));
    if (place_ == Place::entry_id) has_id_ = false;
    if (place_ == Place::entry_last_active) last_active_kind_ = Kind::other;
    ++skip_depth_;
    skipped_from_ = place_;
    return true;
  }

  bool end_skipped_scalar() {
    skip_next_ = false;
    return skipping() ? true : after_value();
  }

  bool end_skipped_container() {
    if (--skip_depth_ > 0) return true;
    if (skipped_from_) {
      place_ = *skipped_from_;
      skipped_from_.reset();
    }
    return after_value();
  }

  // After a member's value, go back to the object that holds it.
  bool after_value() {
    switch (place_) {
      case Place::version: case Place::ids: case Place::last_used: place_ = Place::root; break;
      case Place::entry_id: case Place::entry_last_active: place_ = Place::entry; break;
      default: break;
    }
    return true;
  }

  void start_entry() {
    entry_id_.clear();
    has_id_ = false;
    last_active_.clear();
    last_active_kind_ = Kind::absent;
  }

  void finish_entry() {
    const std::size_t index = index_++;
    const std::size_t number = entry_number(index);
    if (!has_id_) return problem(fmt::format("entry {} has no string \"id\"", number));
    if (!is_valid_agent_id(entry_id_)) {
      return problem(fmt::format("entry {} has an invalid id \"{}\"", number, printable(entry_id_)));
    }
    if (last_active_kind_ == Kind::other) {
      return problem(fmt::format("entry {} (\"{}\") has a \"last_active\" that is not a string", number, entry_id_));
    }
    // A fresh copy, not a move: a short id then lives inside the string
    // itself instead of keeping the parser's larger heap buffer.
    RegistryEntry entry{std::string(entry_id_), std::nullopt};
    if (last_active_kind_ == Kind::string) {
      entry.last_active = parse_timestamp(last_active_);
      // Still listed, as an agent whose last activity is unknown.
      if (!entry.last_active) {
        problem(fmt::format("entry {} (\"{}\") has a \"last_active\" that is not a UTC time like {}: \"{}\"", number,
                            entry_id_, kTimestampExample, printable(last_active_)));
      }
    }
    read_.registry.entries.push_back(std::move(entry));
    file_index_.push_back(static_cast<std::uint32_t>(index));
  }

  // Keeps the first entry of each id. Sorting indices costs far less memory
  // than a set of every id seen while reading.
  void drop_repeated_ids() {
    auto& entries = read_.registry.entries;
    std::vector<std::uint32_t> order(entries.size());
    for (std::uint32_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](auto a, auto b) { return entries[a].id < entries[b].id; });
    std::vector<bool> repeated(entries.size(), false);
    for (std::size_t i = 1; i < order.size(); ++i) {
      if (entries[order[i]].id != entries[order[i - 1]].id) continue;
      repeated[order[i]] = true;
      problem(fmt::format("entry {} repeats the id \"{}\"", entry_number(file_index_[order[i]]), entries[order[i]].id));
    }
    std::size_t kept = 0;
    for (std::size_t i = 0; i < entries.size(); ++i) {
      if (repeated[i]) continue;
      if (kept != i) entries[kept] = std::move(entries[i]);  // never move a string onto itself
      ++kept;
    }
    entries.resize(kept);
  }

  void problem(std::string text) { read_.problems.push_back(std::move(text)); }

  // Entries are counted from 1 in messages, as people count them.
  static std::size_t entry_number(std::size_t index) { return index + 1; }

  RegistryRead read_;
  Place place_ = Place::top;
  bool skip_next_ = false;
  int skip_depth_ = 0;
  std::optional<Place> skipped_from_;
  std::string top_problem_, ids_problem_, version_text_;
  bool saw_version_ = false, version_ok_ = false;
  std::size_t index_ = 0;
  std::vector<std::uint32_t> file_index_;  // index in "ids" of each entry kept
  std::string entry_id_, last_active_;
  bool has_id_ = false;
  Kind last_active_kind_ = Kind::absent;
};

}  // namespace

RegistryRead parse_registry(const RegistryPieces& next) {
  PieceStream stream(next);
  RegistryHandler handler;
  rapidjson::Reader reader;
  const rapidjson::ParseResult parsed = reader.Parse<kParseFlags>(stream, handler);
  return handler.finish(parsed, stream.where());
}

RegistryRead parse_registry(std::string_view text) {
  bool given = false;
  return parse_registry([&]() -> std::string_view {
    if (given) return {};
    given = true;
    return text;
  });
}

}  // namespace velk
