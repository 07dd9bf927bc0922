/* Runs whole programs side by side, one run of each in turn per round, and
 * prints per command the median wall time, the median CPU time (user + system,
 * from the kernel's account of the child), the median minor page faults and
 * the largest peak resident memory, as a Markdown table.
 *
 *   cc -O2 -o paired_runs tools/paired_runs.c
 *   paired_runs RUNS DIRECTORY CMD ARGS... ';' CMD ARGS... ...
 *
 * Taking the commands in turn, rather than all runs of one and then the next,
 * lets every command meet the same load on a machine shared with other work;
 * CPU time is the steadier figure there, wall time the one a user sees. Three
 * rounds go untimed first. Each command runs in DIRECTORY with its standard
 * output thrown away; one that fails stops the run. Written in C and small on
 * purpose: a child's peak memory and faults include what it inherits from its
 * parent before exec. */
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

enum { WARMUP = 3, MAX_COMMANDS = 32 };

static double now_ms(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

static int by_value(const void* a, const void* b) {
  const double x = *(const double*)a, y = *(const double*)b;
  return x < y ? -1 : x > y;
}

static double median(double* values, int count) {
  qsort(values, (size_t)count, sizeof *values, by_value);
  return count % 2 ? values[count / 2] : (values[count / 2 - 1] + values[count / 2]) / 2;
}

int main(int argc, char** argv) {
  char** commands[MAX_COMMANDS];
  int count = 0, runs, i, round, c;
  double *wall, *cpu, *faults;
  long peak[MAX_COMMANDS] = {0};
  if (argc < 4 || (runs = atoi(argv[1])) < 1) {
    fprintf(stderr, "usage: paired_runs RUNS DIRECTORY CMD ARGS... ';' CMD ARGS...\n");
    return 2;
  }
  if (chdir(argv[2]) != 0) {
    perror(argv[2]);
    return 2;
  }
  commands[count++] = &argv[3];
  for (i = 3; i < argc; ++i) {
    if (strcmp(argv[i], ";") != 0) continue;
    argv[i] = NULL;
    if (count == MAX_COMMANDS || i + 1 == argc) {
      fprintf(stderr, "paired_runs: at most %d commands, none empty\n", MAX_COMMANDS);
      return 2;
    }
    commands[count++] = &argv[i + 1];
  }
  wall = calloc((size_t)(count * runs), sizeof *wall);
  cpu = calloc((size_t)(count * runs), sizeof *cpu);
  faults = calloc((size_t)(count * runs), sizeof *faults);
  if (!wall || !cpu || !faults) return 2;

  for (round = -WARMUP; round < runs; ++round) {
    for (c = 0; c < count; ++c) {
      struct rusage usage;
      int status;
      const double start = now_ms();
      const pid_t child = fork();
      if (child < 0) {
        perror("fork");
        return 1;
      }
      if (child == 0) {
        const int null = open("/dev/null", O_WRONLY);
        if (null >= 0) dup2(null, STDOUT_FILENO);
        execvp(commands[c][0], commands[c]);
        _exit(127);
      }
      if (wait4(child, &status, 0, &usage) < 0) {
        perror("wait4");
        return 1;
      }
      if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        fprintf(stderr, "paired_runs: %s failed\n", commands[c][0]);
        return 1;
      }
      if (round < 0) continue;
      wall[c * runs + round] = now_ms() - start;
      cpu[c * runs + round] = (double)(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
                              (double)(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
      faults[c * runs + round] = (double)usage.ru_minflt;
      if (usage.ru_maxrss > peak[c]) peak[c] = usage.ru_maxrss;
    }
  }

  printf("medians of %d rounds after %d untimed, commands in turn:\n\n", runs, WARMUP);
  printf("| command | wall ms | CPU ms | minor faults | peak kB |\n|---|---:|---:|---:|---:|\n");
  for (c = 0; c < count; ++c) {
    char** word;
    printf("| `");
    for (word = commands[c]; *word; ++word) printf("%s%s", word == commands[c] ? "" : " ", *word);
    printf("` | %.2f | %.2f | %.0f | %ld |\n", median(wall + c * runs, runs), median(cpu + c * runs, runs),
           median(faults + c * runs, runs), peak[c]);
  }
  free(wall);
  free(cpu);
  free(faults);
  return 0;
}
