// tabulon convert --outdir DIR FILE...: many workbooks into one folder,
// several at a time, each written as the single-file form writes it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <functional>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/ZipBuilder.h"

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

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// A package whose sheets have the given names, "A1 of NAME" in A1 of each.
std::vector<uint8_t> NamedSheetsPackage(const std::vector<std::string>& names) {
  const std::string main = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
  const std::string rels = "http://schemas.openxmlformats.org/package/2006/relationships";
  const std::string office = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
  std::string types =
      "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
      "<Default Extension=\"rels\" "
      "ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
      "<Override PartName=\"/xl/workbook.xml\" "
      "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml\"/>";
  std::string workbook = "<workbook xmlns=\"" + main + "\" xmlns:r=\"" + office + "\"><sheets>";
  std::string relationships = "<Relationships xmlns=\"" + rels + "\">";
  tabulon::test::ZipBuilder zip;
  for (size_t i = 0; i < names.size(); ++i) {
    const std::string n = std::to_string(i + 1);
    types += "<Override PartName=\"/xl/worksheets/sheet" + n +
             ".xml\" ContentType=\"application/"
             "vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml\"/>";
    workbook += "<sheet name=\"" + names[i] + "\" sheetId=\"" + n + "\" r:id=\"rId" + n + "\"/>";
    relationships += "<Relationship Id=\"rId" + n + "\" Type=\"" + office +
                     "/worksheet\" Target=\"worksheets/sheet" + n + ".xml\"/>";
    zip.Add("xl/worksheets/sheet" + n + ".xml",
            "<worksheet xmlns=\"" + main + "\"><sheetData><row r=\"1\"><c r=\"A1\" t=\"inlineStr\">"
            "<is><t>A1 of " + names[i] + "</t></is></c></row></sheetData></worksheet>",
            true);
  }
  zip.Add("[Content_Types].xml", types + "</Types>", true);
  zip.Add("_rels/.rels",
          "<Relationships xmlns=\"" + rels + "\"><Relationship Id=\"rId1\" Type=\"" + office +
              "/officeDocument\" Target=\"xl/workbook.xml\"/></Relationships>",
          true);
  zip.Add("xl/workbook.xml", workbook + "</sheets></workbook>", true);
  zip.Add("xl/_rels/workbook.xml.rels", relationships + "</Relationships>", true);
  return zip.Build();
}

// Every file of a folder by name, with its bytes.
std::map<std::string, std::string> Contents(const fs::path& folder) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::directory_iterator(folder))
    files[entry.path().filename().string()] = ReadFile(entry.path());
  return files;
}

class ConvertBatch : public testing::Test {
 protected:
  struct Result {
    int status = -1;
    std::string err;
  };

  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "tabulon_batch_XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path Temp(const std::string& name) const { return dir_ / name; }

  // A fixture copied into the test's folder under a name of the test's.
  std::string Copy(const char* fixture, const std::string& name) const {
    fs::create_directories(Temp(name).parent_path());
    fs::copy_file(fs::path(TABULON_FIXTURES_DIR) / fixture, Temp(name),
                  fs::copy_options::overwrite_existing);
    return Temp(name).string();
  }

  std::string Write(const std::string& name, const std::string& bytes) const {
    std::ofstream(Temp(name), std::ios::binary) << bytes;
    return Temp(name).string();
  }

  // Runs the tool (standard error kept, standard output discarded).
  Result Run(const std::vector<std::string>& args) {
    std::string command = Quoted(TABULON_BINARY_DIR "/tools/tabulon");
    for (const std::string& a : args) {
      command += ' ';
      command += Quoted(a);
    }
    command += " </dev/null >/dev/null 2>" + Quoted(Temp("stderr").string());
    Result result;
    const int status = std::system(command.c_str());
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.err = ReadFile(Temp("stderr"));
    return result;
  }

  fs::path dir_;
};

// Workbooks of every kind with a broken one among them: the broken one is
// named and makes the exit status 1, the others are written as the
// single-file form writes them.
TEST_F(ConvertBatch, AFailingWorkbookIsNamedAndTheOthersWritten) {
  std::vector<std::string> books = {
      Copy("orders.xls", "in/orders.xls"), Copy("xlsx-lo-basic.xlsx", "in/basic.xlsx"),
      Copy("xlsb-sheetjs.xlsb", "in/sheetjs.xlsb"), Copy("biff5-gnumeric.xls", "in/old.xls")};
  const std::string broken = Write("in/broken.xls", std::string("\xD0\xCF\x11\xE0 not a workbook", 20));
  books.insert(books.begin() + 2, broken);

  std::vector<std::string> args = {"convert", "--outdir", Temp("out").string(), "--to", "csv", "-j", "3"};
  args.insert(args.end(), books.begin(), books.end());
  Result r = Run(args);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find(broken + ": "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("converted 4 of 5 workbooks\n"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("converting"), std::string::npos) << "no progress line off a terminal";
  EXPECT_FALSE(fs::exists(Temp("out/broken.csv")));

  for (const std::string& book : books) {
    if (book == broken) continue;
    const std::string stem = fs::path(book).stem().string();
    ASSERT_EQ(Run({"convert", book, Temp("single-" + stem + ".csv").string()}).status, 0);
    const fs::path batch = Temp("out") / (stem + ".csv");
    ASSERT_TRUE(fs::exists(batch)) << stem;
    EXPECT_EQ(ReadFile(batch), ReadFile(Temp("single-" + stem + ".csv"))) << stem;
  }
}

// The order in which processes end changes nothing in what they write.
TEST_F(ConvertBatch, OneJobAndFourWriteTheSame) {
  std::vector<std::string> books;
  const char* fixtures[] = {"orders.xls", "xlsx-lo-basic.xlsx", "xlsb-sheetjs-sst.xlsb",
                            "biff8-lo-formulas.xls"};
  for (int i = 0; i < 12; ++i)
    books.push_back(Copy(fixtures[i % 4], "in/book" + std::to_string(i) + "." +
                                              fs::path(fixtures[i % 4]).extension().string().substr(1)));
  std::map<std::string, std::string> outputs[2];
  for (int pass = 0; pass < 2; ++pass) {
    const std::string out = Temp(pass ? "four" : "one").string();
    std::vector<std::string> args = {"convert", "--outdir", out, "--to", "csv", "-s", "all",
                                     "--jobs", pass ? "4" : "1"};
    args.insert(args.end(), books.begin(), books.end());
    Result r = Run(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "converted 12 of 12 workbooks\n");
    outputs[pass] = Contents(out);
  }
  // -s all numbers the outputs as the single-file form does.
  EXPECT_EQ(outputs[0].count("book01.csv"), 1u);
  EXPECT_EQ(outputs[0].size(), outputs[1].size());
  EXPECT_TRUE(outputs[0] == outputs[1]);
}

// Per-sheet outputs named by their sheets: characters a file name cannot
// hold become '_', and names that then clash keep apart by sheet number.
TEST_F(ConvertBatch, OutputsNamedBySheet) {
  const std::vector<uint8_t> package = NamedSheetsPackage({"Summary", "a&lt;b", "a|b", "Q1 &quot;&amp;&quot; Q2"});
  const std::string book = Write("report.xlsx", std::string(package.begin(), package.end()));
  Result r = Run({"convert", "--outdir", Temp("out").string(), "--to", "csv", "-s", "all",
                  "--name-by-sheet", book});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::map<std::string, std::string> expected = {
      {"report-Summary.csv", "\"A1 of Summary\"\r\n"},
      {"report-a_b.csv", "\"A1 of a<b\"\r\n"},
      {"report-a_b-3.csv", "\"A1 of a|b\"\r\n"},
      {"report-Q1 _&_ Q2.csv", "\"A1 of Q1 \"\"&\"\" Q2\"\r\n"},
  };
  EXPECT_EQ(Contents(Temp("out")), expected);

  // One sheet by name, named by it; a missing sheet fails that workbook.
  r = Run({"convert", "--outdir", Temp("one").string(), "--to", "html", "-s", "a|b",
           "--name-by-sheet", book});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(fs::exists(Temp("one/report-a_b.html")));
  r = Run({"convert", "--outdir", Temp("none").string(), "--to", "csv", "-s", "Nowhere",
           "--name-by-sheet", book});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("no sheet \"Nowhere\""), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("converted 0 of 1 workbooks\n"), std::string::npos) << r.err;
}

// Two workbooks of one name in different folders would write the same
// files: the second is refused, the first written.
TEST_F(ConvertBatch, SameNamesDoNotOverwriteEachOther) {
  const std::string first = Copy("orders.xls", "a/book.xls");
  const std::string second = Copy("xlsx-lo-basic.xlsx", "b/book.xlsx");
  Result r = Run({"convert", "--outdir", Temp("out").string(), "--to", "csv", first, second});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find(second + ": its outputs would overwrite those of " + first), std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("converted 1 of 2 workbooks\n"), std::string::npos) << r.err;
  ASSERT_EQ(Run({"convert", first, Temp("single.csv").string()}).status, 0);
  EXPECT_EQ(ReadFile(Temp("out/book.csv")), ReadFile(Temp("single.csv")));
}

// The password of the command line reaches every worker; without it an
// encrypted workbook fails alone.
TEST_F(ConvertBatch, PasswordReachesEveryWorkbook) {
  const std::string locked = Copy("xls-lo-xor.xls", "locked.xls");
  const std::string plain = Copy("orders.xls", "orders.xls");
  Result r = Run({"convert", "--outdir", Temp("with").string(), "--to", "csv", "-j", "2",
                  "--password", "secret", locked, plain});
  EXPECT_EQ(r.status, 0) << r.err;
  ASSERT_EQ(Run({"convert", locked, Temp("single.csv").string(), "--password", "secret"}).status, 0);
  EXPECT_EQ(ReadFile(Temp("with/locked.csv")), ReadFile(Temp("single.csv")));

  r = Run({"convert", "--outdir", Temp("without").string(), "--to", "csv", locked, plain});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find(locked + ": is encrypted"), std::string::npos) << r.err;
  EXPECT_TRUE(fs::exists(Temp("without/orders.csv")));
}

// What the tool writes on a terminal: FILE... runs under a pseudo-terminal;
// `idle(elapsed, shown)` is called about every 50 ms with the time since the
// start and everything shown so far, until the tool ends (or 30 s pass).
struct TerminalRun {
  int status = -1;
  std::string shown;
};

TerminalRun RunOnTerminal(const std::vector<std::string>& args,
                          const std::function<void(std::chrono::milliseconds, const std::string&)>& idle) {
  TerminalRun run;
  int terminal = -1;
  const pid_t pid = forkpty(&terminal, nullptr, nullptr, nullptr);
  if (pid < 0) return run;
  if (pid == 0) {
    std::vector<char*> argv;
    const std::string tool = TABULON_BINARY_DIR "/tools/tabulon";
    argv.push_back(const_cast<char*>(tool.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(tool.c_str(), argv.data());
    ::_exit(127);
  }
  const auto start = std::chrono::steady_clock::now();
  bool ended = false;
  for (;;) {
    pollfd p{terminal, POLLIN, 0};
    if (::poll(&p, 1, 50) > 0) {
      char chunk[4096];
      const ssize_t n = ::read(terminal, chunk, sizeof chunk);
      if (n > 0) {
        run.shown.append(chunk, static_cast<size_t>(n));
        continue;
      }
      if (ended || n < 0) break;  // EIO once the tool's side is closed
    }
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - start);
    if (!ended) {
      int status = 0;
      if (::waitpid(pid, &status, WNOHANG) == pid) {
        ended = true;
        run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        continue;  // what is still in the terminal's buffer
      }
      if (elapsed > std::chrono::seconds(30)) {
        ::kill(pid, SIGKILL);
        break;
      }
      idle(elapsed, run.shown);
    } else {
      break;
    }
  }
  if (!ended) {
    int status = 0;
    if (::waitpid(pid, &status, 0) == pid && WIFEXITED(status)) run.status = WEXITSTATUS(status);
  }
  ::close(terminal);
  return run;
}

// On a terminal, work that takes more than a second shows its standing
// (done, of all, failed) on one line rewritten in place, taken away before
// each workbook's messages and before the summary. A workbook that is a
// FIFO holds the batch open until the test lets it through.
TEST_F(ConvertBatch, ProgressLineOnATerminal) {
  const std::string good = Copy("orders.xls", "in/good.xls");
  const std::string broken = Write("in/broken.xls", "not a workbook");
  const std::string held = Temp("in/held.xls").string();
  ASSERT_EQ(::mkfifo(held.c_str(), 0600), 0);

  bool sawStanding = false;
  TerminalRun r = RunOnTerminal(
      {"convert", "--outdir", Temp("out").string(), "--to", "csv", "-j", "3", good, broken, held},
      [&](std::chrono::milliseconds elapsed, const std::string& shown) {
        if (elapsed < std::chrono::milliseconds(900)) {
          EXPECT_EQ(shown.find("converting"), std::string::npos) << "within the first second";
        }
        if (!sawStanding) {
          sawStanding = shown.find("\r\033[Kconverting: 2 of 3 workbooks, 1 failed") != std::string::npos;
          if (!sawStanding && elapsed < std::chrono::seconds(10)) return;
          EXPECT_LT(elapsed, std::chrono::seconds(10)) << shown;
        }
        // Lets the held workbook through: an empty file, each time it is opened.
        const int writer = ::open(held.c_str(), O_WRONLY | O_NONBLOCK);
        if (writer >= 0) ::close(writer);
      });
  EXPECT_TRUE(sawStanding) << r.shown;
  EXPECT_EQ(r.status, 1) << r.shown;
  EXPECT_TRUE(fs::exists(Temp("out/good.csv")));

  // Every line of text starts on a cleared line, and the summary is last.
  const size_t lastLine = r.shown.rfind("converting: ");
  ASSERT_NE(lastLine, std::string::npos);
  EXPECT_NE(r.shown.find("\r\033[Ktabulon: " + held + ": is empty"), std::string::npos) << r.shown;
  const std::string summary = "converted 1 of 3 workbooks\r\n";
  ASSERT_GE(r.shown.size(), summary.size());
  EXPECT_EQ(r.shown.substr(r.shown.size() - summary.size()), summary) << r.shown;
  EXPECT_NE(r.shown.find("\r\033[K", lastLine), std::string::npos) << r.shown;

  // Quick work shows no progress line at all.
  r = RunOnTerminal({"convert", "--outdir", Temp("quick").string(), "--to", "csv", good},
                    [](std::chrono::milliseconds, const std::string&) {});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.shown, "converted 1 of 1 workbooks\r\n");

  // Long work with standard error in a file draws nothing there either.
  const std::string log = Temp("stderr-file").string();
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0) ::_exit(127);
    ::dup2(fd, STDERR_FILENO);
    const std::string tool = TABULON_BINARY_DIR "/tools/tabulon";
    const std::string out = Temp("filed").string();
    ::execl(tool.c_str(), tool.c_str(), "convert", "--outdir", out.c_str(), "--to", "csv", "-j",
            "2", good.c_str(), held.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::usleep(1'500'000);
  int status = 0;
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    const int writer = ::open(held.c_str(), O_WRONLY | O_NONBLOCK);
    if (writer >= 0) ::close(writer);
    ::usleep(20'000);
  }
  const std::string filed = ReadFile(log);
  EXPECT_EQ(filed.find("converting"), std::string::npos) << filed;
  EXPECT_NE(filed.find("converted 1 of 2 workbooks\n"), std::string::npos) << filed;
}

TEST_F(ConvertBatch, UsageErrors) {
  const std::string book = Copy("orders.xls", "orders.xls");
  const std::string out = Temp("out").string();
  const std::vector<std::vector<std::string>> cases = {
      {"convert", "--outdir", out, book},                          // no --to
      {"convert", "--outdir", out, "--to", "pdf", book},            // unknown format
      {"convert", "--outdir", out, "--to", "csv", "-j", "0", book},  // no workers
      {"convert", "--outdir", out, "--to", "csv", "-j", "2x", book},
      {"convert", "--outdir", out, "--to", "csv", "-"},            // standard input
      {"convert", "--jobs", "2", book, Temp("x.csv").string()},     // no --outdir
      {"convert", "--name-by-sheet", book, Temp("x.csv").string()},
  };
  for (const auto& args : cases) {
    Result r = Run(args);
    EXPECT_EQ(r.status, 2) << args[args.size() - 2] << " " << args.back() << ": " << r.err;
  }
  EXPECT_FALSE(fs::exists(Temp("x.csv")));

  // A folder that cannot be made is a failure, not a usage error.
  Write("plain", "a file");
  Result r = Run({"convert", "--outdir", Temp("plain").string(), "--to", "csv", book});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("not a folder"), std::string::npos) << r.err;
}

}  // namespace
