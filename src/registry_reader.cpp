// Reading the agent registry: one pass of RapidJSON's validating SAX reader
// over the text in memory. Entries are built as the reader meets them, so a
// registry of a million agents never exists as a JSON tree; the reader is
// iterative (nesting costs no stack) and hands numbers over as their text.
// The positions of the values it reports are what registry_splice edits, so
// the reader and the rewrite can never disagree on what the file holds.

#include "registry_reader.h"

#include <fmt/format.h>

#include <algorithm>
#include <vector>

#include "agent_id.h"
#include "json_error.h"
#include "entry_problems.h"
#include "terminal_text.h"

namespace velk {

namespace {

constexpr unsigned kParseFlags = rapidjson::kParseIterativeFlag | rapidjson::kParseValidateEncodingFlag |
                                 rapidjson::kParseNumbersAsStringsFlag | rapidjson::kParseStopWhenDoneFlag;

// White space copied to indent added text like its neighbours; a longer run
// is not copied.
constexpr std::size_t kIndentLimit = 64;

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The text as the reader takes it. Every byte is given as it is, a NUL
// included, so a NUL is never taken for the end of the text.
class TextStream {
 public:
  using Ch = char;
  explicit TextStream(std::string_view text) : begin_(text.data()), at_(text.data()), end_(text.data() + text.size()) {}

  Ch Peek() const { return at_ != end_ ? *at_ : '\0'; }
  Ch Take() { return at_ != end_ ? *at_++ : '\0'; }
  std::size_t Tell() const { return static_cast<std::size_t>(at_ - begin_); }

  // Only reading is used.
  Ch* PutBegin() { return nullptr; }
  void Put(Ch) {}
  void Flush() {}
  std::size_t PutEnd(Ch*) { return 0; }

 protected:
  const char* begin_;
  const char* at_;
  const char* end_;
};

// For text whose numbers RapidJSON refuses as too big for a double,
// although JSON sets no limit: the reader needs no number's value (a
// version is small), so longer runs of integer digits, and exponents of
// more than two digits, are cut short on their way to the parser (1e400
// reads as 1e40). Tell() still counts every byte of the text. Slower than
// TextStream, as it follows strings and numbers byte by byte, so it is used
// only for text that needs it.
class ClippingStream : public TextStream {
 public:
  using TextStream::TextStream;

  Ch Peek() { return advance() ? *at_ : '\0'; }
  Ch Take() {
    if (!advance()) return '\0';
    note(*at_);
    return *at_++;
  }

 private:
  static constexpr int kKeptIntegerDigits = 200;
  static constexpr int kKeptExponentDigits = 2;
  enum class Number { none, integer, fraction, exponent };

  // Moves past the digits to cut; true when a byte is left to give.
  bool advance() {
    while (at_ != end_) {
      const bool digit = *at_ >= '0' && *at_ <= '9';
      const bool cut = digit && ((number_ == Number::integer && digits_ >= kKeptIntegerDigits) ||
                                 (number_ == Number::exponent && digits_ >= kKeptExponentDigits));
      if (!cut) return true;
      ++at_;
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

  bool in_string_ = false;
  bool escaped_ = false;
  Number number_ = Number::none;
  int digits_ = 0;
};

// Which part of a registry a container is.
enum class Role { other, root, ids, entry };
// Which member of the root or of an entry a value belongs to.
enum class Member { other, version, ids, last_used, id, last_active };

// One open container.
struct Frame {
  Role role = Role::other;
  bool object = false;
  std::size_t open = 0;         // offset of the bracket
  std::size_t prev_end = 0;     // just after the bracket or the last item
  std::size_t count = 0;        // items ended so far
  std::size_t last_begin = 0;   // where the last item began
  Member member = Member::other;  // objects: the member whose value is read
  std::size_t value_begin = 0;  // objects: where that value begins
};

template <class Stream>
class RegistryHandler : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, RegistryHandler<Stream>> {
 public:
  // `find` null: keep the entries; else note the layout for recording or
  // forgetting the agents it looks for.
  RegistryHandler(std::string_view text, const AgentsToFind* find, const Stream& stream)
      : text_(text), find_(find), keep_entries_(find == nullptr), stream_(stream) {}

  RegistryRead finish(const rapidjson::ParseResult& parsed) {
    if (parsed.Code() == rapidjson::kParseErrorTermination) return unusable(top_problem_);
    if (!parsed) return unusable(json_syntax_error(text_, parsed.Code(), parsed.Offset()));
    std::size_t rest = stream_.Tell();
    while (rest < text_.size() && is_space(text_[rest])) ++rest;
    if (rest < text_.size()) {
      return unusable(fmt::format("there is text after the registry's closing brace, at {}", text_position(text_, rest)));
    }
    if (!saw_version_) return unusable("the registry has no version");
    if (!version_ok_) {
      return unusable(fmt::format("unsupported registry version {} (expected {})", version_text_, kRegistryVersion));
    }
    if (!ids_problem_.empty()) return unusable(ids_problem_);
    read_.problems = problems_.sentences();
    return std::move(read_);
  }

  bool Null() { return scalar(Scalar::null, "null"); }
  bool Bool(bool value) { return scalar(Scalar::boolean, value ? "true" : "false"); }
  bool RawNumber(const char* text, rapidjson::SizeType length, bool) {
    return scalar(Scalar::number, std::string_view(text, length));
  }
  bool String(const char* text, rapidjson::SizeType length, bool) {
    return scalar(Scalar::string, std::string_view(text, length));
  }

  bool StartObject() { return open(true); }
  bool StartArray() { return open(false); }
  bool EndObject(rapidjson::SizeType) { return close(); }
  bool EndArray(rapidjson::SizeType) { return close(); }

  bool Key(const char* text, rapidjson::SizeType length, bool) {
    Frame& frame = frames_.back();
    const std::string_view name(text, length);
    frame.member = Member::other;
    if (frame.role == Role::root) {
      frame.member = name == "version" ? Member::version : name == "ids" ? Member::ids
                   : name == "last_used" ? Member::last_used : Member::other;
      forget_earlier_value(frame.member);
    } else if (frame.role == Role::entry) {
      frame.member = name == "id" ? Member::id : name == "last_active" ? Member::last_active : Member::other;
    }
    // The value begins after the colon and the white space around it.
    std::size_t at = stream_.Tell();
    while (at < text_.size() && (is_space(text_[at]) || text_[at] == ':')) ++at;
    frame.value_begin = at;
    return true;
  }

 private:
  enum class Scalar { null, boolean, number, string };
  enum class LastActive { absent, string, null, other };

  static RegistryRead unusable(std::string problem) { return RegistryRead{{}, {std::move(problem)}, false, {}}; }

  // A member named twice counts with its last value; otherwise `fork`
  // would rewrite the file without the agents of an earlier "ids" that
  // list and pick-spec showed.
  void forget_earlier_value(Member member) {
    switch (member) {
      case Member::version: version_ok_ = false; break;
      case Member::ids:
        read_.registry.entries.clear();
        problems_.clear();
        ids_problem_.clear();
        break;
      case Member::last_used: read_.registry.last_used.clear(); break;
      default: break;
    }
  }

  // The member or element a new value belongs to: the role of its container
  // and the member it is the value of.
  Role parent_role() const { return frames_.empty() ? Role::other : frames_.back().role; }
  Member parent_member() const { return frames_.empty() || !frames_.back().object ? Member::other : frames_.back().member; }

  bool scalar(Scalar type, std::string_view value) {
    if (frames_.empty()) {
      top_problem_ = "the registry is not a JSON object";
      return false;
    }
    const Role role = parent_role();
    const Member member = parent_member();
    if (role == Role::root) {
      if (member == Member::version) {
        saw_version_ = true;
        version_text_ = type == Scalar::string ? "\"" + printable(value) + "\"" : std::string(value);
        version_ok_ = type == Scalar::number && value == std::to_string(kRegistryVersion);
      } else if (member == Member::ids) {
        ids_problem_ = "\"ids\" is not an array";
      } else if (member == Member::last_used && type == Scalar::string) {
        read_.registry.last_used = value;
      }
    } else if (role == Role::ids) {
      entry_not_object();
    } else if (role == Role::entry) {
      if (member == Member::id) {
        has_id_ = type == Scalar::string;
        if (has_id_) entry_id_ = value;
      } else if (member == Member::last_active) {
        last_active_kind_ = type == Scalar::string ? LastActive::string : type == Scalar::null ? LastActive::null : LastActive::other;
        if (type == Scalar::string) last_active_ = value;
      }
    }
    item_end(stream_.Tell());
    return true;
  }

  bool open(bool object) {
    if (frames_.size() >= kMaxRegistryDepth) {
      top_problem_ = fmt::format("the registry nests deeper than {} levels", kMaxRegistryDepth);
      return false;
    }
    Role role = Role::other;
    if (frames_.empty()) {
      if (!object) {
        top_problem_ = "the registry is not a JSON object";
        return false;
      }
      role = Role::root;
    } else {
      role = container_role(object);
    }
    // RapidJSON's iterative reader reports a bracket before taking it.
    const std::size_t bracket = stream_.Tell();
    frames_.push_back(Frame{role, object, bracket, bracket + 1});
    if (role == Role::entry) start_entry();
    if (role == Role::ids) {
      matches_.clear();
      if (find_ != nullptr && !find_->cut) matches_.assign(find_->count, std::nullopt);
      cuts_.clear();
      opening_run_ = true;
      if (find_ != nullptr) named_.assign(find_->count, false);
      if (keep_entries_) read_.registry.entries.reserve(most_entries());
    }
    return true;
  }

  // The role of a container opened inside the current one, noting what is
  // wrong with a container where a scalar or something else belongs.
  Role container_role(bool object) {
    const Role role = parent_role();
    const Member member = parent_member();
    if (role == Role::root && member == Member::ids) {
      if (object) ids_problem_ = "\"ids\" is not an array";
      return object ? Role::other : Role::ids;
    }
    if (role == Role::root && member == Member::version) {
      saw_version_ = true;
      version_text_ = object ? "{...}" : "[...]";
    }
    if (role == Role::ids) {
      if (object) return Role::entry;
      entry_not_object();
    }
    if (role == Role::entry && member == Member::id) has_id_ = false;
    if (role == Role::entry && member == Member::last_active) last_active_kind_ = LastActive::other;
    return Role::other;
  }

  bool close() {
    Frame& frame = frames_.back();
    const InsertPoint insert{frame.count ? frame.prev_end : frame.open + 1, frame.count > 0,
                             frame.count ? space_before(frame.last_begin) : std::string()};
    switch (frame.role) {
      case Role::entry: finish_entry(frame); break;
      case Role::ids:
        // Every entry forgotten: the white space around them goes too, or
        // a line of nothing but indent would be left between the brackets.
        if (opening_run_ && !cuts_.empty()) cuts_.back() = {static_cast<std::uint32_t>(frame.open + 1),
                                                            static_cast<std::uint32_t>(stream_.Tell())};
        read_.layout.ids = insert;
        read_.layout.matches = std::move(matches_);
        matches_.clear();
        read_.layout.cuts = std::move(cuts_);
        read_.layout.named = std::move(named_);
        cuts_.clear();
        break;
      case Role::root: read_.layout.root = insert; break;
      case Role::other: break;
    }
    frames_.pop_back();
    if (!frames_.empty()) item_end(stream_.Tell() + 1);  // the closing bracket is not taken yet
    return true;
  }

  // An item of the current container ended just before `end`.
  void item_end(std::size_t end) {
    Frame& frame = frames_.back();
    std::size_t begin = frame.prev_end;
    while (begin < end && (is_space(text_[begin]) || text_[begin] == ',')) ++begin;
    if (frame.role == Role::ids) note_cut(frame, begin, end);
    if (frame.object) {
      if (frame.role == Role::root && frame.member == Member::last_used) read_.layout.last_used = TextSpan{frame.value_begin, end};
      if (frame.role == Role::entry && frame.member == Member::last_active) entry_last_active_ = TextSpan{frame.value_begin, end};
      frame.member = Member::other;
    }
    frame.last_begin = begin;
    frame.prev_end = end;
    ++frame.count;
  }

  // An item of "ids" spans [begin, end): it may be an entry naming an agent
  // looked for (finish_entry found which), to cut out with a separator.
  void note_cut(const Frame& ids, std::size_t begin, std::size_t end) {
    const std::optional<std::size_t> agent = entry_listed_;
    entry_listed_.reset();
    if (agent) named_[*agent] = true;
    if (find_ == nullptr || !find_->cut) return;
    const auto at = [](std::size_t offset) { return static_cast<std::uint32_t>(offset); };
    if (opening_run_ && agent) {
      if (cuts_.empty()) cuts_.push_back({at(begin), at(end)});
      cuts_.back().end = at(end);
      return;
    }
    if (opening_run_ && !cuts_.empty()) cuts_.back().end = at(begin);  // up to the first item kept
    opening_run_ = false;
    if (!agent) return;
    if (!cuts_.empty() && cuts_.back().end == ids.prev_end) {
      cuts_.back().end = at(end);
    } else {
      cuts_.push_back({at(ids.prev_end), at(end)});
    }
  }

  // The white space just before `at`, unless longer than an indent.
  std::string space_before(std::size_t at) const {
    std::size_t from = at;
    while (from > 0 && at - from <= kIndentLimit && is_space(text_[from - 1])) --from;
    if (at - from > kIndentLimit) return {};
    return std::string(text_.substr(from, at - from));
  }

  // No text holds more entries than it has opening braces, nor more than
  // one for each kShortestEntryBytes. Counted once: a registry may name
  // "ids" many times.
  std::size_t most_entries() {
    if (!most_entries_) {
      most_entries_ = std::min<std::size_t>(std::count(text_.begin(), text_.end(), '{'), text_.size() / kShortestEntryBytes);
    }
    return *most_entries_;
  }

  // Entries are counted from 1 in messages, as people count them.
  std::size_t entry_number() const { return frames_.back().count + 1; }

  void entry_not_object() {
    problem(EntryProblems::Kind::not_object, [&] { return fmt::format("entry {} is not an object", entry_number()); });
  }

  void start_entry() {
    entry_id_.clear();
    has_id_ = false;
    last_active_.clear();
    last_active_kind_ = LastActive::absent;
    entry_last_active_.reset();
  }

  void finish_entry(const Frame& entry) {
    if (!keep_entries_) {
      if (has_id_) entry_listed_ = find_->which(entry_id_);
      if (entry_listed_ && *entry_listed_ < matches_.size() && !matches_[*entry_listed_]) {
        matches_[*entry_listed_] = RegistryLayout::Match{entry.prev_end, entry_last_active_};
      }
      return;
    }
    const Frame& ids = frames_[frames_.size() - 2];
    const std::size_t index = ids.count;
    const std::size_t number = index + 1;
    using Kind = EntryProblems::Kind;
    if (!has_id_) return problem(Kind::no_id, [&] { return fmt::format("entry {} has no string \"id\"", number); });
    if (!is_valid_agent_id(entry_id_)) {
      return problem(Kind::invalid_id, [&] { return fmt::format("entry {} has an invalid id \"{}\"", number, printable(entry_id_)); });
    }
    if (last_active_kind_ == LastActive::other) {
      return problem(Kind::last_active_not_string, [&] {
        return fmt::format("entry {} (\"{}\") has a \"last_active\" that is not a string", number, entry_id_);
      });
    }
    RegistryEntry kept{entry_id_, std::nullopt};
    if (last_active_kind_ == LastActive::string) kept.last_active = parse_timestamp(last_active_);
    if (!read_.registry.entries.add(kept)) {
      return problem(Kind::repeated_id, [&] { return fmt::format("entry {} repeats the id \"{}\"", number, entry_id_); });
    }
    // Still listed, as an agent whose last activity is unknown.
    if (last_active_kind_ == LastActive::string && !kept.last_active) {
      problem(Kind::last_active_not_time, [&] {
        return fmt::format("entry {} (\"{}\") has a \"last_active\" that is not a UTC time like {}: \"{}\"", number,
                           entry_id_, kTimestampExample, printable(last_active_));
      });
    }
  }

  // Adds a problem, building its sentence only when it is shown.
  template <class Sentence>
  void problem(EntryProblems::Kind kind, const Sentence& sentence) {
    problems_.add(kind, problems_.shows(kind) ? sentence() : std::string());
  }

  std::string_view text_;
  const AgentsToFind* find_;
  bool keep_entries_;
  const Stream& stream_;
  RegistryRead read_;
  EntryProblems problems_;
  std::vector<Frame> frames_;
  std::string top_problem_, ids_problem_, version_text_;
  bool saw_version_ = false, version_ok_ = false;
  std::vector<std::optional<RegistryLayout::Match>> matches_;
  std::optional<std::size_t> most_entries_;
  std::vector<RegistryLayout::Cut> cuts_;
  bool opening_run_ = true;  // every item of "ids" so far names an agent looked for
  std::vector<bool> named_;
  std::optional<std::size_t> entry_listed_;  // the entry just read is an agent looked for: which
  // The entry being read.
  std::string entry_id_, last_active_;
  bool has_id_ = false;
  LastActive last_active_kind_ = LastActive::absent;
  std::optional<TextSpan> entry_last_active_;
};

template <class Stream>
std::pair<RegistryRead, rapidjson::ParseErrorCode> read_with(std::string_view text,
                                                             const AgentsToFind* find) {
  Stream stream(text);
  RegistryHandler<Stream> handler(text, find, stream);
  rapidjson::Reader reader;
  const rapidjson::ParseResult parsed = reader.Parse<kParseFlags>(stream, handler);
  return {handler.finish(parsed), parsed.Code()};
}

// The fast stream first; text with a number RapidJSON finds too big is read
// again, clipped.
RegistryRead read(std::string_view text, const AgentsToFind* find) {
  auto [read, code] = read_with<TextStream>(text, find);
  if (code != rapidjson::kParseErrorNumberTooBig) return std::move(read);
  return read_with<ClippingStream>(text, find).first;
}

}  // namespace

RegistryRead read_registry(std::string_view text) { return read(text, nullptr); }

RegistryRead read_registry_layout(std::string_view text, const AgentsToFind& find) { return read(text, &find); }

}  // namespace velk
