// Runs a test's command so that what it started ends with it. At a test's time limit ctest
// kills only the process it started, then waits for its output pipe to close: a descendant left
// holding the pipe would keep it waiting for ever, the test never named. So the command runs
// under a keeper, a child subreaper to which every orphan of the test falls; once the command
// ends, or this process dies (ctest's SIGKILL), the keeper kills all that is left, and says
// what when the test was cut short.
// Usage: test_reaper COMMAND [ARG...]
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <initializer_list>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// The parent pid and name in /proc/PID/stat; false once the process is gone.
bool stat_of(pid_t pid, pid_t &parent, char (&name)[64]) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%d/stat", pid);
  FILE *file = std::fopen(path, "re");
  if (file == nullptr)
    return false;
  char text[1024];
  std::size_t length = std::fread(text, 1, sizeof text - 1, file);
  std::fclose(file);
  text[length] = '\0';
  // The name may hold spaces and parentheses: it ends at the last ')'.
  char *open = std::strchr(text, '(');
  char *close = std::strrchr(text, ')');
  if (open == nullptr || close == nullptr || close < open)
    return false;
  std::size_t size =
      std::min<std::size_t>(static_cast<std::size_t>(close - open - 1), sizeof name - 1);
  std::memcpy(name, open + 1, size);
  name[size] = '\0';
  char state;
  int ppid;
  if (std::sscanf(close + 1, " %c %d", &state, &ppid) != 2)
    return false;
  parent = ppid;
  return true;
}

// Kills this process's children until none is left: each one reaped has handed its own
// children over to this subreaper before.
void kill_all(bool say) {
  for (;;) {
    if (DIR *proc = opendir("/proc")) {
      while (dirent *entry = readdir(proc)) {
        char *end;
        long pid = std::strtol(entry->d_name, &end, 10);
        pid_t parent;
        char name[64];
        if (*end != '\0' || pid <= 0 || !stat_of(static_cast<pid_t>(pid), parent, name) ||
            parent != getpid())
          continue;
        if (say)
          std::fprintf(stderr, "test_reaper: ended %s (%ld), left running by the test\n", name,
                       pid);
        kill(static_cast<pid_t>(pid), SIGKILL);
      }
      closedir(proc);
    }
    int status;
    if (waitpid(-1, &status, 0) < 0 && errno == ECHILD)
      return;
  }
}

// Ends as the command ended: the same exit status, or the same signal, without a core of this.
[[noreturn]] void end_as(int status) {
  if (WIFSIGNALED(status)) {
    int signal = WTERMSIG(status);
    rlimit none{};
    setrlimit(RLIMIT_CORE, &none);
    std::signal(signal, SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signal);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    raise(signal);
  }
  _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 1);
}

[[noreturn]] void keep(pid_t outer, char **command) {
  sigset_t waited;
  sigemptyset(&waited);
  for (int signal : {SIGCHLD, SIGTERM, SIGINT, SIGHUP})
    sigaddset(&waited, signal);
  // The outer process may have died before the request was made.
  if (prctl(PR_SET_PDEATHSIG, SIGTERM) != 0 || getppid() != outer ||
      prctl(PR_SET_CHILD_SUBREAPER, 1) != 0)
    _exit(1);
  pid_t test = fork();
  if (test < 0)
    _exit(1);
  if (test == 0) {
    sigprocmask(SIG_UNBLOCK, &waited, nullptr);
    execvp(command[0], command);
    std::fprintf(stderr, "test_reaper: cannot run %s: %s\n", command[0], std::strerror(errno));
    _exit(127);
  }
  for (;;) {
    int signal = sigwaitinfo(&waited, nullptr);
    if (signal == SIGCHLD) {
      int status;
      pid_t pid;
      while ((pid = waitpid(-1, &status, WNOHANG)) > 0) {
        if (pid == test) {
          kill_all(false);
          end_as(status);
        }
      }
    } else if (signal > 0) {
      std::fprintf(stderr, "test_reaper: the test was cut short (SIG%s)\n", sigabbrev_np(signal));
      kill_all(true);
      _exit(128 + signal);
    }
  }
}

} // namespace

int main(int argc, char **argv) {
  if (argc < 2) {
    std::fprintf(stderr, "Usage: test_reaper COMMAND [ARG...]\n");
    return 2;
  }
  sigset_t waited, before;
  sigemptyset(&waited);
  for (int signal : {SIGCHLD, SIGTERM, SIGINT, SIGHUP})
    sigaddset(&waited, signal);
  // Blocked before the fork, so that none is lost before the keeper waits for it.
  sigprocmask(SIG_BLOCK, &waited, &before);
  pid_t outer = getpid();
  pid_t keeper = fork();
  if (keeper < 0) {
    std::perror("test_reaper: fork");
    return 1;
  }
  if (keeper == 0)
    keep(outer, argv + 1);
  sigprocmask(SIG_SETMASK, &before, nullptr);
  int status;
  while (waitpid(keeper, &status, 0) < 0) {
    if (errno != EINTR)
      return 1;
  }
  end_as(status);
}
