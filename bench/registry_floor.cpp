// The floor of bench/scale: the least a program can do with an agent
// registry and still show it, read with simdjson's On Demand parser: every
// agent's id and last_active, sorted most recent first, one line each.
// Nothing is checked beyond what the parser checks on the way; a registry
// it cannot read ends it with exit 1.
//
// usage: registry_floor <registry file>   (the lines go to stdout)

#include <simdjson.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace {

struct Agent {
  std::string id;
  std::string last_active;
};

std::vector<Agent> read_agents(const char* path) {
  simdjson::padded_string text = simdjson::padded_string::load(path);
  simdjson::ondemand::parser parser;
  simdjson::ondemand::document doc = parser.iterate(text);
  std::vector<Agent> agents;
  for (simdjson::ondemand::object entry : doc["ids"].get_array()) {
    Agent agent;
    for (auto field : entry) {
      const std::string_view key = field.unescaped_key();
      if (key == "id") agent.id = std::string_view(field.value().get_string());
      if (key == "last_active") agent.last_active = std::string_view(field.value().get_string());
    }
    agents.push_back(std::move(agent));
  }
  return agents;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: registry_floor <registry file>\n");
    return 2;
  }
  try {
    std::vector<Agent> agents = read_agents(argv[1]);
    std::sort(agents.begin(), agents.end(), [](const Agent& a, const Agent& b) { return a.last_active > b.last_active; });
    std::string out;
    for (const Agent& agent : agents) {
      out += agent.id;
      out += ' ';
      out += agent.last_active;
      out += '\n';
    }
    if (std::fwrite(out.data(), 1, out.size(), stdout) != out.size() || std::fflush(stdout) != 0) {
      std::perror("registry_floor: stdout");
      return 1;
    }
  } catch (const simdjson::simdjson_error& error) {
    std::fprintf(stderr, "registry_floor: %s: %s\n", argv[1], error.what());
    return 1;
  }
  return 0;
}
