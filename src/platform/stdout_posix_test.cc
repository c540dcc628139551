// WriteStdoutPieces on POSIX: standard output is pointed at a pipe for the
// length of each test, and what comes out of the pipe is compared.
#include <fcntl.h>
#include <signal.h>
#include <sys/uio.h>
#include <unistd.h>

#include <climits>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "platform/sys.h"

namespace fraymark::sys {
namespace {

// Standard output goes into a pipe until the end of the test; a thread
// reads it all meanwhile.
class StdoutPipe {
 public:
  StdoutPipe() {
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    saved_ = ::dup(1);
    ::dup2(fds[1], 1);
    ::close(fds[1]);
    read_end_ = fds[0];
    reader_ = std::thread([this] {
      char buf[65536];
      ssize_t n;
      while ((n = ::read(read_end_, buf, sizeof buf)) > 0) {
        text_.append(buf, static_cast<size_t>(n));
      }
    });
  }
  ~StdoutPipe() { Finish(); }

  // Puts standard output back, and gives what went through the pipe.
  const std::string& Finish() {
    if (saved_ >= 0) {
      ::dup2(saved_, 1);
      ::close(saved_);
      saved_ = -1;
      reader_.join();
      ::close(read_end_);
    }
    return text_;
  }

 private:
  int saved_ = -1;
  int read_end_ = -1;
  std::thread reader_;
  std::string text_;
};

TEST(WriteStdoutPiecesTest, PiecesArriveWholeAndInOrder) {
  // More pieces than one gathered write takes, empty ones among them, and
  // more bytes than a pipe holds, so that writes come back short.
  std::vector<std::string> texts;
  for (int i = 0; i < IOV_MAX * 2 + 7; ++i) {
    texts.push_back(i % 5 == 0 ? std::string()
                               : std::string(static_cast<size_t>(i % 700),
                                             static_cast<char>('a' + i % 26)));
  }
  texts.push_back(std::string(3 << 20, 'z'));
  std::vector<std::string_view> pieces(texts.begin(), texts.end());
  std::string want;
  for (const std::string& t : texts) want += t;

  StdoutPipe out;
  ASSERT_TRUE(WriteStdoutPieces(pieces));
  EXPECT_EQ(out.Finish(), want);
}

TEST(WriteStdoutPiecesTest, NoPiecesWriteNothing) {
  StdoutPipe out;
  ASSERT_TRUE(WriteStdoutPieces({}));
  const std::string_view empty[] = {"", ""};
  ASSERT_TRUE(WriteStdoutPieces(empty));
  EXPECT_EQ(out.Finish(), "");
}

TEST(WriteStdoutPiecesTest, AFailedWriteIsAnError) {
  // A closed standard output: the error comes back to the caller.
  const int saved = ::dup(1);
  ::close(1);
  const std::string_view pieces[] = {"a", "b"};
  auto st = WriteStdoutPieces(pieces);
  ::dup2(saved, 1);
  ::close(saved);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "write: Bad file descriptor");

  // A pipe whose reader is gone, with SIGPIPE ignored: EPIPE.
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ::close(fds[0]);
  const int kept = ::dup(1);
  ::dup2(fds[1], 1);
  ::close(fds[1]);
  struct sigaction ignore = {}, old = {};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGPIPE, &ignore, &old);
  st = WriteStdoutPieces(pieces);
  ::sigaction(SIGPIPE, &old, nullptr);
  ::dup2(kept, 1);
  ::close(kept);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "write: Broken pipe");
}

}  // namespace
}  // namespace fraymark::sys
