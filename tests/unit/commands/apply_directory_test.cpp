// Reading the directory of diff and apply: only regular files are read, and
// the threads together hold a bounded amount of file text at a time.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>

#include "cmd/apply/digest.h"
#include "cmd/apply/directory.h"
#include "fs/forwarding.h"
#include "support/certs.h"

namespace zelvan::cmd::apply {
namespace {

// A named pipe, a symbolic link to one and a link to a device: each would
// have the read wait for a writer forever or go on without end.
TEST(ReadTree, ReadsRegularFilesOnly) {
  struct Case {
    std::string name;
    std::function<void(const std::string& path)> make;
  };
  const std::vector<Case> cases = {
      {"a named pipe", [](const std::string& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }},
      {"a link to a named pipe",
       [](const std::string& path) {
         ASSERT_EQ(::mkfifo((path + ".fifo").c_str(), 0600), 0);
         std::filesystem::create_symlink(path + ".fifo", path);
       }},
      {"a link to a device", [](const std::string& path) { std::filesystem::create_symlink("/dev/zero", path); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    std::filesystem::create_directory(dir.path() + "/policy");
    (void)dir.write("policy/a.yaml", "policyKey: a\n");
    c.make(dir.path() + "/policy/x.yaml");
    const client::Deps deps{.fs = fs::osFileSystem()};
    Result<Tree> tree = readTree(deps, dir.path(), 4);
    ASSERT_FALSE(tree.ok());
    EXPECT_EQ(tree.error().message(), "policy/x.yaml: read " + dir.path() + "/policy/x.yaml: not a regular file");
  }
}

// PATHs and --kind: the files not wanted are neither read nor listed as
// ignored; a saved plan's digests are of the bytes each file was read from.
TEST(ReadTree, ReadsOnlyTheWantedFilesAndKeepsTheirDigests) {
  test::TempDir dir;
  std::filesystem::create_directories(dir.path() + "/policy/team");
  std::filesystem::create_directory(dir.path() + "/purpose");
  (void)dir.write("policy/a.yaml", "policyKey: a\n");
  (void)dir.write("policy/team/b.yaml", "policyKey: b\n");
  (void)dir.write("policy/team/notes.txt", "not a request file\n");
  (void)dir.write("purpose/broken.yaml", "name: [\n");
  const client::Deps deps{.fs = fs::osFileSystem()};
  ReadOptions options{
      .wanted = [](Kind kind,
                   std::string_view path) { return kind == Kind::Policy && path.starts_with("policy/team/"); },
      .digests = true};
  Result<Tree> tree = readWholeTree(deps, dir.path(), 2, options);
  ASSERT_TRUE(tree.ok()) << tree.error().message();
  EXPECT_TRUE(tree->problems.empty()) << tree->problems.front();
  ASSERT_EQ(tree->files.size(), 1u);
  EXPECT_EQ(tree->files[0].path, "policy/team/b.yaml");
  EXPECT_EQ(tree->ignored, std::vector<std::string>{"policy/team/notes.txt"});
  EXPECT_EQ(tree->digests, (std::map<std::string, std::string>{{"policy/team/b.yaml", digestOf("policyKey: b\n")}}));

  options.digests = false;
  tree = readWholeTree(deps, dir.path(), 2, options);
  ASSERT_TRUE(tree.ok());
  EXPECT_TRUE(tree->digests.empty());
}

// diff and apply compare a kind as soon as its files are read: each kind is
// handed over once, after the tree is listed, with its files in path order
// and without those that failed (named in the tree's problems instead).
TEST(ReadTree, HandsEachKindOverOnceWhenItsLastFileIsRead) {
  auto memory = fs::memoryFileSystem();
  for (const char* folder : {"/d/policy/team", "/d/purpose", "/d/data"})
    ASSERT_TRUE(memory->mkdirAll(folder, 0700).ok());
  std::vector<std::string> policies;
  for (int i = 0; i < 12; ++i) {
    const std::string path = "policy/" + std::string(i % 3 == 0 ? "team/" : "") + std::to_string(i) + ".yaml";
    ASSERT_TRUE(memory->writeFile("/d/" + path, "policyKey: p" + std::to_string(i) + "\n", 0600, false).ok());
    policies.push_back(path);
  }
  std::sort(policies.begin(), policies.end());
  ASSERT_TRUE(memory->writeFile("/d/purpose/a.yaml", "name: a\n", 0600, false).ok());
  ASSERT_TRUE(memory->writeFile("/d/purpose/broken.yaml", "name: [\n", 0600, false).ok());

  std::mutex mu;
  bool listed = false;
  std::map<Kind, std::vector<std::vector<std::string>>> handed;  // kind: the paths of each hand-over
  ReadOptions options;
  options.listed = [&](const Tree& found) {
    const std::lock_guard lock(mu);
    listed = true;
    EXPECT_TRUE(found.present[kindIndex(Kind::Data)]);
    EXPECT_FALSE(found.present[kindIndex(Kind::Project)]);
  };
  options.onKind = [&](Kind kind, std::vector<LocalFile> files) {
    const std::lock_guard lock(mu);
    EXPECT_TRUE(listed) << "handed over before the tree was listed";
    std::vector<std::string> paths;
    for (const LocalFile& f : files) {
      EXPECT_EQ(f.kind, kind);
      EXPECT_TRUE(f.body.isObject()) << f.path;
      paths.push_back(f.path);
    }
    handed[kind].push_back(std::move(paths));
  };
  Result<Tree> tree = readWholeTree(client::Deps{.fs = memory}, "/d", 4, options);
  ASSERT_TRUE(tree.ok()) << tree.error().message();
  EXPECT_TRUE(tree->files.empty()) << "the files went to onKind";
  ASSERT_EQ(tree->problems.size(), 1U);
  EXPECT_TRUE(tree->problems[0].starts_with("purpose/broken.yaml: ")) << tree->problems[0];
  using Paths = std::vector<std::vector<std::string>>;
  EXPECT_EQ(handed[Kind::Policy], Paths{policies});
  EXPECT_EQ(handed[Kind::Purpose], Paths{{"purpose/a.yaml"}});
  for (Kind kind : {Kind::Data, Kind::Project, Kind::Classifier, Kind::Template}) {
    EXPECT_EQ(handed[kind], Paths{{}}) << folderOf(kind);
  }
}

// The file system of the bundle, recording how many bytes are being read at
// once.
class Watched : public fs::ForwardingFileSystem {
 public:
  using ForwardingFileSystem::ForwardingFileSystem;
  Result<std::string> readRegularFile(std::string_view path, uint64_t limit) override {
    ZTRY(uint64_t n, base().size(path));
    const uint64_t now = reading_ += n;
    uint64_t seen = most_.load();
    while (now > seen && !most_.compare_exchange_weak(seen, now)) {
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // the reads of other threads overlap this one
    Result<std::string> text = base().readRegularFile(path, limit);
    reading_ -= n;
    return text;
  }
  Result<std::string> readInput(std::string_view path, uint64_t limit) override { return readRegularFile(path, limit); }

  std::atomic<uint64_t> most_{0};

 private:
  std::atomic<uint64_t> reading_{0};
};

TEST(ReadTree, TheThreadsTogetherHoldNoMoreThanTheBudget) {
  auto memory = fs::memoryFileSystem();
  ASSERT_TRUE(memory->mkdirAll("/d/purpose", 0700).ok());
  const std::string body = "name: " + std::string(94, 'p') + "\n";  // 101 bytes
  for (int i = 0; i < 8; ++i) {
    ASSERT_TRUE(memory->writeFile("/d/purpose/" + std::to_string(i) + ".yaml", body, 0600, false).ok());
  }
  struct Case {
    uint64_t budget;
    uint64_t most;  // bytes read at once, at most
  };
  // Two files of 101 bytes fit in 250, three do not; a file larger than the
  // whole budget is still read, alone.
  for (const Case c : {Case{250, 202}, Case{50, 101}}) {
    SCOPED_TRACE(c.budget);
    auto watched = std::make_shared<Watched>(memory);
    Result<Tree> tree = readTree(client::Deps{.fs = watched}, "/d", 4, c.budget);
    ASSERT_TRUE(tree.ok()) << tree.error().message();
    EXPECT_EQ(tree->files.size(), 8U);
    EXPECT_LE(watched->most_.load(), c.most);
  }
}

}  // namespace
}  // namespace zelvan::cmd::apply
