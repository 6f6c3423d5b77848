// SDD classifiers and templates in diff and apply, in process against a fake
// server: their searches read page by page whatever page size the server
// keeps to, their saves and deletions in dependency order with the SDD
// endpoints' own methods, and a tree without their folders asking nothing of
// them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "client/deps.h"
#include "support/in_process.h"

namespace zelvan {
namespace {

using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;

// Holds `classifiers` classifiers C0, C1, ... (each {"name","type":"builtIn"}
// plus what the server adds) and the template T naming C0; answers the hits
// asked for, but at most `cap` a page, and "count" unless told
// not to (and, told to, the first page whatever the offset). One global
// policy "old" and no other objects.
class SddServer : public client::http::Transport {
 public:
  SddServer(size_t classifiers, size_t cap, bool withCount, bool ignoresOffset = false)
      : classifiers_(classifiers), cap_(cap), count_(withCount), ignoresOffset_(ignoresOffset) {}

  Result<client::http::Reply> send(const client::Request& request, std::string_view url,
                                   const client::http::TlsConfig& /*tls*/) override {
    const std::string u(url);
    {
      std::lock_guard lock(mu_);
      sent_.push_back(request.method + " " + u);
    }
    std::string body = "{}";
    if (request.method == "GET" && u.find("/sdd/classifier?") != std::string::npos) {
      body = page(u, classifiers_, [](size_t i) {
        return R"({"id":)" + std::to_string(100 + i) + R"(,"name":"C)" + std::to_string(i) +
               R"(","type":"builtIn","createdAt":"2024-01-01T00:00:00Z"})";
      });
    } else if (request.method == "GET" && u.find("/sdd/template?") != std::string::npos) {
      body = page(u, 1, [](size_t) {
        return std::string(R"({"id":7,"name":"T","classifiers":[{"name":"C0","description":"added by the server"}],)"
                           R"("createdBy":{"id":1,"name":"Admin"},"sampleSize":10})");
      });
    } else if (request.method == "GET" && u.find("/api/v2/policy/clone") != std::string::npos) {
      body = R"({"old":{"name":"Old","policyKey":"old"}})";
    }
    return client::http::Reply{200, {{"Content-Type", "application/json"}}, body};
  }
  std::vector<std::string> sent() {
    std::lock_guard lock(mu_);
    return sent_;
  }

 private:
  template <class Hit>
  std::string page(const std::string& url, size_t total, Hit hit) const {
    const auto arg = [&url](const std::string& name, size_t absent) {
      const size_t at = url.find(name + "=");
      return at == std::string::npos ? absent : std::stoul(url.substr(at + name.size() + 1));
    };
    const size_t offset = ignoresOffset_ ? 0 : arg("offset", 0);
    const size_t size = std::min(arg("limit", 25), cap_);
    std::string hits;
    for (size_t i = offset; i < total && i < offset + size; ++i) hits += (hits.empty() ? "" : ",") + hit(i);
    std::string body = "{";
    if (count_) body += R"("count":)" + std::to_string(total) + ",";
    return body + R"("hits":[)" + hits + "]}";
  }

  size_t classifiers_, cap_;
  bool count_, ignoresOffset_;
  std::mutex mu_;
  std::vector<std::string> sent_;
};

using Files = std::vector<std::pair<std::string, std::string>>;

struct Ran {
  int status = 0;
  std::string out, err;
  std::vector<std::string> sent;
};

Ran run(const std::shared_ptr<SddServer>& server, const Files& files, cli::Args args) {
  test::InProcess zelvan;
  zelvan.useTransport(server);
  zelvan.file("/cfg.yaml", "default:\n  host: http://server.test\n  api_key: k\n");
  for (const auto& [path, text] : files) {
    if (text.empty()) {
      EXPECT_TRUE(zelvan.files()->mkdirAll(path, 0700).ok());
    } else {
      zelvan.file(path, text);
    }
  }
  args.insert(args.end(), {"--config", "/cfg.yaml"});
  const test::Outcome outcome = zelvan.run(args);
  return Ran{outcome.status, outcome.out, outcome.err, server->sent()};
}

std::string classifierFile(size_t i) { return "name: C" + std::to_string(i) + "\ntype: builtIn\n"; }

std::vector<std::string> searchesOf(const std::vector<std::string>& sent, const std::string& path) {
  std::vector<std::string> out;
  for (const std::string& line : sent) {
    if (line.starts_with("GET http://server.test" + path + "?")) out.push_back(line);
  }
  return out;
}

// Every classifier is read however the server pages: one file per
// classifier diffs clean only when none was missed (a missed one would be
// created), and --prune deletes nothing.
TEST(ApplySdd, EveryPageOfTheSearchIsRead) {
  struct Case {
    std::string name;
    size_t classifiers, cap;
    bool withCount, ignoresOffset;
    std::vector<std::string> offsets;  // of the classifier searches sent
  };
  const std::vector<Case> cases = {
      {"more than a page", 250, 1000, true, false, {"0", "100", "200"}},
      {"exactly one page", 100, 1000, true, false, {"0"}},
      {"none", 0, 1000, true, false, {"0"}},
      {"the server keeps to smaller pages", 7, 3, true, false, {"0", "3", "6"}},
      {"no count: until a page is empty", 250, 1000, false, false, {"0", "100", "200", "250"}},
      {"no count, smaller pages", 7, 3, false, false, {"0", "3", "6", "7"}},
      {"no count, the offset ignored: until a page comes again", 3, 3, false, true, {"0", "3"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto server = std::make_shared<SddServer>(c.classifiers, c.cap, c.withCount, c.ignoresOffset);
    Files files = {{"/g/classifier", ""}};
    for (size_t i = 0; i < c.classifiers; ++i)
      files.emplace_back("/g/classifier/c" + std::to_string(i) + ".yaml", classifierFile(i));
    Ran diff = run(server, files, {"diff", "/g", "--prune"});
    EXPECT_EQ(diff.status, 0) << diff.out << diff.err;
    EXPECT_THAT(diff.out, HasSubstr("(SDD classifiers +0 ~0 -0 =" + std::to_string(c.classifiers) + "; purposes"));
    std::vector<std::string> expected;
    for (const std::string& offset : c.offsets) {
      expected.push_back("GET http://server.test/sdd/classifier?limit=100&offset=" + offset + "&sortField=id");
    }
    EXPECT_EQ(searchesOf(diff.sent, "/sdd/classifier"), expected);
    EXPECT_TRUE(searchesOf(diff.sent, "/sdd/template").empty()) << "no template/ folder: no template search";
  }
}

// Saves in dependency order (classifiers, templates, then the other kinds),
// deletions backwards; an SDD creation is a POST, an update a PUT by name,
// neither with the data-governance query arguments.
TEST(ApplySdd, ChangesRunInDependencyOrderThroughTheSddEndpoints) {
  const Files files = {
      {"/g/classifier/c0.yaml", "name: C0\ntype: regex\nconfig:\n  regex: x\n"},  // updated
      {"/g/classifier/new.yaml", "name: NEW\ntype: builtIn\n"},                   // created; C1 deleted
      {"/g/template/t2.yaml", "name: T2\nclassifiers: [NEW]\n"},                  // created; T deleted
      {"/g/purpose/p.yaml", "name: P\n"},                                         // created
      {"/g/policy", ""},                                                          // "old" deleted
  };
  auto server = std::make_shared<SddServer>(2, 1000, true);
  Ran applied = run(server, files, {"apply", "/g", "--prune", "--yes", "--concurrency", "1"});
  EXPECT_EQ(applied.status, 0) << applied.err;
  std::vector<std::string> changes;
  for (const std::string& line : applied.sent) {
    if (!line.starts_with("GET ")) changes.push_back(line);
  }
  EXPECT_EQ(changes, (std::vector<std::string>{
                         "PUT http://server.test/sdd/classifier/C0",
                         "POST http://server.test/sdd/classifier",
                         "POST http://server.test/sdd/template",
                         "POST http://server.test/api/v2/purpose?dryRun=false&reAcknowledgeRequired=false",
                         "DELETE http://server.test/api/v2/policy/old?dryRun=false",
                         "DELETE http://server.test/sdd/template/T",
                         "DELETE http://server.test/sdd/classifier/C1",
                     }));
  EXPECT_THAT(applied.out,
              HasSubstr("3 to create, 1 to update, 3 to delete, 0 unchanged (SDD classifiers +1 ~1 -1 =0; SDD "
                        "templates +1 ~0 -1 =0; purposes +1 ~0 -0 =0; data sources +0 ~0 -0 =0; projects +0 ~0 -0 "
                        "=0; global policies +0 ~0 -1 =0)\n"));

  // The SDD endpoints have no dry run: a dry run sends the other kinds only.
  auto dryServer = std::make_shared<SddServer>(2, 1000, true);
  Ran dry = run(dryServer, files, {"apply", "/g", "--prune", "--yes", "--dryRun"});
  EXPECT_EQ(dry.status, 0) << dry.err;
  for (const std::string& line : dry.sent) {
    if (!line.starts_with("GET ")) {
      EXPECT_THAT(line, HasSubstr("/api/v2/")) << "sent in a dry run";
    }
  }
  EXPECT_THAT(dry.out, HasSubstr("would create SDD template \"T2\" (template/t2.yaml) (not sent: SDD objects have no "
                                 "dry run)\n"));
  EXPECT_THAT(dry.out, EndsWith("Dry run: would create 3, update 1, delete 3; nothing was changed.\n"));
}

// What the server keeps itself (ids, times, creator, a template's classifier
// descriptions) is not compared, and a classifier named by a string is the
// one named by an object; a tree without SDD folders asks nothing of them
// and its summary is as it always was.
TEST(ApplySdd, ServerKeptMembersDoNotDifferAndTreesWithoutSddFoldersAreAsBefore) {
  auto server = std::make_shared<SddServer>(1, 1000, true);
  Ran same = run(server,
                 {{"/g/classifier/c0.yaml", classifierFile(0)},
                  {"/g/template/t.yaml", "name: T\nclassifiers:\n  - C0\nsampleSize: 10\n"}},
                 {"diff", "/g"});
  EXPECT_EQ(same.status, 0) << same.out;

  auto plain = std::make_shared<SddServer>(1, 1000, true);
  Ran without = run(plain, {{"/g/policy/old.yaml", "name: Old\npolicyKey: old\n"}}, {"diff", "/g", "--prune"});
  EXPECT_EQ(without.status, 0) << without.out;
  EXPECT_EQ(without.out,
            "0 to create, 0 to update, 0 to delete, 1 unchanged (purposes +0 ~0 -0 =0; data sources +0 ~0 -0 =0; "
            "projects +0 ~0 -0 =0; global policies +0 ~0 -0 =1)\n");
  for (const std::string& line : without.sent) EXPECT_THAT(line, Not(HasSubstr("/sdd/")));
}

}  // namespace
}  // namespace zelvan
