// Keeping the state in a data file: written after every change, atomically,
// reloaded at start, and never replaced when it is corrupt.
#include <dirent.h>
#include <gmock/gmock.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>

#include "sandbox/seed.h"
#include "sandbox/startup.h"
#include "sandbox_fixture.h"

namespace zelvan::sandbox::testing {
namespace {

using ::testing::HasSubstr;

// The names in a directory, without . and .., sorted so comparisons do not depend on the order
// readdir returns; a directory that cannot be opened gives an empty list.
std::vector<std::string> entries(const std::string& dir) {
  std::vector<std::string> out;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      std::string name = e->d_name;
      if (name != "." && name != "..") out.push_back(name);
    }
    closedir(d);
  }
  std::sort(out.begin(), out.end());
  return out;
}

class StateFileTest : public SandboxFixture {
 protected:
  // This replaces the base SetUp, so the sandbox starts only once, with the sample seed and a data
  // file inside the scratch directory.
  void SetUp() override {
    dataFile_ = dir_.path() + "/state.json";
    State seeded;
    ASSERT_TRUE(seedSample(seeded).ok());
    start(std::move(seeded), dataFile_);
    // The explicit save means state.json exists before the first test reads it as the "before"
    // text.
    ASSERT_TRUE(store_->save().ok());
  }

  [[nodiscard]] std::string fileText() const { return dir_.read("state.json"); }

  // dir_ is a member of the derived class, so it is destroyed before the base's members, after
  // TearDown has already stopped the server.
  ScratchDir dir_;
  std::string dataFile_;
};

TEST_F(StateFileTest, EveryChangeIsSavedAndReloadedAtStart) {
  const std::vector<std::pair<std::string, std::string>> changes = {
      {"/api/v2/data?dryRun=false", R"({"connectionKey":"mysql","connection":{"handler":"MySQL"},"sources":["m1"]})"},
      {"/api/v2/policy/subscribe%20analysts", R"({"newPolicyKey":"subscribers"})"},
      {"/api/v2/purpose", R"({"name":"Research","subpurposes":[{"name":"Research.Trials"}]})"},
      {"/sdd/classifier", R"({"name":"IBAN","type":"regex","config":{"regex":"[A-Z]{2}[0-9]{2}"}})"},
  };
  for (const auto& [path, body] : changes) {
    SCOPED_TRACE(path);
    const std::string before = fileText();
    ASSERT_EQ(post(path, body).status, 200);
    // The file must change and match the in-memory state as soon as the answer arrives, which
    // shows each change is saved before the reply is sent.
    EXPECT_NE(fileText(), before) << "not saved after the change";
    EXPECT_EQ(fileText(), snapshot());
  }
  ASSERT_EQ(del("/api/v2/project/fraud%20analysis?dryRun=false&hardDelete=false").status, 200);
  ASSERT_EQ(get("/api/v2/policy/clone?promote=true").status, 200);
  EXPECT_EQ(fileText(), snapshot());
  // Only state.json may remain, so each atomic save must rename or remove its temporary file.
  EXPECT_EQ(entries(dir_.path()), std::vector<std::string>{"state.json"}) << "temporary files left behind";

  const std::string state = snapshot();
  // The clone answers are recorded before the restart and must be byte-identical after the reload.
  const std::string clones = get("/api/v2/data/clone").body + get("/api/v2/policy/clone").body +
                             get("/api/v2/project/clone").body + get("/api/v2/purpose/clone").body;
  stop();

  SandboxOptions options;
  options.apiKey = kApiKey;
  options.dataFile = dataFile_;
  options.seed = true;  // ignored: the state comes from the file
  auto startup = prepareStartup(options);
  ASSERT_TRUE(startup.ok()) << startup.error().message();
  // The sandbox restarts on the store that prepareStartup loaded from the file, rather than on a
  // fresh state.
  startWith(startup->store);
  EXPECT_EQ(snapshot(), state);
  EXPECT_EQ(get("/api/v2/data/clone").body + get("/api/v2/policy/clone").body + get("/api/v2/project/clone").body +
                get("/api/v2/purpose/clone").body,
            clones);
  EXPECT_EQ(get("/api/v2/project/fraud%20analysis")["disabled"], formats::Value(true));
  EXPECT_EQ(get("/api/v2/policy/subscribers")["promoted"], formats::Value(true));
}

TEST_F(StateFileTest, ReadersNeverSeeAHalfWrittenFile) {
  std::atomic<bool> done{false};
  std::atomic<int> reads{0};
  std::atomic<int> broken{0};
  // A reader parses the file repeatedly during 40 saves; it would see "<missing>" or a truncated
  // file if saves ever removed or rewrote state.json in place.
  std::thread reader([&] {
    while (!done) {
      if (!parseState(fileText()).ok()) ++broken;
      ++reads;
    }
  });
  for (int i = 0; i < 40; ++i) {
    // The replies are not checked here; only the consistency of the file on disk is tested.
    post("/api/v2/policy", R"({"name":"policy )" + std::to_string(i) + R"(","type":"data"})");
  }
  done = true;
  reader.join();
  // At least one read must happen, or a zero count of broken reads would prove nothing.
  EXPECT_GT(reads.load(), 0);
  EXPECT_EQ(broken.load(), 0);
}

TEST_F(StateFileTest, AChangeThatCannotBeSavedIsReported) {
  // The file is removed first because rmdir only deletes empty directories; with the directory
  // gone, the next save cannot be written.
  ASSERT_EQ(std::remove(dataFile_.c_str()), 0);
  ASSERT_EQ(rmdir(dir_.path().c_str()), 0);
  Reply reply = post("/api/v2/policy", R"({"name":"lost"})");
  expectErrorRecord(reply, 500);
  EXPECT_THAT(reply["message"].asString(), HasSubstr("cannot be saved"));
  ASSERT_EQ(mkdir(dir_.path().c_str(), 0700), 0);  // for the TempDir's clean-up
}

TEST(StateFileLoad, ACorruptFileStopsTheStartAndIsKept) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"{\"format\":", "not valid JSON"},
      {"[]", "not a JSON object"},
      {"{}", "not a sandbox state file"},
      {R"({"format":"zelvan-sandbox-state","version":99})", "unsupported state version 99"},
      {R"({"format":"zelvan-sandbox-state","version":1,"nextId":1,"nextJobId":1,"connections":{"k":{"connection":{},
          "settings":{},"createdAt":"t","sources":[{"table":"x"}]}},"policies":{},"projects":{},"purposes":{},
          "classifiers":{},"templates":{}})",
       "connections.k: every source needs a \"name\" string"},
      {R"({"format":"zelvan-sandbox-state","version":1,"nextId":1,"nextJobId":1,"connections":{},"policies":{},
          "projects":{},"purposes":{"A.B":{"id":1,"body":{},"root":"A"}},"classifiers":{},"templates":{}})",
       "its root purpose \"A\" is missing"},
      {R"({"format":"zelvan-sandbox-state","version":1,"nextId":1,"nextJobId":1,"connections":{},
          "policies":{"p":{"id":"1","body":{},"promoted":false,"createdAt":"","updatedAt":""}},
          "projects":{},"purposes":{},"classifiers":{},"templates":{}})",
       "policies.p: \"id\" must be an integer"},
      // A hand-edited nextId that is not above every id would hand out an
      // id twice.
      {R"({"format":"zelvan-sandbox-state","version":1,"nextId":3,"nextJobId":1,"connections":{},"policies":{},
          "projects":{},"purposes":{"A":{"id":1,"body":{},"root":"A"},"B":{"id":3,"body":{},"root":"B"}},
          "classifiers":{},"templates":{}})",
       "\"nextId\" is 3 but the id 3 is in use: it must be above every id"},
      {R"({"format":"zelvan-sandbox-state","version":1,"nextId":2,"nextJobId":1,"connections":{},
          "policies":{},"projects":{},"purposes":{},"classifiers":{},
          "templates":{"t":{"id":7,"body":{},"createdAt":"","updatedAt":""}}})",
       "\"nextId\" is 2 but the id 7 is in use"},
      // Counters near 2^63 would wrap ids negative, and the state written
      // then would be refused.
      {R"({"format":"zelvan-sandbox-state","version":1,"nextId":9223372036854775807,"nextJobId":1,"connections":{},
          "policies":{},"projects":{},"purposes":{},"classifiers":{},"templates":{}})",
       "\"nextId\" is 9223372036854775807: it must lie between 1 and 9007199254740992"},
      {R"({"format":"zelvan-sandbox-state","version":1,"nextId":9007199254740993,"nextJobId":1,"connections":{},
          "policies":{},"projects":{},"purposes":{},"classifiers":{},"templates":{}})",
       "\"nextId\" is 9007199254740993: it must lie between 1 and 9007199254740992"},
      {R"({"format":"zelvan-sandbox-state","version":1,"nextId":-5,"nextJobId":1,"connections":{},
          "policies":{},"projects":{},"purposes":{},"classifiers":{},"templates":{}})",
       "\"nextId\" is -5: it must lie between 1 and"},
      {R"({"format":"zelvan-sandbox-state","version":1,"nextId":1,"nextJobId":9223372036854775000,"connections":{},
          "policies":{},"projects":{},"purposes":{},"classifiers":{},"templates":{}})",
       "\"nextJobId\" is 9223372036854775000: it must lie between 1 and"},
  };
  for (const auto& [content, message] : cases) {
    SCOPED_TRACE(content);
    // Each case gets its own scratch directory, so no state is shared between cases.
    ScratchDir dir;
    const std::string path = dir.write("state.json", content);
    SandboxOptions options;
    options.apiKey = kApiKey;
    options.dataFile = path;
    options.seed = true;
    auto startup = prepareStartup(options);
    ASSERT_FALSE(startup.ok());
    EXPECT_THAT(startup.error().message(), HasSubstr("state file " + path + " is corrupt"));
    EXPECT_THAT(startup.error().message(), HasSubstr(message));
    EXPECT_EQ(dir.read("state.json"), content) << "the corrupt file was replaced";
  }
}

// A kill during a write leaves the temporary file beside the state file:
// the next start removes it, and leaves a live writer's file alone.
TEST(StateFileLoad, TemporaryFilesOfKilledWritersAreRemovedAtStart) {
  ScratchDir dir;
  SandboxOptions options;
  options.apiKey = kApiKey;
  options.dataFile = dir.path() + "/state.json";
  // Without seed this start writes a state file, so the directory already contains state.json
  // before the temporary files are added.
  ASSERT_TRUE(prepareStartup(options).ok());  // writes a valid state file

  // A process that has ended: its pid is free until something reuses it.
  const pid_t gone = fork();
  // The child exits at once, and waitpid reaps it, so its pid names a process that has ended.
  if (gone == 0) _exit(0);
  ASSERT_GT(gone, 0);
  waitpid(gone, nullptr, 0);
  // Temporary names follow ".state.json.tmp-<pid>-0-<n>". The one carrying the ended pid must be
  // removed, while the one carrying this process's pid must be kept.
  const std::string stale = ".state.json.tmp-" + std::to_string(gone) + "-0-123456";
  const std::string live = ".state.json.tmp-" + std::to_string(getpid()) + "-0-654321";
  dir.write(stale, "{\"half\":");
  dir.write(live, "{\"being written");
  // This name has a different data-file prefix, so it must be kept even though its pid has ended.
  dir.write(".other.json.tmp-" + std::to_string(gone) + "-0-1", "not ours");

  auto startup = prepareStartup(options);
  ASSERT_TRUE(startup.ok()) << startup.error().message();
  EXPECT_EQ(entries(dir.path()),
            (std::vector<std::string>{".other.json.tmp-" + std::to_string(gone) + "-0-1", live, "state.json"}));
  EXPECT_THAT(startup->notes, ::testing::Contains(HasSubstr("removed " + dir.path() + "/" + stale)));
}

// Only regular files of the temporary name are removed: a directory (with
// whatever it holds) or a link of that name is someone else's.
TEST(StateFileLoad, OnlyRegularTemporaryFilesAreRemoved) {
  ScratchDir dir;
  SandboxOptions options;
  options.apiKey = kApiKey;
  options.dataFile = dir.path() + "/state.json";
  const pid_t gone = fork();
  if (gone == 0) _exit(0);
  ASSERT_GT(gone, 0);
  waitpid(gone, nullptr, 0);
  const std::string prefix = ".state.json.tmp-" + std::to_string(gone) + "-0-";
  // A directory, a symbolic link and a regular file all carry the ended pid's prefix; only the
  // regular file, prefix+"3", may disappear.
  ASSERT_EQ(mkdir((dir.path() + "/" + prefix + "1").c_str(), 0700), 0);
  dir.write(prefix + "1/keep.txt", "kept");
  dir.write("target", "kept too");
  ASSERT_EQ(symlink((dir.path() + "/target").c_str(), (dir.path() + "/" + prefix + "2").c_str()), 0);
  dir.write(prefix + "3", "{\"half\":");

  auto startup = prepareStartup(options);
  ASSERT_TRUE(startup.ok()) << startup.error().message();
  // state.json is present because this startup wrote it; the link and its target both survive.
  EXPECT_EQ(entries(dir.path()), (std::vector<std::string>{prefix + "1", prefix + "2", "state.json", "target"}));
  EXPECT_EQ(dir.read(prefix + "1/keep.txt"), "kept");
  EXPECT_EQ(dir.read("target"), "kept too");
}

// Two sandboxes writing one file would wipe each other's saves: the second
// is refused while the first runs, whatever path names the file.
TEST(StateFileLoad, OneWritingSandboxAFile) {
  ScratchDir dir;
  SandboxOptions options;
  options.apiKey = kApiKey;
  options.dataFile = dir.path() + "/state.json";
  {
    auto first = prepareStartup(options);
    ASSERT_TRUE(first.ok()) << first.error().message();
    const std::string before = dir.read("state.json");
    // The same file is named twice, once directly and once through "./", and both must be refused,
    // so the lock follows the file rather than the path string.
    for (const std::string& path : {options.dataFile, dir.path() + "/./state.json"}) {
      SandboxOptions second = options;
      second.dataFile = path;
      second.seed = true;
      auto refused = prepareStartup(second);
      ASSERT_FALSE(refused.ok()) << path;
      EXPECT_EQ(refused.error().message(), "the state file " + path +
                                               " is in use by another zelvan-sandbox: give each sandbox its own "
                                               "--data file");
    }
    EXPECT_EQ(dir.read("state.json"), before) << "the refused start wrote the file";
    // Another file, and a sandbox that only loads the file, are fine.
    SandboxOptions other = options;
    other.dataFile = dir.path() + "/other.json";
    EXPECT_TRUE(prepareStartup(other).ok());
    SandboxOptions loadOnly = options;
    loadOnly.dataReadOnly = true;
    EXPECT_TRUE(prepareStartup(loadOnly).ok());
  }
  // The lock goes with the sandbox that held it, and leaves no file.
  EXPECT_TRUE(prepareStartup(options).ok());
  EXPECT_EQ(entries(dir.path()), (std::vector<std::string>{"other.json", "state.json"}));
}

TEST(StateFileLoad, AMissingFileStartsFreshAndIsCreated) {
  ScratchDir dir;
  SandboxOptions options;
  options.apiKey = kApiKey;
  options.dataFile = dir.path() + "/new.json";
  options.seed = true;
  auto startup = prepareStartup(options);
  ASSERT_TRUE(startup.ok()) << startup.error().message();
  auto reloaded = loadStateFile(options.dataFile);
  ASSERT_TRUE(reloaded.ok() && reloaded->has_value());
  // Two policies show that the seeded state was written to the new file.
  EXPECT_EQ((*reloaded)->policies.size(), 2U) << "the seeded state was written";

  // A path under missing directories cannot be created, so startup fails instead of running
  // without saving.
  options.dataFile = dir.path() + "/no/such/dir/state.json";
  auto unwritable = prepareStartup(options);
  ASSERT_FALSE(unwritable.ok());
  EXPECT_THAT(unwritable.error().message(), HasSubstr("cannot write the state file"));
}

// A state file that is a device or a FIFO is neither read nor waited for.
TEST(StateFile, OnlyARegularFileIsRead) {
  ScratchDir dir;
  const std::string fifo = dir.path() + "/state.fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Reading /dev/zero would never end, and opening a FIFO with no writer would block, so both must
  // be refused with the same message before any read.
  for (const std::string& path : {std::string("/dev/zero"), fifo}) {
    auto loaded = loadStateFile(path);
    ASSERT_FALSE(loaded.ok()) << path;
    EXPECT_EQ(loaded.error().message(), "read " + path + ": not a regular file");
  }
}

}  // namespace
}  // namespace zelvan::sandbox::testing
