// The buffered writer: what reaches the target, in which pieces, and what
// happens after the target fails.
#include "base/io.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <string>
#include <vector>

namespace zelvan::io {
namespace {

// Records every write; fails every write from the `failAt`-th on (0: never).
class Recorder : public Writer {
 public:
  explicit Recorder(size_t failAt = 0) : failAt_(failAt) {}
  Status write(std::string_view text) override {
    writes.emplace_back(text);
    if (failAt_ != 0 && writes.size() >= failAt_) return Error::msg("write: No space left on device");
    return Ok();
  }
  [[nodiscard]] std::string all() const {
    std::string s;
    for (const std::string& w : writes) s += w;
    return s;
  }
  std::vector<std::string> writes;

 private:
  size_t failAt_;
};

TEST(BufferedWriter, HandsOnWholeChunksInOrder) {
  Recorder target;
  std::string want;
  {
    BufferedWriter w(target, 8);
    w.put("abc");
    w.put('d');
    w.fill(' ', 11);
    w.put("0123456789abcdefghij");  // larger than the buffer: after what is gathered, as it is
    w.put(std::string_view());
    w.put("xyz");
    EXPECT_TRUE(w.flush().ok());
    EXPECT_TRUE(w.flush().ok());  // nothing left: no empty write
    want = "abcd" + std::string(11, ' ') + "0123456789abcdefghij" + "xyz";
  }
  EXPECT_EQ(target.all(), want);
  // Every write but the last is a full buffer, or a large piece passed on
  // as it is.
  ASSERT_EQ(target.writes.size(), 4u);
  EXPECT_EQ(target.writes[0], "abcd    ");
  EXPECT_EQ(target.writes[1], "       0");
  EXPECT_EQ(target.writes[2], "123456789abcdefghij");
  EXPECT_EQ(target.writes[3], "xyz");
}

TEST(BufferedWriter, NothingLeavesBeforeTheBufferFillsOrFlush) {
  Recorder target;
  BufferedWriter w(target, 16);
  w.put("line\n");
  EXPECT_TRUE(target.writes.empty());
  // Dropped without a flush: nothing is written on destruction.
}

TEST(BufferedWriter, TheFirstErrorIsKeptAndLaterOutputDropped) {
  Recorder target(/*failAt=*/2);
  BufferedWriter w(target, 4);
  w.put("aaaa");  // fills the buffer: still gathered
  w.put("bb");    // the first chunk leaves and succeeds
  EXPECT_TRUE(w.status().ok());
  w.put("cccc");  // the second one ("bbcc") fails
  EXPECT_FALSE(w.status().ok());
  w.put("dddddddddd");
  w.fill('e', 9);
  Status end = w.flush();
  ASSERT_FALSE(end.ok());
  EXPECT_EQ(end.error().message(), "write: No space left on device");
  EXPECT_EQ(target.writes.size(), 2u);  // nothing more was tried after the failure
  EXPECT_FALSE(w.write("more").ok());
}

TEST(FdWriter, AClosedPipeIsAnErrorNotASignal) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ::close(fds[0]);
  auto* previous = std::signal(SIGPIPE, SIG_IGN);  // as main does
  FdWriter fd(fds[1]);
  BufferedWriter w(fd);
  w.put(std::string(100000, 'x'));
  Status s = w.flush();
  std::signal(SIGPIPE, previous);
  ::close(fds[1]);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().message(), "write: Broken pipe");
}

}  // namespace
}  // namespace zelvan::io
