#include "kill_rounds.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <thread>

namespace velk_test {

namespace fs = std::filesystem;

namespace {

bool is_temp_name(const std::string& name) { return name.starts_with('.') && name.find(".tmp.") != std::string::npos; }

// "#<inode> (deleted)": how the kernel names a file opened with O_TMPFILE.
bool is_unnamed(const std::string& name) { return name.starts_with('#') && name.ends_with(" (deleted)"); }

// Whether descriptor `fd` of `pid` was opened for writing, from its flags
// in fdinfo; false when it is gone.
bool open_for_writing(pid_t pid, const std::string& fd) {
  std::ifstream info("/proc/" + std::to_string(pid) + "/fdinfo/" + fd);
  for (std::string key; info >> key;) {
    if (key == "flags:") {
      std::string octal;
      info >> octal;
      return (std::stoi(octal, nullptr, 8) & O_ACCMODE) != O_RDONLY;
    }
  }
  return false;
}

// Waits until `pid`, sent SIGSTOP, has stopped or ended; leaves either for
// Running::wait to reap.
void until_stopped(pid_t pid) {
  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(pid), &info, WSTOPPED | WEXITED | WNOWAIT) != 0 && errno == EINTR) {
  }
}

}  // namespace

WriteInProgress new_file_in(const fs::path& dir, std::uintmax_t past_bytes) {
  return [dir = fs::weakly_canonical(dir), past_bytes](const OpenFile& file) {
    const std::string name = file.path.filename().string();
    return file.path.parent_path() == dir && ((is_unnamed(name) && file.links == 0) || is_temp_name(name)) &&
           file.size >= past_bytes;
  };
}

WriteInProgress file_in_a_new_directory_in(const fs::path& dir) {
  return [dir = fs::weakly_canonical(dir)](const OpenFile& file) {
    return file.path.parent_path().parent_path() == dir && is_temp_name(file.path.parent_path().filename().string());
  };
}

bool holds_write_open(pid_t pid, const WriteInProgress& writing) {
  std::error_code error;
  for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
    const fs::path target = fs::read_symlink(entry.path(), error);
    if (error) continue;  // closed since the listing
    struct stat info {};
    if (::stat(entry.path().c_str(), &info) != 0) continue;  // the link leads to the open file itself
    const OpenFile file{target, static_cast<std::uintmax_t>(info.st_size), static_cast<std::uintmax_t>(info.st_nlink)};
    if (writing(file) &&
        open_for_writing(pid, entry.path().filename().string()))
      return true;
  }
  return false;
}

KillLoop::KillLoop(WriteInProgress writing, unsigned seed, std::chrono::microseconds longest_delay)
    : writing_(std::move(writing)), random_(seed), delay_us_(0, static_cast<int>(longest_delay.count())) {}

KillRound KillLoop::kill_once(const Child& child) {
  const bool into_the_write = rounds_++ % 2 == 0;
  Running running = start_velk(child);
  if (into_the_write) {
    // A generous guard: a writer that never begins is stopped all the same.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!running.ended() && !holds_write_open(running.pid(), writing_) && std::chrono::steady_clock::now() < give_up)
      std::this_thread::yield();
    // A fifth of the delay at most: the write itself lasts that long or less.
    std::this_thread::sleep_for(std::chrono::microseconds(delay_us_(random_) / 5));
  } else {
    std::this_thread::sleep_for(std::chrono::microseconds(delay_us_(random_)));
  }
  ::kill(running.pid(), SIGSTOP);
  until_stopped(running.pid());
  KillRound round;
  round.mid_write = !running.ended() && holds_write_open(running.pid(), writing_);
  ::kill(running.pid(), SIGKILL);
  const Outcome outcome = running.wait(std::chrono::seconds(20));
  round.timed_out = outcome.timed_out;
  round.killed = !outcome.timed_out && outcome.signal == SIGKILL;
  round.mid_write = round.mid_write && round.killed;
  killed_ += round.killed;
  killed_mid_write_ += round.mid_write;
  return round;
}

std::string many_agents(int count) {
  std::string text = "{\"version\":2,\"ids\":[";
  for (int i = 0; i < count; ++i) text += (i ? ",\n  " : "") + std::string("{\"id\":\"agent-") + std::to_string(i) + "\"}";
  return text + "],\"last_used\":\"agent-0\"}";
}

}  // namespace velk_test
