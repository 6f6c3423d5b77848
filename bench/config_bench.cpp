// Loading the selected profile from a settings file of 100 profiles, the
// work initConfig does before every command (find, read, parse, decode).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "config/config.h"
#include "config/init_config.h"
#include "config/loader.h"

namespace {

using namespace zelvan;

// One of these profiles is named "default", the one initConfig asks for, so the loader must get
// past the other 99 to reach it.
constexpr int kProfiles = 100;

// Each profile i gets a key, a host, ignore_tls true for even i, and a certificate path only when
// i is a multiple of 3 (empty otherwise), so the file mixes empty and filled strings and both
// booleans; e.g. profile 6 has both, profile 1 neither.
formats::Value profiles() {
  formats::Object root;
  for (int i = 0; i < kProfiles; ++i) {
    formats::Object p;
    p.set("api_key", "key-" + std::to_string(i) + "-0123456789abcdef0123456789abcdef");
    p.set("external_tls", i % 3 == 0 ? "/etc/ssl/certs/zelvan-" + std::to_string(i) + ".pem" : "");
    p.set("host", "https://zelvan-" + std::to_string(i) + ".example.com:8443");
    p.set("ignore_tls", i % 2 == 0);
    // Profile 50 takes the name "default" instead of profile50; every other profile is named
    // profileN.
    root.set(i == 50 ? std::string("default") : "profile" + std::to_string(i), p);
  }
  return root;
}

// Writes the file once through the loader, then loads it over and over.
void loadProfile(benchmark::State& state, const std::string& ext, bool onDisk) {
  // In-memory runs use /bench on the memory file system; on-disk runs switch both dir and files to
  // a fresh temporary directory on the real file system, so the two differ only in the storage
  // underneath.
  std::string dir = "/bench";
  std::shared_ptr<fs::FileSystem> files = fs::memoryFileSystem();
  if (onDisk) {
    char tmpl[] = "/tmp/zelvan-bench-XXXXXX";
    if (::mkdtemp(tmpl) == nullptr) {
      state.SkipWithError("mkdtemp failed");
      return;
    }
    dir = tmpl;
    files = fs::osFileSystem();
  }
  (void)files->mkdirAll(dir, 0700);
  const std::string path = dir + "/profiles." + ext;
  {
    // The writer is scoped to this block, so only initConfig reading through `files` is timed in
    // the loop below.
    config::Loader writer;
    writer.setFs(files);
    const formats::Value all = profiles();
    // Copies each top-level profile into the writer by name; the path's extension is the only
    // thing that differs between the format benchmarks.
    for (const auto& [name, value] : all.asObject()) writer.set(name, value);
    if (!writer.writeConfigAs(path).ok()) {
      state.SkipWithError("cannot write the settings file");
      return;
    }
  }
  ::unsetenv("DEFAULT");
  // Each iteration starts from an empty ZelvanConfig, so every pass repeats the whole find, read,
  // parse and decode work.
  for (auto _ : state) {
    config::ZelvanConfig cfg;
    Status st = config::initConfig("default", path, cfg, files);
    if (!st.ok()) {
      state.SkipWithError(st.error().message().c_str());
      break;
    }
    benchmark::DoNotOptimize(cfg);
  }
  // Reports the written file's size so formats can be compared per byte.
  state.counters["bytes"] = static_cast<double>(*files->size(path));
  // Only the on-disk run has a directory to remove; the memory file system goes away with `files`.
  if (onDisk) (void)files->removeAll(dir);
}

void BM_LoadYamlFromDisk(benchmark::State& s) { loadProfile(s, "yaml", true); }
void BM_LoadYamlInMemory(benchmark::State& s) { loadProfile(s, "yaml", false); }
void BM_LoadJsonInMemory(benchmark::State& s) { loadProfile(s, "json", false); }
void BM_LoadTomlInMemory(benchmark::State& s) { loadProfile(s, "toml", false); }
void BM_LoadIniInMemory(benchmark::State& s) { loadProfile(s, "ini", false); }
void BM_LoadHclInMemory(benchmark::State& s) { loadProfile(s, "hcl", false); }

// The file is written and read once outside the loop; each iteration then sets the dotted name
// prod.host and rewrites the whole file through writeConfig.
void BM_RewriteYamlInMemory(benchmark::State& state) {
  auto files = fs::memoryFileSystem();
  config::Loader l;
  l.setFs(files);
  const formats::Value all = profiles();
  for (const auto& [name, value] : all.asObject()) l.set(name, value);
  (void)l.writeConfigAs("/profiles.yaml");
  // Pointing the loader at the file just written gives writeConfig(), which takes no path, its
  // target.
  l.setConfigFile("/profiles.yaml");
  (void)l.readInConfig();
  for (auto _ : state) {
    l.set("prod.host", "https://prod.example");
    if (!l.writeConfig().ok()) {
      state.SkipWithError("write failed");
      break;
    }
  }
}

BENCHMARK(BM_LoadYamlFromDisk)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LoadYamlInMemory)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LoadJsonInMemory)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LoadTomlInMemory)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LoadIniInMemory)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LoadHclInMemory)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RewriteYamlInMemory)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
