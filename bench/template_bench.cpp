// Template engine throughput: a template ranging over 100,000 list items.
// items/s counts list items; bytes/s counts the text produced.
#include <benchmark/benchmark.h>

#include <string>

#include "formats/template.h"

namespace {

using zelvan::formats::Array;
using zelvan::formats::Object;
using zelvan::formats::Template;
using zelvan::formats::Value;

constexpr int kItems = 100000;

// {"items": [{"id": 0, "name": "item-0", "tags": ["a", "b"], "active": true}, ...]}
const Value& data() {
  static const Value kData = [] {
    Array items;
    items.reserve(kItems);
    for (int i = 0; i < kItems; ++i) {
      Object o;
      o.set("id", Value(static_cast<double>(i)));
      o.set("name", Value("item-" + std::to_string(i)));
      o.set("tags", Value(Array{Value("a"), Value("b")}));
      o.set("active", Value(i % 3 != 0));
      items.emplace_back(std::move(o));
    }
    Object root;
    root.set("items", Value(std::move(items)));
    return Value(std::move(root));
  }();
  return kData;
}

void runTemplate(benchmark::State& state, const char* text) {
  auto tmpl = Template::parse("bench", text);
  if (!tmpl.ok()) {
    state.SkipWithError(tmpl.error().message().c_str());
    return;
  }
  const Value& d = data();
  size_t bytes = 0;
  for (auto _ : state) {
    auto out = tmpl->execute(d);
    if (!out.ok()) {
      state.SkipWithError(out.error().message().c_str());
      return;
    }
    bytes = out->size();
    benchmark::DoNotOptimize(out->data());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kItems);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

// One field per item: the common "list the names" template.
void BM_RangeField(benchmark::State& state) { runTemplate(state, "{{range .items}}{{.name}}\n{{end}}"); }
BENCHMARK(BM_RangeField)->Unit(benchmark::kMillisecond);

// Variables, a condition, a comparison, a nested range and printf per item.
void BM_RangeMixed(benchmark::State& state) {
  runTemplate(state,
              "{{range $i, $e := .items}}{{$i}}: {{.name}}{{if and .active (gt .id 10.0)}} *{{end}}"
              "{{range .tags}} {{.}}{{end}} {{printf \"%06.0f\" .id}}\n{{end}}");
}
BENCHMARK(BM_RangeMixed)->Unit(benchmark::kMillisecond);

// Parsing a long template: 100,000 actions.
void BM_Parse(benchmark::State& state) {
  std::string text;
  for (int i = 0; i < kItems; ++i) text += "<{{.name | printf \"%s\"}}>";
  for (auto _ : state) {
    auto tmpl = Template::parse("bench", text);
    benchmark::DoNotOptimize(tmpl.ok());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kItems);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_Parse)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
