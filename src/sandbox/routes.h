// The endpoints of each resource kind (one source file each), and the save
// operations behind them, which seeding reuses so that seeded resources are
// exactly what a save request would have made.
#pragma once

#include <memory>
#include <string>

#include "sandbox/api.h"
#include "sandbox/router.h"
#include "sandbox/state.h"

namespace zelvan::sandbox {

void addDataSourceRoutes(Router& router);
void addPolicyRoutes(Router& router);
void addProjectRoutes(Router& router);
void addPurposeRoutes(Router& router);
void addSddRoutes(Router& router);
void addClassifierRoutes(Router& router);
void addTemplateRoutes(Router& router);
void addMiscRoutes(Router& router);

// Each returns the answer body of the save; with dryRun the state is not
// touched and the answer tells what would have happened.
Result<Value> saveDataSources(State& state, const Value& body, bool dryRun);
Result<Value> savePolicy(State& state, const Value& body, bool dryRun);
Result<Value> saveProject(State& state, const Value& body, bool dryRun);
Result<Value> savePurpose(State& state, const Value& body, bool dryRun);
Result<Value> createClassifier(State& state, const Value& body);
Result<Value> createTemplate(State& state, const Value& body);

// The answer of GET /api/v2/data/clone, cached until the state changes
// (making it once at start spares the first client the wait).
Result<std::shared_ptr<const std::string>> dataSourceCloneText(const State& state);

// The placeholder that replaces passwords, keys and file contents.
inline constexpr const char* kRedacted = "<REDACTED>";

}  // namespace zelvan::sandbox
