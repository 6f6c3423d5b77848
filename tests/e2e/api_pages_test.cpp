// `zelvan api --paginate` and `--include`: every page of an offset/limit list
// merged into one answer, against the sandbox and a scripted server (a later
// page failing, a server that ignores the offset), and the status line and
// headers printed before the body.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "e2e/e2e.h"
#include "formats/json.h"
#include "support/sandbox.h"
#include "support/test_server.h"

namespace zelvan::test {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// A parse failure marks the test failed and yields a null Value, so the comparisons after it still
// run and fail instead of crashing.
formats::Value json(const std::string& text) {
  auto value = formats::parseJson(text, formats::JsonNumbers::Exact);
  EXPECT_TRUE(value.ok()) << text;
  return value.ok() ? *value : formats::Value();
}

// Counts matches of part in text, stepping one character past each start, so overlapping matches
// count too: "aaa" holds "aa" twice.
size_t count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// The sandbox's classifier search, three at a time, is the one answer a
// single page large enough gives; with --include each page's head comes first.
TEST(ApiPaginate, MergesTheSandboxsPagesIntoOneAnswer) {
  SandboxProcess sandbox({.seed = true, .quiet = true});
  ASSERT_FALSE(sandbox.url().empty());
  ZelvanRun z;
  z.useServer(sandbox.url(), "e2e-key");
  RunResult whole = z.run({"api", "sdd/classifier", "-q", "limit=100"});
  ASSERT_EQ(whole.status, 0) << whole.err;
  // With 4 classifiers and limit 100, this single request is the reference answer every paged run
  // must equal.
  ASSERT_EQ(json(whole.out).asObject().find("hits")->asArray().size(), 4u) << "the seed's classifiers";

  // Limit 3 over 4 classifiers takes two pages, 3 hits and then 1, merged into one answer.
  RunResult paged = z.run({"api", "sdd/classifier", "--paginate", "-q", "limit=3"});
  ASSERT_EQ(paged.status, 0) << paged.err;
  EXPECT_EQ(json(paged.out), json(whole.out));

  // Limit 1 from offset 1 skips the first classifier and fetches the other three one page each,
  // printing their names in order.
  RunResult names =
      z.run({"api", "sdd/classifier", "--paginate", "-q", "limit=1", "-q", "offset=1", "--jq", ".hits[].name"});
  EXPECT_EQ(names.status, 0) << names.err;
  EXPECT_EQ(names.out, "COUNTRY_DICTIONARY\nEMAIL_COLUMN_NAME\nUS_SSN\n") << "from the offset given, in order";

  RunResult headed = z.run({"api", "sdd/classifier", "--paginate", "-i", "-q", "limit=3"});
  ASSERT_EQ(headed.status, 0) << headed.err;
  EXPECT_THAT(headed.out, StartsWith("HTTP/1.1 200 OK\n"));
  // Two pages give two status lines. The body starts after the first blank line followed by "{",
  // which comes after both heads.
  EXPECT_EQ(count(headed.out, "HTTP/1.1 200 OK\n"), 2u) << headed.out;
  const size_t body = headed.out.find("\n\n{");
  ASSERT_NE(body, std::string::npos) << headed.out;
  EXPECT_EQ(json(headed.out.substr(body + 2)), json(whole.out));

  // The tag endpoint answers a plain list, not {count, hits}; with --paginate it is printed
  // exactly as in a run without it.
  RunResult unpaged = z.run({"api", "tag", "--paginate", "-q", "limit=2"});
  EXPECT_EQ(unpaged.status, 0) << unpaged.err;
  EXPECT_EQ(unpaged.out, z.run({"api", "tag", "-q", "limit=2"}).out) << "a plain list is printed as it comes";
}

// What each page request carries and how a run ends, from scripted answers
// by offset.
struct PagingCase {
  std::string name;
  std::vector<std::string> extra;                            // after "api things --paginate"
  // Keys are the exact query string sent, parameters in key order with offset added, as in
  // "limit=2&offset=0".
  std::map<std::string, std::pair<int, std::string>> pages;  // query -> status, body
  std::vector<std::string> queries;                          // as sent, in order
  std::string out;
  std::string err;  // first line; "" for success
};

// Each case shows what ends the paging: a total reaching "count" (2 + 1 of 3), a page shorter than
// the limit when there is no count, or an empty first page. It also shows what stops it: a failing
// page, a repeated page, a body flag or a zero limit.
std::vector<PagingCase> pagingCases() {
  // The error record the failing page answers with; its message appears on the error line.
  const std::string errorRecord = R"({"statusCode":500,"error":"Internal","message":"index lost"})";
  // In the failing cases nothing reaches standard output, not even pages already fetched; in the
  // refused cases no request is sent at all.
  return {
      {"CountEndsIt",
       {"-q", "limit=2"},
       {{"limit=2&offset=0", {200, R"({"count":3,"hits":[{"n":1},{"n":2}]})"}},
        {"limit=2&offset=2", {200, R"({"count":3,"hits":[{"n":3}]})"}}},
       {"limit=2&offset=0", "limit=2&offset=2"},
       "{\n    \"count\": 3,\n    \"hits\": [\n        {\n            \"n\": 1\n        },\n        {\n            "
       "\"n\": "
       "2\n        },\n        {\n            \"n\": 3\n        }\n    ]\n}\n",
       ""},
      {"ShortPageEndsItWithoutACount",
       {"-q", "limit=2", "-q", "searchText=a b"},
       {{"limit=2&offset=0&searchText=a+b", {200, R"({"items":[1,2]})"}},
        {"limit=2&offset=2&searchText=a+b", {200, R"({"items":[3]})"}}},
       {"limit=2&offset=0&searchText=a+b", "limit=2&offset=2&searchText=a+b"},
       "{\n    \"items\": [\n        1,\n        2,\n        3\n    ]\n}\n",
       ""},
      {"DefaultPageSize",
       {},
       {{"limit=100&offset=0", {200, R"({"count":0,"hits":[]})"}}},
       {"limit=100&offset=0"},
       "{\n    \"count\": 0,\n    \"hits\": []\n}\n",
       ""},
      {"ALaterPageFails",
       {"-q", "limit=1"},
       {{"limit=1&offset=0", {200, R"({"count":2,"hits":[1]})"}}, {"limit=1&offset=1", {500, errorRecord}}},
       {"limit=1&offset=0", "limit=1&offset=1"},
       "",
       "Error: status code: 500\tmessage: index lost"},
      {"AServerIgnoringTheOffset",
       {"-q", "limit=1"},
       {{"limit=1&offset=0", {200, R"({"hits":[1]})"}}, {"limit=1&offset=1", {200, R"({"hits":[1]})"}}},
       {"limit=1&offset=0", "limit=1&offset=1"},
       "",
       "Error: --paginate: the answer at offset 1 repeats the page before it; the endpoint does not page by offset"},
      {"OnlyGet", {"-d", "a=1"}, {}, {}, "", "Error: --paginate follows a list: it sends GET requests only"},
      {"ALimitOfNone", {"-q", "limit=0"}, {}, {}, "", "Error: --paginate: the query argument limit must be above 0"},
  };
}

class ApiPaging : public ::testing::TestWithParam<PagingCase> {};

TEST_P(ApiPaging, SendsEveryPageAndMerges) {
  const PagingCase& c = GetParam();
  TestServer srv;
  // Each request is answered by its exact query; an unscripted query gets 404, which would fail
  // both the run and the check on sent queries.
  srv.on("GET", "/things").handle([&c](const RecordedRequest& r) {
    auto found = c.pages.find(r.query);
    if (found == c.pages.end()) return Reply{404, R"({"statusCode":404,"message":"no such page"})", {}};
    return Reply{found->second.first, found->second.second, {{"Content-Type", "application/json"}}};
  });
  srv.allowUnusedReplies();
  ZelvanRun z;
  z.useServer(srv.url());
  std::vector<std::string> args = {"api", "things", "--paginate"};
  args.insert(args.end(), c.extra.begin(), c.extra.end());
  RunResult r = z.run(args);
  EXPECT_EQ(r.out, c.out);
  if (c.err.empty()) {
    EXPECT_EQ(r.status, 0) << r.err;
  } else {
    EXPECT_EQ(r.status, 1);
    // Exit status 1 and the scripted first line of standard error, ended by a newline.
    EXPECT_THAT(r.err, StartsWith(c.err + "\n"));
  }
  // The queries sent are compared in order, so an extra or missing page request fails the case.
  std::vector<std::string> sent;
  for (const RecordedRequest& req : srv.requests()) sent.push_back(req.query);
  EXPECT_EQ(sent, c.queries);
}

// Case names are used as test names, so each must be a valid identifier.
INSTANTIATE_TEST_SUITE_P(Api, ApiPaging, ::testing::ValuesIn(pagingCases()),
                         [](const ::testing::TestParamInfo<PagingCase>& p) { return p.param.name; });

// --include: the status line, the answer's headers (a credential the server
// echoes masked), a blank line, then the body as it is printed without it.
TEST(ApiInclude, PrintsTheStatusLineAndHeadersBeforeTheBody) {
  TestServer srv;
  srv.on("GET", "/tag").reply(200, R"({"ok":true})", "application/json").header("X-Request-Id", "r-17");
  srv.on("GET", "/echo").reply(201, R"([])", "application/json").header("X-Seen", "Bearer test-key");
  ZelvanRun z;
  z.useServer(srv.url());
  RunResult plain = z.run({"api", "tag"});
  RunResult r = z.run({"api", "tag", "-i"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.out, StartsWith("HTTP/1.1 200 OK\n"));
  // The head ends at the first blank line. Keeping its final newline lets every header, the last
  // included, match with a newline on each side.
  const size_t blank = r.out.find("\n\n");
  ASSERT_NE(blank, std::string::npos);
  const std::string head = r.out.substr(0, blank + 1);
  EXPECT_THAT(head, HasSubstr("\nX-Request-Id: r-17\n"));
  EXPECT_THAT(head, HasSubstr("\nContent-Type: application/json\n"));
  EXPECT_EQ(r.out.substr(blank + 2), plain.out);

  RunResult echoed = z.run({"api", "echo", "--include"});
  ASSERT_EQ(echoed.status, 0) << echoed.err;
  EXPECT_THAT(echoed.out, StartsWith("HTTP/1.1 201 Created\n"));
  // The echoed header's token is masked, and the key appears nowhere in the output.
  EXPECT_THAT(echoed.out, HasSubstr("X-Seen: Bearer ***\n"));
  EXPECT_THAT(echoed.out, ::testing::Not(HasSubstr("test-key")));
}

}  // namespace
}  // namespace zelvan::test
