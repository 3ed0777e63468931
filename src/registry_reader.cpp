// Reading the agent registry in one streaming pass: entries are built as the
// parser meets them, so a registry of a million agents never exists as a
// JSON tree in memory.

#include <cstdio>
#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "agent_id.h"
#include "file_io.h"
#include "registry.h"

namespace velk {

namespace {

using Json = nlohmann::json;

// Where the reader stands in the document.
enum class Place { top, root, version, ids, last_used, entries, entry, entry_id, entry_last_active };

class RegistryHandler : public nlohmann::json_sax<Json> {
 public:
  RegistryRead finish(bool parsed) {
    if (!parsed) return unusable(error_.empty() ? top_problem_ : error_);
    if (!top_problem_.empty()) return unusable(top_problem_);
    if (!saw_version_) return unusable("the registry has no version");
    if (!version_ok_) {
      return unusable(fmt::format("unsupported registry version {} (expected {})", version_text_, kRegistryVersion));
    }
    if (!ids_problem_.empty()) return unusable(ids_problem_);
    drop_repeated_ids();
    return std::move(read_);
  }

  bool null() override { return scalar(Json()); }
  bool boolean(bool value) override { return scalar(Json(value)); }
  bool number_integer(number_integer_t value) override { return scalar(Json(value)); }
  bool number_unsigned(number_unsigned_t value) override { return scalar(Json(value)); }
  bool number_float(number_float_t value, const string_t&) override { return scalar(Json(value)); }
  bool binary(binary_t&) override { return scalar(Json()); }

  bool string(string_t& value) override {
    if (skip_next_ || skipping()) return end_skipped_scalar();
    switch (place_) {
      case Place::last_used: read_.registry.last_used = std::move(value); break;
      case Place::entry_id: entry_id_ = std::move(value), has_id_ = true; break;
      case Place::entry_last_active: last_active_ = std::move(value), last_active_kind_ = Kind::string; break;
      default: return scalar(Json(std::move(value)));
    }
    return after_value();
  }

  bool start_object(std::size_t) override { return start_container(true); }
  bool start_array(std::size_t) override { return start_container(false); }

  bool end_object() override {
    if (skipping()) return end_skipped_container();
    if (place_ == Place::entry) {
      finish_entry();
      place_ = Place::entries;
    } else {
      place_ = Place::top;
    }
    return true;
  }

  bool end_array() override {
    if (skipping()) return end_skipped_container();
    place_ = Place::root;  // the end of "ids"
    return true;
  }

  bool key(string_t& name) override {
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

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& error) override {
    error_ = error.what();
    return false;
  }

 private:
  enum class Kind { absent, string, null, other };

  static RegistryRead unusable(std::string problem) { return RegistryRead{{}, {std::move(problem)}, false}; }

  bool skipping() const { return skip_depth_ > 0; }

  // A member named twice counts with its last value, as record_agent_text
  // (which reads the whole tree) takes it; otherwise `fork` would rewrite the
  // file without the agents of an earlier "ids" that list and pick-spec showed.
  void forget_earlier_value(Place member) {
    switch (member) {
      case Place::version: version_ok_ = false; break;
      case Place::ids:
        read_.registry.entries.clear(), read_.problems.clear(), file_index_.clear(), index_ = 0;
        ids_problem_.clear();
        break;
      case Place::last_used: read_.registry.last_used.clear(); break;
      default: break;
    }
  }

  // A value that is not a string where one was expected, or any value skipped.
  bool scalar(const Json& value) {
    if (skip_next_ || skipping()) return end_skipped_scalar();
    switch (place_) {
      case Place::top: top_problem_ = "the registry is not a JSON object"; return false;
      case Place::version:
        saw_version_ = true;
        version_text_ = value.dump();
        version_ok_ = value.is_number_integer() && value == Json(kRegistryVersion);
        break;
      case Place::ids: ids_problem_ = "\"ids\" is not an array"; break;
      case Place::entries: read_.problems.push_back(fmt::format("entry {} is not an object", index_++)); return true;
      case Place::entry_id: has_id_ = false; break;  // an id that is not a string
      case Place::entry_last_active: last_active_kind_ = value.is_null() ? Kind::null : Kind::other; break;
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
        entry_id_.clear(), has_id_ = false, last_active_.clear(), last_active_kind_ = Kind::absent;
        return true;
      default: break;
    }
    // A container where a scalar or something else belongs: note it, skip it.
    if (place_ == Place::version) saw_version_ = true, version_text_ = object ? "{...}" : "[...]";
    if (place_ == Place::ids) ids_problem_ = "\"ids\" is not an array";
    if (place_ == Place::entries) read_.problems.push_back(fmt::format("entry {} is not an object", index_++));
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

  void finish_entry() {
    const std::size_t index = index_++;
    if (!has_id_) return problem(fmt::format("entry {} has no string \"id\"", index));
    if (!is_valid_agent_id(entry_id_)) {
      return problem(fmt::format("entry {} has an invalid id \"{}\"", index, printable(entry_id_)));
    }
    if (last_active_kind_ == Kind::other) {
      return problem(fmt::format("entry {} (\"{}\") has a \"last_active\" that is not a string", index, entry_id_));
    }
    // A fresh copy, not a move: a short id then lives inside the string
    // itself instead of keeping the parser's larger heap buffer.
    RegistryEntry entry{std::string(entry_id_), std::nullopt};
    if (last_active_kind_ == Kind::string) entry.last_active = parse_timestamp(last_active_);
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
      problem(fmt::format("entry {} repeats the id \"{}\"", file_index_[order[i]], entries[order[i]].id));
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

  RegistryRead read_;
  Place place_ = Place::top;
  bool skip_next_ = false;
  int skip_depth_ = 0;
  std::optional<Place> skipped_from_;
  std::string error_, top_problem_, ids_problem_, version_text_;
  bool saw_version_ = false, version_ok_ = false;
  std::size_t index_ = 0;
  std::vector<std::uint32_t> file_index_;  // index in "ids" of each entry kept
  std::string entry_id_, last_active_;
  bool has_id_ = false;
  Kind last_active_kind_ = Kind::absent;
};

}  // namespace

RegistryRead parse_registry(std::string_view text) {
  RegistryHandler handler;
  const bool parsed = Json::sax_parse(text, &handler);
  return handler.finish(parsed);
}

RegistryRead load_registry(const std::filesystem::path& file) {
  std::FILE* stream = std::fopen(file.c_str(), "rb");
  if (stream == nullptr) {
    if (errno == ENOENT) return {};
    return RegistryRead{{}, {fmt::format("cannot read {}: {}", file.string(), std::strerror(errno))}, false};
  }
  RegistryHandler handler;
  const bool parsed = Json::sax_parse(stream, &handler);
  const bool read_failed = std::ferror(stream) != 0;
  std::fclose(stream);
  if (read_failed) return RegistryRead{{}, {fmt::format("cannot read {}", file.string())}, false};
  return handler.finish(parsed);
}

}  // namespace velk
