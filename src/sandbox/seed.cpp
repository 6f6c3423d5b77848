/*
 * Fills an empty state either with a small sample or with many generated data sources. Both go
 * through the same save and create functions as the endpoints. The sample is written as JSON
 * request bodies, parsed and saved one kind at a time: data sources, policies, purposes, projects,
 * classifiers, templates. That order puts the data sources and subpurpose named by the project,
 * and the classifiers named by the template, in place before anything refers to them. The bench
 * seed builds its bodies in code and groups tables fifty to a connection.
 */
#include "sandbox/seed.h"

#include <cstdio>

#include "formats/json.h"
#include "sandbox/routes.h"

namespace zelvan::sandbox {

namespace {

// The sample set, written as the request bodies a user would send.
constexpr std::string_view kDataSources[] = {
    R"({"connectionKey": "postgres-analytics",
        "connection": {"handler": "PostgreSQL", "hostname": "db.analytics.example", "port": 5432, "ssl": true,
                       "database": "analytics", "schema": "public", "username": "analyst", "password": "secret"},
        "sources": ["postgres-analytics customers", "postgres-analytics orders",
                    {"name": "postgres-analytics payments", "schema": "public", "table": "payments"}]})",
    R"({"connectionKey": "snowflake-finance",
        "connection": {"handler": "Snowflake", "hostname": "example-account.snowflakecomputing.com", "port": 443,
                       "ssl": true, "database": "FINANCE", "warehouse": "REPORTING", "username": "KEY_FILE_USER",
                       "authenticationMethod": "PRIV_KEY_FILE",
                       "userFiles": [{"keyName": "PRIV_KEY_FILE", "userFilename": "snowflake_key.p8", "content": "x"}]},
        "sources": ["snowflake-finance ledger", "snowflake-finance invoices"]})",
};

constexpr std::string_view kPolicies[] = {
    R"({"name": "Conditional Masking", "policyKey": "data conditional masking", "type": "data",
        "actions": [{"rules": [{"type": "Masking",
                                "config": {"fields": [{"type": "columnTags", "columnTag": "Discovered.PII"}],
                                           "conditionalPredicate": "@columnTagged('Discovered.Country') = 'USA'",
                                           "maskingConfig": {"type": "Hash"}}}]}],
        "circumstanceOperator": "all",
        "circumstances": [{"type": "columnTags", "columnTag": "Discovered.PII"},
                          {"type": "columnTags", "columnTag": "Discovered.Country"}]})",
    R"({"name": "Subscribe analysts", "policyKey": "subscribe analysts", "type": "subscription",
        "actions": [{"type": "subscription", "subscriptionType": "automatic",
                     "exceptions": {"operator": "or", "conditions": [{"type": "groups", "group": "analysts"}]}}],
        "circumstanceOperator": "any",
        "circumstances": [{"type": "tags", "tag": "Discovered.PII"}]})",
};

constexpr std::string_view kPurposes[] = {
    R"({"name": "Fraud Detection", "acknowledgement": "I will use this data only to investigate fraud.",
        "subpurposes": [{"name": "Fraud Detection.Investigations"},
                        {"name": "Fraud Detection.Model Training",
                         "acknowledgement": "Models trained here are reviewed before use."}]})",
    R"({"name": "Marketing Analytics", "description": "Aggregate campaign reporting"})",
};

constexpr std::string_view kProjects[] = {
    R"({"name": "Fraud Analysis", "projectKey": "fraud analysis",
        "datasources": ["postgres-analytics customers", "postgres-analytics payments"],
        "purposes": ["Fraud Detection.Investigations"]})",
};

constexpr std::string_view kClassifiers[] = {
    R"({"name": "ACCOUNT_NUMBER_CLASSIFIER", "displayName": "Account Number Classifier",
        "description": "This classifier identifies account numbers using a regex", "type": "regex",
        "config": {"regex": "^[0-9]{9}-[0-9]{3}-[0-9]{1}$", "minConfidence": 0.5,
                   "tags": ["Discovered.account-number"]}})",
    R"({"name": "EMAIL_COLUMN_NAME", "displayName": "Email Column Name",
        "description": "Columns whose names suggest e-mail addresses", "type": "columnNameRegex",
        "config": {"regex": "(?i)e[-_]?mail", "tags": ["Discovered.Email Address", "Discovered.PII"]}})",
    R"({"name": "COUNTRY_DICTIONARY", "displayName": "Country Names", "description": "Country names in English",
        "type": "dictionary",
        "config": {"values": ["France", "Germany", "Japan", "USA"], "caseSensitive": false,
                   "tags": ["Discovered.Country"]}})",
    R"({"name": "US_SSN", "displayName": "US Social Security Number",
        "description": "Built-in detector of US social security numbers", "type": "builtIn",
        "config": {"tags": ["Discovered.PII"]}})",
};

constexpr std::string_view kTemplates[] = {
    R"({"name": "PII_TEMPLATE", "displayName": "PII Template", "description": "Personal data only",
        "classifiers": [{"name": "EMAIL_COLUMN_NAME"}, {"name": "US_SSN"}], "sampleSize": 100})",
};

// Every sample is parsed with the same reader and number mode, so a bad literal ends seeding with
// the parse error.
Result<Value> parse(std::string_view text) { return formats::parseJson(text, formats::JsonNumbers::Exact); }

}  // namespace

// Returns the first failing status; whatever was saved before it stays in the state.
Status seedSample(State& state) {
  for (auto text : kDataSources) {
    ZTRY(Value body, parse(text));
    ZCHECK(saveDataSources(state, body, false));
  }
  for (auto text : kPolicies) {
    ZTRY(Value body, parse(text));
    ZCHECK(savePolicy(state, body, false));
  }
  for (auto text : kPurposes) {
    ZTRY(Value body, parse(text));
    ZCHECK(savePurpose(state, body, false));
  }
  // Projects come after data sources and purposes because the sample project names
  // "postgres-analytics customers" and "Fraud Detection.Investigations".
  for (auto text : kProjects) {
    ZTRY(Value body, parse(text));
    ZCHECK(saveProject(state, body, false));
  }
  for (auto text : kClassifiers) {
    ZTRY(Value body, parse(text));
    ZCHECK(createClassifier(state, body));
  }
  // Templates come last because PII_TEMPLATE lists classifiers seeded just before it.
  for (auto text : kTemplates) {
    ZTRY(Value body, parse(text));
    ZCHECK(createTemplate(state, body));
  }
  return Ok();
}

Status seedBenchDataSources(State& state, int64_t count) {
  constexpr int64_t kPerConnection = 50;
  constexpr int kColumns = 48;
  static const char* const kTypes[] = {"varchar", "integer", "timestamp", "numeric", "boolean", "date"};
  static const char* const kTags[] = {"Discovered.PII", "Discovered.Country", "Discovered.Email Address",
                                      "Discovered.account-number"};
  char buffer[64];
  // Example: count 120 gives connections bench-0000, bench-0001 and bench-0002 with 50, 50 and 20
  // tables. A count of zero or less saves nothing.
  for (int64_t first = 0; first < count; first += kPerConnection) {
    std::snprintf(buffer, sizeof buffer, "bench-%04lld", static_cast<long long>(first / kPerConnection));
    const std::string key = buffer;
    Object connection;
    connection.set("handler", "PostgreSQL");
    connection.set("hostname", key + ".db.example");
    connection.set("port", 5432);
    connection.set("ssl", true);
    connection.set("database", "warehouse");
    connection.set("schema", "bench");
    connection.set("username", "loader");
    connection.set("password", "secret");
    Array sources;
    const std::string namePrefix = key + " ";
    for (int64_t i = first; i < count && i < first + kPerConnection; ++i) {
      // Tables are numbered by their overall index, not within their connection, so table_00050 is
      // the first table of bench-0001 and every name stays unique.
      std::snprintf(buffer, sizeof buffer, "table_%05lld", static_cast<long long>(i));
      const std::string table = buffer;
      Array columns;
      for (int c = 0; c < kColumns; ++c) {
        Object column;
        std::snprintf(buffer, sizeof buffer, "column_%02d", c);
        column.set("name", buffer);
        column.set("type", kTypes[c % 6]);
        // Every third column, starting with column_00, is not nullable.
        column.set("nullable", c % 3 != 0);
        column.set("description", "Column " + std::to_string(c) + " of " + table + ", loaded nightly");
        // Every fourth column is tagged, cycling through the four tags: column 0 gets the first, 4
        // the second, 16 the first again. That makes 12 tagged columns out of 48.
        if (c % 4 == 0) column.set("tags", Array{kTags[(c / 4) % 4]});
        columns.emplace_back(std::move(column));
      }
      Object entry;
      // Source names follow the sample's "<connection key> <table>" form.
      entry.set("name", namePrefix + table);
      entry.set("schema", "bench");
      entry.set("table", table);
      entry.set("description", "Benchmark table " + table);
      entry.set("columns", std::move(columns));
      sources.emplace_back(std::move(entry));
    }
    Object body;
    body.set("connectionKey", key);
    body.set("connection", std::move(connection));
    body.set("sources", std::move(sources));
    // One save per connection, holding up to fifty sources.
    ZCHECK(saveDataSources(state, Value(std::move(body)), false));
  }
  return Ok();
}

}  // namespace zelvan::sandbox
