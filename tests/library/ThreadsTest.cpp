// Two threads for one sheet part and the interface on several threads:
// large parts read the same whether one thread inflates while another
// scans or one does both, damaged parts fail the same way, and workbooks
// read on several threads at once answer as they do alone.
#include <gtest/gtest.h>
#include <zlib.h>

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "tabulon.h"
#include "tests/support/Fixtures.h"
#include "tests/support/XlsbBytes.h"
#include "tests/support/ZipBuilder.h"

namespace tabulon::test {
namespace {

const std::string kRelations = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";

// Everything the common queries say of an open workbook, as one text.
std::string Digest(XLSHandle h) {
  std::string out;
  std::vector<char> buffer(1 << 21);
  char* text = buffer.data();
  for (int32_t s = 0; s < XLSGetSheetCount(h); ++s) {
    int32_t rows = 0, cols = 0;
    XLSGetSheetInfo(h, s, &text, 255, &rows, &cols);
    out.append(text).append(" ").append(std::to_string(rows)).append("x").append(std::to_string(cols)).append("\n");
    for (int32_t r = 0; r < rows; ++r) {
      for (int32_t c = 0; c < cols; ++c) {
        const int32_t n = XLSGetCellValueLength(h, s, r, c);
        XLSGetCellValue(h, s, r, c, std::min<int32_t>(n, static_cast<int32_t>(buffer.size()) - 1), &text);
        out.append(std::to_string(XLSGetCellType(h, s, r, c))).append(":").append(text).append("\t");
      }
      out.append("\n");
    }
  }
  return out;
}

std::string LastError() {
  std::string text(static_cast<size_t>(XLSGetLastErrorLength()) + 1, '\0');
  char* p = text.data();
  XLSGetLastError(&p, XLSGetLastErrorLength());
  text.resize(text.size() - 1);
  return text;
}

// What an open of the bytes comes to.
struct Outcome {
  bool opened = false;
  std::string error;
  int32_t damaged = 0;
  std::string cells;
};

Outcome OpenWith(int32_t threads, const std::vector<uint8_t>& bytes) {
  XLSSetThreadCount(threads);
  Outcome o;
  XLSHandle h = XLSOpenMemory(bytes.data(), bytes.size());
  o.opened = h != nullptr;
  if (!h) {
    o.error = LastError();
    XLSSetThreadCount(0);
    return o;
  }
  // Sheets are read at first use: the count stays in force until they are.
  o.damaged = XLSGetDamagedRecordCount(h);
  o.cells = Digest(h);
  XLSSetThreadCount(0);
  XLSCloseFile(h);
  return o;
}

uint32_t Crc(const std::string& data) {
  return static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
}

// How the sheet part is damaged.
enum class Damage { None, FlippedBytes, CutShort, WrongCrc, DeclaredLarger, DeclaredSmaller };

// The sheet member, deflated and damaged as asked.
void AddSheet(ZipBuilder& zip, const std::string& name, const std::string& part, Damage damage) {
  std::string deflated = tabulon::test::ZipBuilder::Deflate(part);
  uint32_t crc = Crc(part);
  uint64_t size = part.size();
  switch (damage) {
    case Damage::None: break;
    case Damage::FlippedBytes:
      // Well past the first piece, so that the failure comes on the
      // inflating thread while the scan is under way.
      for (size_t i = deflated.size() * 3 / 4; i < deflated.size() * 3 / 4 + 64; ++i) deflated[i] = static_cast<char>(~deflated[i]);
      break;
    case Damage::CutShort: deflated.resize(deflated.size() * 3 / 4); break;
    case Damage::WrongCrc: crc ^= 0x5A5A5A5A; break;
    case Damage::DeclaredLarger: size += 4096; break;
    case Damage::DeclaredSmaller: size -= 4096; break;
  }
  zip.AddDeflated(name, deflated, crc, size);
}

std::vector<uint8_t> XlsxPackage(const std::string& sheet, Damage damage = Damage::None) {
  ZipBuilder zip;
  zip.Add("_rels/.rels", "<Relationships><Relationship Id=\"rId1\" Type=\"" + kRelations +
                             "/officeDocument\" Target=\"xl/workbook.xml\"/></Relationships>");
  zip.Add("xl/workbook.xml",
          "<workbook><sheets><sheet name=\"Data\" sheetId=\"1\" r:id=\"rId1\"/></sheets></workbook>");
  zip.Add("xl/_rels/workbook.xml.rels", "<Relationships><Relationship Id=\"rId1\" Type=\"" + kRelations +
                                            "/worksheet\" Target=\"worksheets/sheet1.xml\"/></Relationships>");
  AddSheet(zip, "xl/worksheets/sheet1.xml", sheet, damage);
  return zip.Build();
}

// A sheet of `rows` rows well over several pieces of the inflating ring:
// numbers, repeated and distinct inline texts, and now and then a text
// larger than the room a piece keeps for the tail of the one before, and
// one larger than a piece.
std::string LargeSheetXml(int32_t rows) {
  std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><worksheet><sheetData>";
  for (int32_t r = 0; r < rows; ++r) {
    xml += "<row r=\"" + std::to_string(r + 1) + "\">";
    for (int32_t c = 0; c < 6; ++c) {
      xml += "<c r=\"" + std::string(1, static_cast<char>('A' + c)) + std::to_string(r + 1) + "\"";
      if (c % 2 == 0) {
        xml += "><v>" + std::to_string(r * 7 + c) + "." + std::to_string(r % 97) + "</v></c>";
      } else {
        std::string text = c == 1 ? "text " + std::to_string(r % 50) : "line \xC3\xA9 " + std::to_string(r);
        if (c == 3 && r % 4000 == 1234) text = std::string(100000 + r, 'x');
        if (c == 5 && r == rows / 2) text = std::string(700000, 'y') + "end";
        xml += " t=\"inlineStr\"><is><t>" + text + "</t></is></c>";
      }
    }
    xml += "</row>";
  }
  return xml + "</sheetData></worksheet>";
}

// The same text as UTF-16 little endian behind its byte-order mark.
std::string Utf16Part(const std::string& utf8) {
  std::string out = "\xFF\xFE";
  std::string ascii = utf8;
  const std::string declaration = "encoding=\"UTF-8\"";
  ascii.replace(ascii.find(declaration), declaration.size(), "encoding=\"UTF-16\"");
  for (size_t i = 0; i < ascii.size(); ++i) {
    const unsigned char b = static_cast<unsigned char>(ascii[i]);
    char16_t unit = b;
    if (b == 0xC3) unit = static_cast<char16_t>(0xC0 | (static_cast<unsigned char>(ascii[++i]) & 0x3F));
    out.push_back(static_cast<char>(unit & 0xFF));
    out.push_back(static_cast<char>(unit >> 8));
  }
  return out;
}

std::string U32(uint32_t v) {
  std::string s;
  for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>(v >> (8 * i)));
  return s;
}
std::string F64(double v) {
  std::string s(8, '\0');
  std::memcpy(s.data(), &v, 8);
  return s;
}
std::string Wide(const std::string& ascii) {
  std::string s = U32(static_cast<uint32_t>(ascii.size()));
  for (char c : ascii) s += std::string(1, c) + '\0';
  return s;
}

// The record form of a large sheet: rows of numbers and texts, now and
// then a text larger than the room a piece keeps before it.
std::string LargeSheetBin(int32_t rows) {
  std::string part = XlsbRecord(0x181);
  for (int32_t r = 0; r < rows; ++r) {
    part += XlsbRecord(0, U32(static_cast<uint32_t>(r)) + std::string(13, '\0'));
    for (uint32_t c = 0; c < 4; ++c) part += XlsbRecord(5, U32(c) + U32(0) + F64(r * 4.0 + c + 0.25));
    const std::string text = r % 3000 == 17 ? std::string(90000, 'z') : "row " + std::to_string(r);
    part += XlsbRecord(6, U32(4) + U32(0) + Wide(text));
  }
  return part + XlsbRecord(0x182);
}

std::vector<uint8_t> XlsbPackage(const std::string& sheet, Damage damage = Damage::None) {
  ZipBuilder zip;
  zip.Add("_rels/.rels", "<Relationships><Relationship Id=\"rId1\" Type=\"" + kRelations +
                             "/officeDocument\" Target=\"xl/workbook.bin\"/></Relationships>");
  zip.Add("xl/workbook.bin", XlsbRecord(0x19C, U32(0) + U32(1) + Wide("rId1") + Wide("Data")));
  zip.Add("xl/_rels/workbook.bin.rels", "<Relationships><Relationship Id=\"rId1\" Type=\"" + kRelations +
                                            "/worksheet\" Target=\"worksheets/sheet1.bin\"/></Relationships>");
  AddSheet(zip, "xl/worksheets/sheet1.bin", sheet, damage);
  return zip.Build();
}

const std::string& SheetXml() {
  static const std::string xml = LargeSheetXml(15000);
  return xml;
}
const std::string& SheetBin() {
  static const std::string bin = LargeSheetBin(40000);
  return bin;
}

struct PartCase {
  const char* name;
  std::function<std::vector<uint8_t>()> package;
  bool opens;
  const char* error;  // a text the failed open's reason holds
  bool damagedRecords = false;  // opens with records counted as damaged
  std::function<void()> setUp = [] {};
};

void PrintTo(const PartCase& c, std::ostream* out) { *out << c.name; }

class DamagedParts : public ::testing::TestWithParam<PartCase> {};

TEST_P(DamagedParts, OneThreadAndTwoAgree) {
  const PartCase& c = GetParam();
  const std::vector<uint8_t> bytes = c.package();
  c.setUp();
  const Outcome one = OpenWith(1, bytes);
  const Outcome two = OpenWith(2, bytes);
  XLSSetInflationLimit(64, 100);
  EXPECT_EQ(one.opened, c.opens) << one.error;
  EXPECT_EQ(one.damaged > 0, c.damagedRecords);
  EXPECT_NE(one.error.find(c.error), std::string::npos) << one.error;
  EXPECT_EQ(two.opened, one.opened);
  EXPECT_EQ(two.error, one.error);
  EXPECT_EQ(two.damaged, one.damaged);
  EXPECT_TRUE(two.cells == one.cells) << "the cells differ";
}

// Damage that only reading the sheet finds (its deflate data, CRC, sizes,
// records) leaves the open standing: the sheet reads empty at first use and
// counts as damaged, with one thread or two alike.
const PartCase kPartCases[] = {
    {"xlsx_intact", [] { return XlsxPackage(SheetXml()); }, true, ""},
    {"xlsx_utf16", [] { return XlsxPackage(Utf16Part(SheetXml())); }, true, ""},
    {"xlsx_flipped_bytes", [] { return XlsxPackage(SheetXml(), Damage::FlippedBytes); }, true, "", true},
    {"xlsx_cut_short", [] { return XlsxPackage(SheetXml(), Damage::CutShort); }, true, "", true},
    {"xlsx_wrong_crc", [] { return XlsxPackage(SheetXml(), Damage::WrongCrc); }, true, "", true},
    {"xlsx_declared_larger", [] { return XlsxPackage(SheetXml(), Damage::DeclaredLarger); }, true, "", true},
    {"xlsx_declared_smaller", [] { return XlsxPackage(SheetXml(), Damage::DeclaredSmaller); }, true, "", true},
    {"xlsx_past_inflation_limit", [] { return XlsxPackage(SheetXml()); }, false,
     "part xl/worksheets/sheet1.xml inflates past the limit of 1 MB", false, [] { XLSSetInflationLimit(1, 0); }},
    // One text longer than the window ceiling: the cells before it stand.
    {"xlsx_element_past_ceiling",
     [] {
       std::string xml = LargeSheetXml(2000);
       xml.insert(xml.find("<row r=\"1001\""), "<row r=\"1001\"><c r=\"A1001\" t=\"inlineStr\"><is><t>" +
                                                    std::string(17 << 20, 'q') + "</t></is></c></row>");
       return XlsxPackage(xml);
     },
     true, "", true},
    {"xlsb_intact", [] { return XlsbPackage(SheetBin()); }, true, ""},
    // Records made of the damaged bytes fail first, on the scanning side,
    // while the inflating thread is still at work.
    {"xlsb_flipped_bytes", [] { return XlsbPackage(SheetBin(), Damage::FlippedBytes); }, true, "", true},
    {"xlsb_wrong_crc", [] { return XlsbPackage(SheetBin(), Damage::WrongCrc); }, true, "", true},
    {"xlsb_declared_larger", [] { return XlsbPackage(SheetBin(), Damage::DeclaredLarger); }, true, "", true},
    // A record that claims more than the part holds.
    {"xlsb_record_past_end", [] { return XlsbPackage(SheetBin() + XlsbRecord(5, std::string(20, '\0')).substr(0, 2)); },
     true, "", true},
};

// A sheet part of several megabytes deflated, read from a file: its stored
// bytes come from the file a slice at a time, and every kind of damage
// reads as it does from memory.
TEST(FileParts, LargeMembersReadFromTheFileAsFromMemory) {
  std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><worksheet><sheetData>";
  uint64_t seed = 88172645463325252ull;
  for (int32_t r = 0; r < 48000; ++r) {
    xml += "<row r=\"" + std::to_string(r + 1) + "\">";
    for (int c = 0; c < 4; ++c) {
      std::string text(48, ' ');
      for (char& ch : text) {
        seed ^= seed << 13, seed ^= seed >> 7, seed ^= seed << 17;
        ch = static_cast<char>('a' + seed % 26);
      }
      xml += "<c t=\"inlineStr\"><is><t>" + text + "</t></is></c>";
    }
    xml += "</row>";
  }
  xml += "</sheetData></worksheet>";
  const std::string path = ::testing::TempDir() + "tabulon-file-parts-" + std::to_string(getpid()) + ".xlsx";
  for (Damage damage : {Damage::None, Damage::FlippedBytes, Damage::CutShort, Damage::WrongCrc, Damage::DeclaredLarger}) {
    SCOPED_TRACE(static_cast<int>(damage));
    const std::vector<uint8_t> bytes = XlsxPackage(xml, damage);
    ASSERT_GT(bytes.size(), size_t{4} << 20);  // past the size that streams from the file
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    for (int32_t threads : {1, 2}) {
      const Outcome memory = OpenWith(threads, bytes);
      XLSSetThreadCount(threads);
      XLSHandle h = XLSOpenFile(path.c_str());
      ASSERT_NE(h, nullptr);
      EXPECT_EQ(XLSGetDamagedRecordCount(h), memory.damaged);
      EXPECT_EQ(damage == Damage::None, memory.damaged == 0);
      EXPECT_TRUE(Digest(h) == memory.cells) << "the cells differ";
      XLSSetThreadCount(0);
      XLSCloseFile(h);
    }
  }
  std::remove(path.c_str());
}

INSTANTIATE_TEST_SUITE_P(Parts, DamagedParts, ::testing::ValuesIn(kPartCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A stored part is scanned where it lies, whole: what the pieces give,
// with one thread or two, UTF-8 or UTF-16, must be the same.
TEST(PartPieces, ReadAsTheWholePart) {
  ZipBuilder zip;
  zip.Add("xl/workbook.xml", "<workbook><sheets><sheet name=\"Data\" sheetId=\"1\"/></sheets></workbook>");
  zip.Add("xl/worksheets/sheet1.xml", SheetXml());
  const std::vector<uint8_t> stored = zip.Build();
  const Outcome whole = OpenWith(1, stored);
  ASSERT_TRUE(whole.opened) << whole.error;
  ASSERT_GT(whole.cells.size(), SheetXml().size() / 4);
  for (int32_t threads : {1, 2}) {
    EXPECT_TRUE(OpenWith(threads, XlsxPackage(SheetXml())).cells == whole.cells) << threads;
    EXPECT_TRUE(OpenWith(threads, XlsxPackage(Utf16Part(SheetXml()))).cells == whole.cells) << threads;
  }
}

TEST(ThreadCount, SettingAndItsLimits) {
  EXPECT_EQ(XLSSetThreadCount(-1), 0);
  EXPECT_EQ(XLSSetThreadCount(3), 1);
  EXPECT_EQ(XLSGetThreadCount(), 3);
  EXPECT_EQ(XLSSetThreadCount(0), 1);
  EXPECT_GE(XLSGetThreadCount(), 1);
}

// Workbooks of every kind, each opened, read whole and closed over and
// over on several threads at once, answer as they do alone, beside a
// conversion and a workbook kept open; a failed open on one thread leaves
// its reason to that thread only.
TEST(InterfaceOnThreads, DifferentWorkbooksAnswerAsAlone) {
  const std::vector<std::string> files = {
      FixturePath("orders.xls"),           FixturePath("biff8-lo-basic.xls"),   FixturePath("biff5-gnumeric.xls"),
      FixturePath("xlsx-lo-basic.xlsx"),   FixturePath("structure-lo.xlsx"),    FixturePath("xlsb-sheetjs-sst.xlsb"),
      FixturePath("xlsx-calamine-errors.xlsx")};
  const std::vector<uint8_t> large = XlsxPackage(LargeSheetXml(6000));
  std::vector<std::string> alone;
  for (const std::string& file : files) {
    XLSHandle h = XLSOpenFile(file.c_str());
    ASSERT_NE(h, nullptr) << file;
    alone.push_back(Digest(h));
    XLSCloseFile(h);
  }
  XLSHandle h = XLSOpenMemory(large.data(), large.size());
  ASSERT_NE(h, nullptr);
  const std::string largeAlone = Digest(h);
  XLSCloseFile(h);

  auto converted = [](const std::string& source, const std::string& target) {
    XLSConvertToCSV(source.c_str(), target.c_str(), ",", "\"", 0);
    std::ifstream in(target, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::remove(target.c_str());
    return bytes;
  };
  const std::string temporary = ::testing::TempDir() + "tabulon_threads_" + std::to_string(getpid()) + "_";
  const std::string conversionAlone = converted(files[3], temporary + "alone.csv");
  ASSERT_FALSE(conversionAlone.empty());

  // One workbook stays open throughout, read between the others' opens and closes.
  XLSHandle kept = XLSOpenFile(files[0].c_str());
  ASSERT_NE(kept, nullptr);
  std::atomic<int> mismatches{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 3; ++round) {
        for (size_t i = 0; i < files.size(); ++i) {
          const size_t k = (i + static_cast<size_t>(t)) % files.size();
          XLSHandle w = XLSOpenFile(files[k].c_str());
          if (!w || Digest(w) != alone[k]) ++mismatches;
          XLSCloseFile(w);
        }
        if (t == 0) {
          XLSHandle w = XLSOpenMemory(large.data(), large.size());
          if (!w || Digest(w) != largeAlone) ++mismatches;
          XLSCloseFile(w);
        } else if (t == 1) {
          if (Digest(kept) != alone[0]) ++mismatches;
        } else if (t == 2) {
          if (converted(files[3], temporary + std::to_string(round) + ".csv") != conversionAlone) ++mismatches;
        } else {
          const std::string missing = "/nonexistent/thread" + std::to_string(t) + ".xls";
          if (XLSOpenFile(missing.c_str()) != nullptr || LastError() != "File " + missing + " does not exist.")
            ++mismatches;
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  XLSCloseFile(kept);
  EXPECT_EQ(mismatches.load(), 0);
  // A handle closed on another thread is no longer found here.
  XLSHandle closedElsewhere = XLSOpenFile(files[1].c_str());
  ASSERT_GT(XLSGetVersion(closedElsewhere), 0);
  std::thread([&] { XLSCloseFile(closedElsewhere); }).join();
  EXPECT_EQ(XLSGetVersion(closedElsewhere), -1);
}

}  // namespace
}  // namespace tabulon::test
