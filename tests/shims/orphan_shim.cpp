// Preloaded into the real program: in the child that the program starts for curl, kills the
// program just before the child asks for its death signal, and lets the child go on only once it
// has been handed to another parent, as when the program dies in that very moment. The child's
// pid goes to the file that ORPHAN_LOG names, so that the test knows the moment came.
#include <csignal>
#include <cstdarg>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// Both read at load: the child that vfork starts shares the program's memory, and getenv is not
// for it. A sanitizer's runtime may call prctl before they are set; log_path is null till then.
const char *const log_path = std::getenv("ORPHAN_LOG");
const pid_t loaded_in = getpid();

// System calls only, and nothing written but the child's own stack.
void write_pid(pid_t pid) {
  char digits[16];
  char *start = digits + sizeof digits;
  *--start = '\n';
  do
    *--start = static_cast<char>('0' + pid % 10);
  while ((pid /= 10) != 0);
  int fd = open(log_path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0)
    return;
  ssize_t length = digits + sizeof digits - start;
  if (write(fd, start, static_cast<std::size_t>(length)) != length)
    _exit(126);
  close(fd);
}

void orphan_this_child() {
  pid_t parent = getppid();
  write_pid(getpid());
  kill(parent, SIGKILL);
  const timespec pause = {0, 1'000'000};
  while (getppid() == parent)
    nanosleep(&pause, nullptr);
}

} // namespace

extern "C" int prctl(int option, ...) {
  // As glibc's own wrapper does: every argument the call may take, whether given or not.
  va_list args;
  va_start(args, option);
  unsigned long arg2 = va_arg(args, unsigned long);
  unsigned long arg3 = va_arg(args, unsigned long);
  unsigned long arg4 = va_arg(args, unsigned long);
  unsigned long arg5 = va_arg(args, unsigned long);
  va_end(args);
  // Only in a child of the program: curl inherits the preload too, and loads it afresh.
  if (option == PR_SET_PDEATHSIG && log_path != nullptr && getpid() != loaded_in)
    orphan_this_child();
  // The system call itself, which is all that glibc's wrapper makes.
  return static_cast<int>(syscall(SYS_prctl, option, arg2, arg3, arg4, arg5));
}
