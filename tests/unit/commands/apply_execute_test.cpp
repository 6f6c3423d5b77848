// Carrying out a plan without a server: the order of the batches, what a
// failure stops, what the last lines say, and when deletions may be sent.
// Changes are "sent" through a function that records them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>

#include "cmd/apply/execute.h"
#include "cmd/apply/render.h"
#include "formats/json.h"

namespace zelvan::cmd::apply {
namespace {

using ::testing::ElementsAre;

// Parses `body` with exact numbers; on a parse failure it records a test failure and still returns
// a LocalFile, holding an empty `formats::Value`, so the caller can go on.
LocalFile file(Kind kind, std::string path, std::string_view body) {
  auto v = formats::parseJson(body, formats::JsonNumbers::Exact);
  EXPECT_TRUE(v.ok()) << body;
  return {kind, std::move(path), v.ok() ? *v : formats::Value()};
}

// Two purposes and a project to create, a data source and a policy to
// update; a policy, a project, a data source and a purpose to delete.
Plan fullPlan() {
  ServerObjects server;
  // Unlike `file`, this lambda dereferences the parse result without checking it, so every server
  // text below has to be valid JSON.
  auto json = [](std::string_view text) { return *formats::parseJson(text, formats::JsonNumbers::Exact); };
  server[kindIndex(Kind::Purpose)] = json(R"({"Old":{"name":"Old"}})");
  // "d" is held by data/pg.yaml with port 2 against the server's port 1, so it becomes an update;
  // "gone" has no file, so with prune it becomes a deletion.
  server[kindIndex(Kind::Data)] = json(R"({"d":{"connectionKey":"pg","connection":{"port":1}},
                                           "gone":{"connectionKey":"gone","connection":{}}})");
  server[kindIndex(Kind::Project)] = json(R"({"p0":{"name":"P0","projectKey":"p0"}})");
  // "m" differs only in `type` ("a" on the server, "b" in the file), giving an update; "x" has no
  // file and is deleted.
  server[kindIndex(Kind::Policy)] = json(R"({"m":{"name":"M","policyKey":"m","type":"a"},
                                             "x":{"name":"X","policyKey":"x"}})");
  // With prune set, every server object that no file holds becomes a deletion: here "Old", "gone",
  // "p0" and "x", nine changes in all.
  auto plan = makePlan(
      {
          file(Kind::Purpose, "purpose/a.yaml", R"({"name":"A"})"),
          file(Kind::Purpose, "purpose/b.yaml", R"({"name":"B"})"),
          file(Kind::Data, "data/pg.yaml", R"({"connectionKey":"pg","connection":{"port":2}})"),
          file(Kind::Project, "project/p.yaml", R"({"name":"P","projectKey":"p"})"),
          file(Kind::Policy, "policy/m.yaml", R"({"name":"M","policyKey":"m","type":"b"})"),
      },
      server, /*prune=*/true);
  EXPECT_TRUE(plan.ok()) << plan.error().message();
  // An empty Plan on failure lets the calling test keep running after the recorded failure.
  return plan.ok() ? std::move(*plan) : Plan{};
}

// The expected batches are the saves kind by kind (purposes, data sources, projects, policies),
// then the deletions in the opposite kind order; the two purpose creations share one batch, so
// nine changes make eight batches.
TEST(Batches, OneKindsSavesOrOneKindsDeletionsEachInPlanOrder) {
  const Plan plan = fullPlan();
  std::vector<std::string> shown;
  for (const Batch& b : batches(plan)) {
    std::string text;
    // A batch is the half-open range [begin, end) of `plan.changes`; joining its plan lines with "
    // | " makes one string per batch.
    for (size_t i = b.begin; i < b.end; ++i) text += (text.empty() ? "" : " | ") + planLine(plan.changes[i]);
    shown.push_back(text);
  }
  EXPECT_THAT(shown, ElementsAre(R"(+ purpose "A" (purpose/a.yaml) | + purpose "B" (purpose/b.yaml))",
                                 R"(~ data source "pg" (data/pg.yaml))", R"(+ project "p" (project/p.yaml))",
                                 R"(~ global policy "m" (policy/m.yaml))", R"(- global policy "x")",
                                 R"(- project "p0")", R"(- data source "gone")", R"(- purpose "Old")"));
  // A plan with no changes yields no batches at all, not one empty batch.
  EXPECT_TRUE(batches(Plan{}).empty());
}

struct Recorded {
  // A failing send is recorded too, because the key is pushed before the failure is decided.
  std::vector<std::string> sent;  // keys, in the order sent
  std::vector<std::string> batchesDone;
  std::string out, err, report;
  bool failed = false;
};

// Executes the plan with a runner that calls the work in order, failing the
// sends of the keys in `failing`.
Recorded runPlan(const Plan& plan, const std::set<std::string>& failing, Wording wording) {
  Recorded run;
  // The error holds a tab and a newline; the expected error lines show the newline escaped as \n
  // while the tab is kept.
  const Send send = [&](const Change& change) -> Status {
    run.sent.push_back(change.key);
    if (failing.contains(change.key)) return Error::msg("status code: 400\tmessage: refused\nsecond line");
    return Ok();
  };
  // Running the work one index at a time on the calling thread makes the order of sends, and so
  // `sent`, deterministic.
  const Runner inOrder = [](size_t count, const std::function<void(size_t)>& work) {
    for (size_t i = 0; i < count; ++i) work(i);
  };
  // Returning Ok lets execution go on to the next batch; each call records the batch as
  // "begin-end" and appends that batch's output and error lines.
  const BatchDone done = [&](const Batch& batch, const std::vector<Outcome>& outcomes) -> Status {
    run.batchesDone.push_back(std::to_string(batch.begin) + "-" + std::to_string(batch.end));
    const BatchLines lines = batchLines(plan, batch, outcomes, wording);
    run.out += lines.out;
    run.err += lines.err;
    return Ok();
  };
  // The outcomes exist only when every BatchDone call succeeded; report and anyFailed are built
  // from them afterwards.
  auto outcomes = execute(plan, send, inOrder, done);
  EXPECT_TRUE(outcomes.ok());
  if (!outcomes.ok()) return run;
  run.report = report(plan, *outcomes, wording);
  run.failed = anyFailed(*outcomes);
  return run;
}

// Worked cases: when "A" fails, "B" in the same batch is still sent but none of the later seven
// changes start; with hardDelete the project "p0" is "deleted" rather than "disabled"; a dry run
// words each line as "would ..." and its summary counts only the changes that were done.
TEST(Execute, AFailureFinishesItsBatchAndStartsNoLaterOne) {
  struct Case {
    std::string name;
    std::set<std::string> failing;
    Wording wording;
    std::vector<std::string> sent;
    std::string out, err, report;
  };
  const std::vector<Case> cases = {
      {"everything done",
       {},
       {},
       {"A", "B", "pg", "p", "m", "x", "p0", "gone", "Old"},
       "created purpose \"A\" (purpose/a.yaml)\ncreated purpose \"B\" (purpose/b.yaml)\n"
       "updated data source \"pg\" (data/pg.yaml)\ncreated project \"p\" (project/p.yaml)\n"
       "updated global policy \"m\" (policy/m.yaml)\ndeleted global policy \"x\"\ndisabled project \"p0\"\n"
       "deleted data source \"gone\"\ndeleted purpose \"Old\"\n",
       "",
       "Applied: 3 created, 2 updated, 4 deleted.\n"},
      {"the first of a batch fails: the rest of it goes on, later batches do not start",
       {"A"},
       {},
       {"A", "B"},
       "created purpose \"B\" (purpose/b.yaml)\n",
       "Error: purpose \"A\" (purpose/a.yaml): status code: 400\tmessage: refused\\nsecond line\n",
       "Applied: 1 created, 0 updated, 0 deleted.\n"
       "Not applied: 1 failed, 7 not started:\n"
       "  failed       + purpose \"A\" (purpose/a.yaml)\n"
       "  not started  ~ data source \"pg\" (data/pg.yaml)\n"
       "  not started  + project \"p\" (project/p.yaml)\n"
       "  not started  ~ global policy \"m\" (policy/m.yaml)\n"
       "  not started  - global policy \"x\"\n"
       "  not started  - project \"p0\"\n"
       "  not started  - data source \"gone\"\n"
       "  not started  - purpose \"Old\"\n"},
      {"a deletion fails after every save was done: the deletions of later kinds wait",
       {"p0"},
       {.hardDelete = true},
       {"A", "B", "pg", "p", "m", "x", "p0"},
       "created purpose \"A\" (purpose/a.yaml)\ncreated purpose \"B\" (purpose/b.yaml)\n"
       "updated data source \"pg\" (data/pg.yaml)\ncreated project \"p\" (project/p.yaml)\n"
       "updated global policy \"m\" (policy/m.yaml)\ndeleted global policy \"x\"\n",
       "Error: project \"p0\": status code: 400\tmessage: refused\\nsecond line\n",
       "Applied: 3 created, 2 updated, 1 deleted.\n"
       "Not applied: 1 failed, 2 not started:\n"
       "  failed       - project \"p0\"\n"
       "  not started  - data source \"gone\"\n"
       "  not started  - purpose \"Old\"\n"},
      {"a dry run says what would be done",
       {"m"},
       {.dryRun = true},
       {"A", "B", "pg", "p", "m"},
       "would create purpose \"A\" (purpose/a.yaml)\nwould create purpose \"B\" (purpose/b.yaml)\n"
       "would update data source \"pg\" (data/pg.yaml)\nwould create project \"p\" (project/p.yaml)\n",
       "Error: global policy \"m\" (policy/m.yaml): status code: 400\tmessage: refused\\nsecond line\n",
       "Dry run: would create 3, update 1, delete 0; nothing was changed.\n"
       "Not applied: 1 failed, 4 not started:\n"
       "  failed       ~ global policy \"m\" (policy/m.yaml)\n"
       "  not started  - global policy \"x\"\n"
       "  not started  - project \"p0\"\n"
       "  not started  - data source \"gone\"\n"
       "  not started  - purpose \"Old\"\n"},
  };
  // One plan serves every case, since execute and runPlan take it as const.
  const Plan plan = fullPlan();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Recorded run = runPlan(plan, c.failing, c.wording);
    EXPECT_EQ(run.sent, c.sent);
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(run.err, c.err);
    EXPECT_EQ(run.report, c.report);
    // `failed` must be true exactly when some key was made to fail.
    EXPECT_EQ(run.failed, !c.failing.empty());
  }
  // A batch is reported once it is over, and only batches that were started.
  EXPECT_THAT(runPlan(plan, {"pg"}, {}).batchesDone, ElementsAre("0-2", "2-3"));
}

// A failing BatchDone ends the run with its error as the result, after only the first batch ("A"
// and "B") was sent, hence two sends.
TEST(Execute, AFailedReportStopsTheRun) {
  const Plan plan = fullPlan();
  size_t sent = 0;
  auto outcomes = execute(
      plan,
      [&](const Change&) -> Status {
        ++sent;
        return Ok();
      },
      [](size_t count, const std::function<void(size_t)>& work) {
        for (size_t i = 0; i < count; ++i) work(i);
      },
      [](const Batch&, const std::vector<Outcome>&) -> Status { return Error::msg("write: broken pipe"); });
  ASSERT_FALSE(outcomes.ok());
  EXPECT_EQ(outcomes.error().message(), "write: broken pipe");
  EXPECT_EQ(sent, 2U) << "only the first batch was sent";
}

TEST(ConfirmDeletions, AsksOnlyOnATerminalAndOnlyWhenSomethingIsDeleted) {
  struct Case {
    std::string name;
    bool deletions;
    bool yes;
    bool dryRun;
    bool terminal;
    // The prompter returns this; an error stands for an interrupted or broken read.
    Result<bool> answer;  // what the prompter answers
    bool hasPrompter;
    std::string question;  // asked; empty when nothing is
    std::string result;    // "yes", "no" or the error
  };
  const std::string refused =
      "standard input is not a terminal, so the deletions cannot be confirmed: pass --yes to delete without asking; "
      "nothing was sent";
  // fullPlan holds four deletions, which is the count in the question.
  const std::string ask = "Delete the 4 objects marked \"-\" above?";
  // Field order: deletions, yes, dryRun, terminal, answer, hasPrompter, question, result. The
  // cases show that without a terminal the refusal comes whether or not a prompter exists, that a
  // terminal with no prompter gives its own error, that an "interrupt" error reads as no while
  // other errors pass through, and that a dry run asks a different question.
  const std::vector<Case> cases = {
      {"nothing to delete", false, false, false, false, true, true, "", "yes"},
      {"--yes", true, true, false, false, false, true, "", "yes"},
      {"no terminal", true, false, false, false, true, true, "", refused},
      {"no terminal, no prompter", true, false, false, false, true, false, "", refused},
      {"no way to ask", true, false, false, true, true, false, "", "no way to confirm the deletions: pass --yes"},
      {"confirmed", true, false, false, true, true, true, ask, "yes"},
      {"declined", true, false, false, true, false, true, ask, "no"},
      {"interrupted", true, false, false, true, Error::msg("interrupt"), true, ask, "no"},
      {"the terminal fails", true, false, false, true, Error::msg("read: input/output error"), true, ask,
       "read: input/output error"},
      {"a dry run", true, false, true, true, true, true, "Send the 4 deletions above as a dry run?", "yes"},
  };
  const Plan withDeletions = fullPlan();
  Plan savesOnly = fullPlan();
  // The five saves come first in fullPlan, so keeping five changes drops exactly the four
  // deletions.
  savesOnly.changes.resize(5);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> asked;
    client::Prompter prompter;
    if (c.hasPrompter) {
      // Left unset when hasPrompter is false, so confirmDeletions sees a prompter that cannot ask.
      prompter.confirmOnErr = [&](std::string_view message, bool defaultValue) {
        EXPECT_FALSE(defaultValue) << "no is the default";
        asked.emplace_back(message);
        return c.answer;
      };
    }
    Result<bool> go =
        confirmDeletions(c.deletions ? withDeletions : savesOnly, c.yes, {.dryRun = c.dryRun}, c.terminal, prompter);
    // Maps the result to "yes", "no" or the error message so that each case compares with one
    // string.
    EXPECT_EQ(go.ok() ? (*go ? "yes" : "no") : go.error().message(), c.result);
    EXPECT_EQ(asked, c.question.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.question});
  }
}

// The first `n` lines of a text.
std::string firstLines(const std::string& text, size_t n) {
  // `end` moves past each newline found; if the text has fewer than `n` newlines the whole text is
  // returned. For example, "a\nb\nc" with n=2 gives end=4 and returns "a\nb\n", and n=0 gives "".
  size_t end = 0;
  for (size_t i = 0; i < n; ++i) {
    const size_t nl = text.find('\n', end);
    if (nl == std::string::npos) return text;
    end = nl + 1;
  }
  return text.substr(0, end);
}

// Names from a file system or a server hold any character: each object's
// line stays one line, whatever a key, a file name or an error holds.
TEST(Lines, OneLinePerObjectWhateverTheNamesHold) {
  ServerObjects server;
  // The server key holds ESC, BEL and a newline, so its deletion line would span lines or hold
  // control bytes if it were printed raw.
  server[kindIndex(Kind::Policy)] =
      *formats::parseJson(R"({"x\u001b]0;t\u0007\ny":{"name":"X","policyKey":"x\u001b]0;t\u0007\ny"}})");
  // The file name holds a newline, a tab and a carriage return, and its policyKey matches no
  // server key; the plan is one creation plus, through prune, one deletion of the server's odd
  // key.
  auto plan = makePlan({file(Kind::Policy, "policy/a\nb\tc\r.yaml", R"({"policyKey":"evil\nline2"})")}, server, true);
  ASSERT_TRUE(plan.ok()) << plan.error().message();
  ASSERT_EQ(plan->changes.size(), 2U);
  // The failure text puts "Done: forged" after a newline, where it could pass for a separate
  // result line if the newline were printed as is.
  std::vector<Outcome> outcomes{{State::Done, {}}, {State::Failed, "status code: 500\tmessage: a\nDone: forged"}};
  // Both calls get the whole outcome vector, indexed by plan position; {0, 1} covers only the
  // creation and {1, 2} only the deletion.
  const BatchLines saved = batchLines(*plan, {0, 1}, outcomes, {});
  const BatchLines deleted = batchLines(*plan, {1, 2}, outcomes, {});
  struct Case {
    std::string name;
    std::string text;
    std::string expected;
  };
  // The expected texts escape newline, tab, carriage return and control bytes in keys and file
  // names as \n, \t, \r, \x1b and \x07; in the error text only the newline is escaped, while its
  // tab stays as a field separator.
  const std::vector<Case> cases = {
      {"plan lines", firstLines(planText(*plan), 2),
       "+ global policy \"evil\\nline2\" (policy/a\\nb\\tc\\r.yaml)\n"
       "- global policy \"x\\x1b]0;t\\x07\\ny\"\n"},
      {"result line", saved.out, "created global policy \"evil\\nline2\" (policy/a\\nb\\tc\\r.yaml)\n"},
      {"failure line, its fields still apart by a tab", deleted.err,
       "Error: global policy \"x\\x1b]0;t\\x07\\ny\": status code: 500\tmessage: a\\nDone: forged\n"},
      {"not applied", report(*plan, outcomes, {}),
       "Applied: 1 created, 0 updated, 0 deleted.\nNot applied: 1 failed, 0 not started:\n"
       "  failed       - global policy \"x\\x1b]0;t\\x07\\ny\"\n"},
      {"diff headers of a creation", firstLines(renderDiff(plan->changes[0], {}), 3),
       "--- /dev/null\n+++ policy/a\\nb\\tc\\r.yaml\n@@ -0,0 +1,3 @@\n"},
      {"diff headers of a deletion", firstLines(renderDiff(plan->changes[1], {}), 2),
       "--- global policy \"x\\x1b]0;t\\x07\\ny\" on the server\n+++ /dev/null\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.text, c.expected);
  }
}

}  // namespace
}  // namespace zelvan::cmd::apply
