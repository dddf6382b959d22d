/*
 * Checks the archives that TZipWriter produces into a TZipStringOutput: by fixed byte offsets,
 * through the ReadZip helper, and with unzip and Python where present. AddEntry returns the index
 * that DeflateString or DeflateStream then fills, and Finish has to run before the bytes are
 * examined, because the directory and end record close the archive. One further test covers calls
 * the writer must refuse.
 */
#include "codecs/ZipWriter.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "platform/Bytes.h"
#include "tests/support/ZipParts.h"

namespace tabulon {
namespace {

using testing_support::ReadZip;
using testing_support::ZipU16;
using testing_support::ZipU32;

TEST(ZipWriter, FolderEntryIsAStoredEmptyMemberWithTheDirectoryAttribute) {
  TZipStringOutput out;
  TZipWriter zip(out);
  // The name is given without a slash; the writer adds it, and the lookup at the end still finds
  // the folder without one.
  zip.AddEntry("xl", TZipWriter::kFolderAttributes);
  zip.Finish();
  const std::string& b = out.Bytes;
  // Local header (30) + "xl/" (3), central entry (46 + 3), end record (22).
  ASSERT_EQ(b.size(), 33u + 49u + 22u);
  EXPECT_EQ(ZipU32(b, 0), 0x04034B50u);
  EXPECT_EQ(ZipU16(b, 4), 20u);   // version needed
  EXPECT_EQ(ZipU16(b, 8), 0u);    // stored
  EXPECT_EQ(ZipU32(b, 14), 0u);   // CRC
  EXPECT_EQ(ZipU32(b, 18), 0u);   // sizes
  EXPECT_EQ(ZipU32(b, 22), 0u);
  EXPECT_EQ(b.substr(30, 3), "xl/");
  // The directory begins at 33, straight after the 30-byte header and 3-byte name, as a folder has
  // no body.
  EXPECT_EQ(ZipU32(b, 33), 0x02014B50u);
  EXPECT_EQ(ZipU32(b, 33 + 38), 16u);  // external attributes
  EXPECT_EQ(zip.IndexOf("XL"), 0);
}

TEST(ZipWriter, MembersReadBackWithSizesAndCrc) {
  TZipStringOutput out;
  TZipWriter zip(out);
  // Random bytes do not compress: several deflate output pieces.
  std::string noise(700 * 1024, '\0');
  std::mt19937 random(7);
  for (char& c : noise) c = static_cast<char>(random());
  std::string text;
  for (int i = 0; i < 100000; ++i) text += "<row r=\"" + std::to_string(i) + "\"/>";
  TMemoryStream stream(text.data(), text.size());

  zip.AddEntry("docProps", TZipWriter::kFolderAttributes);
  zip.DeflateString(zip.AddEntry("empty.xml"), "");
  // An entry that gets no content must still come out as a valid empty member, with the same
  // 2-byte deflate stream as one filled with an empty string.
  zip.AddEntry("never-filled.xml");
  zip.DeflateString(zip.AddEntry("noise.bin"), noise);
  // The first 8 bytes are the opening <row r=" of row 0, so the member must begin with the 0 that
  // follows them.
  stream.Seek(8, SeekOrigin::Begin);  // from the position on
  zip.DeflateStream(zip.AddEntry("xl/worksheets/sheet1.xml"), stream);
  // The writer reads to the end but puts the stream back where it found it.
  EXPECT_EQ(stream.Position(), 8u);
  zip.Finish();

  auto parts = ReadZip(out.Bytes);
  ASSERT_EQ(parts.size(), 5u);
  EXPECT_EQ(parts[0].name, "docProps/");
  EXPECT_EQ(parts[1].name, "empty.xml");
  EXPECT_EQ(parts[1].method, 8);
  EXPECT_EQ(parts[1].compressedSize, 2u);  // the empty raw deflate stream
  EXPECT_EQ(parts[1].crc, 0u);
  EXPECT_EQ(parts[2].size, 0u);
  EXPECT_EQ(parts[2].compressedSize, 2u);
  EXPECT_EQ(parts[3].data, noise);
  EXPECT_EQ(parts[4].data, text.substr(8));
  EXPECT_LT(parts[4].compressedSize, text.size() / 4);
  // The end record closes the archive, with the count twice and no comment.
  const size_t end = out.Bytes.size() - 22;
  EXPECT_EQ(ZipU16(out.Bytes, end + 8), 5u);
  EXPECT_EQ(ZipU16(out.Bytes, end + 10), 5u);
  EXPECT_EQ(ZipU16(out.Bytes, end + 20), 0u);
}

// The order matters: the entry has to be filled once before a second filling can be refused. Names
// that differ only in case count as duplicates.
TEST(ZipWriter, RefusesWhatWouldMakeABadArchive) {
  TZipStringOutput out;
  TZipWriter zip(out);
  const int32_t first = zip.AddEntry("a.xml");
  zip.DeflateString(first, "a");
  EXPECT_THROW(zip.AddEntry("A.XML"), EZipWriteError);                 // duplicate name
  EXPECT_THROW(zip.DeflateString(first, "again"), EZipWriteError);     // already written
  EXPECT_THROW(zip.DeflateString(5, "x"), EZipWriteError);             // Index out of bounds
  try {
    zip.DeflateString(-1, "x");
  } catch (const EZipWriteError& e) {
    EXPECT_STREQ(e.what(), "Index out of bounds");
  }
}

// The archive as other zip readers see it, when they are installed.
TEST(ZipWriter, UnzipAndPythonTestTheArchive) {
  // The process id keeps test runs going on at the same time from sharing a file.
  const std::string path =
      (std::filesystem::temp_directory_path() / ("tabulon_zip_" + std::to_string(::getpid()) + ".zip"))
          .string();
  {
    TZipStringOutput out;
    TZipWriter zip(out);
    zip.AddEntry("_rels", TZipWriter::kFolderAttributes);
    zip.DeflateString(zip.AddEntry("_rels/.rels"), "<Relationships/>");
    zip.DeflateString(zip.AddEntry("empty"), "");
    zip.Finish();
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before other programs open it.
    std::ofstream(path, std::ios::binary) << out.Bytes;
  }
  int checked = 0;
  if (std::system("command -v unzip >/dev/null 2>&1") == 0) {
    EXPECT_EQ(std::system(("unzip -tq '" + path + "' >/dev/null").c_str()), 0);
    ++checked;
  }
  if (std::system("python3 -c '' 2>/dev/null") == 0) {
    // The expression is true if something is wrong, and sys.exit turns that into status 1. testzip
    // returns None when the CRCs of all members match.
    EXPECT_EQ(std::system(("python3 -c 'import sys, zipfile; z = zipfile.ZipFile(sys.argv[1]); "
                           "sys.exit(z.testzip() is not None or z.read(\"_rels/.rels\") != "
                           "b\"<Relationships/>\" or not z.getinfo(\"_rels/\").is_dir())' '" +
                           path + "'")
                              .c_str()),
              0);
    ++checked;
  }
  // Removal comes before the skip, because GTEST_SKIP returns from the test at once.
  std::filesystem::remove(path);
  if (!checked) GTEST_SKIP() << "neither unzip nor python3 is installed";
}

}  // namespace
}  // namespace tabulon
