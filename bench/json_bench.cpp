// Throughput of the JSON decoder, encoder and re-indenter on generated
// answers of 1 MB and 50 MB (an array of records like the server's lists).
//
//   json_bench [benchmark flags]           run the benchmarks
//   json_bench --write-input=FILE [MB]     write a generated input (for other tools)
//   json_bench --decode-only=FILE          decode FILE once and report peak memory
//   json_bench --reindent-only=FILE        re-indent FILE to standard output

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <random>
#include <string>

#include "formats/json.h"

namespace {

using zelvan::formats::JsonNumbers;

// Appends whole records until the text reaches `bytes`, so it overshoots by up to one record
// before the closing ']'; the fixed seed 42 gives the same input on every run and in --write-input
// files.
std::string makeInput(size_t bytes) {
  std::mt19937_64 rng(42);
  static const char* kTags[] = {"pii", "finance", "eu", "hr", "gdpr", "internal", "public", "restricted"};
  // The backslash sequences become JSON escapes in the output and one word holds a multi-byte
  // UTF-8 sequence, so string decoding goes beyond plain ASCII.
  static const char* kWords[] = {"customer",    "orders",       "daily",    "snapshot", "with",    "\\\"quoted\\\"",
                                 "caf\xC3\xA9", "line\\nbreak", "<legacy>", "replica",  "archive", "2024"};
  std::string out = "[";
  for (size_t i = 0; out.size() < bytes; ++i) {
    if (i > 0) out += ',';
    // One random draw feeds every field of a record through different moduli and bit shifts,
    // keeping generation cheap.
    uint64_t r = rng();
    out += R"({"id":)" + std::to_string(i + 1000);
    out += R"(,"name":"datasource-)" + std::to_string(r % 100000) + '"';
    out += R"(,"connectionKey":"postgres-)" + std::to_string(r % 97) + ".example.com:5432/db_" +
           std::to_string(r % 13) + '"';
    out += R"(,"enabled":)";
    out += (r & 1) ? "true" : "false";
    // substr(0, 5) trims std::to_string's six decimals: r % 10000 = 1234 gives "1.234000", kept as
    // "1.234".
    out += R"(,"score":)" + std::to_string(static_cast<double>(r % 10000) / 1000.0).substr(0, 5);
    out += R"(,"rows":)" + std::to_string(r % 100000000);
    out += R"(,"createdAt":"2024-0)" + std::to_string(1 + r % 9) + "-1" + std::to_string(r % 10) + "T12:00:00Z\"";
    out += R"(,"tags":[)";
    // One to four tags, the count taken from bits 8 and 9; tag t is picked by the 3 bits starting
    // at bit 12 + 3t.
    for (uint64_t t = 0; t < 1 + (r >> 8) % 4; ++t) {
      if (t > 0) out += ',';
      out += '"' + std::string(kTags[(r >> (12 + 3 * t)) % 8]) + '"';
    }
    out += R"(],"owner":{"id":)" + std::to_string(r % 500) + R"(,"email":"user)" + std::to_string(r % 500) +
           R"(@example.com","admin":null})";
    out += R"(,"description":")";
    // Three to ten words, the count taken from bits 20 to 22; word w is picked by the 4 bits
    // starting at bit 24 + 4w, modulo 12.
    for (uint64_t w = 0; w < 3 + (r >> 20) % 8; ++w) {
      if (w > 0) out += ' ';
      out += kWords[(r >> (24 + 4 * w)) % 12];
    }
    out += "\"}";
  }
  out += ']';
  return out;
}

// Both statics are initialised on the first call, so even a 1 MB run builds the 50 MB text once;
// any mb other than 1 gets the large input.
const std::string& input(size_t mb) {
  static std::string small = makeInput(size_t{1} << 20);
  static std::string large = makeInput(size_t{50} << 20);
  return mb == 1 ? small : large;
}

void BM_ParseFloat(benchmark::State& state) {
  const std::string& text = input(static_cast<size_t>(state.range(0)));
  // Decoding once before timing turns a generator problem into a reported error rather than a
  // timed failure.
  if (auto check = zelvan::formats::parseJson(text); !check.ok()) {
    state.SkipWithError(check.error().message().c_str());
    return;
  }
  // BM_ParseFloat and BM_ParseExact decode the same text and differ only in the JsonNumbers mode,
  // so the pair isolates the cost of number handling.
  for (auto _ : state) benchmark::DoNotOptimize(zelvan::formats::parseJson(text, JsonNumbers::Float));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_ParseExact(benchmark::State& state) {
  const std::string& text = input(static_cast<size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(zelvan::formats::parseJson(text, JsonNumbers::Exact));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_Encode(benchmark::State& state) {
  auto value = zelvan::formats::parseJson(input(static_cast<size_t>(state.range(0))), JsonNumbers::Float);
  if (!value.ok()) {
    state.SkipWithError(value.error().message().c_str());
    return;
  }
  size_t outSize = 0;
  for (auto _ : state) {
    auto out = zelvan::formats::encodeJson(*value);
    // The size is kept from the last iteration; throughput here is of encoded output, not of the
    // input text.
    outSize = out->size();
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * outSize));  // bytes written
}

void BM_Reindent(benchmark::State& state) {
  const std::string& text = input(static_cast<size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(zelvan::formats::reindentJson(text));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));  // bytes read
}

BENCHMARK(BM_ParseFloat)->Arg(1)->Arg(50)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseExact)->Arg(1)->Arg(50)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Encode)->Arg(1)->Arg(50)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Reindent)->Arg(1)->Arg(50)->Unit(benchmark::kMillisecond);

// ru_maxrss is a high-water mark in KiB on Linux; it never goes down, so a later reading can only
// be equal or larger.
long peakRssKiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

std::string readFile(const char* path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  // Opening with ate puts the position at the end, so tellg gives the file size; the whole file is
  // then read in one call.
  std::string text(static_cast<size_t>(in.tellg()), '\0');
  in.seekg(0);
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  return text;
}

int reindentOnly(const char* path) {
  auto out = zelvan::formats::reindentJson(readFile(path));
  if (!out.ok()) {
    std::cerr << out.error().message() << "\n";
    return 1;
  }
  // fwrite writes exactly out->size() bytes, so embedded NULs are kept; a newline follows the
  // text.
  std::fwrite(out->data(), 1, out->size(), stdout);
  std::fputc('\n', stdout);
  return 0;
}

int decodeOnly(const char* path) {
  std::string text = readFile(path);
  // The file is already in memory here, so the rise from before to after is the decoder's own
  // peak.
  long before = peakRssKiB();
  auto value = zelvan::formats::parseJson(text, JsonNumbers::Float);
  if (!value.ok()) {
    std::cerr << value.error().message() << "\n";
    return 1;
  }
  long after = peakRssKiB();
  // after * 1024 turns KiB into bytes for the ratio: a peak of 102400 KiB on a 50 MiB input prints
  // 2.00x.
  std::printf("input %.1f MB, peak RSS before decoding %.1f MB, after %.1f MB (%.2fx the input)\n",
              static_cast<double>(text.size()) / 1048576, static_cast<double>(before) / 1024,
              static_cast<double>(after) / 1024, static_cast<double>(after) * 1024 / static_cast<double>(text.size()));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // These modes are handled before benchmark::Initialize so their flags are not reported as
  // unrecognised; 14 and 16 are the prefix lengths, so argv[1] + N is the file name.
  if (argc >= 2 && std::strncmp(argv[1], "--write-input=", 14) == 0) {
    // The size defaults to 50 MB; mb << 20 turns megabytes into bytes.
    size_t mb = argc >= 3 ? std::stoul(argv[2]) : 50;
    std::ofstream(argv[1] + 14, std::ios::binary) << makeInput(mb << 20);
    return 0;
  }
  if (argc >= 2 && std::strncmp(argv[1], "--decode-only=", 14) == 0) return decodeOnly(argv[1] + 14);
  if (argc >= 2 && std::strncmp(argv[1], "--reindent-only=", 16) == 0) return reindentOnly(argv[1] + 16);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
