// The same cases run against the operating system's file system (in a
// temporary directory) and the in-memory one: both must answer alike.
#include "fs/fs.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "base/strings.h"

namespace zelvan::fs {
namespace {

// Folds a Result<T> into a Status: Ok() on success, the carried error otherwise. Every row of the
// failure table can then return one Status type, whatever its operation returns.
template <class T>
Status errorOf(const Result<T>& r) {
  return r.ok() ? Ok() : Status(r.error());
}

// Takes the list by value and sorts it, so listings compare against a fixed order whatever order
// listDir yields.
std::vector<std::string> sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

// Each test runs twice. The "os" run uses the real file system in a fresh temporary directory; the
// "memory" run uses the in-memory one rooted at /work. SetUp builds the same layout in both, and
// the cases depend on it: file holds the 5 bytes "hello" with mode 0600, dir/sub exists, and
// dir/inner holds "x".
class FileSystemTest : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    if (GetParam() == "os") {
      fs_ = osFileSystem();
      // mkdtemp replaces the six X's in place with a unique suffix and creates the directory, so
      // runs never share a root; a null return fails SetUp.
      char tmpl[] = "/tmp/zelvan-fs-XXXXXX";
      ASSERT_NE(::mkdtemp(tmpl), nullptr);
      root_ = tmpl;
    } else {
      fs_ = memoryFileSystem();
      root_ = "/work";
      // The root is made here because every later write in SetUp needs its parent directory to
      // exist.
      ASSERT_TRUE(fs_->mkdirAll(root_, 0755).ok());
    }
    // The layout every case starts from.
    ASSERT_TRUE(fs_->writeFile(p("file"), "hello", 0600, true).ok());
    ASSERT_TRUE(fs_->mkdirAll(p("dir/sub"), 0700).ok());
    ASSERT_TRUE(fs_->writeFile(p("dir/inner"), "x", 0600, true).ok());
  }

  // Only the "os" run leaves anything on disk. The chmod results are ignored because ro, closed
  // and locked exist only if a permission case created them; without the restored rights removeAll
  // could not enter or clear them.
  void TearDown() override {
    if (GetParam() == "os") {
      // Give back search and write rights that a case took away, then clean up.
      for (const char* d : {"ro", "closed"}) (void)fs_->chmod(p(d), 0700);
      (void)fs_->chmod(p("locked"), 0600);
      EXPECT_TRUE(fs_->removeAll(root_).ok());
    }
  }

  // Joins a relative name onto the root with one slash; in the memory run p("dir/inner") is
  // "/work/dir/inner".
  std::string p(const std::string& rel) const { return root_ + "/" + rel; }
  // Permission bits mean nothing to root on a real disk.
  bool permissionsEnforced() const { return GetParam() == "memory" || ::geteuid() != 0; }

  // Shared by every case; FailedAtomicWriteKeepsTheOriginal swaps it for a separate memory file
  // system.
  std::shared_ptr<FileSystem> fs_;
  std::string root_;
};

TEST_P(FileSystemTest, FailuresCarryTheSystemWording) {
  // One row of the table: op runs against the fixture's file system and must fail with exactly
  // want. Rows with needsPermissions are skipped where permissionsEnforced() is false.
  struct Case {
    std::string name;
    std::function<Status(FileSystem&)> op;
    std::string want;  // "{root}" stands for the test directory, "*" for any text
    bool needsPermissions = false;
  };
  // Each message is an operation name, the path (both paths for rename) and the system's wording
  // of the error, such as "open /work/missing: no such file or directory".
  const std::vector<Case> cases = {
      {"read missing", [&](FileSystem& f) { return errorOf(f.readFile(p("missing"))); },
       "open {root}/missing: no such file or directory"},
      {"read directory", [&](FileSystem& f) { return errorOf(f.readFile(p("dir"))); },
       "read {root}/dir: is a directory"},
      {"read below a file", [&](FileSystem& f) { return errorOf(f.readFile(p("file/x"))); },
       "open {root}/file/x: not a directory"},
      {"list missing", [&](FileSystem& f) { return errorOf(f.listDir(p("missing"))); },
       "open {root}/missing: no such file or directory"},
      {"list a file", [&](FileSystem& f) { return errorOf(f.listDir(p("file"))); },
       "readdirent {root}/file: not a directory"},
      {"stat missing", [&](FileSystem& f) { return errorOf(f.isDir(p("missing"))); },
       "stat {root}/missing: no such file or directory"},
      {"size missing", [&](FileSystem& f) { return errorOf(f.size(p("missing"))); },
       "stat {root}/missing: no such file or directory"},
      {"create existing exclusively", [&](FileSystem& f) { return f.writeFile(p("file"), "y", 0600, true); },
       "open {root}/file: file exists"},
      {"create in missing directory", [&](FileSystem& f) { return f.writeFile(p("nodir/x"), "y", 0600, false); },
       "open {root}/nodir/x: no such file or directory"},
      {"write over a directory", [&](FileSystem& f) { return f.writeFile(p("dir"), "y", 0600, false); },
       "open {root}/dir: is a directory"},
      {"atomic write in missing directory", [&](FileSystem& f) { return f.writeFileAtomic(p("nodir/x"), "y", 0600); },
       "open {root}/nodir/.x.tmp-*: no such file or directory"},
      {"mkdir through a file", [&](FileSystem& f) { return f.mkdirAll(p("file/a/b"), 0700); },
       "mkdir {root}/file: not a directory"},
      {"rename missing", [&](FileSystem& f) { return f.rename(p("missing"), p("x")); },
       "rename {root}/missing {root}/x: no such file or directory"},
      {"rename file over directory", [&](FileSystem& f) { return f.rename(p("file"), p("dir")); },
       "rename {root}/file {root}/dir: is a directory"},
      {"chmod missing", [&](FileSystem& f) { return f.chmod(p("missing"), 0600); },
       "chmod {root}/missing: no such file or directory"},
      {"permissions of missing", [&](FileSystem& f) { return errorOf(f.permissions(p("missing"))); },
       "stat {root}/missing: no such file or directory"},
      {"read unreadable",
       [&](FileSystem& f) -> Status {
         // Created with mode 0000, so opening it for reading is refused to a non-root user.
         ZCHECK(f.writeFile(p("locked"), "secret", 0000, true));
         return errorOf(f.readFile(p("locked")));
       },
       "open {root}/locked: permission denied", true},
      {"create in read-only directory",
       [&](FileSystem& f) -> Status {
         // ro gets mode 0500: searchable but not writable, so no entry can be created inside it.
         ZCHECK(f.mkdirAll(p("ro"), 0500));
         return f.writeFile(p("ro/x"), "y", 0600, false);
       },
       "open {root}/ro/x: permission denied", true},
      {"mkdir in read-only directory",
       [&](FileSystem& f) -> Status {
         ZCHECK(f.mkdirAll(p("ro"), 0500));
         // mkdirAll names the first component it could not make, ro/sub, not the full
         // ro/sub/deeper.
         return f.mkdirAll(p("ro/sub/deeper"), 0700);
       },
       "mkdir {root}/ro/sub: permission denied", true},
      {"exists behind a closed directory",
       [&](FileSystem& f) -> Status {
         // closed has mode 0000, so even a stat of a name inside it is refused. exists must report
         // that as an error, where a plain missing path answers false.
         ZCHECK(f.mkdirAll(p("closed"), 0000));
         return errorOf(f.exists(p("closed/x")));
       },
       "stat {root}/closed/x: permission denied", true},
  };
  // SCOPED_TRACE tags any failure with the row's name. ASSERT_FALSE ends the whole test at the
  // first op that wrongly succeeds, so the later rows are not run then.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.needsPermissions && !permissionsEnforced()) continue;
    Status st = c.op(*fs_);
    ASSERT_FALSE(st.ok());
    std::string want = c.want;
    // Replaces every "{root}" (6 characters) with the root until find returns npos. In the memory
    // run "open {root}/missing: …" becomes "open /work/missing: …".
    for (size_t at; (at = want.find("{root}")) != std::string::npos;) want.replace(at, 6, root_);
    // Only the first '*' acts as a wildcard: the message must start with the text before it and
    // end with the text after it. For the atomic write that is "open /work/nodir/.x.tmp-" and ":
    // no such file or directory", since the temporary name's tail varies.
    const size_t star = want.find('*');
    if (star == std::string::npos) {
      EXPECT_EQ(st.error().message(), want);
    } else {
      EXPECT_TRUE(startsWith(st.error().message(), want.substr(0, star)) &&
                  endsWith(st.error().message(), want.substr(star + 1)))
          << st.error().message();
    }
  }
  // No failure above may have left a temporary file behind or changed the layout.
  const auto names = fs_->listDir(root_);
  ASSERT_TRUE(names.ok());
  // Temporary files carry a leading dot, as the atomic-write messages show, so no dot-name may
  // remain in the root after the failed writes.
  for (const std::string& name : *names) EXPECT_NE(name[0], '.') << name;
  // "hello" unchanged shows the exclusive create and the rename over dir left file alone. The dir
  // listing shows the writes aimed at dir left it a directory with its entries.
  EXPECT_EQ(*fs_->readFile(p("file")), "hello");
  EXPECT_EQ(sorted(*fs_->listDir(p("dir"))), (std::vector<std::string>{"inner", "sub"}));
}

TEST_P(FileSystemTest, QueriesAndChanges) {
  FileSystem& f = *fs_;
  struct Exists {
    std::string rel;
    bool want;
  };
  // A path below a regular file answers false without an error.
  for (const Exists& e : std::vector<Exists>{{"file", true}, {"dir", true}, {"missing", false}, {"file/x", false}}) {
    SCOPED_TRACE(e.rel);
    auto got = f.exists(p(e.rel));
    ASSERT_TRUE(got.ok()) << got.error().message();
    EXPECT_EQ(*got, e.want);
  }
  EXPECT_TRUE(*f.isDir(p("dir")));
  EXPECT_FALSE(*f.isDir(p("file")));
  // 5 is the length of "hello" written in SetUp.
  EXPECT_EQ(*f.size(p("file")), 5u);
  EXPECT_EQ(sorted(*f.listDir(p("dir"))), (std::vector<std::string>{"inner", "sub"}));
  EXPECT_TRUE(f.listDir(p("dir/sub"))->empty());

  // Truncating keeps the mode the file was created with.
  ASSERT_TRUE(f.writeFile(p("file"), "hi", 0644, false).ok());
  EXPECT_EQ(*f.readFile(p("file")), "hi");
  // 0600 is the mode from SetUp, not the 0644 passed to the truncating write.
  EXPECT_EQ(*f.permissions(p("file")), 0600u);
  ASSERT_TRUE(f.chmod(p("file"), 0640).ok());
  EXPECT_EQ(*f.permissions(p("file")), 0640u);

  // Cleaned paths reach the same file.
  EXPECT_EQ(*f.readFile(root_ + "//dir/sub/../inner"), "x");

  ASSERT_TRUE(f.mkdirAll(p("a/b/c"), 0700).ok());
  ASSERT_TRUE(f.mkdirAll(p("a/b/c"), 0700).ok()) << "an existing directory is no error";
  // The intermediate directory a/b gets the same 0700 as the last one.
  EXPECT_EQ(*f.permissions(p("a/b")), 0700u);

  ASSERT_TRUE(f.rename(p("file"), p("a/b/c/moved")).ok());
  EXPECT_FALSE(*f.exists(p("file")));
  EXPECT_EQ(*f.readFile(p("a/b/c/moved")), "hi");
  // dir/inner replaces the moved file, so the name now reads "x" instead of "hi".
  ASSERT_TRUE(f.rename(p("dir/inner"), p("a/b/c/moved")).ok()) << "a rename replaces a file";
  EXPECT_EQ(*f.readFile(p("a/b/c/moved")), "x");

  ASSERT_TRUE(f.removeAll(p("a")).ok());
  EXPECT_FALSE(*f.exists(p("a")));
  EXPECT_TRUE(f.removeAll(p("a")).ok()) << "a missing path is no error";
  // file was moved away earlier, so file/x is simply a missing path and removeAll succeeds.
  EXPECT_TRUE(f.removeAll(p("file/x")).ok());
}

TEST_P(FileSystemTest, AtomicWriteSetsTheExactModeAndLeavesNoTemporaryFile) {
  FileSystem& f = *fs_;
  // A umask that would strip group read must not affect the result.
  const mode_t old = ::umask(077);
  // A umask of 077 applied at creation would turn 0640 into 0600, so reading back 0640 shows the
  // mode is set exactly.
  Status created = f.writeFileAtomic(p("new"), "one", 0640);
  Status replaced = f.writeFileAtomic(p("file"), "two", 0600);
  // dir/inner had 0600 from SetUp. Its replacement must end with 0644, so an atomic write takes
  // the new mode instead of keeping the old one as the truncating writeFile does.
  Status widened = f.writeFileAtomic(p("dir/inner"), "three", 0644);
  ::umask(old);
  ASSERT_TRUE(created.ok()) << created.error().message();
  ASSERT_TRUE(replaced.ok()) << replaced.error().message();
  ASSERT_TRUE(widened.ok()) << widened.error().message();
  EXPECT_EQ(*f.readFile(p("new")), "one");
  EXPECT_EQ(*f.permissions(p("new")), 0640u);
  EXPECT_EQ(*f.readFile(p("file")), "two");
  EXPECT_EQ(*f.permissions(p("file")), 0600u);
  EXPECT_EQ(*f.permissions(p("dir/inner")), 0644u);
  // Only the three real names: none of the three writes left a temporary file.
  EXPECT_EQ(sorted(*f.listDir(root_)), (std::vector<std::string>{"dir", "file", "new"}));

  // A failed rename (a directory in the way) removes the temporary file.
  Status blocked = f.writeFileAtomic(p("dir"), "four", 0600);
  ASSERT_FALSE(blocked.ok());
  // rfind(prefix, 0) == 0 is a starts-with test; only the start of the temporary name is fixed.
  EXPECT_EQ(blocked.error().message().rfind("rename " + root_ + "/.dir.tmp", 0), 0u) << blocked.error().message();
  EXPECT_TRUE(endsWith(blocked.error().message(), " " + root_ + "/dir: is a directory"));
  EXPECT_EQ(sorted(*f.listDir(root_)), (std::vector<std::string>{"dir", "file", "new"}));
}

// A write that fails half-way (the disk fills up) must leave the original
// file as it was and no temporary file behind.
TEST_P(FileSystemTest, FailedAtomicWriteKeepsTheOriginal) {
  // 65536 bytes, far over the 1024-byte file size limit of the os branch, so the write fails
  // part-way.
  const std::string big(64 * 1024, 'z');
  Status st;
  if (GetParam() == "os") {
    // A file size limit makes write() fail with EFBIG after a partial write.
    struct rlimit old {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    struct rlimit limited = old;
    limited.rlim_cur = 1024;
    // Exceeding RLIMIT_FSIZE raises SIGXFSZ, whose default action ends the process; ignoring it
    // turns the overrun into a write error. The limit and the handler are both put back right
    // after the call, before any ASSERT can return.
    auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
    st = fs_->writeFileAtomic(p("file"), big, 0600);
    ::setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);
  } else {
    // This memory file system replaces fs_ and gets only the root, file and dir, which is all this
    // test checks.
    auto small = memoryFileSystem(1024);
    ASSERT_TRUE(small->mkdirAll(root_, 0755).ok());
    ASSERT_TRUE(small->writeFile(p("file"), "hello", 0600, true).ok());
    ASSERT_TRUE(small->mkdirAll(p("dir"), 0700).ok());
    fs_ = small;
    st = fs_->writeFileAtomic(p("file"), big, 0600);
  }
  ASSERT_FALSE(st.ok());
  // The failure comes at the write of the temporary .file.tmp… file, before any rename, so the
  // original still reads "hello".
  EXPECT_EQ(st.error().message().rfind("write " + root_ + "/.file.tmp", 0), 0u) << st.error().message();
  EXPECT_EQ(*fs_->readFile(p("file")), "hello");
  // Just dir and file: the partly written temporary file is gone.
  EXPECT_EQ(sorted(*fs_->listDir(root_)), (std::vector<std::string>{"dir", "file"}));
}

// A file written piece by piece holds the pieces; an exclusive one that
// exists fails as an open, when the file is created or at the latest when it
// is closed, and leaves the file as it was.
TEST_P(FileSystemTest, FileWrittenPieceByPiece) {
  auto file = fs_->createFile(p("new"), 0600, true);
  ASSERT_TRUE(file.ok()) << file.error().message();
  EXPECT_TRUE((*file)->write("a: 1\n").ok());
  // A short line, then 100000 bytes; after close the file must hold both in order.
  EXPECT_TRUE((*file)->write(std::string(100000, 'b')).ok());
  EXPECT_TRUE((*file)->close().ok());
  auto read = fs_->readFile(p("new"));
  ASSERT_TRUE(read.ok());
  EXPECT_TRUE(*read == "a: 1\n" + std::string(100000, 'b'));

  // Exclusive create of the existing file. Whichever of createFile, write or close fails, the
  // status must be a PathError for open with EEXIST.
  Status clash = [&]() -> Status {
    ZTRY(std::unique_ptr<FileWriter> again, fs_->createFile(p("file"), 0600, true));
    ZCHECK(again->write("other"));
    return again->close();
  }();
  ASSERT_FALSE(clash.ok());
  // A null result means the error is of another type; ASSERT_NE then stops the test before failure
  // is dereferenced.
  const auto* failure = clash.error().as<PathError>();
  ASSERT_NE(failure, nullptr);
  EXPECT_EQ(failure->op(), "open");
  EXPECT_EQ(failure->code(), EEXIST);
  EXPECT_EQ(*fs_->readFile(p("file")), "hello");
}

// The name generator returns the parameter itself, so the runs are reported with the suffixes os
// and memory.
INSTANTIATE_TEST_SUITE_P(Both, FileSystemTest, ::testing::Values("os", "memory"),
                         [](const ::testing::TestParamInfo<std::string>& param) { return param.param; });

TEST(OsFileSystem, AFullDeviceFailsTheWriteNotTheProcess) {
  // /dev/full can be opened but fails every write with ENOSPC. It already exists, so the create is
  // not exclusive.
  auto file = osFileSystem()->createFile("/dev/full", 0600, false);
  ASSERT_TRUE(file.ok()) << file.error().message();
  Status s = (*file)->write("x");
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().message(), "write /dev/full: no space left on device");
  // After a write has failed the writer keeps failing: the next write fails too, and close returns
  // the first error's message.
  EXPECT_FALSE((*file)->write("y").ok());
  EXPECT_EQ((*file)->close().error().message(), s.error().message());
}

// The link points at file. The atomic write must replace file's contents through it, and lstat,
// which does not follow links, confirms link itself is still a symbolic link.
TEST(OsFileSystem, AtomicWriteThroughSymlinkReplacesTheTarget) {
  char tmpl[] = "/tmp/zelvan-fs-XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  const std::string dir = tmpl;
  auto f = osFileSystem();
  ASSERT_TRUE(f->writeFile(dir + "/file", "before", 0600, true).ok());
  ASSERT_EQ(::symlink((dir + "/file").c_str(), (dir + "/link").c_str()), 0);
  Status st = f->writeFileAtomic(dir + "/link", "via link", 0600);
  EXPECT_TRUE(st.ok()) << st.error().message();
  EXPECT_EQ(*f->readFile(dir + "/file"), "via link");
  struct stat info {};
  EXPECT_EQ(::lstat((dir + "/link").c_str(), &info), 0);
  EXPECT_TRUE(S_ISLNK(info.st_mode)) << "the link itself must stay";
  EXPECT_TRUE(f->removeAll(dir).ok());
}

// Four threads each fill their own directory, /t0 to /t3, with 200 atomic writes while listing the
// shared root, so changes and reads of one tree interleave. Results inside the threads are
// ignored; the tree is checked only after every join.
TEST(MemoryFileSystem, ConcurrentWritersDoNotCorruptTheTree) {
  auto f = memoryFileSystem();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&f, t] {
      const std::string dir = "/t" + std::to_string(t);
      (void)f->mkdirAll(dir, 0700);
      for (int i = 0; i < 200; ++i) {
        (void)f->writeFileAtomic(dir + "/f" + std::to_string(i), std::to_string(i), 0600);
        (void)f->listDir("/");
      }
    });
  }
  for (auto& th : threads) th.join();
  for (int t = 0; t < 4; ++t) {
    auto names = f->listDir("/t" + std::to_string(t));
    ASSERT_TRUE(names.ok());
    // Every one of the 200 names survived, and the last write, f199, holds its own index.
    EXPECT_EQ(names->size(), 200u);
    EXPECT_EQ(*f->readFile("/t" + std::to_string(t) + "/f199"), "199");
  }
}

}  // namespace
}  // namespace zelvan::fs
