/*
 * Wraps descriptors, pipes, child environments and posix_spawn so that failures surface as
 * exceptions carrying the error number. A caller fills SpawnActions and SpawnAttributes, takes the
 * environment from Environment::entries(), and passes them to spawn(), which reads the system
 * structures held in their private State.
 */
#include "foundation/posix.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <cerrno>

#include "foundation/os_error.h"

extern char** environ;

namespace foundation::posix {

namespace {

// The spawn calls return the error number instead of setting errno.
void check(int rc, const char* call) {
  if (rc != 0) throw Error(call, rc);
}

}  // namespace

// The pointers aim into the caller's strings, which must stay alive and unmodified while the array
// is in use.
std::vector<char*> c_strings(std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  pointers.reserve(strings.size() + 1);
  for (auto& s : strings) pointers.push_back(s.data());
  pointers.push_back(nullptr);
  return pointers;
}

// The base class is built first, so it reads `call` before the move empties it. Error("pipe2", 2)
// reads "pipe2: No such file or directory (os error 2)".
Error::Error(std::string call, int code)
    : std::runtime_error(call + ": " + os_error(code)), call_(std::move(call)), code_(code) {}

void Fd::reset() {
  // Setting -1 afterwards makes a second reset, or the destructor, do nothing.
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

Pipe make_pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) throw Error("pipe2", errno);
  return Pipe{Fd(fds[0]), Fd(fds[1])};
}

Environment& Environment::set(std::string name, std::string value) {
  // A name sits in at most one of the two collections, which is how the later call wins.
  unset_.erase(name);
  set_[std::move(name)] = std::move(value);
  return *this;
}

Environment& Environment::unset(std::string name) {
  set_.erase(name);
  unset_.insert(std::move(name));
  return *this;
}

std::vector<std::string> Environment::entries() const {
  std::vector<std::string> entries;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    const std::string name(text.substr(0, text.find('=')));
    // An inherited variable that was set here is dropped too, so the child never gets two entries
    // for it from the loop below.
    if (!set_.contains(name) && !unset_.contains(name)) entries.emplace_back(text);
  }
  for (const auto& [name, value] : set_) entries.push_back(name + "=" + value);
  return entries;
}

struct SpawnActions::State {
  posix_spawn_file_actions_t actions;
};

SpawnActions::SpawnActions() : state_(std::make_unique<State>()) {
  // If this throws, the destructor does not run, so an uninitialised structure is never destroyed.
  check(posix_spawn_file_actions_init(&state_->actions), "posix_spawn_file_actions_init");
}

SpawnActions::~SpawnActions() { posix_spawn_file_actions_destroy(&state_->actions); }

// Actions run in the child in the order they were added, so a close_from() placed before a dup2()
// would close its source.
SpawnActions& SpawnActions::dup2(int fd, int target) {
  check(posix_spawn_file_actions_adddup2(&state_->actions, fd, target), "posix_spawn_file_actions_adddup2");
  return *this;
}

SpawnActions& SpawnActions::open(int target, const std::filesystem::path& path, int flags, mode_t mode) {
  check(posix_spawn_file_actions_addopen(&state_->actions, target, path.c_str(), flags, mode),
        "posix_spawn_file_actions_addopen");
  return *this;
}

SpawnActions& SpawnActions::close(int target) {
  check(posix_spawn_file_actions_addclose(&state_->actions, target), "posix_spawn_file_actions_addclose");
  return *this;
}

SpawnActions& SpawnActions::chdir(const std::filesystem::path& dir) {
  check(posix_spawn_file_actions_addchdir_np(&state_->actions, dir.c_str()), "posix_spawn_file_actions_addchdir_np");
  return *this;
}

SpawnActions& SpawnActions::close_from(int lowest) {
  check(posix_spawn_file_actions_addclosefrom_np(&state_->actions, lowest), "posix_spawn_file_actions_addclosefrom_np");
  return *this;
}

struct SpawnAttributes::State {
  posix_spawnattr_t attributes;
  short flags = 0;

  void add_flag(short flag) {
    // Setting flags replaces the whole set, so earlier ones are accumulated here; otherwise asking
    // for an empty mask would cancel the process group.
    flags |= flag;
    check(posix_spawnattr_setflags(&attributes, flags), "posix_spawnattr_setflags");
  }
};

SpawnAttributes::SpawnAttributes() : state_(std::make_unique<State>()) {
  check(posix_spawnattr_init(&state_->attributes), "posix_spawnattr_init");
}

SpawnAttributes::~SpawnAttributes() { posix_spawnattr_destroy(&state_->attributes); }

SpawnAttributes& SpawnAttributes::own_process_group() {
  // Group 0 means the child's own pid becomes its group id; the value takes effect only with the
  // flag below.
  check(posix_spawnattr_setpgroup(&state_->attributes, 0), "posix_spawnattr_setpgroup");
  state_->add_flag(POSIX_SPAWN_SETPGROUP);
  return *this;
}

SpawnAttributes& SpawnAttributes::empty_signal_mask() {
  sigset_t none;
  sigemptyset(&none);
  check(posix_spawnattr_setsigmask(&state_->attributes, &none), "posix_spawnattr_setsigmask");
  state_->add_flag(POSIX_SPAWN_SETSIGMASK);
  return *this;
}

pid_t spawn(const std::string& path, std::vector<std::string> argv, std::vector<std::string> environment,
            const SpawnActions& actions, const SpawnAttributes& attributes) {
  // argv and environment are this function's own copies, so the pointers stay valid until
  // posix_spawn returns.
  auto argv_pointers = c_strings(argv);
  auto env_pointers = c_strings(environment);
  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, path.c_str(), &actions.state_->actions, &attributes.state_->attributes,
                               argv_pointers.data(), env_pointers.data());
  if (rc != 0) throw SpawnError(rc);
  return pid;
}

}  // namespace foundation::posix
