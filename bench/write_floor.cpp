// The floor under korvel's time: one write per converted line, and nothing
// else. Writes N lines of 37 bytes to the file given, one write each.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: write_floor FILE LINES\n");
    return 2;
  }
  int fd = ::open(argv[1], O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return 1;
  long lines = std::atol(argv[2]);
  const char line[] = "README      ---------------\\      1\r\n";
  for (long i = 0; i < lines; ++i) {
    if (::write(fd, line, sizeof line - 1) != static_cast<ssize_t>(sizeof line - 1)) return 1;
  }
  ::close(fd);
  return 0;
}
