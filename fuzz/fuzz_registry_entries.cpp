// The index of a registry's agents is keyed by ids a repository chooses.
// Feeds it ids of the fuzzer's choosing, against a plain model: each id is
// kept once, the first time it comes, found at the place it was added,
// and read back byte for byte; after a clear (a repeated "ids" member) none
// is found and each can be added again; every probe stays within the
// index. Input: ids separated by '\n'; a line "-" clears.

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_common.h"
#include "registry_entries.h"

namespace {

using velk_fuzz::broken;

void check_against_model(const velk::RegistryEntries& entries, const std::vector<std::string>& order,
                         const std::map<std::string, std::size_t, std::less<>>& model) {
  if (entries.size() != order.size()) broken("the index holds another number of agents than were added");
  for (std::size_t i = 0; i < order.size(); ++i) {
    if (entries[i].id != order[i]) broken("an agent reads back as another id");
    if (entries.index_of(order[i]) != i) broken("an agent is not found where it was added");
  }
  for (const auto& [id, index] : model) {
    if (entries.index_of(id) != index) broken("the model and the index disagree on where an agent is");
  }
  if (entries.longest_probe() > entries.size()) broken("a probe walked more slots than there are agents");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  velk::RegistryEntries entries;
  std::vector<std::string> order;
  std::map<std::string, std::size_t, std::less<>> model;
  std::vector<std::string> cleared;
  for (std::size_t at = 0; at <= text.size();) {
    const std::size_t end = std::min(text.find('\n', at), text.size());
    const std::string_view id = text.substr(at, end - at);
    at = end + 1;
    if (id == "-") {
      entries.clear();
      for (const std::string& gone : order) cleared.push_back(gone);
      order.clear();
      model.clear();
      continue;
    }
    if (id.size() > velk::RegistryEntries::kMaxIdBytes) continue;
    const bool added = entries.add({id, std::nullopt});
    if (added == model.contains(id)) broken("an id was added twice, or a new one refused");
    if (added) {
      model.emplace(id, order.size());
      order.emplace_back(id);
    }
  }
  for (const std::string& gone : cleared) {
    if (!model.contains(gone) && entries.index_of(gone)) broken("an id cleared is still found");
  }
  check_against_model(entries, order, model);
  return 0;
}
