// Starting states: a small realistic set of every resource kind, and bulk
// data sources for benchmarks. Everything goes through the save operations,
// so seeded resources look exactly like saved ones.
#pragma once

#include <cstdint>

#include "base/result.h"
#include "sandbox/state.h"

namespace zelvan::sandbox {

// Two connections with a few data sources, two global policies, a project,
// two purpose hierarchies, four classifiers and a template.
Status seedSample(State& state);

// `count` data sources named "bench-NNNN table_NNNNN", fifty per connection
// key "bench-NNNN", each with a column list of about 5 KB (as a realistic
// table description would be).
Status seedBenchDataSources(State& state, int64_t count);

}  // namespace zelvan::sandbox
