// measure.cpp - runs a command and says what it cost: the CPU of the process
// and its children (user and system, all threads, from the kernel's count,
// not the wall clock), its peak resident memory, the wall time and the
// status, as one line appended to FILE:
//   measure FILE COMMAND [ARGS...]
//   -> "cpu 1.234567 rss_kb 12345 wall 1.250000 status 0"
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>

namespace {

double seconds(const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; }

double now() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: measure FILE COMMAND [ARGS...]\n");
    return 2;
  }
  const double start = now();
  const pid_t pid = fork();
  if (pid == 0) {
    execvp(argv[2], argv + 2);
    perror(argv[2]);
    _exit(127);
  }
  int status = 0;
  rusage r{};
  if (pid < 0 || wait4(pid, &status, 0, &r) != pid) return 1;
  const double wall = now() - start;
  FILE* out = fopen(argv[1], "a");
  if (!out) return 1;
  const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  fprintf(out, "cpu %.6f rss_kb %ld wall %.6f status %d\n", seconds(r.ru_utime) + seconds(r.ru_stime), r.ru_maxrss,
          wall, code);
  fclose(out);
  return code;
}
