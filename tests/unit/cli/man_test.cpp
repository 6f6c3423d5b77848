#include "cli/man.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "support/certs.h"
#include "support/process.h"
#include "tree.h"

namespace zelvan::cli {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using testing::Tree;

const ManHeader kHeader{.section = "1", .date = "2024-01-02", .source = "app 1.2.3", .manual = "App Manual"};

const ManPage* find(const std::vector<ManPage>& pages, const std::string& name) {
  for (const auto& p : pages)
    if (p.name == name) return &p;
  return nullptr;
}

TEST(Man, OnePagePerVisibleCommandParentsFirst) {
  Tree t;
  std::vector<std::string> names;
  for (const auto& p : genManPages(*t.root, kHeader)) names.push_back(p.name);
  // Hidden (secret) and deprecated (old) commands have none.
  EXPECT_EQ(names, (std::vector<std::string>{"app", "app-grp", "app-grp-own", "app-grp-sub", "app-run"}));
}

TEST(Man, PageSectionsOfALeaf) {
  Tree t;
  t.sub->use = "sub <key>";
  t.sub->example = "\n  app grp sub k1 --profile=prod\n";
  std::vector<ManPage> pages = genManPages(*t.root, kHeader);
  const ManPage* sub = find(pages, "app-grp-sub");
  ASSERT_NE(sub, nullptr);
  EXPECT_EQ(sub->text,
            ".TH \"APP\\-GRP\\-SUB\" \"1\" \"2024-01-02\" \"app 1.2.3\" \"App Manual\"\n"
            ".nh\n.ad l\n"
            ".SH NAME\napp\\-grp\\-sub \\- One argument\n"
            ".SH SYNOPSIS\n.nf\n\\fBapp grp sub\\fR <key> [flags]\n.br\n.fi\n"
            ".SH DESCRIPTION\nOne argument\n"
            ".SH OPTIONS\n"
            ".SS \"Inherited options\"\n"
            ".TP\n\\fB\\-\\-config\\fR \\fIstring\\fR\nConfig file\n"
            ".TP\n\\fB\\-p\\fR, \\fB\\-\\-profile\\fR \\fIstring\\fR\nProfile to use (default \\(dqdefault\\(dq)\n"
            ".SH EXAMPLES\n.RS 4\n.nf\n  app grp sub k1 \\-\\-profile=prod\n.fi\n.RE\n"
            ".SH SEE ALSO\n\\fBapp\\-grp\\fR(1)\n");
}

// Sections of the page only, after EXAMPLES and before SEE ALSO.
TEST(Man, ExtraSectionsOfThePage) {
  Tree t;
  t.sub->manSections = {{.title = "ENVIRONMENT", .text = "Read:", .entries = {{"APP_HOST", "The -server's host."}}},
                        {.title = "EXIT STATUS", .entries = {{"1", "Any \"failure\"."}}}};
  std::vector<ManPage> pages = genManPages(*t.root, kHeader);
  const ManPage* sub = find(pages, "app-grp-sub");
  ASSERT_NE(sub, nullptr);
  const std::string want =
      ".SH ENVIRONMENT\nRead:\n.TP\n\\fBAPP_HOST\\fR\nThe \\-server\\(aqs host.\n"
      ".SH EXIT STATUS\n.TP\n\\fB1\\fR\nAny \\(dqfailure\\(dq.\n"
      ".SH SEE ALSO\n";
  EXPECT_NE(sub->text.find(want), std::string::npos) << sub->text;
  EXPECT_EQ(find(pages, "app-grp")->text.find("ENVIRONMENT"), std::string::npos);
}

TEST(Man, GroupsFlagsAndSeeAlso) {
  Tree t;
  std::vector<ManPage> pages = genManPages(*t.root, kHeader);
  const ManPage* grp = find(pages, "app-grp");
  ASSERT_NE(grp, nullptr);
  // A group without an action: only the [command] form; aliases; parent and
  // children, no hidden ones.
  EXPECT_THAT(grp->text, HasSubstr(".SH SYNOPSIS\n.nf\n\\fBapp grp\\fR [command]\n.br\n.fi\n"));
  EXPECT_THAT(grp->text, HasSubstr(".PP\nAliases: \\fBg\\fR.\n"));
  EXPECT_THAT(grp->text,
              HasSubstr(".SH SEE ALSO\n\\fBapp\\fR(1), \\fBapp\\-grp\\-own\\fR(1), \\fBapp\\-grp\\-sub\\fR(1)\n"));
  EXPECT_THAT(find(pages, "app")->text, Not(HasSubstr("secret")));
  EXPECT_THAT(find(pages, "app")->text, Not(HasSubstr("app\\-old")));

  const ManPage* run = find(pages, "app-run");
  ASSERT_NE(run, nullptr);
  // Local flags with value names and defaults as help shows them; the
  // deprecated flag is left out.
  EXPECT_THAT(run->text, HasSubstr(".SH OPTIONS\n.TP\n\\fB\\-c\\fR, \\fB\\-\\-classifiers\\fR \\fIstrings\\fR\n"
                                   "Classifiers (default [x])\n"));
  EXPECT_THAT(run->text,
              HasSubstr(".TP\n\\fB\\-w\\fR, \\fB\\-\\-wait\\fR \\fIint\\fR\nHow long to wait (default \\-1)\n"));
  EXPECT_THAT(run->text, HasSubstr(".TP\n\\fB\\-o\\fR, \\fB\\-\\-output\\fR \\fIjson | yaml\\fR\nOutput format\n"));
  EXPECT_THAT(run->text, Not(HasSubstr("legacy")));
  EXPECT_THAT(run->text, Not(HasSubstr(".SH EXAMPLES")));
}

TEST(Man, EscapesRoff) {
  struct Case {
    std::string in;
    bool literal;
    std::string out;
  };
  const std::vector<Case> cases = {
      {".starts a request", false, "\\&.starts a request"},
      {"'starts one too", false, "\\(aqstarts one too"},
      {"back\\slash \\fB", false, "back\\eslash \\efB"},
      {"use --name or -n, not well-known", false, "use \\-\\-name or \\-n, not well-known"},
      {"well-known", true, "well\\-known"},
      {"`code` and \"quotes\"", false, "\\(gacode\\(ga and \\(dqquotes\\(dq"},
      {"bell\x07 and\ttab", false, "bell and\ttab"},
  };
  for (const auto& c : cases) EXPECT_EQ(roffEscape(c.in, c.literal), c.out) << c.in;
}

// A description and example full of what roff would take as requests or
// escapes renders without a single warning.
TEST(Man, HostileTextRendersCleanly) {
  if (!std::filesystem::exists("/usr/bin/groff")) GTEST_SKIP() << "no groff";
  Tree t;
  t.sub->longDesc = R"(
      .zz looks like a request
      'zz so does this

      ### A heading
      A line with \fB, \\ and "quotes" and `ticks`.
      	an indented command --with-flags
      	
      .PP
      More -- text - here.)";
  t.sub->example = ".zz\n'zz\n\t$ app grp sub '\\n' --flag\n";
  t.sub->shortDesc = ".dot 'quote \\";
  test::TempDir dir;
  for (const auto& page : genManPages(*t.root, kHeader)) {
    std::string path = dir.write(page.name + ".1", page.text);
    test::RunOptions options;
    options.args = {"-man", "-Tutf8", "-ww", "-z", path};
    test::RunResult r = test::runProcess("/usr/bin/groff", options);
    EXPECT_EQ(r.status, 0) << page.name;
    EXPECT_EQ(r.err, "") << page.name << "\n" << page.text;
  }
}

}  // namespace
}  // namespace zelvan::cli
