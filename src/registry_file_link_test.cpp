// Whether the registry path is a link is read from the link itself
// (lstat), never from whether what it names exists: a link to nothing is
// still a link, refused, and never created through; a link that resolves is
// followed however many hops and however it is spelt, and the registry is
// updated where it lives.

#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "registry.h"
#include "registry_file.h"
#include "registry_test_steps.h"
#include "foundation/temp_dir.h"

namespace velk {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;

using registry_test::kOneAgent;
using registry_test::kRecordTime;
using registry_test::put;

// The text dangling_link in registry_file.cpp builds, compared whole. `target` is what the link
// itself holds, one hop on, not where a chain ends.
std::string dangling(const fs::path& link, const fs::path& target) {
  return link.string() + " is a symbolic link to " + target.string() +
         ", which does not exist; create the file it names, or remove the link";
}

struct Paths {
  fs::path registry;  // <repo>/.claude/LIVE_AGENT_IDS.json
  fs::path outside;   // a directory beside the repository
};

// One setup and what must follow from it. The fields are functions because each case gets its own
// temporary directory, whose paths are not known when the table is built.
struct LinkCase {
  const char* name;
  std::function<void(const Paths&)> make;
  std::function<std::string(const Paths&)> error;                 // what recording says; empty: it records
  std::function<std::optional<fs::path>(const Paths&)> recorded;  // the file that then holds the new agent
  // Where recording succeeds this is a path the setup never makes, so a stray file there is
  // caught.
  std::function<fs::path(const Paths&)> never_created;            // a path that must not exist afterwards
};

const LinkCase kCases[] = {
    {"no file: a new regular file", [](const Paths&) {}, [](const Paths&) { return std::string(); },
     [](const Paths& p) { return p.registry; }, [](const Paths& p) { return p.outside / "shared.json"; }},
    {"a regular file: updated in place", [](const Paths& p) { put(p.registry, kOneAgent); },
     [](const Paths&) { return std::string(); }, [](const Paths& p) { return p.registry; },
     [](const Paths& p) { return p.outside / "shared.json"; }},
    {"a link to a file",
     [](const Paths& p) {
       put(p.outside / "shared.json", kOneAgent);
       fs::create_symlink(p.outside / "shared.json", p.registry);
     },
     [](const Paths&) { return std::string(); }, [](const Paths& p) { return p.outside / "shared.json"; },
     [](const Paths& p) { return p.outside / "missing.json"; }},
    {"a relative link, taken from the link's directory",
     [](const Paths& p) {
       put(p.outside / "shared.json", kOneAgent);
       // The link sits in <repo>/.claude, so the first .. reaches the repository and the second
       // the temporary directory that holds both; from there outside/shared.json is found.
       fs::create_symlink(fs::path("..") / ".." / p.outside.filename() / "shared.json", p.registry);
     },
     [](const Paths&) { return std::string(); }, [](const Paths& p) { return p.outside / "shared.json"; },
     [](const Paths& p) { return p.outside / "missing.json"; }},
    {"a link to a link to a file",
     [](const Paths& p) {
       put(p.outside / "shared.json", kOneAgent);
       fs::create_symlink(p.outside / "shared.json", p.outside / "hop");
       // realpath resolves both hops, so the lock, the temp file and the rename all happen in the
       // outside directory.
       fs::create_symlink(p.outside / "hop", p.registry);
     },
     [](const Paths&) { return std::string(); }, [](const Paths& p) { return p.outside / "shared.json"; },
     [](const Paths& p) { return p.outside / "missing.json"; }},
    {"a link to nothing", [](const Paths& p) { fs::create_symlink(p.outside / "missing.json", p.registry); },
     [](const Paths& p) { return dangling(p.registry, p.outside / "missing.json"); },
     [](const Paths&) { return std::nullopt; }, [](const Paths& p) { return p.outside / "missing.json"; }},
    {"a link into a directory that does not exist",
     [](const Paths& p) { fs::create_symlink(p.outside / "new" / "r.json", p.registry); },
     [](const Paths& p) { return dangling(p.registry, p.outside / "new" / "r.json"); },
     [](const Paths&) { return std::nullopt; }, [](const Paths& p) { return p.outside / "new"; }},
    {"a link to a link to nothing",
     [](const Paths& p) {
       fs::create_symlink(p.outside / "missing.json", p.outside / "hop");
       // Resolving fails at the second hop, yet the expected error names outside/hop: the message
       // comes from reading the registry's own link once.
       fs::create_symlink(p.outside / "hop", p.registry);
     },
     [](const Paths& p) { return dangling(p.registry, p.outside / "hop"); },
     [](const Paths&) { return std::nullopt; }, [](const Paths& p) { return p.outside / "missing.json"; }},
};

TEST(RegistryFileLinks, AreDecidedByTheLinkNotByWhatItNames) {
  for (const LinkCase& c : kCases) {
    SCOPED_TRACE(c.name);
    const foundation::TempDir dir;
    const Paths paths{dir.path() / "repo" / kRegistryRelativePath, dir.path() / "outside"};
    fs::create_directories(paths.registry.parent_path());
    fs::create_directories(paths.outside);
    // A fatal assertion in a helper returns only from that helper; this macro ends the test as
    // well, before the checks run on a half-made setup.
    ASSERT_NO_FATAL_FAILURE(c.make(paths));
    const bool was_link = fs::is_symlink(paths.registry);

    // A link that cannot be resolved is noticed in the constructor; record() then returns that
    // stored error before it makes a temp file. The update is a temporary, so its lock is gone by
    // the next statement.
    EXPECT_EQ(RegistryUpdate(paths.registry).record("newbie", kRecordTime), c.error(paths));
    if (const std::optional<fs::path> recorded = c.recorded(paths)) {
      EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(*recorded)));
      // Read at the target's own path, not through the link, so a registry written in the wrong
      // place fails here.
      EXPECT_TRUE(load_registry(*recorded).registry.find("newbie").has_value());
    }
    // Renaming the new file onto the registry path rather than the resolved target would leave a
    // regular file here.
    EXPECT_EQ(fs::is_symlink(paths.registry), was_link) << "a link was replaced, or a file became one";
    // symlink_status makes a dangling link count as present too. For outside/new this also shows
    // that directories are made only after the link resolves.
    EXPECT_FALSE(fs::exists(fs::symlink_status(c.never_created(paths))));
  }
}

}  // namespace
}  // namespace velk
