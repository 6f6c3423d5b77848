// A sandbox served in-process on a free loopback port, and a client for it.
#pragma once

#include <gtest/gtest.h>
#include <httplib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "formats/json.h"
#include "sandbox/persistence.h"
#include "sandbox/server.h"
#include "sandbox/state.h"

namespace zelvan::formats {
// Values print as JSON in test failures.
inline void PrintTo(const Value& value, std::ostream* out) {
  // encodeJson returns a result that may hold an error, so a value that cannot be encoded still
  // prints a placeholder rather than making the failure message itself fail.
  auto text = encodeJson(value);
  *out << (text.ok() ? *text : "<unencodable>");
}
}  // namespace zelvan::formats

namespace zelvan::sandbox::testing {

// startWith writes this key into every server's config, and call sends it as the default bearer
// token, so tests authorise without setting it up themselves.
inline constexpr const char* kApiKey = "sandbox-test-key-5f2c";

// A fresh directory, removed with its contents at the end of the scope.
class ScratchDir {
 public:
  ScratchDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "sandbox-test-XXXXXX").string();
    // mkdtemp replaces the trailing XXXXXX in place and creates the directory under that unique
    // name; if it fails, path_ stays empty and the destructor removes nothing.
    if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~ScratchDir() {
    // The error_code overload keeps remove_all from throwing, since an exception leaving a
    // destructor during stack unwinding would terminate the test run.
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  // Copies are deleted so that exactly one object removes the directory; two copies would both run
  // remove_all on the same path.
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  [[nodiscard]] const std::string& path() const { return path_; }
  std::string write(const std::string& name, const std::string& content) const {
    const std::string file = path_ + "/" + name;
    // The temporary stream is flushed and closed at the end of this statement, so the file is
    // complete by the time its path is returned; write errors are not reported.
    std::ofstream(file, std::ios::binary) << content;
    return file;
  }
  // The file's content, or "<missing>".
  [[nodiscard]] std::string read(const std::string& name) const {
    std::ifstream in(path_ + "/" + name, std::ios::binary);
    // Returning a placeholder instead of failing lets a caller compare the result with expected
    // text and get a readable mismatch when the file is gone.
    if (!in) return "<missing>";
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }

 private:
  std::string path_;
};

// The decoded answer to one request; after a transport error it keeps status 0 and empty fields.
struct Reply {
  int status = 0;
  std::string body;
  std::string contentType;
  formats::Value json;  // null when the body is not JSON

  // The members of a JSON array of strings, in order.
  [[nodiscard]] std::vector<std::string> strings() const {
    std::vector<std::string> out;
    if (!json.isArray()) return out;
    // Items that are not strings are replaced rather than skipped, so the vector's size always
    // equals the array's length.
    for (const auto& item : json.asArray()) out.emplace_back(item.isString() ? item.asString() : "<not a string>");
    return out;
  }
  // A member of the answer object (null when absent).
  [[nodiscard]] const formats::Value& operator[](std::string_view key) const {
    // A function-local static gives operator[] something to return by reference when the key is
    // absent or the answer is not an object.
    static const formats::Value null;
    const formats::Value* found = json.isObject() ? json.asObject().find(key) : nullptr;
    return found != nullptr ? *found : null;
  }
};

class SandboxFixture : public ::testing::Test {
 protected:
  // Every test begins with an empty State and no data file; tests that need more call stop() and
  // then start or startWith again.
  void SetUp() override { start(State{}); }
  void TearDown() override { stop(); }

  void start(State state, std::string dataFile = {}, ServerConfig config = {}) {
    store_ = std::make_shared<Store>(std::move(state), std::move(dataFile));
    startWith(store_, std::move(config));
  }

  // Tests can pass in a Store that was built elsewhere, for example by prepareStartup; the API key
  // is always overwritten so that the default bearer header matches.
  void startWith(std::shared_ptr<Store> store, ServerConfig config = {}) {
    store_ = std::move(store);
    config.apiKey = kApiKey;
    // The server may log from its own threads while the test thread calls logs(), so every append
    // happens under logMutex_.
    config.log = [this](std::string_view line) {
      std::lock_guard lock(logMutex_);
      logs_.emplace_back(line);
    };
    auto bound = SandboxServer::bind(std::move(config), store_);
    // If binding fails, the ASSERT returns from this function before server_ and thread_ are set,
    // so a later stop() sees no server and does nothing.
    ASSERT_TRUE(bound.ok()) << bound.error().message();
    server_ = std::move(bound).value();
    // The thread holds only a raw pointer. This works because stop() joins the thread before
    // server_ is reset, so the server outlives run().
    thread_ = std::thread([server = server_.get()] { server->run(); });
  }

  void stop() {
    // Returning early when there is no server makes stop safe to call twice, for example by a test
    // and then again by TearDown.
    if (!server_) return;
    // The order matters: stop asks run() to return, join waits for it to return, and only then is
    // the server destroyed.
    server_->stop();
    thread_.join();
    server_.reset();
  }

  // Each call makes a new client on the bound loopback port; the 30 second timeouts keep a server
  // that never answers from hanging the test forever.
  [[nodiscard]] std::unique_ptr<httplib::Client> client() const {
    auto cli = std::make_unique<httplib::Client>("127.0.0.1", server_->port());
    cli->set_read_timeout(30, 0);
    cli->set_write_timeout(30, 0);
    cli->set_tcp_nodelay(true);
    return cli;
  }

  // Sends one request; `authorization` replaces the bearer header ("" sends none).
  Reply call(const std::string& method, const std::string& path, const std::string& body = "",
             const std::string& authorization = std::string("Bearer ") + kApiKey) const {
    auto cli = client();
    httplib::Headers headers;
    if (!authorization.empty()) headers.emplace("Authorization", authorization);
    // The result starts out as an Unknown error, so a method not listed below ends up on the
    // transport-error path.
    httplib::Result result(nullptr, httplib::Error::Unknown);
    if (method == "GET") {
      result = cli->Get(path, headers);
    } else if (method == "DELETE") {
      result = cli->Delete(path, headers);
    } else if (method == "POST") {
      result = cli->Post(path, headers, body, "application/json");
    } else if (method == "PUT") {
      result = cli->Put(path, headers, body, "application/json");
    } else if (method == "PATCH") {
      result = cli->Patch(path, headers, body, "application/json");
    }
    Reply reply;
    // ADD_FAILURE is non-fatal, so the test continues and the returned Reply has status 0.
    if (!result) {
      ADD_FAILURE() << method << " " << path << ": transport error " << httplib::to_string(result.error());
      return reply;
    }
    reply.status = result->status;
    reply.body = result->body;
    reply.contentType = result->get_header_value("Content-Type");
    // A body that does not parse leaves json null; the Exact mode is passed so that numbers are
    // compared as the server wrote them.
    auto json = formats::parseJson(reply.body, formats::JsonNumbers::Exact);
    if (json.ok()) reply.json = std::move(json).value();
    return reply;
  }

  Reply get(const std::string& path) const { return call("GET", path); }
  Reply post(const std::string& path, const std::string& body) const { return call("POST", path, body); }
  Reply put(const std::string& path, const std::string& body) const { return call("PUT", path, body); }
  Reply del(const std::string& path) const { return call("DELETE", path); }

  // The whole state as the data file would hold it.
  [[nodiscard]] std::string snapshot() const {
    // The state is serialised through the store's read accessor. A failure is recorded as a
    // non-fatal expectation and an empty string is returned.
    auto text = store_->read([](const State& state) { return serializeState(state); });
    EXPECT_TRUE(text.ok()) << text.error().message();
    return text.ok() ? *text : std::string();
  }

  [[nodiscard]] std::vector<std::string> logs() {
    std::lock_guard lock(logMutex_);
    // A copy is returned so the caller can inspect it without holding the lock while the server
    // keeps logging.
    return logs_;
  }

  // The fixture and the server share the store, which lets snapshot() read the state the server is
  // changing.
  std::shared_ptr<Store> store_;
  std::unique_ptr<SandboxServer> server_;
  // This thread runs server_->run() from startWith until stop() joins it.
  std::thread thread_;
  std::mutex logMutex_;
  std::vector<std::string> logs_;
};

// Checks that a reply is the error record with this status.
inline void expectErrorRecord(const Reply& reply, int status) {
  EXPECT_EQ(reply.status, status) << reply.body;
  EXPECT_NE(reply.contentType.find("application/json"), std::string::npos) << reply.contentType;
  // ASSERT returns early, so the member checks below never run against an answer that is not an
  // object.
  ASSERT_TRUE(reply.json.isObject()) << reply.body;
  // The statusCode member must equal the HTTP status as a 64-bit integer, for example 401 for a
  // refused token.
  EXPECT_EQ(reply["statusCode"], formats::Value(static_cast<int64_t>(status))) << reply.body;
  EXPECT_TRUE(reply["error"].isString() && !reply["error"].asString().empty()) << reply.body;
  EXPECT_TRUE(reply["message"].isString() && !reply["message"].asString().empty()) << reply.body;
}

}  // namespace zelvan::sandbox::testing
