// The message loop: each message's answers are written before the next
// message is handled, and the loop ends where the handler or the input says.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "lsp/framing.h"
#include "lsp/message_loop.h"

namespace kova::lsp {
namespace {

struct Pipe {
  int fds[2] = {-1, -1};
  Pipe() { EXPECT_EQ(::pipe(fds), 0); }
  ~Pipe() {
    for (int fd : fds)
      if (fd >= 0) ::close(fd);
  }
  void CloseWrite() { ::close(fds[1]), fds[1] = -1; }
};

// The bodies now readable on `fd`, taken whole out of what came so far.
std::vector<std::string> Drain(int fd, MessageReader& reader) {
  char buffer[4096];
  for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) reader.Feed(std::string_view(buffer, static_cast<std::size_t>(n)));
  std::vector<std::string> bodies;
  for (MessageReader::Item item = reader.Next(); item.kind == MessageReader::Kind::kMessage; item = reader.Next())
    bodies.push_back(item.text);
  return bodies;
}

TEST(MessageLoop, AnswersLeaveBeforeTheNextMessageIsHandled) {
  for (bool stop : {false, true}) {
    SCOPED_TRACE(stop ? "stopped by the handler" : "to the end of the input");
    Pipe in, out;
    ASSERT_EQ(::fcntl(out.fds[0], F_SETFL, O_NONBLOCK), 0);
    // All the messages in one write, so that they come in one read, with a
    // framing error among them.
    std::string stream;
    const int messages = 50;
    for (int i = 0; i < messages; ++i) stream += i == 20 ? std::string("junk\r\n\r\n") : Frame(std::to_string(i));
    if (stop) stream += Frame("stop") + Frame("never");
    ASSERT_EQ(::write(in.fds[1], stream.data(), stream.size()), static_cast<ssize_t>(stream.size()));
    in.CloseWrite();
    MessageReader answers;
    std::vector<std::string> seen;
    int handled = 0;
    LoopEnd end = RunMessageLoop(in.fds[0], out.fds[1], [&](const MessageReader::Item& item, std::vector<std::string>& replies) {
      // Every answer to the messages before is out already.
      for (std::string& body : Drain(out.fds[0], answers)) seen.push_back(std::move(body));
      EXPECT_EQ(seen.size(), 2u * static_cast<std::size_t>(handled));
      ++handled;
      const std::string what = item.kind == MessageReader::Kind::kError ? "error" : item.text;
      replies.push_back("[" + what);
      replies.push_back(what + "]");
      return what != "stop";
    });
    EXPECT_EQ(end, stop ? LoopEnd::kStopped : LoopEnd::kInputEnded);
    for (std::string& body : Drain(out.fds[0], answers)) seen.push_back(std::move(body));
    EXPECT_EQ(handled, messages + (stop ? 1 : 0));
    ASSERT_EQ(seen.size(), 2u * static_cast<std::size_t>(handled));
    EXPECT_EQ(seen[2 * 20], "[error");
    EXPECT_EQ(seen[2 * 21 + 1], "21]");
    if (stop) {
      EXPECT_EQ(seen.back(), "stop]");
    }
  }
}

TEST(MessageLoop, AWriteThatFailsEndsTheLoop) {
  Pipe in, out;
  const std::string stream = Frame("1") + Frame("2");
  ASSERT_EQ(::write(in.fds[1], stream.data(), stream.size()), static_cast<ssize_t>(stream.size()));
  in.CloseWrite();
  int handled = 0;
  // Written to the reading end: the write fails.
  LoopEnd end = RunMessageLoop(in.fds[0], out.fds[0], [&](const MessageReader::Item&, std::vector<std::string>& replies) {
    ++handled;
    replies.push_back("x");
    return true;
  });
  EXPECT_EQ(end, LoopEnd::kWriteFailed);
  EXPECT_EQ(handled, 1);
}

}  // namespace
}  // namespace kova::lsp
