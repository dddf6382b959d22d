// The ring of pieces a large part is inflated into: the scan sees the same
// bytes whatever the piece size and whether a thread fills the pieces, an
// error of the source arrives in its place, and a pipeline given up early
// stops its thread.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/Exceptions.h"
#include "platform/Stream.h"
#include "platform/Threads.h"
#include "readers/package/PartWindow.h"

namespace tabulon::package {
namespace {

// Hands over the lines that lie whole in each window; Done after `stopAfter`
// lines when set.
class LineScan : public PartScan {
 public:
  explicit LineScan(size_t stopAfter = SIZE_MAX) : stopAfter_(stopAfter) {}
  void Begin(bool, const char16_t*) override {}
  size_t Scan(std::string_view window, bool final) override {
    size_t used = 0;
    for (size_t end; lines.size() < stopAfter_ && (end = window.find('\n', used)) != std::string_view::npos; used = end + 1)
      lines.emplace_back(window.substr(used, end - used));
    if (final && used < window.size() && lines.size() < stopAfter_) {
      lines.emplace_back(window.substr(used));
      used = window.size();
    }
    return used;
  }
  bool Done() const override { return lines.size() >= stopAfter_; }
  std::vector<std::string> lines;

 private:
  size_t stopAfter_;
};

// A memory stream that fails as its last byte is read, as a member whose
// CRC does not match does.
class FailingAtEnd : public TMemoryStream {
 public:
  using TMemoryStream::TMemoryStream;
  size_t Read(void* buffer, size_t count) override {
    const size_t got = TMemoryStream::Read(buffer, count);
    if (got != 0 && Position() == Size()) throw EZipFileCRCError("CRC Error in \"part\".");
    return got;
  }
};

// Lines of many lengths: short ones, some longer than a small piece's room
// for the tail, some longer than a small piece.
std::string Lines(size_t bytes) {
  std::string text;
  for (uint32_t i = 0; text.size() < bytes; ++i) {
    const size_t length = (i * 2654435761u) % (i % 50 == 0 ? 5000 : 120);
    text += std::to_string(i) + ":" + std::string(length, static_cast<char>('a' + i % 26)) + "\n";
  }
  return text;
}

class ThreadSetting : public ::testing::Test {
 protected:
  void TearDown() override { SetThreadCount(0); }
};

using PartWindows = ThreadSetting;

TEST_F(PartWindows, SameLinesWhateverThePiecesAndThreads) {
  const std::string text = Lines(600 << 10);
  LineScan whole;
  whole.Scan(text, true);
  for (int32_t threads : {1, 2}) {
    SetThreadCount(threads);
    for (size_t piece : {size_t{64}, size_t{1000}, size_t{4} << 20}) {
      TMemoryStream stream(text.data(), text.size());
      LineScan scan;
      ASSERT_TRUE(ScanStreamInWindows(stream, text.size(), scan, piece));
      EXPECT_TRUE(scan.lines == whole.lines) << threads << " threads, pieces of " << piece;
    }
  }
}

// A scan that has what it needs still lets the rest be read, so that the
// member's checks at its end run; their failure is the caller's.
TEST_F(PartWindows, DoneEarlyStillReadsToTheEnd) {
  const std::string text = Lines(600 << 10);
  for (int32_t threads : {1, 2}) {
    SetThreadCount(threads);
    FailingAtEnd stream(text.data(), text.size());
    LineScan scan(10);
    EXPECT_THROW(ScanStreamInWindows(stream, text.size(), scan, 1000), EZipFileCRCError) << threads;
    EXPECT_EQ(scan.lines.size(), 10u);
  }
}

// A source of endless bytes that counts its calls and can fail at a call.
struct Endless {
  std::atomic<int> calls{0};
  int failAt = -1;
  size_t operator()(char* out, size_t count) {
    if (++calls == failAt) throw EQZIFileFormatException("Zip member \"part\" has damaged deflate data");
    std::memset(out, 'e', count);
    return count;
  }
};

using Pipeline = ThreadSetting;

TEST_F(Pipeline, SourceErrorArrivesInItsPlace) {
  for (bool threaded : {false, true}) {
    Endless source;
    source.failAt = 4;
    PartPipeline pipeline([&](char* out, size_t n) { return source(out, n); }, 1 << 20, threaded, 4096);
    for (int i = 0; i < 3; ++i) {
      PartPipeline::Piece& piece = pipeline.Take();
      EXPECT_EQ(piece.size, 4096u);
      pipeline.Give(piece);
    }
    try {
      pipeline.Take();
      ADD_FAILURE() << "no error";
    } catch (const EQZIFileFormatException& e) {
      EXPECT_STREQ(e.what(), "Zip member \"part\" has damaged deflate data");
    }
  }
}

// Given up while the filling thread is ahead (a scan that failed, a load
// that ended): the thread stops at once rather than reading on.
TEST_F(Pipeline, GivenUpEarlyStopsItsThread) {
  Endless source;
  {
    PartPipeline pipeline([&](char* out, size_t n) { return source(out, n); }, uint64_t{1} << 40, true, 4096);
    pipeline.Take();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // Four pieces in the ring: the thread fills the free ones and waits.
  EXPECT_LE(source.calls.load(), 4);
}

}  // namespace
}  // namespace tabulon::package
