// Every settings format through the loader: written, read back, decoded.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/strings.h"
#include "config/codecs.h"
#include "config/init_config.h"
#include "config/loader.h"
#include "test_env.h"

namespace zelvan::config {
namespace {

using formats::Array;
using formats::Object;
using formats::Value;

// Builds an Object with its members in the given order.
Object obj(std::initializer_list<std::pair<std::string, Value>> members) {
  Object o;
  for (const auto& [k, v] : members) o.set(k, v);
  return o;
}

// The values cover characters that the text formats treat specially (=, #, ;, quotes, backslash),
// non-ASCII text, edge spaces, an empty string, nested tables, an integer, a float and a newline.
Value sample() {
  return obj({
      {"default", obj({{"api_key", "k3y = # ; with \"quotes\" and \\"},
                       {"external_tls", ""},
                       {"host", "https://zelvan.example:8443"},
                       {"ignore_tls", true}})},
      {"prod",
       obj({{"api_key", "Äpfel"}, {"external_tls", "/etc/ssl/ca.pem"}, {"host", " spaced "}, {"ignore_tls", false}})},
      {"team", obj({{"eu", obj({{"host", "eu.example"}, {"port", 8443}, {"timeout", 1.5}})}})},
      {"notes", "two\nlines"},
  });
}

// The formats without types read every value back as text.
Value asText(const Value& v) {
  // Nested objects keep their shape; every leaf, such as true, 8443 or 1.5, becomes its scalar
  // text.
  if (!v.isObject()) return Value(flat::scalarText(v));
  Object out;
  for (const auto& [k, child] : v.asObject()) out.set(k, asText(child));
  return out;
}

// Extensions whose readers keep booleans and numbers; the others read everything back as text.
bool typed(const std::string& ext) {
  return ext == "json" || ext == "toml" || ext == "yaml" || ext == "yml" || ext == "hcl" || ext == "tfvars";
}

// Writes the sample with one loader and reads it back with another over the same files, so the
// test covers the writer, the choice of format by extension, and the reader.
TEST(SettingsFormats, EveryExtensionRoundTrips) {
  // The full list is checked first, so adding or dropping an extension changes this test.
  ASSERT_EQ(join(supportedExtensions(), " "), "json toml yaml yml properties props prop hcl tfvars dotenv env ini");
  const Value tree = sample();
  for (const std::string& ext : supportedExtensions()) {
    SCOPED_TRACE(ext);
    auto files = fs::memoryFileSystem();
    const std::string path = "/settings." + ext;
    Loader writer;
    writer.setFs(files);
    for (const auto& [name, value] : tree.asObject()) writer.set(name, value);
    Status written = writer.writeConfigAs(path);
    ASSERT_TRUE(written.ok()) << written.error().message();

    Loader reader;
    reader.setFs(files);
    reader.setConfigFile(path);
    Status read = reader.readInConfig();
    ASSERT_TRUE(read.ok()) << read.error().message() << "\n" << *files->readFile(path);
    // On failure the written file is printed, to show what the writer produced.
    EXPECT_EQ(reader.allSettings(), typed(ext) ? tree : asText(tree)) << *files->readFile(path);

    ZelvanConfig cfg;
    // decodeProfile must give the same ZelvanConfig from either form, for example ignore_tls as
    // "true" or as true.
    ASSERT_TRUE(decodeProfile(*reader.get("default"), cfg).ok());
    EXPECT_EQ(cfg, (ZelvanConfig{"k3y = # ; with \"quotes\" and \\", "https://zelvan.example:8443", true, ""}));
    ASSERT_TRUE(decodeProfile(*reader.get("prod"), cfg).ok());
    EXPECT_EQ(cfg, (ZelvanConfig{"Äpfel", " spaced ", false, "/etc/ssl/ca.pem"}));
  }
}

// With nothing set, JSON and YAML write "{}\n" and every other format writes an empty file; each
// reads back as an empty object.
TEST(SettingsFormats, NoSettingsIsTheFormatsEmptyForm) {
  for (const std::string& ext : supportedExtensions()) {
    SCOPED_TRACE(ext);
    auto files = fs::memoryFileSystem();
    Loader l;
    l.setFs(files);
    ASSERT_TRUE(l.safeWriteConfigAs("/empty." + ext).ok());
    const std::string text = *files->readFile("/empty." + ext);
    if (ext == "json" || ext == "yaml" || ext == "yml") {
      EXPECT_EQ(text, "{}\n");
    } else {
      EXPECT_EQ(text, "");
    }
    l.setConfigFile("/empty." + ext);
    Status read = l.readInConfig();
    ASSERT_TRUE(read.ok()) << read.error().message();
    EXPECT_EQ(l.allSettings(), Value(Object()));
  }
}

// The readers written for this program accept what people write by hand.
TEST(SettingsFormats, HandWrittenFiles) {
  // Keys are lower-cased and dotted keys or sections nest, so Prod.Host=h becomes prod.host; in
  // properties, a backslash-newline joins "k" and "ey" and drops the indent, and an escaped space
  // stays in the key; in env, export and trailing notes are dropped, double quotes process
  // escapes, and single quotes keep \n literally.
  struct Case {
    std::string ext, text;
    Value want;
  };
  // In ini a quoted value keeps ; and #, and an empty section gives an empty object; in hcl
  // repeated prod blocks merge, the label "EU" nests as eu, and a trailing comma is allowed; in
  // toml a date is read as text.
  const std::vector<Case> cases = {
      {"properties",
       "# comment\n! comment\nProd.Host=h\nprod.api_key : k\\\n    ey\nspaced\\ key value\nuni = \\u00c4\n",
       obj({{"prod", obj({{"host", "h"}, {"api_key", "key"}})}, {"spaced key", "value"}, {"uni", "Ä"}})},
      {"env", "# comment\nexport PROD.HOST=h # note\nPROD.API_KEY=\"a \\\"b\\\"\\n\"\nRAW='x\\n'\nEMPTY=\n",
       obj({{"prod", obj({{"host", "h"}, {"api_key", "a \"b\"\n"}})}, {"raw", "x\\n"}, {"empty", ""}})},
      {"ini", "top = 1\n; comment\n[Prod]\nhost = h\napi_key = \"k;#\"\n\n[team.eu]\nhost: e\n[empty]\n",
       obj({{"top", "1"},
            {"prod", obj({{"host", "h"}, {"api_key", "k;#"}})},
            {"team", obj({{"eu", obj({{"host", "e"}})}})},
            {"empty", Object()}})},
      {"hcl",
       "# comment\nprod {\n  host = \"h\" // note\n  ignore_tls = true\n}\nteam \"EU\" { port = 8443 }\n"
       "/* block\ncomment */ list = [1, \"two\",\n  3.5,]\nprod { api_key = \"k\" }\n",
       obj({{"prod", obj({{"host", "h"}, {"ignore_tls", true}, {"api_key", "k"}})},
            {"team", obj({{"eu", obj({{"port", 8443}})}})},
            {"list", Array{Value(1), Value("two"), Value(3.5)}}})},
      {"tfvars", "prod = {\n  host = \"h\",\n  ignore_tls = false\n}\n",
       obj({{"prod", obj({{"host", "h"}, {"ignore_tls", false}})}})},
      {"toml", "[Prod]\nHost = 'h'\nwhen = 1979-05-27\n",
       obj({{"prod", obj({{"host", "h"}, {"when", "1979-05-27"}})}})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ext);
    auto files = fs::memoryFileSystem();
    ASSERT_TRUE(files->writeFile("/cfg." + c.ext, c.text, 0600, true).ok());
    Loader l;
    l.setFs(files);
    l.setConfigFile("/cfg." + c.ext);
    Status read = l.readInConfig();
    ASSERT_TRUE(read.ok()) << read.error().message();
    EXPECT_EQ(l.allSettings(), c.want);
  }
}

// Each reader reports a 1-based line and column, with continuation lines keeping their own line
// numbers, and YAML gives only the line; every error is a ConfigParseError whose message begins
// "While parsing config: ".
TEST(SettingsFormats, SyntaxErrorsNameTheProblem) {
  struct Case {
    std::string ext, text, want;  // want: the text after "While parsing config: ", or its start
    // When false, the message only has to start with want and continue past it; the toml case
    // fixes just the position.
    bool exact = true;
  };
  const std::vector<Case> cases = {
      {"properties", "key = \\u12", "line 1, column 7: invalid unicode escape"},
      {"properties", "a = 1\nkey = va\\\n  lue\\u12", "line 3, column 6: invalid unicode escape"},
      {"env", "A=1\nJUSTTEXT\n", "line 2, column 1: expected KEY=value"},
      {"env", "A=\"open\n", "line 1, column 3: quoted text is not closed"},
      {"env", "A=\"\\q\"\n", "line 1, column 4: invalid escape in quoted text"},
      {"ini", "[prod\nhost = h\n", "line 1, column 1: section header is not closed"},
      {"ini", "[prod]\n  host\n", "line 2, column 3: expected key = value"},
      {"hcl", "default {\n  host =\n}\n", "line 2, column 9: unexpected line break"},
      {"hcl", "default {\n  host = \"h\"\n", "line 3, column 1: block is not closed with '}'"},
      {"hcl", "x = 1 /* open\n", "line 1, column 7: comment is not closed"},
      {"tfvars", "a = [1 2]\n", "line 1, column 8: unexpected word"},
      {"toml", "[prod]\nhost = \n", "line 2, column 8: ", false},
      {"toml", "a = 1\nb = 2 \xc3\xa9\n", "line 2, column 7: a non-ASCII character outside a string or comment"},
      {"json", "{\"default\": ", "line 1, column 13: unexpected end of input"},
      {"json", "{\n  \"a\": tru }", "line 2, column 11: invalid character in literal true (expecting 'e')"},
      {"json", " [1, 2]", "line 1, column 2: the document must be an object, not array"},
      {"yaml", "default: [\n", "line 2: did not find expected node content"},
      {"yaml", "a: [1\nb: 2\n", "line 2: did not find expected ',' or ']'"},
      {"yaml", "a: {b: 1\n", "line 2: did not find expected ',' or '}'"},
      {"yaml", "- a\n- b\n", "the document must be a mapping, not array"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ext + ": " + c.text);
    auto files = fs::memoryFileSystem();
    ASSERT_TRUE(files->writeFile("/cfg." + c.ext, c.text, 0600, true).ok());
    Loader l;
    l.setFs(files);
    l.setConfigFile("/cfg." + c.ext);
    Status read = l.readInConfig();
    ASSERT_FALSE(read.ok());
    // Checks the error's type as well as its text.
    ASSERT_NE(read.error().find<ConfigParseError>(), nullptr);
    const std::string msg = read.error().message();
    if (c.exact) {
      EXPECT_EQ(msg, "While parsing config: " + c.want);
    } else {
      EXPECT_TRUE(startsWith(msg, "While parsing config: " + c.want)) << msg;
      EXPECT_GT(msg.size(), std::string("While parsing config: ").size() + c.want.size()) << msg;
    }
  }
}

}  // namespace
}  // namespace zelvan::config
