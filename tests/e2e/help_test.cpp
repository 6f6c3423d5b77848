// The help of every command, byte for byte: usage line, descriptions,
// examples, flags. The test walks the command tree through the binary itself
// (the "Available Commands:" of each help, plus the commands help does not
// list, below), and compares `zelvan <path> --help` with the golden file
// tests/e2e/golden/help/<path with dashes>.txt ("zelvan.txt" for the root,
// "datasource-list-keys.txt" for `zelvan datasource list keys`).
//
// After a deliberate change of a help text, or for a new command, write the
// golden files from the binary and review them with `git diff`:
//
//   ZELVAN_UPDATE_GOLDEN=1 build/tests/e2e_tests --gtest_filter='Help.*'
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "e2e/e2e.h"

namespace zelvan::test {
namespace {

namespace fs = std::filesystem;

// Commands that exist but that help does not list (deprecated or hidden).
const std::vector<std::vector<std::string>> kUnlisted = {{"version"}};

const char* const kUpdateHint = "ZELVAN_UPDATE_GOLDEN=1 build/tests/e2e_tests --gtest_filter='Help.*'";

fs::path goldenDir() { return fs::path(ZELVAN_SOURCE_DIR) / "tests" / "e2e" / "golden" / "help"; }

bool updating() {
  const char* update = std::getenv("ZELVAN_UPDATE_GOLDEN");
  return update != nullptr && std::string(update) == "1";
}

std::string goldenName(const std::vector<std::string>& path) {
  std::string name = path.empty() ? "zelvan" : "";
  for (const std::string& word : path) name += (name.empty() ? "" : "-") + word;
  return name + ".txt";
}

std::string readFile(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The names under "Available Commands:" of a help text.
std::vector<std::string> listedCommands(const std::string& help) {
  std::vector<std::string> names;
  const std::string heading = "\nAvailable Commands:\n";
  size_t at = help.find(heading);
  if (at == std::string::npos) return names;
  std::istringstream lines(help.substr(at + heading.size()));
  for (std::string line; std::getline(lines, line) && line.rfind("  ", 0) == 0;) {
    std::istringstream words(line);
    std::string name;
    words >> name;
    names.push_back(name);
  }
  return names;
}

RunResult help(const ZelvanRun& z, std::vector<std::string> path) {
  path.emplace_back("--help");
  return z.run(path);
}

// Every command of the tree, each before its subcommands; the root is the
// empty path.
std::vector<std::vector<std::string>> commandTree(const ZelvanRun& z) {
  std::vector<std::vector<std::string>> found;
  std::vector<std::vector<std::string>> todo = {{}};
  todo.insert(todo.end(), kUnlisted.begin(), kUnlisted.end());
  while (!todo.empty()) {
    std::vector<std::string> path = todo.front();
    todo.erase(todo.begin());
    found.push_back(path);
    RunResult r = help(z, path);
    for (const std::string& name : listedCommands(r.out)) {
      std::vector<std::string> child = path;
      child.push_back(name);
      todo.push_back(child);
    }
  }
  return found;
}

TEST(Help, EveryCommandMatchesItsGoldenFile) {
  ZelvanRun z;  // no configuration: help needs none
  const auto tree = commandTree(z);
  ASSERT_GT(tree.size(), 5u) << "the walk of the command tree found almost nothing";
  std::set<std::string> expected;
  for (const auto& path : tree) {
    const std::string name = goldenName(path);
    expected.insert(name);
    SCOPED_TRACE("zelvan " + ::testing::PrintToString(path) + " --help");
    RunResult r = help(z, path);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const fs::path golden = goldenDir() / name;
    if (updating()) {
      fs::create_directories(goldenDir());
      std::ofstream(golden, std::ios::binary) << r.out;
      continue;
    }
    if (!fs::exists(golden)) {
      ADD_FAILURE() << "no golden file " << golden << " for this command; write it with\n  " << kUpdateHint
                    << "\nand check it by eye";
      continue;
    }
    EXPECT_EQ(r.out, readFile(golden)) << "the help differs from " << golden
                                       << "; if the change is meant, rewrite the file with\n  " << kUpdateHint;
  }
  // A golden file of a command that no longer exists is stale.
  if (!fs::is_directory(goldenDir())) return;
  for (const auto& entry : fs::directory_iterator(goldenDir())) {
    const std::string name = entry.path().filename().string();
    if (expected.count(name) != 0) continue;
    if (updating()) {
      fs::remove(entry.path());
    } else {
      ADD_FAILURE() << "golden file " << entry.path() << " belongs to no command; remove it (or run " << kUpdateHint
                    << ")";
    }
  }
}

// The help flag and the help command print the same text for a command
// (the command needs a complete profile; the flag none).
TEST(Help, HelpCommandPrintsTheSameText) {
  ZelvanRun z;
  z.useServer("127.0.0.1:1");
  for (const std::vector<std::string>& path : std::vector<std::vector<std::string>>{{}, {"datasource", "list"}}) {
    SCOPED_TRACE(::testing::PrintToString(path));
    std::vector<std::string> args = {"help"};
    args.insert(args.end(), path.begin(), path.end());
    RunResult viaCommand = z.run(args);
    EXPECT_EQ(viaCommand.status, 0) << viaCommand.err;
    EXPECT_EQ(viaCommand.out, help(z, path).out);
  }
}

}  // namespace
}  // namespace zelvan::test
