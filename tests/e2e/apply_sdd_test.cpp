// SDD classifiers and templates in git, against the seeded sandbox: clone
// --sdd, edit one object of each of the six kinds, diff, apply, diff clean,
// and a removed classifier file pruned on the server; and more classifiers
// than a page of the search holds.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "e2e/e2e.h"
#include "support/sandbox.h"

namespace zelvan::test {
namespace {

using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;

// Fixture for the SDD tests. Each test gets its own seeded sandbox and a zelvan runner aimed at
// it, plus a home directory that holds the trees the tests write.
class ApplySddTest : public ::testing::Test {
 protected:
  // Members are built in declaration order, so sandbox_ exists before its URL is read here.
  // PG_PASSWORD is set so the '{{EnvVar "PG_PASSWORD"}}' values the tests write into data files
  // can be filled.
  ApplySddTest() {
    z_.useServer(sandbox_.url(), "e2e-key");
    z_.setEnv("PG_PASSWORD", "hunter2");
  }

  // An empty URL means the sandbox gave no address. The ASSERT stops the test before any zelvan
  // run goes nowhere.
  void SetUp() override { ASSERT_FALSE(sandbox_.url().empty()); }

  // The parent folders are created first because paths such as g/classifier/c0.yaml or
  // s/template/t.yaml name folders that may not exist yet. The home's return value is dropped.
  void write(const std::string& relative, const std::string& text) {
    std::filesystem::create_directories((std::filesystem::path(z_.home().path()) / relative).parent_path());
    (void)z_.home().write(relative, text);
  }
  // Only the first occurrence of `from` is replaced. Missing text fails the test, and the ASSERT
  // returns from edit alone, before anything is written, so the file keeps its old text. For
  // example, "sampleSize: 100" becomes "sampleSize: 250".
  void edit(const std::string& relative, const std::string& from, const std::string& to) {
    std::string text = z_.home().read(relative);
    const size_t at = text.find(from);
    ASSERT_NE(at, std::string::npos) << relative << " lacks " << from;
    write(relative, text.replace(at, from.size(), to));
  }
  // Counts every entry directly in the folder, subfolders included, without recursing. A folder
  // that does not exist makes directory_iterator throw.
  [[nodiscard]] size_t filesIn(const std::string& relative) const {
    const auto dir = std::filesystem::path(z_.home().path()) / relative;
    return static_cast<size_t>(std::distance(std::filesystem::directory_iterator(dir), {}));
  }

  // The seed gives 4 classifiers, 1 template, 2 purposes, 5 data sources, 1 project and 2 global
  // policies. That is 15 objects, which is the total the diff summaries below count.
  SandboxProcess sandbox_{{.seed = true, .quiet = true}};
  ZelvanRun z_;
};

TEST_F(ApplySddTest, RoundTripOfAllSixKinds) {
  // --sdd adds the classifier/ and template/ folders to the clone. The template is written with
  // sorted keys, and classifiers are reduced to names.
  RunResult cloned = z_.run({"clone", "g", "--sdd"});
  ASSERT_EQ(cloned.status, 0) << cloned.err;
  EXPECT_THAT(cloned.out, HasSubstr("Cloning: PII_TEMPLATE to g/template/PII_TEMPLATE.yaml\n"));
  EXPECT_EQ(z_.home().read("g/template/PII_TEMPLATE.yaml"),
            "classifiers:\n    - name: EMAIL_COLUMN_NAME\n    - name: US_SSN\ndescription: Personal data only\n"
            "displayName: PII Template\nname: PII_TEMPLATE\nsampleSize: 100\n");
  // A diff straight after the clone must be clean: 4+1+2+5+1+2 = 15 unchanged, with exit 0.
  RunResult same = z_.run({"diff", "g", "--prune"});
  EXPECT_EQ(same.status, 0) << same.out << same.err;
  EXPECT_EQ(same.out,
            "0 to create, 0 to update, 0 to delete, 15 unchanged (SDD classifiers +0 ~0 -0 =4; SDD templates +0 ~0 "
            "-0 =1; purposes +0 ~0 -0 =2; data sources +0 ~0 -0 =5; projects +0 ~0 -0 =1; global policies +0 ~0 -0 "
            "=2)\n");

  // One edit of each kind.
  edit("g/classifier/EMAIL_COLUMN_NAME.yaml", "(?i)e[-_]?mail", "(?i)e[-_]?mail[-_]?addr");
  // Each edit targets one object of a different kind. The classifier edit above is the sixth kind.
  edit("g/template/PII_TEMPLATE.yaml", "sampleSize: 100", "sampleSize: 250");
  edit("g/purpose/Marketing--Analytics.yaml", "Aggregate campaign reporting", "Campaign reporting");
  // These three files belong to one connection key. The clone writes the password as the stub, so
  // it is replaced by an EnvVar template before the port edit makes each file differ.
  for (const char* file : {"g/data/postgres-analytics--customers.yaml", "g/data/postgres-analytics--orders.yaml",
                           "g/data/postgres-analytics--payments.yaml"}) {
    edit(file, "password: <REDACTED>", "password: '{{EnvVar \"PG_PASSWORD\"}}'");
    edit(file, "port: 5432", "port: 6432");
  }
  edit("g/project/fraud--analysis.yaml", "name: Fraud Analysis", "name: Fraud Analysis Team");
  edit("g/policy/data--conditional--masking.yaml", "circumstanceOperator: all", "circumstanceOperator: any");

  // Exit 1 means something differs. The count is 8 updates: 1 classifier, 1 template, 1 purpose, 3
  // data sources, 1 project and 1 policy, which leaves 15 - 8 = 7 unchanged.
  RunResult diff = z_.run({"diff", "g", "--prune"});
  EXPECT_EQ(diff.status, 1) << diff.err;
  for (const char* header :
       {"--- SDD classifier \"EMAIL_COLUMN_NAME\" on the server\n+++ classifier/EMAIL_COLUMN_NAME.yaml\n",
        "--- SDD template \"PII_TEMPLATE\" on the server\n+++ template/PII_TEMPLATE.yaml\n",
        "-sampleSize: 100\n+sampleSize: 250\n", "-description: Aggregate campaign reporting\n",
        "-    port: 5432\n+    port: 6432\n", "-name: Fraud Analysis\n+name: Fraud Analysis Team\n",
        "-circumstanceOperator: all\n+circumstanceOperator: any\n"}) {
    EXPECT_THAT(diff.out, HasSubstr(header));
  }
  EXPECT_THAT(diff.out, EndsWith("0 to create, 8 to update, 0 to delete, 7 unchanged (SDD classifiers +0 ~1 -0 =3; "
                                 "SDD templates +0 ~1 -0 =0; purposes +0 ~1 -0 =1; data sources +0 ~3 -0 =2; projects "
                                 "+0 ~1 -0 =0; global policies +0 ~1 -0 =1)\n"));

  // --yes skips the confirmation that --prune would otherwise ask for. The report lists the
  // updates in the order of the kinds shown in the summary.
  RunResult applied = z_.run({"apply", "g", "--prune", "--yes"});
  EXPECT_EQ(applied.status, 0) << applied.err;
  EXPECT_THAT(applied.out,
              HasSubstr("updated SDD classifier \"EMAIL_COLUMN_NAME\" (classifier/EMAIL_COLUMN_NAME.yaml)\n"
                        "updated SDD template \"PII_TEMPLATE\" (template/PII_TEMPLATE.yaml)\n"
                        "updated purpose \"Marketing Analytics\""));
  EXPECT_THAT(applied.out, EndsWith("Applied: 0 created, 8 updated, 0 deleted.\n"));
  // After the apply the server matches the tree, so diff exits 0. The template is then read back
  // to see the stored sampleSize.
  RunResult after = z_.run({"diff", "g", "--prune"});
  EXPECT_EQ(after.status, 0) << after.out << after.err;
  RunResult stored = z_.run({"sdd", "template", "get", "PII_TEMPLATE", "-o", "yaml"});
  EXPECT_THAT(stored.out, HasSubstr("sampleSize: 250"));

  // A classifier whose file is gone goes only with --prune; the server is
  // asked afterwards.
  std::filesystem::remove(std::filesystem::path(z_.home().path()) / "g/classifier/ACCOUNT_NUMBER_CLASSIFIER.yaml");
  // Without --prune the classifier missing from the tree is not planned for deletion, so nothing
  // is sent.
  RunResult kept = z_.run({"apply", "g", "--yes"});
  EXPECT_EQ(kept.status, 0) << kept.err;
  EXPECT_THAT(kept.out, EndsWith("Nothing to apply.\n"));
  // With --prune the deletion appears first in the plan as "- ..." and then in the report.
  RunResult pruned = z_.run({"apply", "g", "--prune", "--yes"});
  EXPECT_EQ(pruned.status, 0) << pruned.err;
  EXPECT_THAT(pruned.out, HasSubstr("- SDD classifier \"ACCOUNT_NUMBER_CLASSIFIER\"\n"));
  EXPECT_THAT(pruned.out, EndsWith("deleted SDD classifier \"ACCOUNT_NUMBER_CLASSIFIER\"\n"
                                   "Applied: 0 created, 0 updated, 1 deleted.\n"));
  // The server has to confirm the deletion: a get now fails with exit 1 and a 404.
  RunResult gone = z_.run({"sdd", "classifier", "get", "ACCOUNT_NUMBER_CLASSIFIER"});
  EXPECT_EQ(gone.status, 1);
  EXPECT_THAT(gone.err, HasSubstr("status code: 404"));
  // 4 seeded - 1 deleted = 3 left.
  RunResult left = z_.run({"sdd", "classifier", "search"});
  EXPECT_THAT(left.out, EndsWith("Displaying 3 of 3 classifiers\n"));
  // The tree, still without the file, matches the server again.
  EXPECT_EQ(z_.run({"diff", "g", "--prune"}).status, 0);
}

// Without --sdd, clone writes what it always did; a tree of SDD folders
// alone is a tree to compare.
TEST_F(ApplySddTest, CloneWritesSddFoldersOnlyWhenAsked) {
  // A plain clone must not mention classifiers or create either SDD folder.
  RunResult plain = z_.run({"clone", "g"});
  ASSERT_EQ(plain.status, 0) << plain.err;
  EXPECT_THAT(plain.out, Not(HasSubstr("classifier")));
  EXPECT_FALSE(z_.home().exists("g/classifier"));
  EXPECT_FALSE(z_.home().exists("g/template"));

  // The tree s holds only a template/ folder. With no --prune, no confirmation is asked, and the
  // summary lists SDD templates (but not SDD classifiers) next to the four other kinds at zero.
  write("s/template/t.yaml", "name: T\nclassifiers: [US_SSN]\n");
  RunResult created = z_.run({"apply", "s"});
  EXPECT_EQ(created.status, 0) << created.err;
  EXPECT_EQ(created.out,
            "+ SDD template \"T\" (template/t.yaml)\n"
            "1 to create, 0 to update, 0 to delete, 0 unchanged (SDD templates +1 ~0 -0 =0; purposes +0 ~0 -0 =0; "
            "data sources +0 ~0 -0 =0; projects +0 ~0 -0 =0; global policies +0 ~0 -0 =0)\n"
            "created SDD template \"T\" (template/t.yaml)\n"
            "Applied: 1 created, 0 updated, 0 deleted.\n");
}

// More classifiers than a page of the search: all are created, compared and
// cloned.
TEST_F(ApplySddTest, MoreObjectsThanAPage) {
  // 230 is more than one page of the classifier search, so creating, comparing and cloning must
  // all follow every page.
  constexpr int kCount = 230;
  for (int i = 0; i < kCount; ++i) {
    // Each file has a distinct name PAGED_i and regex xi, so no two files hold the same
    // classifier.
    write("g/classifier/c" + std::to_string(i) + ".yaml",
          "name: PAGED_" + std::to_string(i) + "\ntype: regex\nconfig:\n  regex: x" + std::to_string(i) + "\n");
  }
  // Eight saves run at a time. The report still counts all 230 creations.
  RunResult created = z_.run({"apply", "g", "--concurrency", "8"});
  EXPECT_EQ(created.status, 0) << created.err;
  EXPECT_THAT(created.out, EndsWith("Applied: 230 created, 0 updated, 0 deleted.\n"));
  // Without --prune the four seeded classifiers, which no file holds, are not counted at all, so
  // only the 230 show as unchanged.
  RunResult diff = z_.run({"diff", "g"});
  EXPECT_EQ(diff.status, 0) << diff.out << diff.err;
  EXPECT_THAT(diff.out, HasSubstr("(SDD classifiers +0 ~0 -0 =230; "));
  // The seeded four are on the server and no file holds them.
  RunResult pruning = z_.run({"diff", "g", "--prune"});
  // With --prune those four show as deletions (-4), which makes diff differ.
  EXPECT_THAT(pruning.out, HasSubstr("(SDD classifiers +0 ~0 -4 =230; "));

  RunResult cloned = z_.run({"clone", "c", "--sdd"});
  EXPECT_EQ(cloned.status, 0) << cloned.err;
  // 230 created + 4 seeded = 234 files written by the clone into c/classifier.
  EXPECT_EQ(filesIn("c/classifier"), static_cast<size_t>(kCount + 4));
}

}  // namespace
}  // namespace zelvan::test
