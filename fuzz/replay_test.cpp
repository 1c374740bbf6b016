// A fuzz target's committed corpus and every input that once made it fail
// (fuzz/regressions/<name>/), run through the target's own entry point, so
// a fault the fuzzer found cannot come back unnoticed. A failing input ends
// the program the way it ends a fuzzing run: an abort or a sanitizer report.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

namespace fs = std::filesystem;

std::vector<fs::path> inputsIn(const fs::path& folder) {
  std::vector<fs::path> inputs;
  if (!fs::is_directory(folder)) return inputs;
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (entry.is_regular_file()) inputs.push_back(entry.path());
  }
  std::sort(inputs.begin(), inputs.end());
  return inputs;
}

std::vector<std::uint8_t> readBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(FuzzReplay, CorpusAndRegressionsRun) {
  const std::vector<fs::path> corpus = inputsIn(KORVEL_FUZZ_CORPUS);
  ASSERT_FALSE(corpus.empty()) << "no corpus for " << KORVEL_FUZZ_NAME << " at " << KORVEL_FUZZ_CORPUS;
  std::vector<fs::path> inputs = corpus;
  const std::vector<fs::path> regressions = inputsIn(KORVEL_FUZZ_REGRESSIONS);
  inputs.insert(inputs.end(), regressions.begin(), regressions.end());
  for (const fs::path& input : inputs) {
    SCOPED_TRACE(input.string());
    // Printed before the run, so a crash names the input that caused it.
    std::printf("%s: %s\n", KORVEL_FUZZ_NAME, input.filename().string().c_str());
    std::fflush(stdout);
    const std::vector<std::uint8_t> bytes = readBytes(input);
    EXPECT_EQ(LLVMFuzzerTestOneInput(bytes.data(), bytes.size()), 0);
  }
}

}  // namespace
