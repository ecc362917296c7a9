// A process for the stack trace tests to trace: its main thread parks 20
// calls deep and writes "<pid> <tid>" to the file named by its one argument
// (whole, by renaming), then waits to be ended.
#include <signal.h>
#include <stdio.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <string>

namespace {

[[noreturn]] __attribute__((noinline)) void ChildPark(int depth, const char* ready_path) {
  if (depth > 0) {
    ChildPark(depth - 1, ready_path);
  }
  std::string temporary = std::string(ready_path) + ".part";
  if (FILE* file = fopen(temporary.c_str(), "w")) {
    fprintf(file, "%d %ld", getpid(), static_cast<long>(syscall(SYS_gettid)));
    fclose(file);
    rename(temporary.c_str(), ready_path);
  }
  for (;;)
    pause();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2)
    return 2;
  ChildPark(20, argv[1]);
}
