/* Runs one program and measures it, for scripts/bench-update (which compiles it).
 *
 *   bench-spawn RESULT PROGRAM [ARG...]
 *
 * Starts PROGRAM with the given arguments (standard streams, folder and environment
 * inherited), waits for it, and writes one line to the file RESULT:
 *   <wall time in ns> <max RSS in KiB> <exit status, or 128 + signal>
 * The wall time runs from just before fork until the child has been reaped.
 *
 * Why a program of its own: Linux counts the memory a process held before exec in its
 * max RSS, so a child forked from the Python driver would report the driver's size. Forked
 * from this small program, the child brings only a few pages, and the figure is the
 * updater's own. Exit status 0 when the result was written, 2 otherwise. */
#define _GNU_SOURCE
#include <stdio.h>
#include <sys/resource.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static long long now_ns(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (long long)t.tv_sec * 1000000000LL + t.tv_nsec;
}

int main(int argc, char** argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: bench-spawn RESULT PROGRAM [ARG...]\n");
    return 2;
  }
  const long long start = now_ns();
  const pid_t pid = fork();
  if (pid < 0) {
    perror("bench-spawn: fork");
    return 2;
  }
  if (pid == 0) {
    execv(argv[2], argv + 2);
    perror("bench-spawn: exec");
    _exit(127);
  }
  int status = 0;
  struct rusage usage;
  if (wait4(pid, &status, 0, &usage) != pid) {
    perror("bench-spawn: wait4");
    return 2;
  }
  const long long wall = now_ns() - start;
  const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  FILE* out = fopen(argv[1], "w");
  if (out == NULL) {
    perror("bench-spawn: cannot write the result");
    return 2;
  }
  fprintf(out, "%lld %ld %d\n", wall, usage.ru_maxrss, code);
  return fclose(out) == 0 ? 0 : 2;
}
