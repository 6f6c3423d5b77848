// A growable array in a single heap block, {size, capacity, elements...},
// held through one pointer: eight bytes where std::vector takes twenty-four,
// and nothing allocated while empty. Decoded documents hold one per array and
// per object, so the difference is most of their memory.
//
// Up to 2^32 - 1 elements. Elements are moved (not copied) when the block grows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <new>
#include <stdexcept>
#include <type_traits>
#include <utility>

namespace zelvan::formats {

// block_ stays null until the first allocation. Each block is a Header, then elements starting at
// kOffset, and sizes are kept as 32-bit counts.
template <class T>
class CompactVector {
 public:
  using value_type = T;
  using size_type = size_t;
  using iterator = T*;
  using const_iterator = const T*;
  using reference = T&;
  using const_reference = const T&;

  CompactVector() noexcept = default;
  // initializer_list elements are const, so each one is copied rather than moved.
  CompactVector(std::initializer_list<T> init) {
    reserve(init.size());
    for (const T& v : init) emplace_back(v);
  }
  template <class It>
  CompactVector(It first, It last) {
    // Only forward iterators can be measured without consuming them. Input iterators grow the
    // block as they go.
    if constexpr (std::is_base_of_v<std::forward_iterator_tag, typename std::iterator_traits<It>::iterator_category>) {
      reserve(static_cast<size_t>(std::distance(first, last)));
    }
    for (; first != last; ++first) emplace_back(*first);
  }
  CompactVector(const CompactVector& other) : CompactVector(other.begin(), other.end()) {}
  // The source is left with a null block, so its destructor frees nothing.
  CompactVector(CompactVector&& other) noexcept : block_(std::exchange(other.block_, nullptr)) {}
  CompactVector& operator=(const CompactVector& other) {
    if (this != &other) {
      // Copy then swap: if copying an element throws, *this is left unchanged.
      CompactVector copy(other);
      swap(copy);
    }
    return *this;
  }
  CompactVector& operator=(CompactVector&& other) noexcept {
    if (this != &other) {
      CompactVector taken(std::move(other));
      swap(taken);
    }
    return *this;
  }
  // Elements are destroyed back to front before the raw block is freed.
  ~CompactVector() {
    clear();
    ::operator delete(block_);
  }

  void swap(CompactVector& other) noexcept { std::swap(block_, other.block_); }

  [[nodiscard]] size_t size() const { return block_ == nullptr ? 0 : block_->size; }
  [[nodiscard]] size_t capacity() const { return block_ == nullptr ? 0 : block_->capacity; }
  [[nodiscard]] bool empty() const { return size() == 0; }

  T* data() { return block_ == nullptr ? nullptr : elements(block_); }
  const T* data() const { return block_ == nullptr ? nullptr : elements(block_); }
  iterator begin() { return data(); }
  iterator end() { return data() + size(); }
  const_iterator begin() const { return data(); }
  const_iterator end() const { return data() + size(); }
  std::reverse_iterator<iterator> rbegin() { return std::reverse_iterator<iterator>(end()); }
  std::reverse_iterator<iterator> rend() { return std::reverse_iterator<iterator>(begin()); }

  // There is no bounds check; on an empty vector data() is null.
  T& operator[](size_t i) { return data()[i]; }
  const T& operator[](size_t i) const { return data()[i]; }
  T& at(size_t i) {
    if (i >= size()) throw std::out_of_range("CompactVector::at");
    return data()[i];
  }
  const T& at(size_t i) const {
    if (i >= size()) throw std::out_of_range("CompactVector::at");
    return data()[i];
  }
  T& front() { return data()[0]; }
  const T& front() const { return data()[0]; }
  T& back() { return data()[size() - 1]; }
  const T& back() const { return data()[size() - 1]; }

  void reserve(size_t n) {
    if (n > capacity()) regrow(n, nullptr);
  }

  template <class... Args>
  T& emplace_back(Args&&... args) {
    size_t n = size();
    // This is also true for a null block, where size and capacity are both 0.
    if (n == capacity()) {
      // The new element is built before the old ones move, so an argument
      // that refers to one of them stays valid.
      return *regrow(grownCapacity(n + 1), [&](T* slot) { new (slot) T(std::forward<Args>(args)...); });
    }
    // size grows only after the constructor returns, so a throwing constructor leaves the vector
    // as it was.
    T* slot = new (data() + n) T(std::forward<Args>(args)...);
    ++block_->size;
    return *slot;
  }
  void push_back(const T& v) { emplace_back(v); }
  void push_back(T&& v) { emplace_back(std::move(v)); }
  // Requires a non-empty vector.
  void pop_back() {
    back().~T();
    --block_->size;
  }

  // Inserts before pos; returns where the new element is.
  iterator insert(const_iterator pos, T value) {
    // Appends, then swaps the new element down into place. With size 3 and at 1, the element goes
    // to slot 3, then swaps 3↔2 and 2↔1. value is taken by value, so an argument referring to an
    // element survives growth.
    auto at = static_cast<size_t>(pos - begin());
    emplace_back(std::move(value));
    T* d = data();
    for (size_t i = size() - 1; i > at; --i) std::swap(d[i], d[i - 1]);
    return d + at;
  }

  iterator erase(const_iterator first, const_iterator last) {
    auto from = static_cast<size_t>(first - begin());
    auto to = static_cast<size_t>(last - begin());
    if (from == to) return begin() + from;
    T* d = data();
    size_t n = size();
    size_t out = from;
    // Moves the tail over the erased range. With size 5, erasing [1,3) sets d[1]=d[3] and
    // d[2]=d[4]; then the two moved-from slots are popped.
    for (size_t i = to; i < n; ++i) d[out++] = std::move(d[i]);
    while (size() > out) pop_back();
    return begin() + from;
  }
  iterator erase(const_iterator pos) { return erase(pos, pos + 1); }

  void resize(size_t n) {
    // Reserving first means the block grows at most once.
    reserve(n);
    while (size() > n) pop_back();
    while (size() < n) emplace_back();
  }

  void clear() {
    while (!empty()) pop_back();
  }

  friend bool operator==(const CompactVector& a, const CompactVector& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
      if (!(a[i] == b[i])) return false;
    }
    return true;
  }

 private:
  struct Header {
    uint32_t size;
    uint32_t capacity;
  };
  // Elements start at the larger of the header size (8) and alignof(T): 8 for char, 16 for a
  // 16-byte-aligned T. The static_assert keeps that within what operator new aligns to.
  static constexpr size_t kOffset = alignof(T) > sizeof(Header) ? alignof(T) : sizeof(Header);
  static_assert(alignof(T) <= alignof(std::max_align_t));

  // std::launder is used because the elements were created by placement new in raw storage.
  static T* elements(Header* h) { return std::launder(reinterpret_cast<T*>(reinterpret_cast<char*>(h) + kOffset)); }
  static const T* elements(const Header* h) {
    return std::launder(reinterpret_cast<const T*>(reinterpret_cast<const char*>(h) + kOffset));
  }

  // Doubles from 4 until the count fits: needed 5 gives 8. Past 2^31 it jumps to UINT32_MAX.
  static size_t grownCapacity(size_t needed) {
    auto cap = size_t{4};
    while (cap < needed) cap = cap < (size_t{1} << 31) ? cap * 2 : size_t{UINT32_MAX};
    return cap;
  }

  // Moves the elements into a block of room for cap and, when place is given,
  // builds one more element at the end with it (before the old block goes).
  template <class Place>
  T* regrow(size_t cap, Place place) {
    // Throws before anything is allocated, so the vector is unchanged.
    if (cap > UINT32_MAX) throw std::length_error("CompactVector: too many elements");
    auto* fresh = static_cast<Header*>(::operator new(kOffset + cap * sizeof(T)));
    size_t n = size();
    fresh->size = static_cast<uint32_t>(n);
    fresh->capacity = static_cast<uint32_t>(cap);
    // No std::launder here: no objects live at this address yet.
    T* to = reinterpret_cast<T*>(reinterpret_cast<char*>(fresh) + kOffset);
    T* added = nullptr;
    if constexpr (!std::is_same_v<Place, std::nullptr_t>) {
      // If building the new element throws, only the fresh block is freed; the old block and its
      // elements are untouched.
      try {
        place(to + n);
      } catch (...) {
        ::operator delete(fresh);
        throw;
      }
      // The new element, returned to emplace_back; null when no place is given.
      added = elements(fresh) + n;
      ++fresh->size;
    }
    if (block_ != nullptr) {
      T* from = elements(block_);
      for (size_t i = 0; i < n; ++i) {
        // Each element is move-constructed into the fresh block, then its old copy is destroyed.
        new (to + i) T(std::move(from[i]));
        from[i].~T();
      }
      ::operator delete(block_);
    }
    block_ = fresh;
    return added;
  }

  // Null means nothing is allocated, and size and capacity read as 0.
  Header* block_ = nullptr;
};

}  // namespace zelvan::formats
