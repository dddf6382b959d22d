#include <gtest/gtest.h>

#include "tests/support/ZipBuilder.h"

#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

std::string Quoted(const std::string& text) {
  std::string q = "'";
  for (char c : text) {
    if (c == '\'') q += "'\\''";
    else q += c;
  }
  return q + "'";
}

std::string Fixture(const char* name) {
  return Quoted(std::string(TABULON_FIXTURES_DIR "/") + name);
}

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

class Tabulon : public testing::Test {
 protected:
  struct Result {
    int status = -1;
    std::string out, err;
  };

  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "tabulon_cli_XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string Temp(const std::string& name) const { return (dir_ / name).string(); }

  // Runs the built tool with a shell-quoted argument string.
  Result Run(const std::string& arguments) {
    // Standard input is no terminal, so that no password is asked for; a
    // redirection among the arguments comes later and wins.
    std::string command = Quoted(TABULON_BINARY_DIR "/tools/tabulon") + " </dev/null " + arguments +
                          " 2>" + Quoted(Temp("stderr"));
    Result result;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return result;
    char buffer[4096];
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) result.out.append(buffer, n);
    int status = pclose(pipe);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.err = ReadFile(Temp("stderr"));
    return result;
  }

  // Runs with an environment assignment ("NAME=value") in front.
  Result RunWith(const std::string& environment, const std::string& arguments) {
    Result result;
    const std::string equals = environment.substr(environment.find('=') + 1);
    const std::string name = environment.substr(0, environment.find('='));
    ::setenv(name.c_str(), equals.c_str(), 1);
    result = Run(arguments);
    ::unsetenv(name.c_str());
    return result;
  }

  fs::path dir_;
};

TEST_F(Tabulon, PasswordsOpenEncryptedWorkbooks) {
  const std::string xor_ = Fixture("xls-lo-xor.xls");
  const std::string standard = Fixture("xlsx-lo-encrypted.xlsx");
  struct Case {
    std::string arguments;
    int status;
    std::string out, err;
  };
  const Case cases[] = {
      {"cat " + xor_ + " -s Second --password secret", 0, "second sheet,\n,-7.5\n", ""},
      {"cat --password=secret -s 1 " + xor_, 0, "second sheet,\n,-7.5\n", ""},
      {"TABULON_PASSWORD=secret cat -s Second " + xor_, 0, "second sheet,\n,-7.5\n", ""},
      {"sheets " + standard + " --password fixture", 0, "0\tSecret\t1\t3\n", ""},
      {"cat " + xor_ + " --password nope", 1, "", "tabulon: " + std::string(TABULON_FIXTURES_DIR) + "/xls-lo-xor.xls: wrong password\n"},
      // The option wins over the environment.
      {"TABULON_PASSWORD=nope sheets --password fixture " + standard, 0, "0\tSecret\t1\t3\n", ""},
      // A workbook in the clear opens whatever the password.
      {"sheets " + Fixture("biff8-xlwt-basic.xls") + " --password x", 0, "", ""},
      {"cat " + xor_ + " --password", 2, "", ""},
  };
  for (const Case& c : cases) {
    // The environment assignment goes in front of the whole command.
    std::string arguments = c.arguments;
    std::string environment;
    if (arguments.rfind("TABULON_PASSWORD=", 0) == 0) {
      const size_t space = arguments.find(' ');
      environment = arguments.substr(0, space);
      arguments = arguments.substr(space + 1);
    }
    Result r = environment.empty() ? Run(arguments) : RunWith(environment, arguments);
    EXPECT_EQ(r.status, c.status) << c.arguments << ": " << r.err;
    if (!c.out.empty()) {
      EXPECT_EQ(r.out, c.out) << c.arguments;
    }
    if (!c.err.empty()) {
      EXPECT_EQ(r.err, c.err) << c.arguments;
    }
  }

  // info names the scheme, with and without the password.
  Result locked = Run("info " + standard);
  EXPECT_EQ(locked.status, 0);
  EXPECT_NE(locked.out.find("Encrypted: yes\nEncryption: Standard AES-128\n"), std::string::npos) << locked.out;
  Result open = Run("info " + Fixture("xls-lo-cryptoapi40.xls") + " --password secret");
  EXPECT_EQ(open.status, 0) << open.err;
  EXPECT_NE(open.out.find("version 9\nEncrypted: yes\nEncryption: RC4 CryptoAPI 40-bit\nSheets: 2\n"),
            std::string::npos)
      << open.out;
  Result standardDefault = Run("info " + Fixture("xls-lo-default-password.xls"));
  EXPECT_NE(standardDefault.out.find("Encrypted: yes\nEncryption: RC4\nSheets: 2\n"), std::string::npos)
      << standardDefault.out;

  // An encrypted package on standard input is read as one.
  Result piped = Run("sheets - --password fixture < " + standard);
  EXPECT_EQ(piped.status, 0) << piped.err;
  EXPECT_EQ(piped.out, "0\tSecret\t1\t3\n");
  Result pipedBinary = Run("cat - -s Second --password secret < " + xor_);
  EXPECT_EQ(pipedBinary.status, 0) << pipedBinary.err;
  EXPECT_EQ(pipedBinary.out, "second sheet,\n,-7.5\n");

  // convert through the library's own writers, from the opened workbook.
  Result convert = Run("convert " + xor_ + " " + Quoted(Temp("out.xlsx")) + " --password secret");
  EXPECT_EQ(convert.status, 0) << convert.err;
  Result back = Run("cat " + Quoted(Temp("out.xlsx")));
  EXPECT_EQ(back.out.substr(0, 30), "encrypted content,12345,24690\n");
}

TEST_F(Tabulon, UsageErrorsExitWithTwo) {
  const std::string book = Fixture("orders.xls");
  const std::string cases[] = {
      "",
      "frobnicate " + book,
      "cat",
      "cat -x " + book,
      "cat " + book + " extra",
      "cat " + book + " -f xml",
      "cat " + book + " -s",
      "info --bogus " + book,
      "names " + book + " " + book,
      "convert " + book,
      "convert " + book + " out.txt",
      "convert " + book + " out.csv --to pdf",
      "props " + book + " --to=csv",
  };
  for (const std::string& args : cases) {
    Result r = Run(args);
    EXPECT_EQ(r.status, 2) << args;
    EXPECT_EQ(r.out, "") << args;
    EXPECT_NE(r.err, "") << args;
  }
  EXPECT_EQ(Run("cat -f json " + book + " --sheet").err,
            "tabulon cat: option '--sheet' needs a value\nTry 'tabulon cat --help'.\n");
  EXPECT_FALSE(fs::exists("out.txt"));
}

TEST_F(Tabulon, HelpOnEveryCommand) {
  const char* cases[][2] = {
      {"--help", "Usage: tabulon COMMAND"},       {"help cat", "Usage: tabulon cat"},
      {"info -h", "Usage: tabulon info"},         {"cat --help", "Usage: tabulon cat"},
      {"convert -h", "Usage: tabulon convert"},   {"formulas -h", "Usage: tabulon formulas"},
      {"names --help", "Usage: tabulon names"},   {"props -h", "Usage: tabulon props"},
      {"macros -h", "Usage: tabulon macros"},     {"sheets -h", "Usage: tabulon sheets"},
  };
  for (const auto& c : cases) {
    Result r = Run(c[0]);
    EXPECT_EQ(r.status, 0) << c[0];
    EXPECT_EQ(r.out.rfind(c[1], 0), 0u) << c[0] << ": " << r.out;
    EXPECT_NE(r.out.find("\nExample"), std::string::npos) << c[0];
  }
  Result version = Run("--version");
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out.rfind("tabulon ", 0), 0u);
}

TEST_F(Tabulon, FilesThatDoNotOpenAreNamedWithTheReason) {
  const std::string missing = Temp("missing.xls");
  const std::string empty = Temp("empty.xls");
  const std::string text = Temp("notes.xls");
  const std::string textXlsx = Temp("notes.xlsx");
  std::ofstream(empty, std::ios::binary).flush();
  std::ofstream(text, std::ios::binary) << "name,amount\nrent,700\n";
  std::ofstream(textXlsx, std::ios::binary) << "name,amount\nrent,700\n";
  const std::string encrypted = std::string(TABULON_FIXTURES_DIR) + "/xls-lo-encrypted.xls";
  const std::string cases[][2] = {
      {missing, "No such file or directory"},
      {dir_.string(), "is a directory"},
      {empty, "is empty"},
      {text, "is not a workbook"},
      {textXlsx, "is not a workbook"},
      {encrypted, "is encrypted"},
  };
  for (const auto& c : cases) {
    for (const char* command : {"cat", "sheets", "formulas", "names", "props", "macros"}) {
      Result r = Run(std::string(command) + " " + Quoted(c[0]));
      EXPECT_EQ(r.status, 1) << command << " " << c[0];
      EXPECT_EQ(r.out, "") << command << " " << c[0];
      EXPECT_EQ(r.err, "tabulon: " + c[0] + ": " + c[1] + "\n") << command;
    }
    if (c[1] != "is encrypted") {
      Result info = Run("info " + Quoted(c[0]));
      EXPECT_EQ(info.status, 1) << c[0];
      EXPECT_EQ(info.err, "tabulon: " + c[0] + ": " + c[1] + "\n");
    }
  }
  Result convert = Run("convert " + Quoted(missing) + " " + Quoted(Temp("out.csv")));
  EXPECT_EQ(convert.status, 1);
  EXPECT_FALSE(fs::exists(Temp("out.csv")));

  // Nothing inside an encrypted workbook can be read, but info still tells
  // what it is.
  Result info = Run("info " + Quoted(encrypted));
  EXPECT_EQ(info.status, 0) << info.err;
  EXPECT_EQ(info.out, "File: " + encrypted +
                          "\nFormat: Excel 97-2003 workbook (compound file)\nEncrypted: yes\nEncryption: RC4\n");

  // Several files: each one that opens is described, the others named.
  Result several = Run("info " + Fixture("orders.xls") + " " + Quoted(missing) + " " +
                       Fixture("xlsx-lo-basic.xlsx"));
  EXPECT_EQ(several.status, 1);
  EXPECT_EQ(several.err, "tabulon: " + missing + ": No such file or directory\n");
  EXPECT_NE(several.out.find("Properties:"), std::string::npos);
  EXPECT_NE(several.out.find("\n\nFile: "), std::string::npos);
}

TEST_F(Tabulon, InfoDescribesTheWorkbook) {
  Result r = Run("info " + Fixture("orders.xls"));
  ASSERT_EQ(r.status, 0) << r.err;
  for (const char* expected :
       {"Encrypted: no\n", "Sheets: 3\n", "      0  Orders       41        8\n",
        "      2  Products      6        3\n", "Defined names: 0\n", "Formulas: 40\n",
        "  Title: Orders\n"})
    EXPECT_NE(r.out.find(expected), std::string::npos) << expected << "\n" << r.out;
}

TEST_F(Tabulon, InfoCountsSkippedDamagedRecords) {
  // A BIFF2 worksheet whose NAME record is shorter than its own counts.
  const unsigned char bytes[] = {
      0x09, 0x00, 0x04, 0x00, 0x02, 0x00, 0x10, 0x00,                    // BOF
      0x18, 0x00, 0x06, 0x00, 0x00, 0x00, 0x0A, 0x05, 'a', 'b',           // NAME
      0x03, 0x00, 0x0F, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,   // NUMBER A1 = 2
      0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x40,
      0x0A, 0x00, 0x00, 0x00,                                            // EOF
  };
  const std::string path = Temp("damaged.xls");
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes), sizeof bytes);
  Result r = Run("info " + Quoted(path));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("Encrypted: no\n1 damaged record skipped\nSheets: 1\n"), std::string::npos) << r.out;
  Result clean = Run("info " + Fixture("orders.xls"));
  EXPECT_EQ(clean.out.find("damaged"), std::string::npos);
}

TEST_F(Tabulon, FormatShowsValuesThroughACode) {
  struct Case {
    std::string args;
    int status;
    std::string out;
  };
  const Case cases[] = {
      {"format '#,##0.00' 1234.5 -7 0", 0, "1,234.50\n-7.00\n0.00\n"},
      // ISO dates become serials of the chosen system, the fictitious
      // 29 February 1900 counted.
      {"format 'm/d/yyyy ddd' 1900-01-01 1900-02-28 1900-03-01 60", 0,
       "1/1/1900 Sun\n2/28/1900 Tue\n3/1/1900 Thu\n2/29/1900 Wed\n"},
      {"format 'yyyy-mm-dd hh:mm:ss' 2023-03-15T18:30:05 '2023-03-15 06:00'", 0,
       "2023-03-15 18:30:05\n2023-03-15 06:00:00\n"},
      {"format General 2023-03-15", 0, "45000\n"},
      {"format --1904 General 2023-03-15", 0, "43538\n"},
      {"format --1904 m/d/yyyy 0", 0, "1/1/1904\n"},
      {"format '[h]:mm' -- -1", 0, "#######\n"},
      {"format '0.0' abc", 2, ""},
      {"format '0.0' 2023-02-30x", 2, ""},
      {"format '0.0'", 2, ""},
      {"format", 2, ""},
  };
  for (const Case& c : cases) {
    Result r = Run(c.args);
    EXPECT_EQ(r.status, c.status) << c.args << r.err;
    EXPECT_EQ(r.out, c.out) << c.args;
  }
}

TEST_F(Tabulon, CatFormats) {
  const std::string book = Fixture("biff8-lo-basic.xls");
  Result csv = Run("cat " + book);
  ASSERT_EQ(csv.status, 0) << csv.err;
  EXPECT_EQ(csv.out.rfind("Text,Numbers,Dates,Flags,Formatted,,Formulas\n", 0), 0u);
  EXPECT_NE(csv.out.find("\n\"Caf\u00e9 cr\u00e8me, na\u00efve fa\u00e7ade, \u00c6r\u00f8\",1.5,"),
            std::string::npos);
  EXPECT_NE(csv.out.find("\n\"\u041f\u0440\u0438\u0432\u0435\u0442, \u043c\u0438\u0440\","),
            std::string::npos);
  // The line break inside a cell as the workbook stores it (LF); the
  // described texts carry it as CR LF.
  EXPECT_NE(csv.out.find("\n\"line one\n"), std::string::npos);
  EXPECT_EQ(csv.out.find("\r"), std::string::npos);
  Result formatted = Run("cat --values formatted " + book);
  EXPECT_EQ(formatted.out.find("\r\n"), formatted.out.find("line one\r\n") + 8);
  EXPECT_EQ(Run("cat --values shown " + book).status, 2);

  Result crlf = Run("cat --line-ending crlf " + book);
  EXPECT_EQ(crlf.out.rfind("Text,Numbers,Dates,Flags,Formatted,,Formulas\r\n", 0), 0u);
  EXPECT_EQ(Run("cat --line-ending cr " + book).status, 2);

  // JSON and TSV keep one row per line: the line break inside a cell is
  // escaped.
  Result json = Run("cat -f json " + book);
  ASSERT_EQ(json.status, 0) << json.err;
  std::vector<std::string> jsonLines = Lines(json.out);
  ASSERT_EQ(jsonLines.size(), 14u + 2);
  EXPECT_EQ(jsonLines.front(), "[");
  EXPECT_EQ(jsonLines[1], "  [\"Text\", \"Numbers\", \"Dates\", \"Flags\", \"Formatted\", \"\", "
                          "\"Formulas\"],");
  EXPECT_EQ(jsonLines.back(), "]");
  EXPECT_NE(json.out.find("[\"line one\\"), std::string::npos);

  Result tsv = Run("cat --format=tsv " + book);
  ASSERT_EQ(tsv.status, 0) << tsv.err;
  std::vector<std::string> tsvLines = Lines(tsv.out);
  ASSERT_EQ(tsvLines.size(), 14u);
  for (const std::string& line : tsvLines)
    EXPECT_EQ(std::count(line.begin(), line.end(), '\t'), 6) << line;
  EXPECT_EQ(tsvLines[0], "Text\tNumbers\tDates\tFlags\tFormatted\t\tFormulas");
  EXPECT_NE(tsv.out.find("line one\\"), std::string::npos);
}

TEST_F(Tabulon, CatSheetByNameOrIndex) {
  const std::string book = Fixture("orders.xls");
  Result first = Run("cat " + book);
  ASSERT_EQ(first.status, 0) << first.err;
  EXPECT_EQ(first.out.rfind("Order,Date,Customer,Product,Qty,Unit price,Total,Paid\n", 0), 0u);
  EXPECT_EQ(Run("cat -s 0 " + book).out, first.out);
  EXPECT_EQ(Run("cat -s Orders " + book).out, first.out);

  Result customers = Run("cat -s Customers -f json " + book);
  EXPECT_NE(customers.out.find("[\"C002\", \"M\u00fcller & S\u00f6hne\", \"Hamburg\"]"),
            std::string::npos)
      << customers.out;
  EXPECT_EQ(Run("cat --sheet 1 -f json " + book).out, customers.out);

  Result unicodeName = Run("cat -s \u0422\u0430\u0431\u043b\u0438\u0446\u0430 " +
                           Fixture("biff8-lo-basic.xls"));
  EXPECT_EQ(unicodeName.status, 0) << unicodeName.err;
  EXPECT_NE(unicodeName.out, "");

  for (const char* sheet : {"3", "99999999999", "orders", "-1"}) {
    Result r = Run("cat -s " + Quoted(sheet) + " " + book);
    EXPECT_EQ(r.status, 1) << sheet;
    EXPECT_NE(r.err.find("no sheet \"" + std::string(sheet) + "\""), std::string::npos) << r.err;
  }
}

TEST_F(Tabulon, ConvertWritesThroughTheConverters) {
  const std::string book = Fixture("orders.xls");
  Result all = Run("convert " + book + " " + Quoted(Temp("o.csv")) + " -s all");
  ASSERT_EQ(all.status, 0) << all.err;
  EXPECT_EQ(ReadFile(Temp("o1.csv")).rfind("\"Order\",\"Date\",", 0), 0u);
  EXPECT_EQ(ReadFile(Temp("o3.csv")).rfind("\"Id\",\"Name\",\"Price\"\r\n", 0), 0u);
  EXPECT_FALSE(fs::exists(Temp("o.csv")));

  Result html = Run("convert " + book + " " + Quoted(Temp("p.HTML")) + " -s Products");
  ASSERT_EQ(html.status, 0) << html.err;
  EXPECT_NE(ReadFile(Temp("p.HTML")).find("    <td>Widget</td>\r\n"), std::string::npos);

  Result xml = Run("convert " + book + " " + Quoted(Temp("c.out")) +
                   " --to xml -s 1 --encoding windows-1252");
  ASSERT_EQ(xml.status, 0) << xml.err;
  EXPECT_NE(ReadFile(Temp("c.out")).find(" COL2=\"M\xfcller &amp; S\xf6hne\"\r\n"),
            std::string::npos);

  Result semicolons =
      Run("convert " + book + " " + Quoted(Temp("s.csv")) + " -s 2 -d ';' -q ''");
  ASSERT_EQ(semicolons.status, 0) << semicolons.err;
  EXPECT_EQ(ReadFile(Temp("s.csv")).rfind("Id;Name;Price\r\n", 0), 0u);
}

TEST_F(Tabulon, ConvertWritesUtf8UnlessAskedForWindows1252) {
  const std::string book = Fixture("biff8-lo-basic.xls");
  const std::string customers = Fixture("orders.xls");
  // UTF-8 by default, in every text format, with the encoding declared.
  struct Case {
    std::string args, file, expected;
  };
  const Case cases[] = {
      {customers + " -s Customers", "c.csv", "\"C002\",\"M\u00fcller & S\u00f6hne\",\"Hamburg\"\r\n"},
      {customers + " -s Customers --encoding windows-1252", "c.csv",
       "\"C002\",\"M\xfcller & S\xf6hne\",\"Hamburg\"\r\n"},
      {book, "b.html", "charset=utf-8"},
      {book, "b.html", "    <td>\u041f\u0440\u0438\u0432\u0435\u0442, \u043c\u0438\u0440</td>\r\n"},
      {book, "b.xml", "<?xml version=\"1.0\" encoding=\"utf-8\" standalone=\"yes\"?>\r\n"},
      {book, "b.xml", " COL1=\"\u65e5\u672c\u8a9e\u306e\u30c6\u30ad\u30b9\u30c8\"\r\n"},
      {book + " --replace --encoding cp1252", "b.csv", "\"??????, ???\","},
      // Display text on request; the described texts stay the default.
      {customers + " --values display", "d.csv",
       "\"10001\",\"1/1/2026\",\"Northwind Traders\",\"Flange\",\"53\",\"4.20\",\"222.60\",\"FALSE\"\r\n"},
      {customers, "f.csv",
       "\"10001\",\"1/1/2026\",\"Northwind Traders\",\"Flange\",\"53\",\"4.2\",\"222.6\",\"0\"\r\n"},
      {customers + " --values display", "d.html", "    <td>4.20</td>\r\n"},
  };
  for (const Case& c : cases) {
    Result r = Run("convert " + c.args + " " + Quoted(Temp(c.file)));
    ASSERT_EQ(r.status, 0) << c.args << r.err;
    EXPECT_NE(ReadFile(Temp(c.file)).find(c.expected), std::string::npos) << c.args;
    fs::remove(Temp(c.file));
  }

  // What Windows-1252 cannot hold is an error, and nothing is written.
  Result refused = Run("convert " + book + " " + Quoted(Temp("r.csv")) + " --encoding windows-1252");
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err.rfind("tabulon: " + std::string(TABULON_FIXTURES_DIR) +
                                  "/biff8-lo-basic.xls: sheet 'Data', cell A4: U+041F",
                              0),
            0u)
      << refused.err;
  EXPECT_FALSE(fs::exists(Temp("r.csv")));
  EXPECT_EQ(Run("convert " + book + " x.csv --encoding latin-9").status, 2);
  EXPECT_EQ(Run("convert " + book + " x.xlsx --encoding utf-8").status, 2);
  EXPECT_EQ(Run("convert " + book + " x.xlsx --values display").status, 2);
  EXPECT_EQ(Run("convert " + book + " x.csv --values display --encoding cp1252").status, 2);
  EXPECT_EQ(Run("convert " + book + " x.csv --values raw").status, 2);

  // The UTF-8 writer lays the text out as the converters do.
  Result utf8 = Run("convert " + customers + " " + Quoted(Temp("u.html")) + " -s Products");
  Result ansi = Run("convert " + customers + " " + Quoted(Temp("a.html")) +
                    " -s Products --encoding windows-1252");
  ASSERT_EQ(utf8.status + ansi.status, 0) << utf8.err << ansi.err;
  std::string u = ReadFile(Temp("u.html")), w = ReadFile(Temp("a.html"));
  EXPECT_EQ(u.substr(u.find("<table")), w.substr(w.find("<table")));
}

TEST_F(Tabulon, ConvertWritesSpreadsheetFormats) {
  const std::string book = Fixture("orders.xls");
  // The one-sheet exports, asked for.
  Result xlsx = Run("convert " + book + " " + Quoted(Temp("o.xlsx")) + " -s all --per-sheet");
  ASSERT_EQ(xlsx.status, 0) << xlsx.err;
  EXPECT_EQ(xlsx.err, "");
  EXPECT_EQ(ReadFile(Temp("o3.xlsx")).rfind("PK\x03\x04", 0), 0u);
  // By default the whole workbook, or the one sheet asked for.
  Result whole = Run("convert " + book + " " + Quoted(Temp("w.xlsx")));
  ASSERT_EQ(whole.status, 0) << whole.err;
  Result one = Run("sheets " + Quoted(Temp("w.xlsx")) + " -f tsv");
  EXPECT_NE(one.out.find("Orders"), std::string::npos) << one.out;
  EXPECT_NE(one.out.find("Products"), std::string::npos) << one.out;
  ASSERT_EQ(Run("convert " + book + " " + Quoted(Temp("p.xlsx")) + " -s Products").status, 0);
  one = Run("sheets " + Quoted(Temp("p.xlsx")) + " -f tsv");
  EXPECT_NE(one.out.find("Products"), std::string::npos) << one.out;
  EXPECT_EQ(one.out.find("Orders"), std::string::npos) << one.out;
  Result wholeXml = Run("convert " + book + " " + Quoted(Temp("w.xml")) + " --to xml2003");
  ASSERT_EQ(wholeXml.status, 0) << wholeXml.err;
  EXPECT_NE(ReadFile(Temp("w.xml")).find("<Worksheet ss:Name=\"Customers\">"), std::string::npos);
  Result wks = Run("convert " + book + " " + Quoted(Temp("p.WKS")) + " -s Products");
  ASSERT_EQ(wks.status, 0) << wks.err;
  EXPECT_EQ(ReadFile(Temp("p.WKS")).rfind(std::string("\0\0\2\0\4\4", 6), 0), 0u);
  Result xml = Run("convert " + book + " " + Quoted(Temp("x.xml")) + " --to xml2003 --per-sheet");
  ASSERT_EQ(xml.status, 0) << xml.err;
  EXPECT_NE(ReadFile(Temp("x.xml")).find("<Worksheet ss:Name=\"x\">"), std::string::npos);

  const std::string inMissingFolder = Temp("missing/out.xlsx");
  Result missing = Run("convert " + book + " " + Quoted(inMissingFolder));
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err, "tabulon: " + inMissingFolder + ": No such file or directory\n");
}

TEST_F(Tabulon, ConvertReportsTargetsThatCannotBeWritten) {
  const std::string book = Fixture("orders.xls");
  const std::string inMissingFolder = Temp("missing/out.csv");
  Result missing = Run("convert " + book + " " + Quoted(inMissingFolder));
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err, "tabulon: " + inMissingFolder + ": No such file or directory\n");

  Result beyond = Run("convert " + book + " " + Quoted(Temp("x.csv")) + " -s 7");
  EXPECT_EQ(beyond.status, 1);
  EXPECT_FALSE(fs::exists(Temp("x.csv")));

  if (fs::exists("/dev/full")) {
    Result full = Run("convert " + book + " /dev/full --to csv");
    EXPECT_EQ(full.status, 1);
    EXPECT_EQ(full.err, "tabulon: /dev/full: No space left on device\n");
  }
}

TEST_F(Tabulon, FormulasNamesPropertiesAndMacros) {
  Result formulas = Run("formulas " + Fixture("orders.xls"));
  ASSERT_EQ(formulas.status, 0) << formulas.err;
  std::vector<std::string> lines = Lines(formulas.out);
  EXPECT_EQ(lines.size(), 40u);
  EXPECT_EQ(lines.at(0).rfind("Orders!G2\t=", 0), 0u) << lines.at(0);
  EXPECT_EQ(Run("formulas -s Customers " + Fixture("orders.xls")).out, "");

  Result names = Run("names " + Fixture("biff8-lo-basic.xls"));
  ASSERT_EQ(names.status, 0) << names.err;
  EXPECT_EQ(names.out.rfind("Valeurs\t", 0), 0u) << names.out;
  EXPECT_EQ(Run("names " + Fixture("orders.xls")).out, "");

  Result props = Run("props " + Fixture("orders.xls"));
  ASSERT_EQ(props.status, 0) << props.err;
  EXPECT_NE(props.out.find("\nTitle:Orders"), std::string::npos) << props.out;
  EXPECT_EQ(props.out.find('\r'), std::string::npos);

  Result macros = Run("macros " + Fixture("biff8-lo-vba.xls"));
  ASSERT_EQ(macros.status, 0) << macros.err;
  EXPECT_NE(macros.out.find("'  Macro(s) from FixtureModule\n"), std::string::npos);
  EXPECT_NE(macros.out.find("Sub FixtureMacro()\n"), std::string::npos);
  Result none = Run("macros " + Fixture("orders.xls"));
  EXPECT_EQ(none.status, 0);
  EXPECT_EQ(none.out, "");
}

}  // namespace

namespace {

// Runs the tool with standard input from a file.
std::string FromStdin(const std::string& file) { return " < " + file; }

// A package of one sheet "S" with the given sheet part and, when given, a
// styles part.
std::vector<uint8_t> OneSheetPackage(const std::string& sheetXml, const std::string& stylesXml = {}) {
  const std::string rels =
      "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
      "<Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/";
  tabulon::test::ZipBuilder zip;
  zip.Add("_rels/.rels", rels + "officeDocument\" Target=\"xl/workbook.xml\"/></Relationships>")
      .Add("xl/workbook.xml",
           "<workbook xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
           "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\">"
           "<sheets><sheet name=\"S\" sheetId=\"1\" r:id=\"rId1\"/></sheets></workbook>")
      .Add("xl/_rels/workbook.xml.rels",
           rels + "worksheet\" Target=\"worksheets/sheet1.xml\"/>" +
               (stylesXml.empty() ? std::string()
                                  : "<Relationship Id=\"rId2\" Type=\"http://schemas.openxmlformats.org/"
                                    "officeDocument/2006/relationships/styles\" Target=\"styles.xml\"/>") +
               "</Relationships>")
      .Add("xl/worksheets/sheet1.xml", sheetXml);
  if (!stylesXml.empty()) zip.Add("xl/styles.xml", stylesXml);
  return zip.Build();
}

}  // namespace

TEST_F(Tabulon, SheetsListsEverySheet) {
  Result one = Run("sheets " + Fixture("orders.xls"));
  ASSERT_EQ(one.status, 0) << one.err;
  EXPECT_EQ(one.out, "0\tOrders\t41\t8\n1\tCustomers\t7\t3\n2\tProducts\t6\t3\n");

  Result json = Run("sheets -f json " + Fixture("xlsx-lo-basic.xlsx"));
  ASSERT_EQ(json.status, 0) << json.err;
  EXPECT_NE(json.out.find("{\"index\": 2, \"name\": \"\u0422\u0430\u0431\u043b\u0438\u0446\u0430\", "
                          "\"rows\": 9, \"columns\": 2, \"visibility\": \"visible\", \"merged_ranges\": 0, "
                          "\"hyperlinks\": 0, \"comments\": 0}"),
            std::string::npos)
      << json.out;

  const std::string orders = std::string(TABULON_FIXTURES_DIR) + "/orders.xls";
  Result several = Run("sheets " + Fixture("orders.xls") + " " + Fixture("xlsx-lo-basic.xlsx"));
  ASSERT_EQ(several.status, 0) << several.err;
  EXPECT_EQ(Lines(several.out).size(), 6u);
  EXPECT_EQ(Lines(several.out)[0], orders + "\t0\tOrders\t41\t8");
  EXPECT_EQ(Run("sheets -f xml " + Fixture("orders.xls")).status, 2);
}

TEST_F(Tabulon, StandardInputIsReadByItsBytes) {
  // Standard input is opened from memory, its bytes telling the format.
  const char* cases[][2] = {
      {"orders.xls", "0\tOrders\t41\t8\n"},
      {"xlsx-lo-basic.xlsx", "0\tData\t14\t7\n"},
      {"xlsb-sheetjs.xlsb", "0\tData\t9\t5\n"},
      {"biff2-sheetjs.xls", "0\t"},
  };
  for (const auto& c : cases) {
    Result r = Run("sheets -" + FromStdin(Fixture(c[0])));
    ASSERT_EQ(r.status, 0) << c[0] << r.err;
    EXPECT_EQ(r.out.rfind(c[1], 0), 0u) << c[0] << r.out;
  }
  EXPECT_EQ(Run("cat -" + FromStdin(Fixture("orders.xls"))).out,
            Run("cat " + Fixture("orders.xls")).out);
  Result info = Run("info -" + FromStdin(Fixture("orders.xls")));
  EXPECT_EQ(info.out.rfind("File: -\nFormat: Excel 2000-2003 workbook (BIFF8)", 0), 0u) << info.out;

  Result empty = Run("cat - < /dev/null");
  EXPECT_EQ(empty.status, 1);
  EXPECT_EQ(empty.err, "tabulon: standard input: is empty\n");
  Result encrypted = Run("sheets -" + FromStdin(Fixture("xlsx-lo-encrypted.xlsx")));
  EXPECT_EQ(encrypted.status, 1);
  EXPECT_EQ(encrypted.err, "tabulon: standard input: is encrypted\n");
  // The library's converters read files: they get a copy of the input.
  Result converted = Run("convert - " + Quoted(Temp("piped.xml")) + " --to xml2003" + FromStdin(Fixture("orders.xls")));
  EXPECT_EQ(converted.status, 0) << converted.err;
  EXPECT_TRUE(fs::exists(Temp("piped.xml")));
}

// Names the system holds (Cyrillic, CJK) and contents their names belie: the
// bytes say what a file is, for every command and for converter targets.
TEST_F(Tabulon, AnyNameAndContentOverExtension) {
  const std::string cyrillic = Temp("\xD0\xBE\xD1\x82\xD1\x87\xD1\x91\xD1\x82.xlsx");  // an .xls inside
  const std::string cjk = Temp("\xE8\xA1\xA8.xls");                                          // an .xlsb inside
  fs::copy_file(TABULON_FIXTURES_DIR "/orders.xls", cyrillic);
  fs::copy_file(TABULON_FIXTURES_DIR "/xlsb-sheetjs.xlsb", cjk);
  EXPECT_EQ(Run("cat " + Quoted(cyrillic)).out, Run("cat " + Fixture("orders.xls")).out);
  EXPECT_EQ(Run("sheets " + Quoted(cjk)).out, Run("sheets " + Fixture("xlsb-sheetjs.xlsb")).out);
  Result info = Run("info " + Quoted(cjk));
  EXPECT_NE(info.out.find("Format: Excel 2007 or later, binary parts"), std::string::npos) << info.out;

  for (const char* target : {"\xD0\xB2\xD1\x8B\xD0\xB2\xD0\xBE\xD0\xB4.csv", "\xE5\x87\xBA.xlsx"}) {
    Result r = Run("convert " + Quoted(cyrillic) + " " + Quoted(Temp(target)));
    EXPECT_EQ(r.status, 0) << target << r.err;
    EXPECT_TRUE(fs::exists(Temp(target))) << target;
  }

  // The macro project is read again by the file's own name, or with the
  // rest when the workbook came from standard input.
  const std::string macros = Temp("\xD0\xBC\xD0\xB0\xD0\xBA\xD1\x80\xD0\xBE\xD1\x81.xlsm");
  fs::copy_file(TABULON_FIXTURES_DIR "/biff8-lo-vba.xls", macros);
  const std::string expected = Run("macros " + Fixture("biff8-lo-vba.xls")).out;
  EXPECT_NE(expected, "");
  EXPECT_EQ(Run("macros " + Quoted(macros)).out, expected);
  EXPECT_EQ(Run("macros -" + FromStdin(Quoted(macros))).out, expected);

  const std::string zip = Temp("text-only.xlsx");
  {
    std::vector<uint8_t> bytes = tabulon::test::ZipBuilder().Add("a.txt", "hello").Build();
    std::ofstream(zip, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                               static_cast<std::streamsize>(bytes.size()));
  }
  Result notWorkbook = Run("sheets " + Quoted(zip));
  EXPECT_EQ(notWorkbook.status, 1);
  EXPECT_EQ(notWorkbook.out, "");
  EXPECT_EQ(notWorkbook.err, "tabulon: " + zip + ": is not a workbook\n");
  EXPECT_EQ(Run("sheets -" + FromStdin(Quoted(zip))).err, "tabulon: standard input: is not a workbook\n");
}

// A serial under a date format that no calendar day has is shown as the
// number it is, not as an impossible time.
TEST_F(Tabulon, RawValuesOfSerialsOutsideTheCalendar) {
  std::vector<uint8_t> bytes = OneSheetPackage(
      "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><sheetData>"
      "<row r=\"1\"><c r=\"A1\" s=\"1\"><v>1000000000000</v></c><c r=\"B1\" s=\"1\"><v>45000.5</v></c>"
      "<c r=\"C1\" s=\"1\"><v>2958466</v></c><c r=\"D1\" s=\"1\"><v>-1</v></c></row>"
      "</sheetData></worksheet>",
      "<styleSheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><cellXfs>"
      "<xf numFmtId=\"0\"/><xf numFmtId=\"14\" applyNumberFormat=\"1\"/></cellXfs></styleSheet>");
  const std::string book = Temp("dates.xlsx");
  std::ofstream(book, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                              static_cast<std::streamsize>(bytes.size()));
  Result r = Run("cat --values raw " + Quoted(book));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "1e+12,2023-03-15T12:00:00,2958466,-1\n");
}

TEST_F(Tabulon, CatRowsAsRecords) {
  const std::string book = Fixture("orders.xls");
  const std::string basic = Fixture("biff8-lo-basic.xls");
  struct Case {
    std::string args;
    size_t line;
    std::string expected;
  };
  const Case cases[] = {
      {"-s Customers -f ndjson " + book, 0, "[\"Id\", \"Name\", \"City\"]"},
      {"-s Customers -f ndjson --header " + book, 1,
       "{\"Id\": \"C002\", \"Name\": \"M\u00fcller & S\u00f6hne\", \"City\": \"Hamburg\"}"},
      {"-f ndjson " + book, 1,
       "[\"10001\", \"1/1/2026\", \"Northwind Traders\", \"Flange\", \"53\", \"4.20\", "
       "\"222.60\", \"FALSE\"]"},
      {"-f ndjson --values formatted " + book, 1,
       "[\"10001\", \"1/1/2026\", \"Northwind Traders\", \"Flange\", \"53\", \"4.2\", \"222.6\", "
       "\"0\"]"},
      {"-f ndjson --values raw " + book, 1,
       "[10001, \"2026-01-01\", \"Northwind Traders\", \"Flange\", 53, 4.2, 222.60000000000002, "
       "false]"},
      {"--values raw " + book, 2, "10002,2026-01-08,Nakamura Shoji,Flange,218,4.2,915.6,true"},
      {"-f json --header --values raw " + book, 1,
       "  {\"Order\": 10001, \"Date\": \"2026-01-01\", \"Customer\": \"Northwind Traders\", "
       "\"Product\": \"Flange\", \"Qty\": 53, \"Unit price\": 4.2, \"Total\": 222.60000000000002, "
       "\"Paid\": false},"},
      // Dates with a time, times alone, empty cells as null, error texts.
      {"-f ndjson --values raw " + basic, 2,
       "[\"Caf\u00e9 cr\u00e8me, na\u00efve fa\u00e7ade, \u00c6r\u00f8\", 1.5, "
       "\"2024-03-15T14:30:00\", false, 0.1234, null, 87]"},
      {"-f ndjson --values raw " + basic, 3,
       "[\"\u041f\u0440\u0438\u0432\u0435\u0442, \u043c\u0438\u0440\", -0.001, \"18:00:00\", "
       "\"#DIV/0!\", 1234.5, null, \"big\"]"},
      // An empty header cell is keyed by its column letter.
      {"-f ndjson --header " + basic, 0,
       "{\"Text\": \"abc\", \"Numbers\": \"42\", \"Dates\": \"2024-03-15\", \"Flags\": \"TRUE\", "
       "\"Formatted\": \"25%\", \"F\": \"\", \"Formulas\": \"43.499\"}"},
      {"-f ndjson --header --values formatted " + basic, 0,
       "{\"Text\": \"abc\", \"Numbers\": \"42\", \"Dates\": \"3/15/2024\", \"Flags\": \"-1\", "
       "\"Formatted\": \"25%\", \"F\": \"\", \"Formulas\": \"43.499\"}"},
      {"--all-sheets -f ndjson " + book, 41,
       "{\"sheet\": \"Customers\", \"row\": [\"Id\", \"Name\", \"City\"]}"},
      {"-a -f json -s2 " + book, 0, ""},
  };
  for (const Case& c : cases) {
    Result r = Run("cat " + c.args);
    if (c.expected.empty()) {
      EXPECT_EQ(r.status, 2) << c.args;
      continue;
    }
    ASSERT_EQ(r.status, 0) << c.args << r.err;
    std::vector<std::string> lines = Lines(r.out);
    ASSERT_GT(lines.size(), c.line) << c.args;
    EXPECT_EQ(lines[c.line], c.expected) << c.args;
  }

  Result all = Run("cat -a " + book);
  EXPECT_EQ(Lines(all.out).size(), 41u + 1 + 7 + 1 + 6);
  EXPECT_NE(all.out.find("\n\nId,Name,City\n"), std::string::npos);
  Result allJson = Run("cat -a -f json " + book);
  EXPECT_EQ(allJson.out.rfind("{\n\"Orders\": [\n", 0), 0u) << allJson.out.substr(0, 40);
  EXPECT_NE(allJson.out.find("],\n\"Customers\": [\n"), std::string::npos);
  EXPECT_EQ(allJson.out.substr(allJson.out.size() - 5), "\n]\n}\n");
}

TEST_F(Tabulon, CatSkipsEmptyRows) {
  for (const char* name : {"biff8-xlwt-basic.xls", "xlsx-openpyxl-basic.xlsx"}) {
    Result full = Run("cat " + Fixture(name));
    Result skipped = Run("cat --skip-empty-rows " + Fixture(name));
    ASSERT_EQ(skipped.status, 0) << skipped.err;
    std::vector<std::string> kept;
    for (const std::string& line : Lines(full.out))
      if (line.find_first_not_of(',') != std::string::npos) kept.push_back(line);
    EXPECT_LT(kept.size(), Lines(full.out).size()) << name;
    EXPECT_EQ(Lines(skipped.out), kept) << name;
  }
}

// The rows come from the library's row stream a block at a time: rows far
// apart land in different blocks, with nothing for the rows between, which
// must still be written as empty rows, in every format and value mode.
TEST_F(Tabulon, StreamedRowsKeepTheRowsBetweenBlocks) {
  std::vector<uint8_t> bytes = OneSheetPackage(
      "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><sheetData>"
      "<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>a</t></is></c><c r=\"C1\"><v>1.5</v></c></row>"
      "<row r=\"20000\"><c r=\"B20000\" t=\"b\"><v>1</v></c></row>"
      "<row r=\"40001\"><c r=\"C40001\"><v>3</v></c></row>"
      "</sheetData></worksheet>");
  const std::string book = Temp("far.xlsx");
  std::ofstream(book, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                              static_cast<std::streamsize>(bytes.size()));
  struct Case {
    std::string args;
    size_t lines;
    std::vector<std::pair<size_t, std::string>> expected;  // line, text
  };
  const Case cases[] = {
      {"cat " + Quoted(book), 40001, {{0, "a,,1.5"}, {1, ",,"}, {19999, ",TRUE,"}, {20000, ",,"}, {40000, ",,3"}}},
      {"cat --values formatted " + Quoted(book), 40001, {{0, "a,,1.5"}, {19999, ",-1,"}, {40000, ",,3"}}},
      {"cat -f ndjson --values raw " + Quoted(book), 40001,
       {{0, "[\"a\", null, 1.5]"}, {39999, "[null, null, null]"}, {19999, "[null, true, null]"},
        {40000, "[null, null, 3]"}}},
      {"cat --skip-empty-rows " + Quoted(book), 3, {{1, ",TRUE,"}, {2, ",,3"}}},
      {"convert " + Quoted(book) + " - --to csv", 40001,
       {{0, "\"a\",\"\",\"1.5\"\r"}, {19998, "\"\",\"\",\"\"\r"}, {19999, "\"\",\"-1\",\"\"\r"},
        {40000, "\"\",\"\",\"3\"\r"}}},
  };
  for (const Case& c : cases) {
    Result r = Run(c.args);
    ASSERT_EQ(r.status, 0) << c.args << ": " << r.err;
    const std::vector<std::string> lines = Lines(r.out);
    ASSERT_EQ(lines.size(), c.lines) << c.args;
    for (const auto& [line, text] : c.expected) EXPECT_EQ(lines[line], text) << c.args << " line " << line;
  }
}
