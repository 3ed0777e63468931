#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <new>
#include <optional>
#include <span>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include "cli.h"
#include "context_history.h"
#include "out_of_memory.h"
#include "refusal.h"
#include "standard_streams.h"
#include "terminal_width.h"

namespace {

constexpr std::size_t kStackReserve = 256 * 1024;

// The value of the environment variable `name`, or nullopt when it is unset.
std::optional<std::string> variable_value(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::nullopt : std::optional<std::string>(value);
}

// Whether the address space has room for the stack to grow by `bytes`:
// `ulimit -v` counts the stack, and a stack that cannot grow is SIGSEGV,
// never an error a program sees. Read from /proc without allocating; yes
// when it cannot be told.
bool stack_has_room(std::size_t bytes) {
  rlimit limit{};
  if (::getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return true;
  const int fd = ::open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return true;
  char text[64] = {};
  const ssize_t got = ::read(fd, text, sizeof text - 1);
  ::close(fd);
  if (got <= 0) return true;
  const unsigned long long pages_in_use = std::strtoull(text, nullptr, 10);
  const auto page = static_cast<unsigned long long>(::sysconf(_SC_PAGESIZE));
  return pages_in_use * page + bytes <= limit.rlim_cur;
}

// Grows the stack now, while memory is plentiful. Under an address-space
// limit (ulimit -v) the heap can take all that is left; a stack that must
// grow after that, as it does to unwind a std::bad_alloc, is killed by
// SIGSEGV instead of the refusal that says memory ran out.
[[gnu::noinline]] void grow_stack() {
  constexpr std::size_t kPage = 4096;
  volatile char stack[kStackReserve];
  for (std::size_t at = kStackReserve; at >= kPage; at -= kPage) stack[at - 1] = 0;
  (void)stack[0];  // a read of a volatile, so the pages are touched; nothing that fails
}

// OUT_OF_MEMORY for `command`, written without allocating: there may be no
// memory left for a string.
int refuse_out_of_memory(std::string_view command) {
  const std::string_view code = velk::refusal_spec(velk::Refusal::out_of_memory).code;
  const std::string_view parts[] = {code, ":", command, "\nvelk: ", velk::kRanOutOfMemory,
                                    velk::kFilesLeftAsTheyWere, velk::kAllowMoreMemory, " and try again\n"};
  // A stderr that cannot be written has no one to tell; the status says it all the same.
  for (const std::string_view part : parts) (void)!::write(2, part.data(), part.size());
  return velk::kExitRefused;
}

// velk, on a stack grown already: its frame holds the standard streams'
// buffers, bigger than what main may touch before it knows there is room.
[[gnu::noinline]] int run(int argc, char** argv) {
  const velk::StandardFds fds = velk::claim_standard_fds();
  velk::OutputBuffer out_buffer(fds.out);
  velk::InputBuffer in_buffer(fds.in);
  std::ostream out(&out_buffer);
  std::istream in(&in_buffer);
  std::error_code ec;
  const velk::CommandContext ctx{
      velk::tool_home_from(std::getenv(velk::kToolHomeVariable), std::getenv("HOME")),
      std::filesystem::current_path(ec),
      velk::Clock::now(),
      out,
      std::cerr,
      in,
      velk::help_width_of(fds.out, std::getenv("COLUMNS")),
      velk::tool_home_variable_of(std::getenv(velk::kToolHomeVariable)),
      velk::user_home_from(std::getenv("HOME")),
      variable_value(velk::kKeepVersionsVariable),
  };
  std::string_view command = "velk";
  try {
    velk::velk_command();  // built now, so naming the command below needs no memory
    command = velk::command_named(std::span<char*>(argv + 1, static_cast<std::size_t>(argc - 1)));
    std::vector<std::string> args(argv + 1, argv + argc);
    return velk::finish_output(out, std::cerr, velk::run_cli(std::move(args), ctx));
  } catch (const std::bad_alloc&) {
    // Out of memory before or after a command ran (copying the command
    // line, say): still a refusal with its code, never an abort.
    return refuse_out_of_memory(command);
  }
}

}  // namespace

int main(int argc, char** argv) {
  // Too little memory left to grow the stack: too little to run at all.
  if (!stack_has_room(kStackReserve)) return refuse_out_of_memory("velk");
  grow_stack();
  return run(argc, argv);
}
