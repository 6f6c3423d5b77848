// Building objects name by name, as the settings readers do, against bulk
// building: set() in any order must stay within a small factor of bulk
// building (O(n log n)). Each set() once shifted every later member, and
// 100,000 names in descending order took minutes.
//
//   object_bench [benchmark flags]

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "formats/value.h"

namespace {

using zelvan::formats::Object;
using zelvan::formats::Value;

std::string name(size_t i) { return "key" + std::to_string(i); }

// 0: bulk, 1: set() in a shuffled order, 2: set() in descending order.
std::vector<size_t> order(size_t n, int64_t kind) {
  std::vector<size_t> out(n);
  for (size_t i = 0; i < n; ++i) out[i] = kind == 2 ? n - 1 - i : (i * 7919) % n;  // 7919 is prime: a permutation
  return out;
}

void BM_ObjectBuild(benchmark::State& state) {
  const auto n = static_cast<size_t>(state.range(0));
  const std::vector<size_t> names = order(n, state.range(1));
  for (auto _ : state) {
    Object built;
    if (state.range(1) == 0) {
      for (const size_t i : names) built.appendUnsorted(name(i), Value(static_cast<int64_t>(i)));
      built.finish();
    } else {
      for (const size_t i : names) built.set(name(i), Value(static_cast<int64_t>(i)));
    }
    benchmark::DoNotOptimize(built.size());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * n));
}

}  // namespace

BENCHMARK(BM_ObjectBuild)
    ->ArgNames({"names", "order"})
    ->Args({50000, 0})
    ->Args({50000, 1})
    ->Args({50000, 2})
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
