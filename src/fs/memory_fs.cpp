// A file system held in memory. It behaves like the operating system's for an
// ordinary user who owns every file: the owner's permission bits are checked
// (read to open or list, write to change a directory's entries or a file's
// contents, search to pass through a directory), and failures carry the same
// "<op> <path>: <reason>" texts as the real one.
#include <cerrno>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "fs/fs.h"

namespace zelvan::fs {

namespace {

// Only the owner's bits are ever checked, as for a user who owns every file; group and other bits
// are kept in perm but never consulted.
constexpr uint32_t kRead = 0400;
constexpr uint32_t kWrite = 0200;
constexpr uint32_t kSearch = 0100;

// A directory uses children and a file uses data. Each child is owned by its parent's map, whose
// sorted keys make listDir return names in order.
struct Node {
  bool dir = false;
  uint32_t perm = 0;
  std::string data;
  std::map<std::string, std::unique_ptr<Node>, std::less<>> children;
};

// Where a path leads: its parent directory and the entry's name in it. `err`
// is set when the parent cannot be reached; `node` is null when the entry is
// missing. The root has no parent.
struct Place {
  Node* parent = nullptr;
  std::string name;
  Node* node = nullptr;
  int err = 0;
};

// Splits the cleaned path into its names, so relative and absolute paths give the same list:
// "a/b/c" and "/a/b/c" both give [a, b, c]. A cleaned "/" gives none, which locate takes as the
// root.
std::vector<std::string> components(std::string_view path) {
  std::string clean = cleanPath(path);
  std::vector<std::string> parts;
  size_t i = 0;
  while (i < clean.size()) {
    const size_t slash = clean.find('/', i);
    const size_t end = slash == std::string::npos ? clean.size() : slash;
    if (end > i && clean.compare(i, end - i, ".") != 0) parts.push_back(clean.substr(i, end - i));
    i = end + 1;
  }
  return parts;
}

// Bytes a subtree holds in file contents; directories themselves count nothing, as used_ is kept.
uint64_t treeBytes(const Node& node) {
  uint64_t total = node.data.size();
  for (const auto& [name, child] : node.children) total += treeBytes(*child);
  return total;
}

bool contains(const Node& ancestor, const Node* node) {
  if (&ancestor == node) return true;
  for (const auto& [name, child] : ancestor.children) {
    if (contains(*child, node)) return true;
  }
  return false;
}

class MemoryFileSystem final : public FileSystem {
 public:
  explicit MemoryFileSystem(uint64_t capacity) : capacity_(capacity) {
    root_.dir = true;
    root_.perm = 0755;
  }

  Result<bool> exists(std::string_view path) override {
    std::lock_guard lock(mu_);
    const Place place = locate(path);
    // Only a denied search is an error; a missing entry, or a file in the middle of the path,
    // answers false.
    if (place.err == EACCES) return pathError("stat", std::string(path), EACCES);
    return place.err == 0 && place.node != nullptr;
  }

  Result<bool> isDir(std::string_view path) override {
    std::lock_guard lock(mu_);
    ZTRY(const Node* node, stat(path));
    return node->dir;
  }

  Result<uint64_t> size(std::string_view path) override {
    std::lock_guard lock(mu_);
    ZTRY(const Node* node, stat(path));
    return static_cast<uint64_t>(node->dir ? 4096 : node->data.size());
  }

  Result<std::vector<std::string>> listDir(std::string_view path) override {
    std::lock_guard lock(mu_);
    const std::string p(path);
    const Place place = locate(path);
    // Checks run in the operating system's order: reach the entry, then read permission, then its
    // kind. An unreadable file therefore gives EACCES rather than ENOTDIR.
    if (const int err = missing(place)) return pathError("open", p, err);
    if (!(place.node->perm & kRead)) return pathError("open", p, EACCES);
    if (!place.node->dir) return pathError("readdirent", p, ENOTDIR);
    std::vector<std::string> names;
    names.reserve(place.node->children.size());
    for (const auto& [name, child] : place.node->children) names.push_back(name);
    return names;
  }

  Result<std::string> readFile(std::string_view path) override {
    std::lock_guard lock(mu_);
    const std::string p(path);
    const Place place = locate(path);
    if (const int err = missing(place)) return pathError("open", p, err);
    if (!(place.node->perm & kRead)) return pathError("open", p, EACCES);
    if (place.node->dir) return pathError("read", p, EISDIR);
    return place.node->data;
  }

  Status removeAll(std::string_view path) override {
    std::lock_guard lock(mu_);
    const Place place = locate(path);
    // A missing entry, or a file where the path needs a directory, counts as already removed.
    if (place.err == ENOENT || place.err == ENOTDIR || (place.err == 0 && place.node == nullptr)) return Ok();
    if (place.err != 0) return pathError("unlinkat", std::string(path), place.err);
    // The root itself stays; all file bytes lived below it, so used_ goes back to 0.
    if (place.parent == nullptr) {  // the root: empty it
      used_ = 0;
      root_.children.clear();
      return Ok();
    }
    // Only the parent's write and search bits are checked; nothing inside the removed subtree is.
    if ((place.parent->perm & (kWrite | kSearch)) != (kWrite | kSearch)) {
      return pathError("unlinkat", std::string(path), EACCES);
    }
    used_ -= treeBytes(*place.node);
    place.parent->children.erase(place.name);
    return Ok();
  }

  // Walks from the root, creating each missing directory with perm & 07777 and no umask; existing
  // directories keep their bits. Errors name the path so far: for "a/b/c" the prefixes are "/a",
  // "/a/b" and "/a/b/c".
  Status mkdirAll(std::string_view path, uint32_t perm) override {
    std::lock_guard lock(mu_);
    Node* dir = &root_;
    std::string prefix;
    for (const std::string& part : components(path)) {
      prefix += "/" + part;
      if (!(dir->perm & kSearch)) return pathError("mkdir", prefix, EACCES);
      auto it = dir->children.find(part);
      if (it == dir->children.end()) {
        if (!(dir->perm & kWrite)) return pathError("mkdir", prefix, EACCES);
        auto node = std::make_unique<Node>();
        node->dir = true;
        node->perm = perm & 07777;
        it = dir->children.emplace(part, std::move(node)).first;
      } else if (!it->second->dir) {
        return pathError("mkdir", prefix, ENOTDIR);
      }
      dir = it->second.get();
    }
    return Ok();
  }

  // An existing file's old bytes are released before storing, so rewriting a 10-byte file with 10
  // bytes needs no free room.
  Status writeFile(std::string_view path, std::string_view data, uint32_t perm, bool exclusive) override {
    std::lock_guard lock(mu_);
    const std::string p(path);
    ZTRY(Node * node, openForWriting(p, perm, exclusive));
    used_ -= node->data.size();
    node->data.clear();
    return store(*node, data, p);
  }

  // Builds the new contents in a hidden temporary file, then swaps it in under the lock, so on any
  // failure the old file stays as it was.
  Status writeFileAtomic(std::string_view path, std::string_view data, uint32_t perm) override {
    std::lock_guard lock(mu_);
    const std::string p(path);
    // For "/d/f" with tempCounter_ at 2 the name is "/d/.f.tmp-3". The counter only grows, and the
    // exclusive open below refuses a name already taken.
    const std::string temp = joinPath(dirName(p), "." + baseName(p) + ".tmp-" + std::to_string(++tempCounter_));
    ZTRY(Node * node, openForWriting(temp, 0600, true));
    const Place place = locate(path);  // its directory exists: the temporary file is in it
    const Place tempPlace = locate(temp);
    // Bits are set after the open so perm is exact, and a perm without the write bit does not stop
    // the store.
    node->perm = perm & 07777;
    Status written = store(*node, data, temp);
    // A directory target fails only after writing, with the wording a rename over a directory
    // gives.
    if (written.ok() && place.node != nullptr && place.node->dir) written = pathError("rename", temp + " " + p, EISDIR);
    if (!written.ok()) {
      // Whatever store kept, even a partial prefix after ENOSPC, is released and the temporary
      // entry removed.
      used_ -= node->data.size();
      tempPlace.parent->children.erase(tempPlace.name);
      return written;
    }
    // The replaced file's bytes are released; the new bytes were counted in store and stay counted
    // under the new name.
    if (place.node != nullptr) used_ -= place.node->data.size();
    // Assigning the moved pointer destroys any replaced node; the temporary entry, now empty, is
    // erased next.
    place.parent->children[place.name] = std::move(tempPlace.parent->children[tempPlace.name]);
    tempPlace.parent->children.erase(tempPlace.name);
    return Ok();
  }

  // The checks come in this order: both places reachable, neither the root (EBUSY), same entry (no
  // change), both parents writable and searchable, no directory into its own subtree, matching
  // kinds, and an empty target directory.
  Status rename(std::string_view from, std::string_view to) override {
    std::lock_guard lock(mu_);
    const std::string paths = std::string(from) + " " + std::string(to);
    const Place src = locate(from);
    if (const int err = missing(src)) return pathError("rename", paths, err);
    const Place dst = locate(to);
    if (dst.err != 0) return pathError("rename", paths, dst.err);
    if (src.parent == nullptr || dst.parent == nullptr) return pathError("rename", paths, EBUSY);
    if (src.node == dst.node) return Ok();
    for (const Node* parent : {src.parent, dst.parent}) {
      if ((parent->perm & (kWrite | kSearch)) != (kWrite | kSearch)) return pathError("rename", paths, EACCES);
    }
    // Moving "/a" to "/a/b/c" fails, because dst.parent is "/a/b", inside "/a". So does moving
    // "/a" to "/a/x", whose parent is "/a" itself.
    if (src.node->dir && contains(*src.node, dst.parent)) return pathError("rename", paths, EINVAL);
    if (dst.node != nullptr) {
      if (!src.node->dir && dst.node->dir) return pathError("rename", paths, EISDIR);
      if (src.node->dir && !dst.node->dir) return pathError("rename", paths, ENOTDIR);
      if (dst.node->dir && !dst.node->children.empty()) return pathError("rename", paths, ENOTEMPTY);
      // Only a replaced file's bytes are released; the moved node's bytes stay counted.
      used_ -= dst.node->data.size();
    }
    std::unique_ptr<Node> moved = std::move(src.parent->children[src.name]);
    src.parent->children.erase(src.name);
    dst.parent->children[dst.name] = std::move(moved);
    return Ok();
  }

  Status chmod(std::string_view path, uint32_t perm) override {
    std::lock_guard lock(mu_);
    const Place place = locate(path);
    // Only reaching the entry is needed; neither its own bits nor its parent's write bit are
    // checked.
    if (const int err = missing(place)) return pathError("chmod", std::string(path), err);
    place.node->perm = perm & 07777;
    return Ok();
  }

  Result<uint32_t> permissions(std::string_view path) override {
    std::lock_guard lock(mu_);
    ZTRY(const Node* node, stat(path));
    return node->perm;
  }

 private:
  // Walks every name but the last, each step needing search permission and an existing directory
  // entry; the last directory must be searchable too, but the final entry may be missing. For
  // "/a/b/c": search on "/", "/a" and "/a/b", parent "/a/b", name "c".
  Place locate(std::string_view path) {
    const std::vector<std::string> parts = components(path);
    Place place;
    if (parts.empty()) {
      place.node = &root_;
      return place;
    }
    Node* dir = &root_;
    for (size_t i = 0; i + 1 < parts.size(); ++i) {
      if (!(dir->perm & kSearch)) {
        place.err = EACCES;
        return place;
      }
      auto it = dir->children.find(parts[i]);
      if (it == dir->children.end()) {
        place.err = ENOENT;
        return place;
      }
      if (!it->second->dir) {
        place.err = ENOTDIR;
        return place;
      }
      dir = it->second.get();
    }
    if (!(dir->perm & kSearch)) {
      place.err = EACCES;
      return place;
    }
    place.parent = dir;
    place.name = parts.back();
    auto it = dir->children.find(place.name);
    if (it != dir->children.end()) place.node = it->second.get();
    return place;
  }

  // The errno value for a place whose entry cannot be used, or 0.
  static int missing(const Place& place) {
    if (place.err != 0) return place.err;
    return place.node == nullptr ? ENOENT : 0;
  }

  // As with stat on the operating system, only the path must be reachable; the entry's own bits do
  // not matter.
  Result<const Node*> stat(std::string_view path) {
    const Place place = locate(path);
    if (const int err = missing(place)) return pathError("stat", std::string(path), err);
    return static_cast<const Node*>(place.node);
  }

  // Returns the existing file to overwrite, or a new empty one. Exclusive is checked first, so an
  // existing directory then gives EEXIST. The pointer is owned by the tree and stays valid while
  // the lock is held.
  Result<Node*> openForWriting(const std::string& path, uint32_t perm, bool exclusive) {
    const Place place = locate(path);
    if (place.err != 0) return pathError("open", path, place.err);
    if (place.node != nullptr) {
      if (exclusive) return pathError("open", path, EEXIST);
      if (place.node->dir) return pathError("open", path, EISDIR);
      if (!(place.node->perm & kWrite)) return pathError("open", path, EACCES);
      return place.node;
    }
    // A missing entry always has a parent: only the root comes back without one, and the root is
    // never missing.
    if (!(place.parent->perm & kWrite)) return pathError("open", path, EACCES);
    auto node = std::make_unique<Node>();
    node->perm = perm & 07777;
    Node* raw = node.get();
    place.parent->children.emplace(place.name, std::move(node));
    return raw;
  }

  // Appends data to an empty file; a full device takes what fits, as a disk does.
  Status store(Node& node, std::string_view data, const std::string& path) {
    // Capacity 10 with 7 used and 5 bytes to store: room is 3, the file keeps 3 bytes, used_
    // becomes 10 and the write fails with ENOSPC.
    const uint64_t room = capacity_ > used_ ? capacity_ - used_ : 0;
    if (data.size() > room) {
      node.data.assign(data.substr(0, static_cast<size_t>(room)));
      used_ += node.data.size();
      return pathError("write", path, ENOSPC);
    }
    node.data.assign(data);
    used_ += data.size();
    return Ok();
  }

  // Guards every field below; each public method takes it, and the private helpers expect it to be
  // held.
  std::mutex mu_;
  Node root_;
  uint64_t capacity_;
  uint64_t used_ = 0;
  uint64_t tempCounter_ = 0;
};

}  // namespace

std::shared_ptr<FileSystem> memoryFileSystem(uint64_t capacity) { return std::make_shared<MemoryFileSystem>(capacity); }

}  // namespace zelvan::fs
