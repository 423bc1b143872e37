// Writes a synthetic Quillhaven.lua: gen_savedvars <MiB> <output path> [seed]
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "savedvars_gen.hpp"

// Takes a size in MiB and an optional seed, 1 when absent, builds the whole text in memory and
// writes it in binary mode. Exits with 2 when arguments are missing and 1 when the stream reports
// failure.
int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s <MiB> <output path> [seed]\n", argv[0]);
    return 2;
  }
  const std::size_t mib = std::strtoul(argv[1], nullptr, 10);
  const std::uint64_t seed = argc > 3 ? std::strtoull(argv[3], nullptr, 10) : 1;
  const std::string text = qh::bench::generate_saved_variables(mib << 20, seed);
  std::ofstream out(argv[2], std::ios::binary);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  if (!out) {
    std::fprintf(stderr, "cannot write %s\n", argv[2]);
    return 1;
  }
  std::printf("%s: %zu bytes\n", argv[2], text.size());
  return 0;
}
