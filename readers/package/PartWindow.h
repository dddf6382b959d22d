// A package part read through a window of bounded size rather than whole:
// parts whose inflated size a small package can choose (shared strings,
// styles, the workbook) cost the window, not the part.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

namespace tabulon {

class TZipArchive;
class TStream;
class XmlScanner;
struct XmlTag;

namespace package {

// What scans a part window by window.
class PartScan {
 public:
  virtual ~PartScan() = default;
  // The part's first bytes (up to 256), before Begin: a scan that must
  // refuse some declared encodings throws here.
  virtual void Head(std::string_view bytes) { (void)bytes; }
  // Before the first window: how the part's bytes are text (utf8 false:
  // the single-byte table, the process's code page when null).
  virtual void Begin(bool utf8, const char16_t* table) = 0;
  // Handles what lies whole in the window and returns how many bytes it is
  // done with; the rest comes again with more behind it. final: the part
  // ends with this window.
  virtual size_t Scan(std::string_view window, bool final) = 0;
  // True once the scan needs no more of the part.
  virtual bool Done() const { return false; }
};

// A part's bytes as they are inflated, handed over in pieces from a small
// ring of buffers: filled on a thread of its own while the caller scans the
// piece before (threaded), or on the caller's thread as it asks. An error
// of the source reaches the caller as it was raised, at the piece where it
// arose; a pipeline destroyed early stops its thread after at most the
// piece it is filling.
class PartPipeline {
 public:
  // Up to count bytes; 0 only at the end. Called on the filling thread only.
  using Source = std::function<size_t(char* out, size_t count)>;
  struct Piece {
    char* data = nullptr;  // with `reserve` writable bytes before it
    size_t size = 0;
    size_t reserve = 0;
    bool ended = false;  // nothing follows this piece
    std::exception_ptr error;
    std::unique_ptr<char[]> buffer;
  };

  // expected: the bytes the source should give (it sizes the pieces; more
  // or fewer are read correctly).
  // pieceBytes: the most a piece holds (kPieceBytes unless a test wants
  // many small ones); an eighth of it is the room before each.
  PartPipeline(Source source, uint64_t expected, bool threaded, size_t pieceBytes = kPieceBytes);
  ~PartPipeline();
  PartPipeline(const PartPipeline&) = delete;
  PartPipeline& operator=(const PartPipeline&) = delete;

  // The next piece in order; rethrows the source's error in its place.
  Piece& Take();
  // A piece taken and done with goes back to be filled again.
  void Give(Piece& piece);

  // Bytes a piece holds unless asked otherwise.
  static constexpr size_t kPieceBytes = size_t{512} << 10;

 private:
  void Fill(Piece& piece);
  void Produce();

  Source source_;
  size_t capacity_, reserve_;
  std::vector<Piece> pieces_;
  std::vector<Piece*> free_;
  std::vector<Piece*> filled_;  // in order, oldest first
  std::atomic<bool> stop_{false};
  bool finished_ = false;  // the last piece has been taken
  std::mutex lock_;
  std::condition_variable freed_, ready_;
  std::thread thread_;
};

// Whether a part of this many inflated bytes gets a thread of its own: only
// when the library may use two and the part is large enough to repay one.
bool ThreadedPart(uint64_t size);

// A contiguous window over a pipeline's pieces. A piece's bytes are read
// where they lie, the tail that a scan left carried into the room before
// the next piece; a tail too large for that room (an element longer than
// it) is joined with what follows in a buffer of its own that grows as the
// bytes arrive.
class PipelineWindow {
 public:
  explicit PipelineWindow(PartPipeline& pipeline) : pipeline_(pipeline) {}
  // Drops the first `used` bytes and brings in more, so that the window
  // holds at least `want` bytes or ends the part.
  void Advance(size_t used, size_t want);
  const char* Data() const { return data_; }
  size_t Size() const { return size_; }
  bool Ended() const { return ended_; }

 private:
  PartPipeline& pipeline_;
  PartPipeline::Piece* current_ = nullptr;
  size_t currentCopied_ = 0;  // bytes of current_ already in joinedBuffer_
  bool joined_ = false;
  std::unique_ptr<char[]> joinedBuffer_;
  size_t joinedCapacity_ = 0;
  const char* data_ = nullptr;
  size_t size_ = 0;
  bool ended_ = false;

  void Grow(size_t want);
};

// The most any window holds: far above any honest element, far below what
// one endless element of a small package could cost.
constexpr size_t kPartWindowCeiling = size_t{16} << 20;

// Scans the member through windows of at most kPartWindowCeiling bytes;
// a UTF-16 part is handed over as UTF-8, converted as it is read. False
// when one element outgrew the ceiling: the part is damaged there and the
// scan stopped before it. The member's size and CRC are checked when it
// has been read to its end, also after a scan that was Done early. A large
// part is inflated on a thread of its own (ThreadedPart) while the caller
// scans; the scan sees the same bytes either way.
bool ScanPartInWindows(const TZipArchive& zip, int32_t memberIndex, PartScan& scan);
// The same over a member stream opened already, of size bytes, inflated in
// pieces of at most firstWindow bytes (and at most
// PartPipeline::kPieceBytes).
bool ScanStreamInWindows(TStream& stream, uint64_t size, PartScan& scan, size_t firstWindow);

// The same for the small parts read tag by tag: handle gets every tag the
// window holds whole and returns false when it needs more than the window
// holds (HasElementText or SkipElement said so); it comes again with more.
// A name no member has reads as an empty part.
// head, when set, sees the part's first bytes as PartScan::Head does.
bool ScanPartTags(const TZipArchive& zip, std::string_view part,
                  const std::function<bool(XmlScanner& xml, const XmlTag& tag)>& handle,
                  const std::function<void(std::string_view)>& head = {});

// How many items (strings, cell formats, fonts, sheets) a part stored in
// storedBytes can honestly hold: even items that repeat cost some bits each
// once deflated, while a bomb packs a few hundred in a byte. The floor keeps
// every workbook a person could make whole.
constexpr uint64_t HonestItemLimit(uint64_t storedBytes) { return (uint64_t{1} << 20) + 4 * storedBytes; }
// The characters the texts of a part (its strings, its notes) may keep in
// all: honest text deflates a few times at most, a bomb's a thousand times.
constexpr uint64_t HonestTextLimit(uint64_t storedBytes) { return (uint64_t{1} << 24) + 16 * storedBytes; }
// The same for the lists of a styles part, whose items cost more each: twice
// times the 64,000 cell formats the spreadsheet program itself allows.
constexpr uint64_t StyleItemLimit(uint64_t storedBytes) { return (uint64_t{1} << 17) + storedBytes / 8; }
// The same for the sheets and defined names of a workbook part and the
// relationships of any part, which cost the most each (a sheet brings its
// place in the store).
constexpr uint64_t WorkbookItemLimit(uint64_t storedBytes) { return (uint64_t{1} << 15) + storedBytes / 4; }

}  // namespace package
}  // namespace tabulon
