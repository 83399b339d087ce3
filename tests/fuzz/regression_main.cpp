// Runs the fuzz target over files given on the command line: the cases the
// fuzzer once found and the hostile images that seed it, kept as regression
// tests. Each case has the fuzzer's limits: 10 seconds and 1 GiB.
#include <sys/resource.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "no cases to replay: tests/fuzz/regressions/ is empty or missing\n");
    return 1;
  }
  constexpr long kMostKiB = 1024 * 1024;
  for (int i = 1; i < argc; ++i) {
    std::ifstream in(argv[i], std::ios::binary);
    if (!in) {
      std::fprintf(stderr, "%s: cannot be read\n", argv[i]);
      return 1;
    }
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                               std::istreambuf_iterator<char>());
    alarm(10);  // SIGALRM ends the run: a case that takes longer fails
    LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
    alarm(0);
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    if (usage.ru_maxrss > kMostKiB) {
      std::fprintf(stderr, "%s: %ld KiB of memory\n", argv[i], usage.ru_maxrss);
      return 1;
    }
    std::printf("%s: ok\n", argv[i]);
  }
  return 0;
}
