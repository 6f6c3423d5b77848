// Throughput of the YAML reader and both writers on generated documents of
// about 1 MB and 50 MB: a list of records shaped like the resources the
// program saves and clones (nested mappings, lists, numbers, long text, line
// breaks, words that need quotes).
//
//   yaml_bench [benchmark flags]          run the benchmarks
//   yaml_bench --write-input=FILE [MB]    write a generated document (answer style)
//   yaml_bench --read-only=FILE           read FILE once and report peak memory
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sys/resource.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "formats/yaml.h"

namespace zelvan::formats {
namespace {

// Each record mixes the shapes the writers handle: a list of four column mappings, a fraction, a
// large integer, multi-line sql, an empty mapping, a description with ", " and ": " in it, and the
// key on with value off, words a YAML writer must quote.
Value record(int64_t i) {
  Object columns;
  Array columnList;
  for (int c = 0; c < 4; ++c) {
    Object col;
    col.set("name", "column_" + std::to_string(c));
    col.set("type", c % 2 ? "varchar" : "int");
    col.set("nullable", c % 3 == 0);
    col.set("tags", Value(Array{"pii", "yes", "2024-01-0" + std::to_string(c + 1)}));
    columnList.push_back(Value(std::move(col)));
  }
  Object r;
  r.set("id", i);
  r.set("name", "datasource-" + std::to_string(i));
  r.set("connectionKey", "postgres://db" + std::to_string(i % 17) + ".example.com:5432/sales");
  r.set("description",
        "Sales data of region " + std::to_string(i % 9) +
            ", refreshed nightly from the warehouse; owners: data platform team, analytics guild: reviewers");
  r.set("enabled", i % 2 == 0);
  r.set("ratio", static_cast<double>(i) / 7.0);
  // limit grows by a million per record, so from i = 2148 (2,148,000,000) on it no longer fits in
  // 32 bits.
  r.set("limit", static_cast<int64_t>(1000000) * i);
  r.set("columns", Value(std::move(columnList)));
  r.set("sql", "SELECT *\n  FROM sales\n WHERE region = " + std::to_string(i % 9) + "\n");
  r.set("owner", Value(Object()));
  r.set("on", "off");
  return Value(std::move(r));
}

// Writes only the new record, as a one-item list, and adds its length, so sizing stays linear and
// the total approximates the size of the whole document.
Value document(size_t targetBytes) {
  Array records;
  size_t bytes = 0;
  for (int64_t i = 0; bytes < targetBytes; ++i) {
    records.push_back(record(i));
    bytes += writeYaml(Value(Array{records.back()})).size();
  }
  return Value(std::move(records));
}

// The two statics are separate, so only the size asked for is built; any value other than 1 gets
// the 50 MB document.
const Value& documentOf(int64_t megabytes) {
  if (megabytes == 1) {
    static const Value small = document(1u << 20);
    return small;
  }
  static const Value large = document(50u << 20);
  return large;
}

void BM_ParseYaml(benchmark::State& state) {
  // The input is writeYaml's own output, produced once outside the timed loop.
  const std::string text = writeYaml(documentOf(state.range(0)));
  // uordblks from glibc's mallinfo2 is the heap in use; it is sampled inside the loop while that
  // iteration's v is still alive, so retained counts one parsed value.
  size_t before = mallinfo2().uordblks;
  size_t retained = 0;
  for (auto _ : state) {
    auto v = parseYaml(text);
    if (!v.ok()) state.SkipWithError(v.error().message().c_str());
    retained = mallinfo2().uordblks - before;
    benchmark::DoNotOptimize(v);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
  // Heap held by the parsed value, per byte of input.
  state.counters["mem_per_input_byte"] = static_cast<double>(retained) / static_cast<double>(text.size());
}

// A writer function pointer as the template argument runs writeYaml and writeCloneYaml through the
// same loop; bytes sums each iteration's actual output.
template <std::string (*Write)(const Value&)>
void BM_Write(benchmark::State& state) {
  const Value& v = documentOf(state.range(0));
  size_t bytes = 0;
  for (auto _ : state) {
    std::string out = Write(v);
    bytes += out.size();
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
}

// MinTime(2) keeps each case running for at least two seconds, so the 50 MB cases get several
// iterations.
BENCHMARK(BM_ParseYaml)->Arg(1)->Arg(50)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK_TEMPLATE(BM_Write, writeYaml)
    ->Name("BM_WriteYaml")
    ->Arg(1)
    ->Arg(50)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2);
BENCHMARK_TEMPLATE(BM_Write, writeCloneYaml)
    ->Name("BM_WriteCloneYaml")
    ->Arg(1)
    ->Arg(50)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2);

// ru_maxrss is a peak in KiB on Linux that never goes down.
long peakRssKiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// Reads the whole file through rdbuf; taking str() from the moved stream hands over its buffer
// without a second copy.
int readOnly(const char* path) {
  std::string text;
  {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream buffer;
    buffer << in.rdbuf();
    text = std::move(buffer).str();
  }
  // The loaded text already counts in before, so the increase is what reading the YAML adds at its
  // peak.
  long before = peakRssKiB();
  auto value = parseYaml(text);
  if (!value.ok()) {
    std::cerr << value.error().message() << "\n";
    return 1;
  }
  long after = peakRssKiB();
  // after * 1024 turns KiB into bytes for the ratio against the input size.
  std::printf("input %.1f MB, peak RSS before reading %.1f MB, after %.1f MB (%.2fx the input)\n",
              static_cast<double>(text.size()) / 1048576, static_cast<double>(before) / 1024,
              static_cast<double>(after) / 1024, static_cast<double>(after) * 1024 / static_cast<double>(text.size()));
  return 0;
}

}  // namespace
}  // namespace zelvan::formats

int main(int argc, char** argv) {
  using namespace zelvan::formats;
  // Handled before benchmark::Initialize so the flag is not rejected; 14 and 12 are the prefix
  // lengths, and the size defaults to 50 MB.
  if (argc >= 2 && std::strncmp(argv[1], "--write-input=", 14) == 0) {
    size_t mb = argc >= 3 ? std::stoul(argv[2]) : 50;
    std::ofstream(argv[1] + 14, std::ios::binary) << writeYaml(document(mb << 20));
    return 0;
  }
  if (argc >= 2 && std::strncmp(argv[1], "--read-only=", 12) == 0) return readOnly(argv[1] + 12);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
