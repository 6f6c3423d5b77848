#include "formats/value.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

namespace zelvan::formats {
namespace {

// Lengths on both sides of what values and names hold in place.
const std::vector<std::string> kTexts = {"",
                                         "a",
                                         "seven77",
                                         "eight888",
                                         "fourteen141414",
                                         "fifteen15151515",
                                         std::string("nul\0inside", 10),
                                         std::string(1000, 'x'),
                                         "caf\xC3\xA9 \xF0\x9F\x98\x80"};

TEST(Value, StringsSurviveCopyMoveAndAssignment) {
  for (const std::string& text : kTexts) {
    SCOPED_TRACE(text.size());
    Value v(text);
    ASSERT_TRUE(v.isString());
    EXPECT_EQ(v.kind(), Value::Kind::String);
    EXPECT_EQ(v.asString(), text);

    Value copy(v);
    Value moved(std::move(v));
    EXPECT_TRUE(v.isNull());  // NOLINT(bugprone-use-after-move): a moved-from value is null
    EXPECT_EQ(copy.asString(), text);
    EXPECT_EQ(moved.asString(), text);
    { Value dropped(copy); }  // copies may share their text; dropping one leaves the others whole
    EXPECT_EQ(copy.asString(), text);

    Value target(std::string(500, 'y'));
    target = copy;
    EXPECT_EQ(target, moved);
    target = Value(int64_t{7});  // a long string replaced by a number frees its text (ASan checks)
    EXPECT_EQ(target.asInt(), 7);
    copy = std::move(moved);
    EXPECT_EQ(copy.asString(), text);
  }
}

TEST(Value, EqualityKeepsKindsApart) {
  EXPECT_NE(Value(int64_t{1}), Value(1.0));
  EXPECT_NE(Value(int64_t{1}), Value(uint64_t{1}));
  EXPECT_NE(Value(false), Value());
  EXPECT_NE(Value(""), Value());
  EXPECT_NE(Value(std::nan("")), Value(std::nan("")));
  EXPECT_EQ(Value(Array{1, "x", Object()}), Value(Array{1, "x", Object()}));
  EXPECT_NE(Value(Array{1, "x"}), Value(Array{1, "y"}));
  EXPECT_EQ(Value(std::string(20, 'a')), Value(std::string(20, 'a')));
}

TEST(Name, ComparesAndOrdersLikeItsText) {
  for (const std::string& a : kTexts) {
    for (const std::string& b : kTexts) {
      Name na(a);
      Name nb(b);
      EXPECT_EQ(na == nb, a == b) << a << " / " << b;
      EXPECT_EQ(na < nb, a < b) << a << " / " << b;
      EXPECT_EQ(na == std::string_view(b), a == b);
      EXPECT_EQ(na.view(), a);
    }
  }
}

TEST(Name, CopiesOutliveTheOriginalAndCrossThreads) {
  // Long names and long strings are shared by their copies; copies made and
  // dropped on several threads at once must leave the others whole.
  std::vector<Name> names;
  std::vector<Value> strings;
  {
    Name original(std::string(40, 'n'));
    Value text(std::string(40, 's'));
    for (int i = 0; i < 64; ++i) {
      names.push_back(original);
      strings.push_back(text);
    }
    EXPECT_EQ(names.back().data(), original.data());
    EXPECT_EQ(strings.back().asString().data(), text.asString().data());
  }
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&names, &strings, t] {
      for (int i = t; i < 64; i += 4) {
        auto k = static_cast<size_t>(i);
        Name name = names[k];
        Value text = strings[k];
        names[k] = Name("short");
        strings[k] = Value("short");
        EXPECT_EQ(name.view(), std::string(40, 'n'));
        EXPECT_EQ(text.asString(), std::string(40, 's'));
      }
    });
  }
  for (auto& th : threads) th.join();
  for (const Name& n : names) EXPECT_EQ(n, "short");
  for (const Value& v : strings) EXPECT_EQ(v.asString(), "short");
}

TEST(NameTable, EqualTextsGiveEqualNamesAndStrings) {
  NameTable table;
  std::vector<Name> names;
  for (int round = 0; round < 2; ++round) {
    for (int i = 0; i < 3000; ++i) names.push_back(table.get("member_name_" + std::to_string(i)));
  }
  for (int i = 0; i < 3000; ++i) {
    EXPECT_EQ(names[static_cast<size_t>(i)], names[static_cast<size_t>(3000 + i)]);
    EXPECT_EQ(names[static_cast<size_t>(i)].view(), "member_name_" + std::to_string(i));
  }
  StringTable strings;
  for (const std::string& text : kTexts) {
    Value first = strings.get(text);
    Value second = strings.get(text);
    EXPECT_EQ(first.asString(), text);
    EXPECT_EQ(second, first);
  }
}

TEST(Object, SetFindAndBulkBuildingKeepTheLaterValue) {
  Object bulk;
  Object one;
  std::vector<std::string> names = {"zeta", "a", "fifteen15151515", "", "a", "eight888", "zeta"};
  for (size_t i = 0; i < names.size(); ++i) {
    bulk.appendUnsorted(names[i], Value(static_cast<int64_t>(i)));
    one.set(names[i], Value(static_cast<int64_t>(i)));
  }
  bulk.finish();
  EXPECT_EQ(bulk, one);
  ASSERT_EQ(one.size(), 5u);
  std::vector<std::string> order;
  for (const auto& [name, value] : one) order.push_back(name.str());
  EXPECT_EQ(order, (std::vector<std::string>{"", "a", "eight888", "fifteen15151515", "zeta"}));
  EXPECT_EQ(one.find("a")->asInt(), 4);
  EXPECT_EQ(one.find("zeta")->asInt(), 6);
  EXPECT_EQ(one.find("missing"), nullptr);
}

// Settings readers build objects name by name in the order of the file.
// Whatever that order, the result equals bulk building and lookups see every
// name at once. (How long building takes is measured by bench/object_bench.)
TEST(Object, SetInAnyOrderMatchesBulkBuilding) {
  constexpr size_t kNames = 50000;
  auto name = [](size_t i) { return "key" + std::to_string(i); };
  std::vector<size_t> shuffled(kNames);
  for (size_t i = 0; i < kNames; ++i) shuffled[i] = (i * 7919) % kNames;  // 7919 is prime: a permutation
  std::vector<size_t> descending(kNames);
  for (size_t i = 0; i < kNames; ++i) descending[i] = kNames - 1 - i;

  Object bulk;
  for (const size_t i : shuffled) bulk.appendUnsorted(name(i), Value(static_cast<int64_t>(i)));
  bulk.finish();

  for (const auto& order : {shuffled, descending}) {
    Object built;
    for (size_t n = 0; n < order.size(); ++n) {
      built.set(name(order[n]), n % 100 == 0 ? Value("first") : Value(static_cast<int64_t>(order[n])));
      if (n % 1000 == 0) {
        ASSERT_EQ(built.size(), n + 1);
        const size_t half = n / 2;
        ASSERT_EQ(*built.find(name(order[half])),
                  half % 100 == 0 ? Value("first") : Value(static_cast<int64_t>(order[half])));
        ASSERT_EQ(built.find(name(kNames + n)), nullptr);
      }
    }
    // A later value replaces the first one, wherever the name went.
    for (size_t n = 0; n < order.size(); n += 100) built.set(name(order[n]), Value(static_cast<int64_t>(order[n])));
    EXPECT_EQ(built, bulk);
    EXPECT_TRUE(
        std::is_sorted(built.begin(), built.end(), [](const Member& a, const Member& b) { return a.first < b.first; }));
  }
}

// An object with names set aside may be walked and searched from several
// threads at once; they all see it in order.
TEST(Object, FirstWalkFromSeveralThreadsAtOnce) {
  Object built;
  for (int i = 999; i >= 0; --i) built.set("n" + std::to_string(i), Value(int64_t{i}));
  const Object& shared = built;
  std::vector<std::thread> threads;
  std::vector<std::string> firsts(4);
  for (size_t t = 0; t < 4; ++t) {
    threads.emplace_back([&shared, &firsts, t] {
      EXPECT_EQ(*shared.find("n500"), Value(int64_t{500}));
      firsts[t] = shared.begin()->first.str();
      EXPECT_EQ(static_cast<size_t>(shared.end() - shared.begin()), 1000u);
    });
  }
  for (auto& th : threads) th.join();
  for (const std::string& first : firsts) EXPECT_EQ(first, "n0");
  Object copy = built;
  EXPECT_EQ(copy, built);
}

TEST(CompactVector, GrowsInsertsErasesAndCopiesIndependently) {
  Array a;
  for (int i = 0; i < 100; ++i) a.push_back(Value(std::to_string(i) + std::string(20, '.')));
  a.push_back(a[0]);  // an argument that refers into the array while it grows
  a.push_back(a[a.size() - 1]);
  EXPECT_EQ(a.size(), 102u);
  EXPECT_EQ(a[100], a[0]);
  EXPECT_EQ(a[101], a[0]);

  Array copy = a;
  a.erase(a.begin() + 1, a.begin() + 99);
  a.insert(a.begin() + 1, Value("inserted"));
  ASSERT_EQ(a.size(), 5u);
  EXPECT_EQ(a[1].asString(), "inserted");
  EXPECT_EQ(a[2], copy[99]);
  EXPECT_EQ(copy.size(), 102u);
  EXPECT_EQ(copy[50].asString(), "50" + std::string(20, '.'));
  EXPECT_THROW((void)a.at(5), std::out_of_range);

  a.resize(2);
  EXPECT_EQ(a.size(), 2u);
  a.clear();
  EXPECT_TRUE(a.empty());
}

}  // namespace
}  // namespace zelvan::formats
