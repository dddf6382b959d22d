/*
 * Exercises TZipArchive on fixture packages and on archives put together byte by byte in memory.
 * BuildZip turns Member descriptions into an Archive, whose recorded offsets let a test overwrite
 * a chosen header field. Load must come first; members are then read whole by the Extract calls or
 * in pieces through OpenMemberStream and ReadStream. ErrorOf turns a thrown EQZIException into its
 * message, so damaged input can be judged by wording. Inconsistent directories are expected to
 * fail while loading, unreadable members only when they are extracted or streamed.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "codecs/ZipReader.h"
#include "platform/Bytes.h"
#include "platform/Exceptions.h"
#include "platform/Stream.h"

// Members are written with designated initializers naming only what differs.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace tabulon {
namespace {

// A missing fixture records a failure but does not stop the test, since ASSERT macros cannot be
// used in a function that returns a value. The result is then an empty string.
std::string ReadFixture(const std::string& name) {
  std::ifstream in(std::string(TABULON_FIXTURES_DIR) + "/" + name, std::ios::binary);
  EXPECT_TRUE(in.good()) << name;
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Zip members hold bare deflate data, so the negative window bits tell zlib to leave out its own
// header and checksum.
std::string RawDeflate(const std::string& data) {
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, 9, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
  // deflateBound gives the worst-case size for this stream's settings, which lets the one Z_FINISH
  // call below end in Z_STREAM_END without a loop. The string is cut to total_out afterwards.
  std::string out(deflateBound(&z, data.size()), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// One member of a hand-built archive; the optional fields override what
// the builder would write, to make damaged archives.
struct Member {
  // Written to both headers exactly as given, backslashes included.
  std::string name;
  std::string data;
  uint16_t method = kZipMethodDeflated;
  uint16_t flags = 0;
  bool dataDescriptor = false;  // local sizes and CRC 0, flag bit 3
  bool zip64 = false;           // central sizes and offset in the zip64 extra field
  // Replaces the body only: the compressed sizes follow these bytes, while the CRC and
  // uncompressed size still come from data.
  std::optional<std::string> stored;  // bytes written instead of the compressed data
  // This value and uncompressedSize go into the local header or descriptor and the directory
  // alike, so the two records agree and the lie shows only when the member is read.
  std::optional<uint32_t> crc;
  std::optional<uint64_t> uncompressedSize;
  // Changes the local header alone, which makes it contradict the directory.
  std::optional<uint16_t> localMethod;
};

// localOffsets follows the order of the members passed to BuildZip, and centralOffset is where the
// first directory entry begins. Tests add fixed field offsets to these to patch single values.
struct Archive {
  std::string bytes;
  std::vector<size_t> localOffsets;
  size_t centralOffset = 0;
};

// Makes one pass over the members, appending local headers and bodies to the archive while the
// directory entries gather in a separate string. The directory can be appended only after the last
// body, because it must follow them as one block whose start and size the end record states.
Archive BuildZip(const std::vector<Member>& members, const std::string& comment = "",
                 bool zip64End = false) {
  Archive a;
  std::string central;
  for (const Member& m : members) {
    // An override wins over the method; without one, any method other than deflate gets the data
    // unchanged.
    std::string body = m.stored ? *m.stored : m.method == kZipMethodDeflated ? RawDeflate(m.data) : m.data;
    uint32_t crc = m.crc.value_or(ZipCrc32(m.data));
    uint64_t size = m.uncompressedSize.value_or(m.data.size());
    // Bit 3, value 8, announces that the CRC and sizes follow the body, so it has to be set
    // whenever the local fields below are zero.
    uint16_t flags = static_cast<uint16_t>(m.flags | (m.dataDescriptor ? 8 : 0));
    // Taken before the header is appended, so it points at the signature. The first member has
    // offset 0.
    size_t offset = a.bytes.size();
    a.localOffsets.push_back(offset);
    std::string& l = a.bytes;
    AppendU32(l, kZipLocalFileHeaderSignature);
    AppendU16(l, 20);
    AppendU16(l, flags);
    AppendU16(l, m.localMethod.value_or(m.method));
    AppendU32(l, 0);
    AppendU32(l, m.dataDescriptor ? 0 : crc);
    // The descriptor case is tested first and puts zeros here even for a zip64 member. Otherwise
    // 0xFFFFFFFF marks a size that does not stand in this field.
    AppendU32(l, m.dataDescriptor ? 0 : m.zip64 ? 0xFFFFFFFF : static_cast<uint32_t>(body.size()));
    AppendU32(l, m.dataDescriptor ? 0 : m.zip64 ? 0xFFFFFFFF : static_cast<uint32_t>(size));
    AppendU16(l, static_cast<uint16_t>(m.name.size()));
    // No local extra field is written, even for zip64 members; their real sizes appear only in the
    // directory's extra field.
    AppendU16(l, 0);
    l += m.name;
    l += body;
    if (m.dataDescriptor) {
      // The descriptor is 16 bytes: signature, CRC, compressed size, uncompressed size. The next
      // member's offset therefore includes it.
      AppendU32(l, 0x08074B50);
      AppendU32(l, crc);
      AppendU32(l, static_cast<uint32_t>(body.size()));
      AppendU32(l, static_cast<uint32_t>(size));
    }
    std::string extra;
    if (m.zip64) {
      // Header id 1 is the zip64 field, and 24 is its length: three 8-byte values. Their order is
      // fixed as uncompressed size, compressed size, offset, the reverse of the two sizes in the
      // entry itself.
      AppendU16(extra, 0x0001);
      AppendU16(extra, 24);
      AppendU64(extra, size);
      AppendU64(extra, body.size());
      AppendU64(extra, offset);
    }
    std::string& c = central;
    AppendU32(c, kZipCentralFileHeaderSignature);
    AppendU16(c, 20);
    AppendU16(c, 20);
    AppendU16(c, flags);
    AppendU16(c, m.method);
    AppendU32(c, 0);
    AppendU32(c, crc);
    // Starts 20 bytes into the entry, after fields of 4, 2, 2, 2, 2, 4 and 4 bytes.
    // DamagedDirectories patches this position, so a change in the layout above must be carried
    // over there.
    AppendU32(c, m.zip64 ? 0xFFFFFFFF : static_cast<uint32_t>(body.size()));
    AppendU32(c, m.zip64 ? 0xFFFFFFFF : static_cast<uint32_t>(size));
    AppendU16(c, static_cast<uint16_t>(m.name.size()));
    AppendU16(c, static_cast<uint16_t>(extra.size()));
    AppendU16(c, 0);
    AppendU16(c, 0);
    AppendU16(c, 0);
    AppendU32(c, 0);
    // Starts 42 bytes into the entry; that test patches this field too.
    AppendU32(c, m.zip64 ? 0xFFFFFFFF : static_cast<uint32_t>(offset));
    c += m.name;
    c += extra;
  }
  a.centralOffset = a.bytes.size();
  a.bytes += central;
  if (zip64End) {
    size_t zip64At = a.bytes.size();
    AppendU32(a.bytes, 0x06064B50);
    // The length leaves out the signature and this field itself: 2 + 2 + 4 + 4 for versions and
    // disk numbers, plus four 8-byte values, makes 44.
    AppendU64(a.bytes, 44);
    AppendU16(a.bytes, 45);
    AppendU16(a.bytes, 45);
    AppendU32(a.bytes, 0);
    AppendU32(a.bytes, 0);
    AppendU64(a.bytes, members.size());
    AppendU64(a.bytes, members.size());
    AppendU64(a.bytes, central.size());
    AppendU64(a.bytes, a.centralOffset);
    // The locator has to stand right before the ordinary end record, since readers find it by
    // stepping back from there; it holds the position of the zip64 record.
    AppendU32(a.bytes, 0x07064B50);
    AppendU32(a.bytes, 0);
    AppendU64(a.bytes, zip64At);
    AppendU32(a.bytes, 1);
  }
  AppendU32(a.bytes, kZipEndOfCentralDirSignature);
  AppendU16(a.bytes, 0);
  AppendU16(a.bytes, 0);
  // With zip64End the counts, size and offset hold their largest values, which send the reader to
  // the zip64 record for the real ones.
  AppendU16(a.bytes, zip64End ? 0xFFFF : static_cast<uint16_t>(members.size()));
  AppendU16(a.bytes, zip64End ? 0xFFFF : static_cast<uint16_t>(members.size()));
  AppendU32(a.bytes, zip64End ? 0xFFFFFFFF : static_cast<uint32_t>(central.size()));
  AppendU32(a.bytes, zip64End ? 0xFFFFFFFF : static_cast<uint32_t>(a.centralOffset));
  AppendU16(a.bytes, static_cast<uint16_t>(comment.size()));
  a.bytes += comment;
  return a;
}

// The stream dies on return, and some callers pass a temporary string, yet they extract members
// afterwards. The tests thus rely on the archive not needing the caller's buffer once loaded.
void Load(TZipArchive& zip, const std::string& bytes) {
  TMemoryStream stream(bytes.data(), bytes.size());
  zip.LoadFromStream(stream);
}

// Appends just the bytes each call delivered, so short reads are fine, and stops at the first read
// of 0 bytes. The chunk must be above 0, or the loop would end with nothing read.
std::string ReadStream(TStream& stream, size_t chunk) {
  std::string out;
  std::string buffer(chunk, '\0');
  while (size_t n = stream.Read(buffer.data(), chunk)) out.append(buffer, 0, n);
  return out;
}

// An empty result means nothing was thrown. Exceptions of other types pass through and fail the
// test.
std::string ErrorOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const EQZIException& e) {
    return e.what();
  }
  return "";
}

const std::string kText =
    "<worksheet><sheetData><row r=\"1\"><c r=\"A1\"><v>12</v></c></row></sheetData></worksheet>";

TEST(ZipReaderTest, Crc32OfKnownTexts) {
  EXPECT_EQ(ZipCrc32(""), 0u);
  EXPECT_EQ(ZipCrc32("123456789"), 0xCBF43926u);
}

TEST(ZipReaderTest, PackagesOfOtherWritersOpenAndEveryMemberChecks) {
  for (const char* name : {"xlsx-lo-basic.xlsx", "xlsx-openpyxl-basic.xlsx", "xlsx-xlsxwriter-basic.xlsx",
                           "xlsx-sheetjs-basic.xlsx", "xlsm-lo-vba.xlsm", "xlsb-sheetjs.xlsb",
                           "zip-stored-sheet-comment.xlsx"}) {
    SCOPED_TRACE(name);
    TZipArchive zip;
    Load(zip, ReadFixture(name));
    ASSERT_GT(zip.Files.Count(), 3);
    // The odd capitals check that lookup ignores case.
    EXPECT_GE(zip.IndexOf("[content_types].XML"), 0);
    for (int32_t i = 0; i < zip.Files.Count(); ++i) {
      std::string whole = zip.ExtractToString(i);
      EXPECT_EQ(whole.size(), zip.Files[i].UncompressedSize);
      uint64_t size = 0;
      // The declared size comes back through the second argument, and the streamed bytes must
      // equal the whole extraction. Pieces of 1000 bytes make larger members take several reads.
      auto stream = zip.OpenMemberStream(i, size);
      EXPECT_EQ(size, whole.size());
      EXPECT_EQ(ReadStream(*stream, 1000), whole) << zip.Files[i].FileName;
    }
  }
}

// Python's zipfile: an archive comment, and the worksheets stored rather
// than deflated; both routes read them.
TEST(ZipReaderTest, CommentedPackageWithStoredWorksheet) {
  TZipArchive zip;
  Load(zip, ReadFixture("zip-stored-sheet-comment.xlsx"));
  EXPECT_EQ(zip.Comment.rfind("Written by Python zipfile", 0), 0u);
  int32_t sheet = zip.IndexOf("xl/worksheets/sheet1.xml");
  ASSERT_GE(sheet, 0);
  EXPECT_EQ(zip.Files[sheet].Method(), kZipMethodStored);
  std::string xml = zip.ExtractToString(sheet);
  EXPECT_NE(xml.find("<sheetData>"), std::string::npos);
  uint64_t size = 0;
  auto stream = zip.OpenMemberStream(sheet, size);
  // A piece of 7 bytes forces many small reads of a stored member, where no inflating is involved.
  EXPECT_EQ(ReadStream(*stream, 7), xml);
}

// Slashes are normalised for lookup while CentralFileName keeps the backslash as written. A
// missing name extracts to an empty string, just as the empty member does, so only IndexOf tells
// the two apart.
TEST(ZipReaderTest, NamesDescriptorsAndEmptyMembers) {
  Archive a = BuildZip({{.name = "xl\\workbook.xml", .data = kText},
                        {.name = "xl/worksheets/sheet1.xml", .data = kText + kText, .dataDescriptor = true},
                        {.name = "empty.txt", .data = ""},
                        {.name = "plain.txt", .data = "stored bytes", .method = kZipMethodStored}},
                       "archive comment");
  TZipArchive zip;
  Load(zip, a.bytes);
  ASSERT_EQ(zip.Files.Count(), 4);
  EXPECT_EQ(zip.Comment, "archive comment");
  EXPECT_EQ(zip.IndexOf("xl/workbook.xml"), 0);
  EXPECT_EQ(zip.Files[0].CentralFileName, "xl\\workbook.xml");
  EXPECT_EQ(zip.IndexOf("XL/Worksheets/SHEET1.xml"), 1);
  EXPECT_EQ(zip.IndexOf("missing.xml"), -1);
  EXPECT_EQ(zip.ExtractByName("xl/workbook.xml"), kText);
  EXPECT_EQ(zip.ExtractByName("xl/worksheets/sheet1.xml"), kText + kText);
  EXPECT_EQ(zip.ExtractByName("EMPTY.TXT"), "");
  EXPECT_EQ(zip.ExtractByName("plain.txt"), "stored bytes");
  EXPECT_EQ(zip.ExtractByName("missing.xml"), "");
  EXPECT_TRUE(zip.Files[1].LocalHeaderRead);
  // Four members have indexes 0 to 3, so 4 is the first one past the end.
  EXPECT_EQ(ErrorOf([&] { zip.ExtractToString(4); }), "Index out of bounds");
  uint64_t size = 0;
  EXPECT_EQ(ErrorOf([&] { zip.OpenMemberStream(-1, size); }), "Index out of bounds");
}

// The method decides, not the equality of the sizes.
TEST(ZipReaderTest, DeflatedMemberWithEqualSizesIsInflated) {
  // The fixed seed repeats the same bytes on each run.
  std::mt19937 random(7);
  std::string noise;
  for (int i = 0; i < 40; ++i) noise += static_cast<char>(random());
  std::string data;
  // Noise alone grows when deflated, while a run of one letter adds hardly any output. Lengthening
  // the run lets the input catch up with the output, and the search stops at the first length
  // where both are equal.
  for (int repeat = 0; repeat < 200 && data.empty(); ++repeat) {
    std::string candidate = noise + std::string(repeat, 'a');
    if (RawDeflate(candidate).size() == candidate.size()) data = candidate;
  }
  ASSERT_FALSE(data.empty());
  TZipArchive zip;
  Load(zip, BuildZip({{.name = "m", .data = data}}).bytes);
  EXPECT_EQ(zip.Files[0].CompressedSize, zip.Files[0].UncompressedSize);
  EXPECT_EQ(zip.ExtractToString(0), data);
}

TEST(ZipReaderTest, Zip64RecordsAreRead) {
  Archive a = BuildZip({{.name = "a.xml", .data = kText, .zip64 = true},
                        {.name = "b.xml", .data = "bee", .method = kZipMethodStored, .zip64 = true}},
                       "", true);
  TZipArchive zip;
  Load(zip, a.bytes);
  ASSERT_EQ(zip.Files.Count(), 2);
  EXPECT_EQ(zip.ExtractByName("a.xml"), kText);
  EXPECT_EQ(zip.ExtractByName("b.xml"), "bee");
  // The second member is the telling one: its offset is not 0, and the ordinary field holds only
  // 0xFFFFFFFF, so the right value must come from the extra field.
  EXPECT_EQ(zip.Files[1].LocalHeaderOffset, a.localOffsets[1]);
}

// Covers no bytes at all, fewer than the 22 of an end record, and plenty of bytes without its
// signature. Loading reports none of these as an error.
TEST(ZipReaderTest, NotAZipHasNoMembers) {
  for (const std::string& bytes : {std::string(), std::string("PK"), std::string(5000, 'x')}) {
    TZipArchive zip;
    Load(zip, bytes);
    EXPECT_EQ(zip.Files.Count(), 0);
  }
}

// Members that cannot be read end in an error naming the member.
TEST(ZipReaderTest, UnreadableMembers) {
  std::string deflated = RawDeflate(kText);
  // In "bomb claim", 0xFFFFFFF0 stays below the zip64 marker 0xFFFFFFFF, so it counts as a real
  // size; deflate can expand data only about 1032 times, far short of that. In "garbage", the low
  // three bits of 0xFF announce a last block of the reserved type 3, which no inflater accepts.
  struct Case {
    const char* what;
    Member member;
    const char* message;
  } cases[] = {
      {"unknown method", {.name = "m.xml", .data = kText, .method = 12, .stored = kText},
       "Zip member \"m.xml\" uses compression method 12"},
      {"encrypted", {.name = "m.xml", .data = kText, .flags = 1}, "Zip member \"m.xml\" is encrypted"},
      {"crc", {.name = "m.xml", .data = kText, .crc = 1234}, "CRC Error in \"m.xml\"."},
      {"stored crc", {.name = "s", .data = "abc", .method = kZipMethodStored, .crc = 5}, "CRC Error in \"s\"."},
      {"ends early", {.name = "m.xml", .data = kText, .stored = deflated.substr(0, deflated.size() / 2)},
       "Zip member \"m.xml\" has deflate data that ends early"},
      {"declares more", {.name = "m.xml", .data = kText, .uncompressedSize = kText.size() + 10},
       "Zip member \"m.xml\" inflates to fewer bytes than declared"},
      {"declares less", {.name = "m.xml", .data = kText, .uncompressedSize = kText.size() - 10},
       "Zip member \"m.xml\" inflates to more bytes than declared"},
      {"bomb claim", {.name = "m.xml", .data = kText, .uncompressedSize = 0xFFFFFFF0u},
       "Zip member \"m.xml\" declares more bytes than its deflated data can hold"},
      {"garbage", {.name = "m.xml", .data = kText, .stored = std::string(60, '\xFF')},
       "Zip member \"m.xml\" has damaged deflate data"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TZipArchive zip;
    // Loading happens outside ErrorOf because it has to succeed: the headers agree with each
    // other, and the fault lies in the member.
    Load(zip, BuildZip({c.member}).bytes);
    ASSERT_EQ(zip.Files.Count(), 1);
    std::string whole = ErrorOf([&] { zip.ExtractToString(0); });
    // Searching backwards from position 0 can match only at the start, so the expected text is a
    // prefix and details may follow it.
    EXPECT_EQ(whole.rfind(c.message, 0), 0u) << whole;
    // The streamed route stops on the same faults, though it may word the
    // shortfall differently.
    std::string streamed = ErrorOf([&] {
      uint64_t size = 0;
      auto stream = zip.OpenMemberStream(0, size);
      ReadStream(*stream, 16);
    });
    EXPECT_FALSE(streamed.empty());
  }
}

TEST(ZipReaderTest, DamagedDirectories) {
  Archive good = BuildZip({{.name = "a.xml", .data = kText}, {.name = "b.xml", .data = kText}});
  // Overwrites four bytes in a copy, so the length and all other offsets stay valid and each case
  // carries a single fault.
  auto patched = [&](size_t offset, uint32_t value) {
    std::string bytes = good.bytes;
    StoreU32(reinterpret_cast<uint8_t*>(bytes.data()) + offset, value);
    return bytes;
  };
  // The end record is 22 bytes when there is no comment, as here.
  size_t eocd = good.bytes.size() - 22;
  // At eocd + 16 lies the directory offset. At eocd + 8 lie two 16-bit counts, so 0x00400040
  // claims 64 entries in both while the directory has room for two. In "size past the end" the
  // local header still holds the true size, so the disagreement is what gets reported.
  struct Case {
    const char* what;
    std::string bytes;
    const char* message;
  } cases[] = {
      {"directory past the end", patched(eocd + 16, 0x7FFFFF00), "Zip central directory lies outside"},
      {"more entries than room", patched(eocd + 8, 0x00400040), "Zip central directory holds fewer"},
      {"bad entry signature", patched(good.centralOffset, 0x12345678), "Zip central directory entry 0"},
      {"local offset past the end", patched(good.centralOffset + 42, 0x7FFFFF00),
       "Zip member \"a.xml\" has a local header outside"},
      {"no local header", patched(good.localOffsets[0], 0), "Zip member \"a.xml\" has no local header"},
      {"sizes disagree", patched(good.localOffsets[0] + 18, 3), "Zip member \"a.xml\" has a local header that disagrees"},
      {"size past the end", patched(good.centralOffset + 20, 0x7FFFFF00), "Zip member \"a.xml\" has a local header that"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TZipArchive zip;
    std::string message = ErrorOf([&] { Load(zip, c.bytes); });
    EXPECT_EQ(message.rfind(c.message, 0), 0u) << message;
  }
  Member differentMethod{.name = "a.xml", .data = kText, .localMethod = kZipMethodStored};
  // This one object takes the remaining loads, so a load that threw must not upset the next.
  TZipArchive zip;
  EXPECT_NE(ErrorOf([&] { Load(zip, BuildZip({differentMethod}).bytes); }).find("disagrees"), std::string::npos);
  // Behind a data descriptor the local sizes are 0, so only the directory
  // can catch a size past the end or members sharing bytes.
  Archive described = BuildZip({{.name = "a.xml", .data = kText, .dataDescriptor = true},
                                {.name = "b.xml", .data = kText, .dataDescriptor = true}});
  std::string bytes = described.bytes;
  StoreU32(reinterpret_cast<uint8_t*>(bytes.data()) + described.centralOffset + 20, 0x7FFFFF00);
  EXPECT_NE(ErrorOf([&] { Load(zip, bytes); }).find("runs past the end of the archive"), std::string::npos);
  // Many directory entries naming one member's bytes would let a small
  // file claim many times its size in memory.
  Archive one = BuildZip({{.name = "a.xml", .data = std::string(1000, 'q'), .method = kZipMethodStored}});
  // The bytes between the directory's start and the 22-byte end record are exactly one entry: 46
  // fixed bytes plus the 5 of the name, 51 in all.
  std::string entry = one.bytes.substr(one.centralOffset, one.bytes.size() - 22 - one.centralOffset);
  bytes = one.bytes.substr(0, one.centralOffset);
  // Ten copies point at the same local header, so 1000 stored bytes are claimed as 10000.
  for (int i = 0; i < 10; ++i) bytes += entry;
  AppendU32(bytes, kZipEndOfCentralDirSignature);
  // Four zero bytes fill both 16-bit disk numbers.
  AppendU32(bytes, 0);
  AppendU16(bytes, 10);
  AppendU16(bytes, 10);
  AppendU32(bytes, static_cast<uint32_t>(10 * entry.size()));
  AppendU32(bytes, static_cast<uint32_t>(one.centralOffset));
  AppendU16(bytes, 0);
  EXPECT_NE(ErrorOf([&] { Load(zip, bytes); }).find("overlaps other members"), std::string::npos);
}

// Cut or scrambled packages end in a library exception or load fine;
// the sanitizer build checks that no read strays.
TEST(ZipReaderTest, TruncatedAndScrambledPackagesFailCleanly) {
  std::string package = ReadFixture("xlsx-openpyxl-basic.xlsx");
  // The inner try lets the loop go on to the next member after one fails. Nothing is compared: the
  // test fails if another kind of exception escapes or the process dies.
  auto tryAll = [](const std::string& bytes) {
    TZipArchive zip;
    try {
      Load(zip, bytes);
      for (int32_t i = 0; i < zip.Files.Count(); ++i) {
        try {
          zip.ExtractToString(i);
          uint64_t size = 0;
          auto stream = zip.OpenMemberStream(i, size);
          ReadStream(*stream, 4096);
        } catch (const EQZIException&) {
        }
      }
    } catch (const EQZIException&) {
    }
  };
  // Starts with an empty input; the step of 97 spreads the cuts over headers, data and directory
  // without trying each length.
  for (size_t cut = 0; cut < package.size(); cut += 97) tryAll(package.substr(0, cut));
  std::mt19937 random(11);
  for (int round = 0; round < 300; ++round) {
    std::string bytes = package;
    for (int flips = 0; flips < 4; ++flips) bytes[random() % bytes.size()] = static_cast<char>(random());
    tryAll(bytes);
  }
}

}  // namespace
}  // namespace tabulon
