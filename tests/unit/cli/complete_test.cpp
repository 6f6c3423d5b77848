// The completion-request command: what it answers for the words typed so far,
// as the shell scripts read it (candidates, then ":<directive>").
#include "cli/complete.h"

#include <gtest/gtest.h>

#include "tree.h"

namespace zelvan::cli::testing {
namespace {

struct Case {
  Args words;
  std::string answer;
};

TEST(Complete, AnswersCandidatesAndDirective) {
  const std::vector<Case> cases = {
      // Commands: hidden and deprecated ones left out; aliases only when typed.
      {{""}, "grp\tGroup things\nrun\tRun it\nhelp\tHelp about any command\n:4\n"},
      {{"g"}, "grp\tGroup things\n:4\n"},
      {{"gr"}, "grp\tGroup things\n:4\n"},
      {{"x"}, ":4\n"},
      {{"s"}, ":4\n"},
      {{"grp", ""}, "sub\tOne argument\nown\tOwn check\n:4\n"},
      {{"g", "s"}, "sub\tOne argument\n:4\n"},
      {{"-p", "prod", "grp", "o"}, "own\tOwn check\n:4\n"},
      {{"--profile=prod", "g", "o"}, "own\tOwn check\n:4\n"},
      // An unknown command: an error, no candidates.
      {{"nope", ""}, ":5\n"},
      // Flags: long and short, inherited ones too, deprecated ones left out.
      {{"run", "--"},
       "--debug\tDebug output\n--verbose\tVerbose output\n--wait\tHow long to wait\n--name\tA name\n"
       "--tag\tTags\n--classifiers\tClassifiers\n--output\tOutput format\n--help\thelp for run\n"
       "--profile\tProfile to use\n--config\tConfig file\n:4\n"},
      {{"run", "--o"}, "--output\tOutput format\n:4\n"},
      {{"run", "-"},
       "--debug\tDebug output\n-d\tDebug output\n--verbose\tVerbose output\n-v\tVerbose output\n"
       "--wait\tHow long to wait\n-w\tHow long to wait\n--name\tA name\n-n\tA name\n--tag\tTags\n"
       "-t\tTags\n--classifiers\tClassifiers\n-c\tClassifiers\n--output\tOutput format\n"
       "-o\tOutput format\n--help\thelp for run\n-h\thelp for run\n--profile\tProfile to use\n"
       "-p\tProfile to use\n--config\tConfig file\n:4\n"},
      {{"run", "--legacy"}, ":4\n"},
      // Enumerated values, after the flag, glued to it, after "=".
      {{"run", "-o", ""}, "json\nyaml\n:4\n"},
      {{"run", "--output", "y"}, "yaml\n:4\n"},
      {{"run", "-do", ""}, "json\nyaml\n:4\n"},
      {{"run", "--output=j"}, "--output=json\n:4\n"},
      // A free value: file names; a boolean takes no value.
      {{"run", "--name", ""}, ":0\n"},
      {{"run", "--config", ""}, ":0\n"},
      {{"run", "-d", ""}, ":0\n"},
      // The arguments of a leaf: file names; after "--" a dash word is one.
      {{"run", "a", ""}, ":0\n"},
      {{"run", "--", "-"}, ":0\n"},
      {{"grp", "sub", "--", "x"}, ":0\n"},
  };
  for (const auto& c : cases) {
    Tree t;
    t.root->completionRequestCommand = newCompletionRequestCommand;
    Args argv{"__complete"};
    argv.insert(argv.end(), c.words.begin(), c.words.end());
    Outcome o = t.exec(argv);
    ASSERT_FALSE(o.error) << join(c.words, " ") << ": " << o.error.message();
    EXPECT_EQ(t.out.str(), c.answer) << "words: [" << join(c.words, "|") << "]";
  }
}

TEST(Complete, ValidArgsAndCommandCandidatesReplaceFileNames) {
  const std::vector<Case> cases = {
      {{"run", ""}, "bash\nzsh\n:4\n"},    {{"run", "z"}, "zsh\n:4\n"},
      {{"grp", "own", ""}, ":4\n"},        {{"grp", "sub", ""}, "alpha\tfirst\nbeta\n:4\n"},
      {{"grp", "sub", "b"}, "beta\n:4\n"}, {{"grp", "sub", "alpha", ""}, ":4\n"},
  };
  for (const auto& c : cases) {
    Tree t;
    t.root->completionRequestCommand = newCompletionRequestCommand;
    t.run->validArgs = {"bash", "zsh"};
    t.own->fileArgs = false;
    // A word that would drive the terminal is never offered.
    t.sub->argCompletion = [](Command&, const Args& before, std::string_view) -> std::vector<std::string> {
      if (!before.empty()) return {};
      return {"alpha\tfirst", "beta", "bad\x1b[2Jword"};
    };
    Args argv{"__complete"};
    argv.insert(argv.end(), c.words.begin(), c.words.end());
    Outcome o = t.exec(argv);
    ASSERT_FALSE(o.error) << o.error.message();
    EXPECT_EQ(t.out.str(), c.answer) << "words: [" << join(c.words, "|") << "]";
  }
}

TEST(Complete, ArgCompletionAnswersOnlyForItsPositions) {
  const std::vector<Case> cases = {
      {{"grp", "sub", ""}, "k1\tfirst\nk2\n:4\n"},
      {{"grp", "sub", "k2"}, "k2\n:4\n"},
      // Nothing to offer for its position: still no file names.
      {{"grp", "sub", "x"}, ":4\n"},
      // The second argument is the command's own again: file names.
      {{"grp", "sub", "k1", ""}, ":0\n"},
  };
  for (const auto& c : cases) {
    Tree t;
    t.root->completionRequestCommand = newCompletionRequestCommand;
    t.sub->args = arbitraryArgs();
    t.sub->argCompletionPositions = 1;
    int calls = 0;
    t.sub->argCompletion = [&calls](Command&, const Args& before, std::string_view) -> std::vector<std::string> {
      ++calls;
      EXPECT_TRUE(before.empty());
      return {"k1\tfirst", "k2"};
    };
    Args argv{"__complete"};
    argv.insert(argv.end(), c.words.begin(), c.words.end());
    Outcome o = t.exec(argv);
    ASSERT_FALSE(o.error) << o.error.message();
    EXPECT_EQ(t.out.str(), c.answer) << "words: [" << join(c.words, "|") << "]";
    EXPECT_EQ(calls, c.words.size() == 3 ? 1 : 0) << "words: [" << join(c.words, "|") << "]";
  }
}

TEST(Complete, TheRequestRunsTheChecksButParsesNoFlags) {
  Tree t;
  t.root->completionRequestCommand = newCompletionRequestCommand;
  // "-h" and "--version" are words to complete, not the request's own flags.
  ASSERT_FALSE(t.exec({"__complete", "run", "-h", "--version", ""}).error);
  EXPECT_EQ(t.out.str(), ":0\n");
  EXPECT_EQ(t.log, (std::vector<std::string>{"init", "pre:app"}));
  // Hidden: neither help nor completion offers it.
  Tree u;
  u.root->completionRequestCommand = newCompletionRequestCommand;
  ASSERT_FALSE(u.exec({"__complete", "__"}).error);
  EXPECT_EQ(u.out.str(), ":4\n");
  EXPECT_EQ(u.root->helpString().find("__complete"), std::string::npos);
}

TEST(Complete, ScriptsAreWrittenForTheProgramAndItsTree) {
  Tree t;
  t.root->completionRequestCommand = newCompletionRequestCommand;
  using Gen = Status (*)(Command&, io::Writer&);
  for (Gen gen : {genBashCompletion, genZshCompletion, genFishCompletion, genPowerShellCompletion}) {
    io::StringWriter w;
    ASSERT_TRUE(gen(*t.root, w).ok());
    EXPECT_NE(w.str().find("app __complete"), std::string::npos) << w.str();
  }
  io::StringWriter bash;
  ASSERT_TRUE(genBashCompletion(*t.root, bash).ok());
  const std::string& s = bash.str();
  // The static lists: subcommands with aliases, flags, enumerated values.
  EXPECT_NE(s.find("subs=('grp=grp' 'g=grp' 'run=run')"), std::string::npos) << s;
  EXPECT_NE(s.find("'app run|--output'|'app run|-o') values=('json' 'yaml') ;;"), std::string::npos) << s;
  EXPECT_NE(s.find("complete -F _app app\n"), std::string::npos);
  EXPECT_EQ(s.find("secret"), std::string::npos);
  EXPECT_EQ(s.find("legacy"), std::string::npos);
}

}  // namespace
}  // namespace zelvan::cli::testing
