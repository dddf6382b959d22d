// tabulon convert --outdir DIR FILE...: many workbooks at once. Each
// workbook is converted in a child process of its own, by the single-file
// form, so both forms write the same bytes. Processes rather than threads:
// the library's list of open handles is one unguarded vector for the whole
// process. The children are forked without exec: the parent never opens a
// workbook, so they share no library state. A workbook that fails or
// crashes costs only its own outputs.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "Book.h"
#include "ConvertBatch.h"
#include "Tool.h"

namespace tabulon::tool {
namespace {

// The extension of each --to format's outputs.
std::string ExtensionOf(const std::string& format) {
  std::string f;
  for (char c : format) f += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (f == "csv") return ".csv";
  if (f == "html" || f == "htm") return ".html";
  if (f == "xml" || f == "xml2003") return ".xml";
  if (f == "xlsx") return ".xlsx";
  if (f == "wks") return ".wks";
  return {};
}

// The workbook's file name without its folder and its last extension.
std::string StemOf(const std::string& file) {
  size_t slash = file.find_last_of('/');
  std::string name = slash == std::string::npos ? file : file.substr(slash + 1);
  size_t dot = name.find_last_of('.');
  if (dot != std::string::npos && dot > 0) name.resize(dot);
  return name;
}

// A sheet name as part of a file name: what no file system (or a shell
// user) takes in a name becomes '_'. UTF-8 stays as it is.
std::string FileNamePart(const std::string& sheet) {
  std::string part;
  for (char c : sheet) {
    const unsigned char u = static_cast<unsigned char>(c);
    part += (u < 0x20 || u == 0x7F || std::strchr("/\\:*?\"<>|", c)) ? '_' : c;
  }
  return part;
}

// The options of the single-file form that pass through unchanged.
constexpr const char* kPassedOptions[] = {"to",      "sheet",  "delimiter", "quote",
                                          "encoding", "replace", "values",   "per-sheet"};

Arguments SingleForm(const Arguments& batch, const std::string& file, const std::string& target) {
  Arguments single;
  single.positional = {file, target};
  for (const char* name : kPassedOptions)
    if (auto v = batch.Value(name)) single.values[name] = *v;
  return single;
}

// One workbook's outputs, in this (child) process. With --name-by-sheet
// each sheet is converted on its own into DIR/STEM-SHEET.EXT.
int ConvertOne(const Arguments& a, const std::string& file, const std::string& base,
               const std::string& extension) {
  const Command& convert = ConvertCommand();
  if (!a.Value("name-by-sheet")) return convert.run(SingleForm(a, file, base + extension));
  std::vector<std::pair<int32_t, std::string>> sheets;
  {
    Book book;
    if (!book.Open(file)) return kFailure;
    const std::string selector = a.Value("sheet").value_or("0");
    if (selector == "all") {
      for (int32_t s = 0; s < book.SheetCount(); ++s) sheets.emplace_back(s, book.SheetName(s));
    } else {
      int32_t s = 0;
      if (!book.FindSheet(selector, s)) return kFailure;
      sheets.emplace_back(s, book.SheetName(s));
    }
  }
  // Names that clash once cleaned ("a/b" and "a_b") keep apart by the
  // sheet's number.
  std::set<std::string> used;
  int status = kSuccess;
  for (const auto& [index, name] : sheets) {
    std::string target = base + "-" + FileNamePart(name);
    if (!used.insert(target).second) {
      target += '-';
      target += std::to_string(index + 1);
      used.insert(target);
    }
    Arguments single = SingleForm(a, file, target + extension);
    single.values["sheet"] = std::to_string(index);
    if (convert.run(single) != kSuccess) status = kFailure;
  }
  return status;
}

struct Job {
  std::string file;
  std::string base;  // DIR/STEM
  pid_t pid = -1;
  FILE* messages = nullptr;  // the child's standard error, shown when it ends
};

// The batch's standing on a terminal: one line, rewritten in place, that
// shows only once the work has taken a second (a quick batch stays quiet)
// and is taken away before any other text and at the end. Rewrites are
// kept to ten a second: a batch of many tiny workbooks would otherwise
// spend its time drawing the line.
class Progress {
 public:
  explicit Progress(size_t total)
      : total_(total), terminal_(::isatty(STDERR_FILENO) == 1),
        start_(std::chrono::steady_clock::now()) {}

  void Update(size_t done, size_t failed) {
    if (!terminal_) return;
    const auto now = std::chrono::steady_clock::now();
    if (now - start_ < std::chrono::seconds(1)) return;
    if (shown_ && done == done_ && failed == failed_) return;
    if (shown_ && now - drawn_ < std::chrono::milliseconds(100)) return;
    shown_ = true;
    drawn_ = now;
    done_ = done;
    failed_ = failed;
    std::fprintf(stderr, "\r\033[Kconverting: %zu of %zu workbooks, %zu failed", done, total_,
                 failed);
    std::fflush(stderr);
  }
  void Clear() {
    if (!shown_) return;
    shown_ = false;
    std::fputs("\r\033[K", stderr);
    std::fflush(stderr);
  }

 private:
  size_t total_;
  bool terminal_;
  bool shown_ = false;
  size_t done_ = 0, failed_ = 0;
  std::chrono::steady_clock::time_point start_, drawn_;
};

// What a child wrote on its standard error, the file closed.
std::string TakeMessages(FILE* from) {
  std::string messages;
  std::rewind(from);
  char chunk[4096];
  for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, from)) > 0;) messages.append(chunk, n);
  std::fclose(from);
  return messages;
}

}  // namespace

int RunConvertBatch(const Arguments& a) {
  const auto outdir = a.Value("outdir");
  if (!outdir || outdir->empty()) throw UsageError{"--jobs and --name-by-sheet belong to the batch form: give --outdir DIR"};
  const auto to = a.Value("to");
  if (!to) throw UsageError{"--outdir needs --to csv|html|xml|xml2003|xlsx|wks"};
  const std::string extension = ExtensionOf(*to);
  if (extension.empty())
    throw UsageError{"unknown format '" + *to + "' (csv, html, xml, xml2003, xlsx or wks)"};
  long jobs = 1;
  if (auto j = a.Value("jobs")) {
    char* end = nullptr;
    errno = 0;
    jobs = std::strtol(j->c_str(), &end, 10);
    if (j->empty() || *end || errno || jobs < 1 || jobs > 256)
      throw UsageError{"--jobs takes a number from 1 to 256, not '" + *j + "'"};
  }
  for (const std::string& file : a.positional)
    if (file == "-") throw UsageError{"the batch form reads files by name, not standard input ('-')"};

  struct stat st{};
  if (::mkdir(outdir->c_str(), 0777) != 0 && errno != EEXIST)
    return Failed(*outdir, std::strerror(errno));
  if (::stat(outdir->c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
    return Failed(*outdir, "not a folder");

  // Two workbooks of the same name (a/book.xls, b/book.xlsx) would write
  // the same outputs: the later one is refused rather than overwriting.
  const std::string dir = outdir->back() == '/' ? *outdir : *outdir + "/";
  std::vector<Job> pending;
  std::map<std::string, std::string> byBase;
  size_t failed = 0;
  for (const std::string& file : a.positional) {
    Job job{file, dir + StemOf(file)};
    auto [at, fresh] = byBase.emplace(job.base, file);
    if (!fresh) {
      Failed(file, "its outputs would overwrite those of " + at->second + " in " + *outdir);
      ++failed;
      continue;
    }
    pending.push_back(std::move(job));
  }

  const size_t total = a.positional.size();
  Progress progress(total);
  std::vector<Job> running;
  size_t next = 0, done = failed;
  auto finish = [&](Job& job, int status) {
    const bool ok = WIFEXITED(status) && WEXITSTATUS(status) == kSuccess;
    const std::string messages = job.messages ? TakeMessages(job.messages) : std::string();
    job.messages = nullptr;
    if (!messages.empty() || !ok) progress.Clear();
    std::fwrite(messages.data(), 1, messages.size(), stderr);
    if (WIFSIGNALED(status))
      Failed(job.file, std::string("stopped by signal ") + std::to_string(WTERMSIG(status)) +
                           " (" + strsignal(WTERMSIG(status)) + ")");
    else if (!ok)
      Failed(job.file, "not converted");
    if (!ok) ++failed;
    ++done;
    progress.Update(done, failed);
  };

  // SIGCHLD stays pending while blocked, for sigtimedwait to take.
  sigset_t childSignal, previousMask;
  sigemptyset(&childSignal);
  sigaddset(&childSignal, SIGCHLD);
  ::sigprocmask(SIG_BLOCK, &childSignal, &previousMask);
  while (next < pending.size() || !running.empty()) {
    while (next < pending.size() && running.size() < static_cast<size_t>(jobs)) {
      Job job = pending[next++];
      // The child's messages are held until it ends, so that those of
      // workbooks running side by side do not interleave.
      job.messages = std::tmpfile();
      std::fflush(stdout);
      std::fflush(stderr);
      job.pid = ::fork();
      if (job.pid == 0) {
        ::sigprocmask(SIG_SETMASK, &previousMask, nullptr);
        if (job.messages) ::dup2(::fileno(job.messages), STDERR_FILENO);
        // Workbooks side by side cannot each ask the terminal for a
        // password: the batch takes --password or TABULON_PASSWORD only.
        const int nothing = ::open("/dev/null", O_RDONLY);
        if (nothing >= 0) {
          ::dup2(nothing, STDIN_FILENO);
          ::close(nothing);
        }
        int status = kFailure;
        try {
          status = ConvertOne(a, job.file, job.base, extension);
        } catch (const std::exception& e) {
          std::fprintf(stderr, "tabulon: %s: %s\n", job.file.c_str(), e.what());
        } catch (...) {
          std::fprintf(stderr, "tabulon: %s: unexpected failure\n", job.file.c_str());
        }
        std::fflush(stdout);
        std::fflush(stderr);
        ::_exit(status);
      }
      if (job.pid < 0) {
        progress.Clear();
        Failed(job.file, std::string("cannot start a process: ") + std::strerror(errno));
        if (job.messages) std::fclose(job.messages);
        ++failed;
        ++done;
        continue;
      }
      running.push_back(std::move(job));
    }
    if (running.empty()) continue;
    // Waits for a child to end, waking every quarter second for the
    // progress line.
    const timespec quarter{0, 250'000'000};
    if (::sigtimedwait(&childSignal, nullptr, &quarter) < 0) progress.Update(done, failed);
    for (int status = 0;;) {
      const pid_t pid = ::waitpid(-1, &status, WNOHANG);
      if (pid <= 0) break;
      for (size_t i = 0; i < running.size(); ++i)
        if (running[i].pid == pid) {
          finish(running[i], status);
          running.erase(running.begin() + static_cast<long>(i));
          break;
        }
    }
  }
  ::sigprocmask(SIG_SETMASK, &previousMask, nullptr);
  progress.Clear();
  std::fprintf(stderr, "converted %zu of %zu workbooks\n", total - failed, total);
  return failed ? kFailure : kSuccess;
}

}  // namespace tabulon::tool
