// Runs the fuzz target over a fixed sequence of pseudo-random inputs, for
// compilers without libFuzzer and as a quick regression test.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

int main(int argc, char** argv) {
  const unsigned long runs = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 20000;
  const unsigned long seed = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 20240611;
  std::mt19937_64 random(seed);
  std::vector<std::uint8_t> input;
  for (unsigned long run = 0; run < runs; ++run) {
    input.resize(random() % 160);
    for (std::uint8_t& byte : input) byte = static_cast<std::uint8_t>(random());
    LLVMFuzzerTestOneInput(input.data(), input.size());
  }
  std::printf("%lu inputs run, seed %lu\n", runs, seed);
  return 0;
}
