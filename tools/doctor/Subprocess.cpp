// Running a helper program through fork and exec, reading its stdout through a pipe.
#include "Subprocess.h"

#include <fcntl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "platform-linux/foundation/UniqueFd.h"

namespace velt::doctor {
namespace {

// Runs a program in a forked child and collects its stdout through a pipe. runProgram creates the
// pipe and forks; execChild redirects the child's standard streams and never returns, so only the
// parent goes on to readAll and waitFor. A program that cannot be executed shows up as exit status
// 127.
[[noreturn]] void execChild(const std::vector<std::string>& argv, int outputFd) {
  const int devNull = ::open("/dev/null", O_RDWR);
  ::dup2(devNull, STDIN_FILENO);
  ::dup2(outputFd, STDOUT_FILENO);
  ::dup2(devNull, STDERR_FILENO);
  std::vector<char*> args;
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  ::execvp(args[0], args.data());
  ::_exit(127);
}

std::string readAll(int fd) {
  std::string text;
  char chunk[4096];
  for (ssize_t n; (n = ::read(fd, chunk, sizeof chunk)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    text.append(chunk, size_t(n));
  }
  return text;
}

int waitFor(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

ProgramResult runProgram(const std::vector<std::string>& argv) {
  int fds[2];
  // Both pipe ends close on exec, but the copy dup2 places on stdout does not inherit that flag
  // and stays open for the program.
  if (::pipe2(fds, O_CLOEXEC) != 0) return {};
  velt::platform::UniqueFd readEnd(fds[0]);
  velt::platform::UniqueFd writeEnd(fds[1]);
  const pid_t pid = ::fork();
  if (pid < 0) return {};
  if (pid == 0) execChild(argv, writeEnd.get());
  writeEnd = velt::platform::UniqueFd();  // so the read sees the end when the child exits
  ProgramResult result;
  // Output is drained before waiting, since a child blocked on a full pipe would never exit.
  result.output = readAll(readEnd.get());
  result.exitStatus = waitFor(pid);
  return result;
}

}  // namespace velt::doctor
