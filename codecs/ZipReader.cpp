/*
 * Reads zip archives from a stream. LoadFromStream finds the end record in the archive's tail,
 * walks the central directory, checks each entry against its local header and fills Files and the
 * name index. Extraction then looks up the entry, tests that its method and sizes can be read,
 * charges its declared size to the inflation budget and decodes it, either whole (InflateInto) or
 * as the caller reads (TZipMemberStream). Both ways run deflated data through TMemberInflater and
 * end in CheckCrc. In a deferred archive the stored bytes are fetched later, under a lock that all
 * its views share.
 */
#include "codecs/ZipReader.h"

#include <isa-l/crc.h>
#include <isa-l/igzip_lib.h>

#include <algorithm>
#include <cstring>
#include <limits>

#include "platform/Bytes.h"

namespace tabulon {
namespace {

constexpr uint32_t kZip64EndOfCentralDirSignature = 0x06064B50;
constexpr uint32_t kZip64LocatorSignature = 0x07064B50;
constexpr uint16_t kZip64ExtraId = 0x0001;
constexpr size_t kEndOfCentralDirSize = kZipEndOfCentralDirSize;
constexpr size_t kZip64LocatorSize = 20;
// Just enough for the last field read from this record, the 8-byte directory offset at 48: 48 + 8
// = 56.
constexpr size_t kZip64EndOfCentralDirSize = 56;
constexpr size_t kCentralHeaderSize = kZipCentralHeaderSize;
constexpr size_t kLocalHeaderSize = kZipLocalHeaderSize;
// The largest archive comment is 65,535 bytes, so the record starts within
// the last 22 + 65,535 bytes.
constexpr size_t kEndOfCentralDirSearch = kEndOfCentralDirSize + 0xFFFF;
// Deflate's best case: a 258-byte match in two bits, about 1032 bytes out
// per byte in. A declared size beyond that is a lie, never an allocation.
constexpr uint64_t kMaxDeflateRatio = 1032;

// Does not return, so callers need no return or else after it. While the directory is being
// loaded, FileName is the central name until the local one replaces it.
[[noreturn]] void MemberError(const TLocalFile& member, const std::string& what) {
  throw EQZIFileFormatException("Zip member \"" + member.FileName + "\" " + what);
}

// Bytes are taken as they are, with no change of character set.
std::string Text(ByteView bytes) {
  return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// The 26 bytes that the local and the central header have in common, read in file order. The
// reader must stand just behind the signature of a local header, or behind the "version made by"
// field of a central one.
TCommonFileHeader ReadCommonHeader(ByteReader& in) {
  TCommonFileHeader h;
  h.VersionNeededToExtract = in.U16();
  h.GeneralPurposeBitFlag = in.U16();
  h.CompressionMethod = in.U16();
  h.LastModFileTimeDate = in.U32();
  h.Crc32 = in.U32();
  h.CompressedSize = in.U32();
  h.UncompressedSize = in.U32();
  h.FileNameLength = in.U16();
  h.ExtraFieldLength = in.U16();
  return h;
}

// The offset counts from the start of the stream, not of the archive, so callers add the archive's
// start themselves.
void ReadExact(TStream& stream, uint64_t offset, void* buffer, size_t count) {
  // Seek takes a signed offset; a value above 2^63 - 1 would turn negative in the cast below.
  if (offset > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
    throw EQZIFileFormatException("Zip offset out of range");
  stream.Seek(static_cast<int64_t>(offset), SeekOrigin::Begin);
  stream.ReadBuffer(buffer, count);
}

// Sizes and offset that do not fit their 32-bit fields are in the zip64
// extra field, in this order, present only for the fields that overflowed.
void ApplyZip64Extra(TLocalFile& m) {
  const TCommonFileHeader& h = m.CommonCentralHeader;
  // Start from the 32-bit values; those that are not 0xFFFFFFFF stay as they are, and the rest are
  // replaced from the extra field.
  m.UncompressedSize = h.UncompressedSize;
  m.CompressedSize = h.CompressedSize;
  m.LocalHeaderOffset = m.CentralRelativeOffsetOfLocalHeader;
  bool wantUncompressed = h.UncompressedSize == 0xFFFFFFFF;
  bool wantCompressed = h.CompressedSize == 0xFFFFFFFF;
  bool wantOffset = m.CentralRelativeOffsetOfLocalHeader == 0xFFFFFFFF;
  if (!wantUncompressed && !wantCompressed && !wantOffset) return;
  ByteReader extra(reinterpret_cast<const uint8_t*>(m.CentralExtraField.data()),
                   m.CentralExtraField.size(), "zip64 extra field");
  // An extra field is a run of blocks, each with a 2-byte id and a 2-byte length, hence the 4
  // bytes needed to go on.
  while (extra.Has(4)) {
    uint16_t id = extra.U16();
    uint16_t length = extra.U16();
    // Taking the block out whole moves extra past it, so a block with another id is skipped
    // whatever it holds.
    ByteReader block(extra.Bytes(length));
    if (id != kZip64ExtraId) continue;
    // The order of these three reads is the format's. If only the compressed size overflowed, the
    // block's first 8 bytes are that size, as nothing stands in for the fields that fitted.
    if (wantUncompressed) m.UncompressedSize = block.U64();
    if (wantCompressed) m.CompressedSize = block.U64();
    if (wantOffset) m.LocalHeaderOffset = block.U64();
    return;
  }
  MemberError(m, "lacks the zip64 extra field its sizes call for");
}

// Looks at header fields only, so it can run before any stored byte has been fetched. The
// extraction paths call it before they charge or decode a member.
void CheckReadable(const TLocalFile& m) {
  if (m.Encrypted()) MemberError(m, "is encrypted");
  if (m.Method() != kZipMethodStored && m.Method() != kZipMethodDeflated)
    MemberError(m, "uses compression method " + std::to_string(m.Method()) +
                       ", which cannot be read (only stored and deflated members)");
  // InflateInto and TZipMemberStream copy a stored member by its uncompressed size; equal sizes
  // keep that copy within the stored bytes.
  if (m.Method() == kZipMethodStored && m.CompressedSize != m.UncompressedSize)
    MemberError(m, "is stored but its two sizes differ");
  // Dividing avoids the overflow that multiplying the compressed size could cause. With 10 bytes
  // of data, 11,351 declared bytes pass (11,351 / 1032 is 10) and 11,352 are refused (11).
  if (m.Method() == kZipMethodDeflated && m.UncompressedSize / kMaxDeflateRatio > m.CompressedSize)
    MemberError(m, "declares more bytes than its deflated data can hold");
}

void CheckCrc(const TLocalFile& m, uint32_t crc) {
  // Behind a data descriptor the local CRC is 0; the central one counts.
  if (crc != m.CommonCentralHeader.Crc32 && crc != m.CommonLocalHeader.Crc32)
    throw EZipFileCRCError("CRC Error in \"" + m.FileName + "\".");
}

// Raw deflate data of a member inflated in pieces of any size, with the
// checks every reader needs: damaged data, data that ends early.
// Where a member's stored bytes are read from: its CompressedData, or,
// for a large member of a deferred archive, the archive's stream a slice at
// a time (so that a sheet of hundreds of megabytes costs one slice).
struct TStoredBytes {
  TStream* source = nullptr;  // nullptr: CompressedData
  uint64_t at = 0;            // where the stored bytes start in source
  // Needed whenever source is set: it guards the position of a stream that several views read
  // from.
  std::mutex* lock = nullptr;

  // A member read from the source has nothing in CompressedData yet, so its size comes from the
  // directory.
  uint64_t Size(const TLocalFile& m) const { return source ? m.CompressedSize : m.CompressedData.size(); }
  // Reads count bytes from offset `from` of the stored bytes.
  void Read(const TLocalFile& m, uint64_t from, uint8_t* out, size_t count) const {
    if (!source) {
      std::memcpy(out, m.CompressedData.data() + from, count);
      return;
    }
    // Held over both the seek and the read: another thread moving the stream in between would make
    // this read return the wrong bytes.
    std::lock_guard<std::mutex> hold(*lock);
    ReadExact(*source, at + from, out, count);
  }
};

// Keeps its state between calls, so one member can be inflated in many pieces. It refers to the
// member without copying it, and the inflater's input pointer leads into CompressedData or slice_,
// so the member and its bytes must stay in place while this object is in use.
class TMemberInflater {
 public:
  explicit TMemberInflater(const TLocalFile& member, TStoredBytes stored = {})
      : member_(member), stored_(stored), total_(stored.Size(member)) {
    isal_inflate_init(&state_);
    // Raw deflate data, whose CRC-32 (the zip's, as gzip's) the inflater
    // computes while the output is still in the cache.
    state_.crc_flag = ISAL_GZIP_NO_HDR;
  }

  bool Ended() const { return state_.block_state == ISAL_BLOCK_FINISH; }
  // Covers the output made so far; it is the whole member's value only once the data has ended.
  uint32_t Crc() const { return state_.crc; }

  // Fills out with up to count bytes; fewer only where the data ends.
  size_t Inflate(uint8_t* out, size_t count) {
    size_t done = 0;
    while (done < count && !Ended()) {
      // Does nothing while the inflater still has input, so it can be called on every round.
      Feed();
      // The state's counts are 32-bit: members over 4 GB go in slices.
      const size_t want = std::min<size_t>(count - done, 1u << 30);
      state_.next_out = out + done;
      state_.avail_out = static_cast<uint32_t>(want);
      const int rc = isal_inflate(&state_);
      // The inflater counts avail_out down as it writes; what is missing from want was produced.
      const size_t got = want - state_.avail_out;
      done += got;
      // Only negative codes are errors. Running out of input or output is normal here, and the
      // loop goes on with the next slice.
      if (rc < 0) MemberError(member_, "has damaged deflate data");
      // No output, no input left and nothing more to feed: another round would change nothing, and
      // the loop would never end. A round without output is fine as long as more stored bytes can
      // follow.
      if (got == 0 && !Ended() && state_.avail_in == 0 && consumed_ == total_)
        MemberError(member_, "has deflate data that ends early");
    }
    return done;
  }

  // After the declared bytes: the data must end exactly there.
  void ExpectEnd() {
    // The last Inflate may already have met the end of the data along with the last byte.
    if (Ended()) return;
    uint8_t extra;
    // Often the last declared byte is out but the end mark behind it is still unread. Asking for
    // one more byte makes the inflater take in that mark; a byte that does come out is one too
    // many. For a member of zero declared bytes, this call does all the inflating.
    if (Inflate(&extra, 1) != 0) MemberError(member_, "inflates to more bytes than declared");
    if (!Ended()) MemberError(member_, "has deflate data that ends early");
  }

 private:
  void Feed() {
    // Refilling only when all input is used up matters for the sliced case, where the next read
    // overwrites slice_, the very buffer next_in points into.
    if (state_.avail_in != 0 || consumed_ >= total_) return;
    if (!stored_.source) {
      const size_t slice = static_cast<size_t>(std::min<uint64_t>(total_ - consumed_, 1u << 30));
      // The library's next_in is a pointer to non-const bytes, though it only reads through it.
      state_.next_in = reinterpret_cast<uint8_t*>(const_cast<char*>(member_.CompressedData.data() + consumed_));
      state_.avail_in = static_cast<uint32_t>(slice);
      consumed_ += slice;
      return;
    }
    // A member of 2,500,000 stored bytes comes in slices of 1,048,576, 1,048,576 and 402,848
    // bytes. The buffer keeps its full size, and avail_in says how much of it counts.
    const size_t slice = static_cast<size_t>(std::min<uint64_t>(total_ - consumed_, kSourceSlice));
    slice_.resize(kSourceSlice);
    stored_.Read(member_, consumed_, slice_.data(), slice);
    state_.next_in = slice_.data();
    state_.avail_in = static_cast<uint32_t>(slice);
    consumed_ += slice;
  }

  static constexpr size_t kSourceSlice = size_t{1} << 20;
  const TLocalFile& member_;
  TStoredBytes stored_;
  uint64_t total_;
  inflate_state state_;
  uint64_t consumed_ = 0;
  std::vector<uint8_t> slice_;  // stored bytes read from the source
};

// Inflates as the caller reads; stored members are copied.
class TZipMemberStream : public TStream {
 public:
  // Holds a reference to the member, and pointers to the source and its lock when there is a
  // source; all of them must outlive the stream.
  explicit TZipMemberStream(const TLocalFile& member, TStoredBytes stored = {}) : member_(member), stored_(stored) {
    Start();
  }

  size_t Read(void* buffer, size_t count) override {
    uint64_t left = member_.UncompressedSize - position_;
    // Reads never go past the declared size; at the end they return 0.
    if (count > left) count = static_cast<size_t>(left);
    if (count == 0) return 0;
    uint8_t* out = static_cast<uint8_t*>(buffer);
    if (!inflater_) {
      stored_.Read(member_, position_, out, count);
      // The CRC is carried from read to read, which works because stored bytes are read strictly
      // in order, even by Seek.
      crc_ = ZipCrc32(crc_, out, count);
    } else if (inflater_->Inflate(out, count) != count) {
      MemberError(member_, "inflates to fewer bytes than declared");
    }
    position_ += count;
    // The read that delivers the last declared byte also checks the end of the data and the CRC,
    // so damage may show only then, after earlier reads have handed out their bytes.
    if (position_ == member_.UncompressedSize) Finish();
    return count;
  }

  uint64_t Seek(int64_t offset, SeekOrigin origin) override {
    int64_t base = origin == SeekOrigin::Begin     ? 0
                   : origin == SeekOrigin::Current ? static_cast<int64_t>(position_)
                                                   : static_cast<int64_t>(member_.UncompressedSize);
    int64_t target = base + offset;
    if (target < 0) throw EReadError("Seek before the start of zip member \"" + member_.FileName + "\"");
    // A target past the end is cut to the end.
    uint64_t wanted = std::min<uint64_t>(static_cast<uint64_t>(target), member_.UncompressedSize);
    // Deflate data cannot be read backwards, so going back means starting over and reading up to
    // the target. From 100,000 to 40,000, that is two reads of 16,384 bytes and one of 7,232, all
    // thrown away. Stored members go the same way, as their CRC needs every byte in order. Seeking
    // to the end therefore reads the rest and runs the final checks.
    if (wanted < position_) Start();
    uint8_t scratch[16384];
    while (position_ < wanted)
      Read(scratch, static_cast<size_t>(std::min<uint64_t>(sizeof scratch, wanted - position_)));
    return position_;
  }
  uint64_t Size() const override { return member_.UncompressedSize; }
  uint64_t Position() const override { return position_; }

 private:
  // Back to byte 0 with a new inflater. A stored member has none, and that is how Read and Finish
  // tell the two kinds apart.
  void Start() {
    position_ = 0;
    crc_ = 0;
    inflater_.reset();
    if (member_.Method() != kZipMethodStored) inflater_ = std::make_unique<TMemberInflater>(member_, stored_);
  }

  // Every declared byte has been read: the data must end here and match.
  void Finish() {
    // Comes before the CRC is compared, as it lets the inflater run to the end of its data.
    if (inflater_) inflater_->ExpectEnd();
    CheckCrc(member_, inflater_ ? inflater_->Crc() : crc_);
  }

  const TLocalFile& member_;
  TStoredBytes stored_;
  std::unique_ptr<TMemberInflater> inflater_;
  uint64_t position_ = 0;
  uint32_t crc_ = 0;
};

}  // namespace

// Copies everything except LocalHeaderRead, which must be saved first because the assignment
// overwrites it.
void TLocalFile::Assign(const TLocalFile& source) {
  bool read = LocalHeaderRead;
  *this = source;
  LocalHeaderRead = read;
}

// Each member is its own heap object, so the returned reference stays valid when later calls make
// the list grow.
TLocalFile& TLocalFiles::Add() {
  items_.push_back(std::make_shared<TLocalFile>());
  return *items_.back();
}

// Start with 0 and pass the last result to go on: the CRC of "a" continued over "b" is that of
// "ab". The library does the inversions at either end.
uint32_t ZipCrc32(uint32_t crc, const void* data, size_t size) {
  return crc32_gzip_refl(crc, static_cast<const unsigned char*>(data), size);
}
uint32_t ZipCrc32(std::string_view bytes) { return ZipCrc32(0, bytes.data(), bytes.size()); }

// Only A to Z change, whatever the locale, so the bytes of UTF-8 names are left alone.
static std::string LowerAscii(std::string_view name) {
  std::string lower(name);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return lower;
}

// Also refills the budget: what was charged before no longer counts against it.
void TZipArchive::SetInflationLimit(uint64_t bytes) {
  inflationLimit_ = inflationLeft_ = bytes;
}

// Charges a member before it is extracted. The mark makes the later Charge free, and a second call
// here does nothing. If the budget is too small, Charge throws before the mark is set.
void TZipArchive::ChargeAhead(int32_t Index) const {
  const TLocalFile& m = MemberEntry(Index);
  CheckReadable(m);
  if (static_cast<size_t>(Index) < chargedAhead_.size() && chargedAhead_[static_cast<size_t>(Index)]) return;
  Charge(Index, m);
  // The marks get their room on first use; until then the vector may be shorter than Files, which
  // is why the index is compared with its size before each look.
  if (chargedAhead_.size() <= static_cast<size_t>(Index)) chargedAhead_.resize(static_cast<size_t>(Files.Count()), 0);
  chargedAhead_[static_cast<size_t>(Index)] = 1;
}

// Takes the declared size, before anything is inflated. Without a mark from ChargeAhead, each
// extraction of the same member is charged again.
void TZipArchive::Charge(int32_t Index, const TLocalFile& m) const {
  if (static_cast<size_t>(Index) < chargedAhead_.size() && chargedAhead_[static_cast<size_t>(Index)]) return;
  // Compared before subtracting, so the unsigned budget cannot wrap below zero.
  if (m.UncompressedSize > inflationLeft_) {
    // Rounded up to whole megabytes for the message: a limit of 1,500,000 bytes reads as 2 MB.
    const uint64_t megabytes = (inflationLimit_ + (1u << 20) - 1) >> 20;
    throw EQZIFileFormatException("part " + m.FileName + " inflates past the limit of " +
                                  std::to_string(megabytes) + " MB");
  }
  inflationLeft_ -= m.UncompressedSize;
}

// Tells whether the members not charged ahead fit the remaining budget times over; it charges
// nothing.
bool TZipArchive::RoomForEveryMember(uint64_t times) const {
  uint64_t total = 0;
  for (int32_t i = 0; i < Files.Count(); ++i) {
    if (static_cast<size_t>(i) < chargedAhead_.size() && chargedAhead_[static_cast<size_t>(i)]) continue;
    total += Files[static_cast<size_t>(i)].UncompressedSize;
    if (total > inflationLeft_) return false;
  }
  // Divides rather than multiplies so that no product can overflow. With 100 bytes left and times
  // 3, a total of 33 fits (99) and 34 does not (102). The test for 0 keeps the division from
  // failing.
  return times == 0 || total <= inflationLeft_ / times;
}

// The view starts with the full limit, not with what this archive has left. The budget is changed
// without a lock, so each thread needs a view of its own; deferred_ is shared, so that all views
// use one lock and one record of what has been read.
std::unique_ptr<TZipArchive> TZipArchive::ShareView() const {
  auto view = std::make_unique<TZipArchive>();
  view->Files = Files;
  view->EndOfCentralDir = EndOfCentralDir;
  view->Comment = Comment;
  view->byName_ = byName_;
  view->inflationLimit_ = view->inflationLeft_ = inflationLimit_;
  view->deferred_ = deferred_;
  return view;
}

// The archive begins at the stream's current position, and the offsets inside it count from there.
// What was loaded before is dropped. An empty stream, or one without an end record, gives an
// archive with no members and no error; broken records throw.
void TZipArchive::LoadFromStream(TStream& Stream, bool deferData) {
  Files.Clear();
  deferred_ = deferData ? std::make_shared<DeferredData>() : nullptr;
  byName_.clear();
  EndOfCentralDir = {};
  Comment.clear();
  const uint64_t start = Stream.Position();
  const uint64_t end = Stream.Size();
  if (end <= start) return;
  const uint64_t archiveSize = end - start;

  // The end record, and the zip64 locator that may sit just before it.
  size_t tailSize = static_cast<size_t>(
      std::min<uint64_t>(archiveSize, kEndOfCentralDirSearch + kZip64LocatorSize));
  std::vector<uint8_t> tailBytes(tailSize);
  const uint64_t tailStart = archiveSize - tailSize;
  ReadExact(Stream, start + tailStart, tailBytes.data(), tailSize);
  ByteView tail(tailBytes.data(), tailSize, "zip end of central directory");
  size_t eocd = std::string::npos;
  // Searches backwards, so the last fitting record wins. The index starts one past the last
  // possible place because the test lowers it before use: a tail of 22 bytes starts at 1 and looks
  // at 0, a shorter one is not searched.
  for (size_t i = tailSize >= kEndOfCentralDirSize ? tailSize - kEndOfCentralDirSize + 1 : 0; i-- > 0;) {
    // The comment length at offset 20 must fit into the tail too, which rules out many chance
    // matches of the signature.
    if (LoadU32(tailBytes.data() + i) == kZipEndOfCentralDirSignature &&
        i + kEndOfCentralDirSize + LoadU16(tailBytes.data() + i + 20) <= tailSize) {
      eocd = i;
      break;
    }
  }
  if (eocd == std::string::npos) {
    Stream.Seek(static_cast<int64_t>(start), SeekOrigin::Begin);
    return;  // not a zip: no members
  }
  ByteReader record(tail, eocd);
  TEndOfCentralDir& e = EndOfCentralDir;
  e.Signature = record.U32();
  e.NumberOfThisDisk = record.U16();
  e.DiskWhereCentralDirStarts = record.U16();
  e.EntriesOnThisDisk = record.U16();
  e.TotalEntries = record.U16();
  e.CentralDirSize = record.U32();
  e.CentralDirOffset = record.U32();
  e.CommentLength = record.U16();
  Comment = Text(record.Bytes(e.CommentLength));

  // Held in 64 bits, since a zip64 record may replace all three.
  uint64_t entries = e.TotalEntries;
  uint64_t cdSize = e.CentralDirSize;
  uint64_t cdOffset = e.CentralDirOffset;
  if (eocd >= kZip64LocatorSize && tail.U32(eocd - kZip64LocatorSize) == kZip64LocatorSignature) {
    uint64_t zip64Offset = tail.U64(eocd - kZip64LocatorSize + 8);
    // Subtracting from the archive's size, once the offset is known not to exceed it, avoids a sum
    // that could wrap. The later bounds checks are built the same way.
    if (zip64Offset > archiveSize || archiveSize - zip64Offset < kZip64EndOfCentralDirSize)
      throw EQZIFileFormatException("Zip64 end of central directory lies outside the archive");
    uint8_t z64[kZip64EndOfCentralDirSize];
    ReadExact(Stream, start + zip64Offset, z64, sizeof z64);
    ByteView z(z64, sizeof z64, "zip64 end of central directory");
    if (z.U32(0) != kZip64EndOfCentralDirSignature)
      throw EQZIFileFormatException("Zip64 end of central directory has a bad signature");
    entries = z.U64(32);
    cdSize = z.U64(40);
    cdOffset = z.U64(48);
  }
  if (cdOffset > archiveSize || cdSize > archiveSize - cdOffset)
    throw EQZIFileFormatException("Zip central directory lies outside the archive");
  // An entry takes at least 46 bytes, so a directory of 460 bytes can declare 10 at most.
  if (entries > cdSize / kCentralHeaderSize)
    throw EQZIFileFormatException("Zip central directory holds fewer entries than it declares");

  // The checks above hold this allocation to the size of the archive.
  std::vector<uint8_t> cdBytes(static_cast<size_t>(cdSize));
  ReadExact(Stream, start + cdOffset, cdBytes.data(), cdBytes.size());
  ByteReader cd(cdBytes.data(), cdBytes.size(), "zip central directory");
  uint64_t dataTotal = 0;
  // Writers without zip64 records let the 16-bit count wrap past 65,535
  // members; the directory's own size says where it really ends.
  auto moreEntries = [&](uint64_t n) {
    return n < entries || (cd.Remaining() >= kCentralHeaderSize &&
                           LoadU32(cdBytes.data() + cd.Position()) == kZipCentralFileHeaderSignature);
  };
  // With 65,537 members the 16-bit count reads 1; the loop goes on from there as long as another
  // entry's signature follows. Within the declared count a wrong signature is an error, beyond it
  // just the end.
  for (uint64_t n = 0; moreEntries(n); ++n) {
    if (cd.U32() != kZipCentralFileHeaderSignature)
      throw EQZIFileFormatException("Zip central directory entry " + std::to_string(n) +
                                    " has a bad signature");
    TLocalFile& m = Files.Add();
    m.CentralFileHeaderSignature = kZipCentralFileHeaderSignature;
    m.CentralVersionMadeBy = cd.U16();
    m.CommonCentralHeader = ReadCommonHeader(cd);
    m.CentralFileCommentLength = cd.U16();
    m.CentralDiskNumberStart = cd.U16();
    m.CentralInternalFileAttributes = cd.U16();
    m.CentralExternalFileAttributes = cd.U32();
    m.CentralRelativeOffsetOfLocalHeader = cd.U32();
    m.CentralFileName = Text(cd.Bytes(m.CommonCentralHeader.FileNameLength));
    m.CentralExtraField = Text(cd.Bytes(m.CommonCentralHeader.ExtraFieldLength));
    m.CentralFileComment = Text(cd.Bytes(m.CentralFileCommentLength));
    m.FileName = m.CentralFileName;
    // Names are kept with forward slashes, whichever kind the writer used.
    std::replace(m.FileName.begin(), m.FileName.end(), '\\', '/');
    // Must come before the local header is read, as it sets LocalHeaderOffset; it needs FileName
    // for its error message.
    ApplyZip64Extra(m);

    // Local header, name and extra field.
    if (m.LocalHeaderOffset > archiveSize || archiveSize - m.LocalHeaderOffset < kLocalHeaderSize)
      MemberError(m, "has a local header outside the archive");
    uint8_t header[kLocalHeaderSize];
    ReadExact(Stream, start + m.LocalHeaderOffset, header, sizeof header);
    ByteReader local(header, sizeof header, "zip local header");
    if (local.U32() != kZipLocalFileHeaderSignature) MemberError(m, "has no local header");
    m.CommonLocalHeader = ReadCommonHeader(local);
    const TCommonFileHeader& lh = m.CommonLocalHeader;
    const TCommonFileHeader& ch = m.CommonCentralHeader;
    // The local name and extra field have lengths of their own, which may differ from the
    // directory's, so the start of the data is worked out from the local header.
    uint64_t namesAt = m.LocalHeaderOffset + kLocalHeaderSize;
    uint64_t namesSize = uint64_t{lh.FileNameLength} + lh.ExtraFieldLength;
    if (archiveSize - namesAt < namesSize) MemberError(m, "has a local header outside the archive");
    std::string names(static_cast<size_t>(namesSize), '\0');
    ReadExact(Stream, start + namesAt, names.data(), names.size());
    // From here on the local header's name is the member's name, and the one it is indexed by.
    m.FileName = names.substr(0, lh.FileNameLength);
    std::replace(m.FileName.begin(), m.FileName.end(), '\\', '/');
    m.ExtraField = names.substr(lh.FileNameLength);

    // Behind a data descriptor (flag bit 3) the local sizes and CRC are 0;
    // otherwise what the local header says must agree with the directory.
    bool sized = (lh.GeneralPurposeBitFlag & 8) == 0 && lh.CompressedSize != 0xFFFFFFFF &&
                 ch.CompressedSize != 0xFFFFFFFF && (lh.CompressedSize | lh.UncompressedSize) != 0;
    // The compression method must agree in every case, the sizes only where both headers really
    // state them.
    if (lh.CompressionMethod != ch.CompressionMethod ||
        (sized && (lh.CompressedSize != ch.CompressedSize || lh.UncompressedSize != ch.UncompressedSize)))
      MemberError(m, "has a local header that disagrees with the central directory");

    uint64_t dataAt = namesAt + namesSize;
    if (m.CompressedSize > archiveSize - dataAt) MemberError(m, "runs past the end of the archive");
    // Members that share their bytes would let a small file claim many
    // times its size in memory.
    dataTotal += m.CompressedSize;
    // In an archive of 1,000 bytes, two members of 600 each fit on their own, but their sum of
    // 1,200 is refused.
    if (dataTotal > archiveSize) MemberError(m, "overlaps other members");
    if (deferData) {
      std::vector<uint64_t>& deferredAt = deferred_->at;
      // New places are filled with kDataRead, meaning nothing to fetch, until the real position is
      // entered below.
      if (deferredAt.size() < static_cast<size_t>(Files.Count())) deferredAt.resize(static_cast<size_t>(Files.Count()), kDataRead);
      // A position in the stream, with start already added, so that it can go to ReadExact as it
      // is.
      deferredAt[static_cast<size_t>(Files.Count() - 1)] = start + dataAt;
    } else {
      m.CompressedData.resize(static_cast<size_t>(m.CompressedSize));
      if (m.CompressedSize != 0) ReadExact(Stream, start + dataAt, m.CompressedData.data(), m.CompressedData.size());
    }
    m.LocalHeaderRead = true;
    byName_.emplace(LowerAscii(m.FileName), static_cast<int32_t>(Files.Count() - 1));
  }
  Stream.Seek(static_cast<int64_t>(start), SeekOrigin::Begin);
  // The stream is kept by pointer for later reads, so it must stay alive as long as this archive,
  // its views or their member streams may still fetch data.
  if (deferData) deferred_->source = &Stream;
}

// Ignores ASCII case, as the index keys are in lower case too; -1 when there is no such member.
int32_t TZipArchive::IndexOf(std::string_view Name) const {
  auto hit = byName_.find(LowerAscii(Name));
  return hit == byName_.end() ? -1 : hit->second;
}

// The entry without its stored bytes, which may not have been read yet; enough for names, sizes
// and checks. Code that touches CompressedData goes through Member.
const TLocalFile& TZipArchive::MemberEntry(int32_t Index) const {
  if (Index < 0 || Index >= Files.Count()) throw EListError("Index out of bounds");
  return Files[static_cast<size_t>(Index)];
}

const TLocalFile& TZipArchive::Member(int32_t Index) const {
  const TLocalFile& m = MemberEntry(Index);
  const auto at = static_cast<size_t>(Index);
  if (!deferred_) return m;
  // Views on other threads may ask for the same member at once.
  std::lock_guard<std::mutex> hold(deferred_->lock);
  std::vector<uint64_t>& deferredAt = deferred_->at;
  if (at < deferredAt.size() && deferredAt[at] != kDataRead) {
    // The archive owns its members; only their stored bytes arrive late.
    std::string& data = const_cast<TLocalFile&>(m).CompressedData;
    data.resize(static_cast<size_t>(m.CompressedSize));
    if (!data.empty()) ReadExact(*deferred_->source, deferredAt[at], data.data(), data.size());
    // Marked only after the read succeeded, so a read that throws is tried again on the next call.
    deferredAt[at] = kDataRead;
  }
  return m;
}

// A trial run: the same checks and errors as an extraction, without fetching data, and with the
// budget put back afterwards.
void TZipArchive::CheckExtractable(int32_t Index) const {
  const TLocalFile& m = MemberEntry(Index);
  CheckReadable(m);
  const uint64_t left = inflationLeft_;
  Charge(Index, m);
  inflationLeft_ = left;
}

void TZipArchive::ExtractToBuffer(int32_t Index, char* Out, size_t Size) const {
  const TLocalFile& m = Member(Index);
  CheckReadable(m);
  // Tested before charging, so a call with the wrong size costs no budget.
  if (Size != m.UncompressedSize) MemberError(m, "is extracted into a buffer of the wrong size");
  Charge(Index, m);
  InflateInto(m, Out, Size);
}

// Expects its callers to have fetched the stored bytes through Member, run CheckReadable and
// charged the budget; it does none of that itself.
void TZipArchive::InflateInto(const TLocalFile& m, char* Out, size_t Size) const {
  if (Size != m.UncompressedSize) MemberError(m, "is extracted into a buffer of the wrong size");
  if (m.Method() == kZipMethodStored) {
    if (Size != 0) std::memcpy(Out, m.CompressedData.data(), Size);
  } else {
    TMemberInflater inflater(m);
    if (inflater.Inflate(reinterpret_cast<uint8_t*>(Out), Size) != Size)
      MemberError(m, "inflates to fewer bytes than declared");
    inflater.ExpectEnd();
    CheckCrc(m, inflater.Crc());
    return;
  }
  CheckCrc(m, ZipCrc32(0, Out, Size));
}

void TZipArchive::ExtractToString(int32_t Index, std::string& Data) const {
  const TLocalFile& m = Member(Index);
  CheckReadable(m);
  Charge(Index, m);
  // Emptied first so that growing the string does not copy its old contents. The resize comes
  // after Charge, so a size beyond the limit is refused before memory is taken.
  Data.clear();
  Data.resize(static_cast<size_t>(m.UncompressedSize));
  InflateInto(m, Data.data(), Data.size());
}

std::string TZipArchive::ExtractToString(int32_t Index) const {
  std::string data;
  ExtractToString(Index, data);
  return data;
}

void TZipArchive::ExtractByName(std::string_view Name, std::string& Data) const {
  int32_t index = IndexOf(Name);
  // A missing member gives an empty string, just like an empty one; callers that must tell them
  // apart ask IndexOf.
  if (index < 0) {
    Data.clear();
    return;
  }
  ExtractToString(index, Data);
}

std::string TZipArchive::ExtractByName(std::string_view Name) const {
  std::string data;
  ExtractByName(Name, data);
  return data;
}

std::unique_ptr<TStream> TZipArchive::OpenMemberStream(int32_t Index, uint64_t& UncompressedSize) const {
  const TLocalFile& entry = MemberEntry(Index);
  const auto at = static_cast<size_t>(Index);
  // A large member not read yet streams its stored bytes from the source
  // a slice at a time and keeps none of them: a sheet streamed row by row
  // then costs no copy of its part, deflated or not.
  uint64_t storedAt = kDataRead;
  if (deferred_ && entry.CompressedSize >= kStreamedMember) {
    // The lock must be released before Member is called below, which takes the same mutex; holding
    // it would deadlock.
    std::lock_guard<std::mutex> hold(deferred_->lock);
    if (at < deferred_->at.size()) storedAt = deferred_->at[at];
  }
  // kDataRead here means that the archive is not deferred, the member is small or its bytes are
  // already in memory; all three go through Member.
  if (storedAt != kDataRead) {
    CheckReadable(entry);
    // The whole declared size is charged on opening, however little of the stream is read later.
    Charge(Index, entry);
    UncompressedSize = entry.UncompressedSize;
    return std::make_unique<TZipMemberStream>(entry, TStoredBytes{deferred_->source, storedAt, &deferred_->lock});
  }
  const TLocalFile& m = Member(Index);
  CheckReadable(m);
  Charge(Index, m);
  UncompressedSize = m.UncompressedSize;
  return std::make_unique<TZipMemberStream>(m);
}

}  // namespace tabulon
