/*
 * Stores Name, Value and Object, and runs the tables that share names and strings within a decoded
 * document. Long names and strings live in reference-counted heap blocks whose pointer sits in the
 * holder's own bytes: copies raise the count, and the last release frees the block. An Object
 * keeps its sorted members in one block. set() may append out-of-order members under a Pending
 * index, and settle() merges them in under the block's busy flag, so that only one of several
 * readers does the sort. Value's teardown switches to an explicit work list past 64 nested levels,
 * so deep documents do not exhaust the stack.
 */
#include "formats/value.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

namespace zelvan::formats {

// --- Name

void Name::assign(std::string_view s) {
  // For a short name, byte 0 is (size << 1) | 1, always odd: "id" gives 5. The rest is zeroed so
  // that equal short names have identical bytes and operator== can match them with memcmp alone.
  if (s.size() <= kInline) {
    std::memset(raw_, 0, sizeof raw_);
    raw_[0] = static_cast<unsigned char>((s.size() << 1) | 1);
    if (!s.empty()) std::memcpy(raw_ + 1, s.data(), s.size());
    return;
  }
  if (s.size() > UINT32_MAX) throw std::length_error("Name: too long");
  void* memory = ::operator new(sizeof(Block) + s.size());
  // The count starts at 1 for this Name, and the characters follow the header in the same
  // allocation.
  auto* b = new (memory) Block{{1}, static_cast<uint32_t>(s.size())};
  std::memcpy(b->chars(), s.data(), s.size());
  // The pointer fills all 8 bytes. Its low bit is 0 because blocks are aligned, and that is what
  // marks the name as held in a block.
  std::memcpy(raw_, &b, sizeof b);  // NOLINT(bugprone-sizeof-expression): the pointer itself
}

void Name::release() noexcept {
  Block* b = block();
  // Only the holder that takes the count from 1 to 0 frees the block. The acq_rel order makes the
  // other holders' earlier reads happen before the free.
  if (b == nullptr || b->refs.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  b->~Block();
  ::operator delete(b);
}

Name NameTable::get(std::string_view text) {
  if (text.size() <= 7) return Name(text);
  // A direct-mapped cache of 1024 slots: a collision simply replaces the slot's name, so the table
  // never grows. A Name already returned stays a valid shared copy after its slot is overwritten.
  Name& slot = slots_[std::hash<std::string_view>{}(text) % kSlots];
  if (slot.view() != text) slot = Name(text);
  return slot;
}

Value StringTable::get(std::string_view text) {
  // Strings of at most 14 bytes are held inline, and those over 64 bytes are not looked up, so
  // both kinds get a Value of their own.
  if (text.size() <= Value::kInlineString || text.size() > kMaxShared) return Value(text);
  if (!slots_) slots_ = std::make_unique<Value[]>(kSlots);
  Value& slot = slots_[std::hash<std::string_view>{}(text) % kSlots];
  // Unused slots are null, so the isString test must come before asString.
  if (!slot.isString() || slot.asString() != text) slot = Value(text);
  return slot;
}

// --- Value

Value::Value(const Value& other) {
  // A heap string shares its block by raising the count, while arrays and objects are copied
  // deeply through their own copy constructors. Every other tag is plain bytes.
  switch (other.tag_) {
    case kHeapString:
      std::memcpy(bytes_, other.bytes_, sizeof bytes_);
      stringBlock()->refs.fetch_add(1, std::memory_order_relaxed);
      tag_ = kHeapString;
      return;
    case kArray:
      new (bytes_) formats::Array(other.asArray());
      tag_ = kArray;
      return;
    case kObject:
      new (bytes_) formats::Object(other.asObject());
      tag_ = kObject;
      return;
    default:
      std::memcpy(bytes_, other.bytes_, sizeof bytes_);
      tag_ = other.tag_;
  }
}

void Value::setString(std::string_view s) {
  // Inline layout: bytes_[0..13] hold the characters, zero padded, and bytes_[14] holds the
  // length, so "abc" puts 3 in bytes_[14].
  if (s.size() <= kInlineString) {
    std::memset(bytes_, 0, sizeof bytes_);
    if (!s.empty()) std::memcpy(bytes_, s.data(), s.size());
    bytes_[kInlineString] = static_cast<unsigned char>(s.size());
    tag_ = kSmallString;
    return;
  }
  void* memory = ::operator new(sizeof(StringBlock) + s.size());
  auto* b = new (memory) StringBlock{{1}};
  std::memcpy(b->chars(), s.data(), s.size());
  // The size goes into bytes_[8..14] as the low 7 bytes of a 64-bit count, which relies on the
  // little-endian layout and leaves tag_ alone. A size must therefore fit in 56 bits.
  uint64_t n = s.size();
  std::memcpy(bytes_, &b, sizeof b);  // NOLINT(bugprone-sizeof-expression): the pointer itself
  std::memcpy(bytes_ + 8, &n, 7);
  tag_ = kHeapString;
}

void Value::badAccess(uint8_t wanted) const {
  // Indexed by tag_, so this list must keep the order of the tag enum.
  static constexpr const char* kTags[] = {"null",   "bool",        "int",   "uint",  "float",
                                          "string", "long string", "array", "object"};
  // Reached only from the accessors' checks in debug builds, and it aborts after the message.
  std::fprintf(stderr, "internal error: a %s value read as %s\n", kTags[tag_], kTags[wanted]);
  std::abort();
}

void Value::destroy() noexcept {
  if (tag_ == kHeapString) {
    StringBlock* b = stringBlock();
    if (b->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) {
      b->~StringBlock();
      ::operator delete(b);
    }
    // The tag is reset so that the Value reads as null once its storage is gone.
    tag_ = kNull;
    return;
  }
  auto nonEmptyContainer = [](const Value& v) {
    return (v.isArray() && !v.asArray().empty()) || (v.isObject() && !v.asObject().empty());
  };
  auto destroyContainer = [](Value& v) {
    if (v.tag_ == kArray) v.asArray().~Array();
    if (v.tag_ == kObject) v.asObject().~Object();
    v.tag_ = kNull;
  };
  // An empty container has no children to recurse into, so it is destroyed directly at any depth.
  if (!nonEmptyContainer(*this)) {
    destroyContainer(*this);
    return;
  }
  // Shallow levels are destroyed recursively, the ordinary way; below that,
  // nested containers are moved to a list and destroyed one at a time.
  constexpr unsigned kRecursiveLevels = 64;
  // level counts the ordinary, recursive destroy() calls active on this thread. Destroying a
  // container destroys its children's Values, which re-enter destroy() one level deeper, so the
  // 65th nested container takes the work-list path below.
  thread_local unsigned level = 0;
  if (level < kRecursiveLevels) {
    ++level;
    destroyContainer(*this);
    --level;
    return;
  }
  // Nonempty child containers are moved into pending before their parent is destroyed. A move
  // leaves null behind, so destroying the parent does not recurse into them.
  std::vector<Value> pending;
  auto detachChildren = [&](Value& v) {
    auto detach = [&](Value& child) {
      if (nonEmptyContainer(child)) pending.push_back(std::move(child));
    };
    if (v.isArray()) {
      for (Value& e : v.asArray()) detach(e);
    } else if (v.isObject()) {
      for (auto& m : v.asObject()) detach(m.second);
    }
  };
  detachChildren(*this);
  destroyContainer(*this);
  // pending grows with the number of nested containers rather than the stack growing with their
  // depth. Each popped value re-enters destroy() for only one frame, because its children were
  // moved out first.
  while (!pending.empty()) {
    Value v = std::move(pending.back());
    pending.pop_back();
    detachChildren(v);  // v's own destruction then finds only empty containers
  }
}

bool operator==(const Value& a, const Value& b) {
  // Values of different kinds are never equal, so Int 1, Uint 1 and Float 1.0 all differ. The two
  // string tags share the String kind, so an inline string and a heap string with equal text
  // compare equal.
  if (a.kind() != b.kind()) return false;
  switch (a.kind()) {
    case Value::Kind::Null:
      return true;
    case Value::Kind::Bool:
      return a.asBool() == b.asBool();
    case Value::Kind::Int:
      return a.asInt() == b.asInt();
    case Value::Kind::Uint:
      return a.asUint() == b.asUint();
    case Value::Kind::Float:
      // Plain double comparison: NaN is unequal even to itself.
      return a.asFloat() == b.asFloat();
    case Value::Kind::String:
      return a.asString() == b.asString();
    case Value::Kind::Array:
      return a.asArray() == b.asArray();
    case Value::Kind::Object:
      return a.asObject() == b.asObject();
  }
  return false;
}

// Non-numbers give 0, and a uint64 or int64 beyond 2^53 may lose precision in the conversion.
double Value::toDouble() const {
  switch (kind()) {
    case Kind::Int:
      return static_cast<double>(asInt());
    case Kind::Uint:
      return static_cast<double>(asUint());
    case Kind::Float:
      return asFloat();
    default:
      return 0;
  }
}

const char* kindName(Value::Kind kind) {
  switch (kind) {
    case Value::Kind::Null:
      return "null";
    case Value::Kind::Bool:
      return "bool";
    case Value::Kind::Int:
      return "int";
    case Value::Kind::Uint:
      return "uint";
    case Value::Kind::Float:
      return "float64";
    case Value::Kind::String:
      return "string";
    case Value::Kind::Array:
      return "array";
    case Value::Kind::Object:
      return "object";
  }
  return "unknown";
}

// --- Object

namespace {

// Lets lower_bound take a bare name as its key.
bool lessName(const Member& m, std::string_view name) { return m.first < name; }
bool byName(const Member& a, const Member& b) { return a.first < b.first; }

// Binary search over a range sorted by name, giving nullptr when the name is absent, including for
// an empty range.
Member* findSorted(Member* first, Member* last, std::string_view name) {
  Member* it = std::lower_bound(first, last, name, lessName);
  return it != last && it->first == name ? it : nullptr;
}

}  // namespace

// The members set aside since the object was last in order: the positions
// from `sorted` on, indexed by name. The index compares through `base`, which
// follows the block when it moves.
struct Object::Pending {
  // Orders member positions by their names, read through owner->base, so the set stays valid after
  // grow() moves the block. is_transparent lets find() search with a string_view.
  struct Less {
    using is_transparent = void;
    const Pending* owner;
    [[nodiscard]] std::string_view name(uint32_t i) const { return owner->base[i].first.view(); }
    bool operator()(uint32_t a, uint32_t b) const { return name(a) < name(b); }
    bool operator()(uint32_t a, std::string_view b) const { return name(a) < b; }
    bool operator()(std::string_view a, uint32_t b) const { return a < name(b); }
  };

  // The comparator holds a pointer to this Pending, so copying is deleted: a copy's index would
  // compare through the original.
  Pending(uint32_t sortedCount, Member* members) : sorted(sortedCount), base(members), index(Less{this}) {}
  Pending(const Pending&) = delete;
  Pending& operator=(const Pending&) = delete;

  // Members below sorted are in name order, and those from sorted on are the set-aside ones listed
  // in index.
  uint32_t sorted;
  Member* base;
  std::set<uint32_t, Less> index;
};

Object::Object(const Object& other) {
  // inOrder() settles the source first, so the copy is fully sorted and has no Pending.
  const Member* from = other.inOrder();
  const size_t n = other.size();
  if (n == 0) return;
  reserve(n);
  try {
    for (size_t i = 0; i < n; ++i) {
      new (block_->members() + i) Member(from[i]);
      // size rises only after each member is built, so if a copy throws, release() destroys only
      // the members that exist.
      ++block_->size;
    }
  } catch (...) {
    release();
    throw;
  }
}

Object::~Object() { release(); }

void Object::release() noexcept {
  // Frees the Pending, the members and then the block, leaving an empty object that can still be
  // used.
  if (block_ == nullptr) return;
  delete block_->pending.load(std::memory_order_relaxed);
  Member* d = block_->members();
  for (uint32_t i = 0; i < block_->size; ++i) d[i].~Member();
  block_->~Block();
  ::operator delete(block_);
  block_ = nullptr;
}

void Object::grow(size_t needed) {
  if (needed > UINT32_MAX) throw std::length_error("Object: too many members");
  // Capacity doubles the current size, with a floor of 4 and a ceiling of UINT32_MAX, but never
  // falls below what was asked. Size 10 needing 11 gets 20, and reserve(100) on an empty object
  // gets 100.
  const size_t cap = std::max(needed, std::min(size_t{UINT32_MAX}, std::max<size_t>(4, size_t{2} * size())));
  void* memory = ::operator new(sizeof(Block) + cap * sizeof(Member));
  auto* fresh = new (memory) Block();
  fresh->capacity = static_cast<uint32_t>(cap);
  if (block_ != nullptr) {
    Member* from = block_->members();
    Member* to = fresh->members();
    // The block is raw memory, so each member is move-built in the new block and then destroyed in
    // the old one.
    for (uint32_t i = 0; i < block_->size; ++i) {
      new (to + i) Member(std::move(from[i]));
      from[i].~Member();
    }
    fresh->size = block_->size;
    Pending* p = block_->pending.load(std::memory_order_relaxed);
    // The Pending reaches members through base, so it must point at the new array or its lookups
    // would read the freed block.
    if (p != nullptr) p->base = to;
    fresh->pending.store(p, std::memory_order_relaxed);
    block_->~Block();
    ::operator delete(block_);
  }
  block_ = fresh;
}

void Object::reserve(size_t n) {
  if (n > (block_ == nullptr ? 0 : block_->capacity)) grow(n);
}

Object::Member& Object::emplaceBack(Name name, Value value) {
  // Appending may reallocate, so a Member pointer taken before the call can dangle.
  if (block_ == nullptr || block_->size == block_->capacity) grow(size() + 1);
  auto* slot = new (block_->members() + block_->size) Member(std::move(name), std::move(value));
  ++block_->size;
  return *slot;
}

void Object::settle() const {
  Block* b = block_;
  while (b->busy.test_and_set(std::memory_order_acquire)) std::this_thread::yield();
  if (Pending* p = b->pending.load(std::memory_order_relaxed)) {
    Member* d = b->members();
    // The set-aside tail is sorted on its own and merged with the sorted head. set() keeps names
    // unique across both parts, so the merge needs no deduplication.
    std::sort(d + p->sorted, d + b->size, byName);
    std::inplace_merge(d, d + p->sorted, d + b->size, byName);
    // pending is cleared with release order before the Pending is deleted, so a reader that sees
    // null through acquire also sees the merged array.
    b->pending.store(nullptr, std::memory_order_release);
    delete p;
  }
  b->busy.clear(std::memory_order_release);
}

const Value* Object::find(std::string_view name) const {
  Block* b = block_;
  if (b == nullptr) return nullptr;
  // With no Pending the whole array is sorted and can be searched without the flag.
  if (b->pending.load(std::memory_order_acquire) == nullptr) {
    const Member* m = findSorted(b->members(), b->members() + b->size, name);
    return m == nullptr ? nullptr : &m->second;
  }
  while (b->busy.test_and_set(std::memory_order_acquire)) std::this_thread::yield();
  const Pending* p = b->pending.load(std::memory_order_relaxed);
  Member* d = b->members();
  const Member* m = findSorted(d, d + (p == nullptr ? b->size : p->sorted), name);
  if (m == nullptr && p != nullptr) {
    auto it = p->index.find(name);
    if (it != p->index.end()) m = d + *it;
  }
  b->busy.clear(std::memory_order_release);
  return m == nullptr ? nullptr : &m->second;
}

Value& Object::set(Name name, Value value) {
  Pending* p = block_ == nullptr ? nullptr : block_->pending.load(std::memory_order_relaxed);
  Member* d = data();
  const size_t sorted = p == nullptr ? size() : p->sorted;
  // Only the in-order head is searched, and a match there is replaced in place.
  Member* it = std::lower_bound(d, d + sorted, name.view(), lessName);
  if (it != d + sorted && it->first == name) {
    it->second = std::move(value);
    return it->second;
  }
  if (p != nullptr) {
    auto found = p->index.find(name.view());
    if (found != p->index.end()) {
      d[*found].second = std::move(value);
      return d[*found].second;
    }
  } else if (it == d + sorted) {
    return emplaceBack(std::move(name), std::move(value)).second;  // after every member: still in order
  } else if (size() < kSetAsideFrom) {
    const auto at = static_cast<size_t>(it - d);
    emplaceBack(std::move(name), std::move(value));
    // emplaceBack may have moved the block, so d is read again.
    d = data();
    for (size_t i = size() - 1; i > at; --i) std::swap(d[i], d[i - 1]);
    return d[at].second;
  } else {
    // From 32 members on, every current member counts as sorted and the new one is the first set
    // aside.
    p = new Pending(static_cast<uint32_t>(size()), d);
    block_->pending.store(p, std::memory_order_relaxed);
  }
  const auto at = static_cast<uint32_t>(size());
  // The name is copied before it is moved in, because after settle() the member has to be found
  // again by name.
  const Name key = name;
  emplaceBack(std::move(name), std::move(value));
  try {
    p->index.insert(at);
  } catch (...) {
    // If indexing throws, the member just appended is destroyed, so the object keeps its earlier
    // contents.
    block_->members()[at].~Member();
    --block_->size;
    throw;
  }
  // With 40 members in order, the 41st set-aside name triggers the merge.
  if (p->index.size() > p->sorted) {
    // More set aside than in order: sort them in now, so that the index
    // never outgrows the members it indexes.
    settle();
    // The merge moves members, so the reference is looked up again.
    return *find(key.view());
  }
  return block_->members()[at].second;
}

// Neither order nor duplicates are checked, and find() assumes sorted members, so finish() must
// run before any lookup.
void Object::appendUnsorted(Name name, Value value) { emplaceBack(std::move(name), std::move(value)); }

void Object::finish() {
  if (block_ == nullptr) return;
  // Any Pending is dropped, because the full sort below replaces it.
  delete block_->pending.exchange(nullptr, std::memory_order_relaxed);
  Member* d = block_->members();
  const size_t n = block_->size;
  // Stable sort keeps the order of equal names; the last of each run wins.
  std::stable_sort(d, d + n, byName);
  size_t out = 0;
  for (size_t i = 0; i < n; ++i) {
    // a=1, b=2, a=3 sorts to a=1, a=3, b=2. a=1 is skipped because the next member has the same
    // name, which leaves a=3 and b=2.
    if (i + 1 < n && d[i + 1].first == d[i].first) continue;
    if (out != i) d[out] = std::move(d[i]);
    ++out;
  }
  // The moved-from tail is destroyed and the size shrunk to match.
  for (size_t i = out; i < n; ++i) d[i].~Member();
  block_->size = static_cast<uint32_t>(out);
}

bool operator==(const Object& a, const Object& b) {
  if (a.size() != b.size()) return false;
  // begin() settles both objects, so members are compared in name order, pairing names and values
  // one by one.
  return std::equal(a.begin(), a.end(), b.begin());
}

}  // namespace zelvan::formats
