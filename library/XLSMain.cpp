// Handle registry, open, close and the descriptive exports.
#include "library/XLSMain.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <mutex>

#include "codecs/crypto/CryptoPrimitives.h"
#include "library/RowStream.h"
#include "library/XLSExport.h"
#include "platform/Exceptions.h"
#include "platform/CodePage.h"
#include "platform/Files.h"
#include "platform/MessageBox.h"
#include "readers/biff/BiffReader.h"
#include "readers/openxml/OpenXmlReader.h"
#include "readers/WorkbookFormat.h"
#include "readers/xlsb/XlsbReader.h"

namespace tabulon {

namespace {

// The open handles; created by the first open that passes the existence
// check and disposed of when the last handle closes. Opens and closes on
// several threads meet here: every use holds the lock, and no load or
// release of a workbook happens under it.
std::unique_ptr<std::vector<std::unique_ptr<TOpenWorkbook>>> gOpenHandles;
std::mutex gOpenHandlesLock;

// Per thread, so that a caller reading the reason sees its own open's.
thread_local std::string tLastError;

}  // namespace

// Trailing line breaks are cut, so "bad record\r\n" is kept as "bad record". Copying the text can
// throw when memory runs out. The exports call this from their own catch blocks, where a second
// exception would escape to the C caller, so a failed copy leaves an empty reason instead.
void SetLastError(std::string_view reason) {
  try {
    tLastError.assign(reason);
    while (!tLastError.empty() && (tLastError.back() == '\n' || tLastError.back() == '\r'))
      tLastError.pop_back();
  } catch (...) {
    tLastError.clear();
  }
}

const std::string& LastError() { return tLastError; }

std::string MissingFileReason(const std::u16string& fileName) {
  if (fileName.empty()) return "File is not defined.";
  std::string ansi = WideToAnsi(fileName);
  struct stat st;
  // The structure is read only after stat returned 0; otherwise its fields are unset.
  if (::stat(FileSystemName(fileName).c_str(), &st) == 0 && S_ISDIR(st.st_mode))
    return "File " + ansi + " is a directory.";
  return "File " + ansi + " does not exist.";
}

std::atomic<TOpenWorkbook*> detail::lastFoundWorkbook{nullptr};
thread_local detail::FoundWorkbook detail::lastFoundHere __attribute__((tls_model("initial-exec")));
std::atomic<uint64_t> detail::handleCloses{0};

namespace {

// The extension after the name's last dot, in capitals; empty without one.
std::string UpperExtension(const std::string& name) {
  size_t slash = name.find_last_of("/\\");
  size_t dot = name.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
  std::string ext = name.substr(dot);
  for (char& c : ext) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return ext;
}

}  // namespace

bool IsOpenXmlName(const std::string& name) {
  const std::string ext = UpperExtension(name);
  static const char* const kOpenXml[] = {".XLSX", ".XLSM", ".XLTX", ".XLTM", ".XLAX",
                                         ".XLAM", ".XLSB", ".XLTB", ".XLAB"};
  for (const char* e : kOpenXml)
    if (ext == e) return true;
  return false;
}

std::unique_ptr<TCustomMSExcel> NewReaderFor(const std::string& ansiFileName) {
  if (!IsOpenXmlName(ansiFileName)) return std::make_unique<TMSExcel>();
  const std::string ext = UpperExtension(ansiFileName);
  if (ext == ".XLSB" || ext == ".XLTB" || ext == ".XLAB") return std::make_unique<TXlsbReader>();
  return std::make_unique<TMSExcelX>();
}

namespace {

// The reader's copy of a password lives only as long as its load.
struct PasswordLoan {
  PasswordLoan(TCustomMSExcel& reader, const char* password) : password_(reader.Password) {
    if (password) password_.assign(password, std::strlen(password));
  }
  ~PasswordLoan() {
    WipeMemory(password_.data(), password_.size());
    password_.clear();
  }
  std::string& password_;
};

// The reader of the other package kind, for a package that turned out to
// hold it once decrypted.
std::unique_ptr<TCustomMSExcel> OtherPackageReader(const TCustomMSExcel& reader) {
  if (dynamic_cast<const TXlsbReader*>(&reader)) return std::make_unique<TMSExcelX>();
  return std::make_unique<TXlsbReader>();
}

// Loads the reader (set up by prepare, loaded by load) with the password
// lent for the load; a package that turns out to be of the other kind is
// loaded again by the other reader.
template <class Prepare, class Load>
void LoadReader(std::unique_ptr<TCustomMSExcel>& reader, const char* password, Prepare prepare, Load load) {
  prepare(*reader);
  try {
    PasswordLoan loan(*reader, password);
    load(*reader);
  } catch (const EOtherPackageKind&) {
    reader = OtherPackageReader(*reader);
    prepare(*reader);
    PasswordLoan loan(*reader, password);
    load(*reader);
  }
}

}  // namespace

std::unique_ptr<TCustomMSExcel> OpenWorkbook(const std::u16string& fileName, std::string* error,
                                             TQZIParseItems extraItems, const char* password) {
  try {
    std::string ansi = WideToAnsi(fileName);
    std::unique_ptr<TCustomMSExcel> reader;
    if (FileExists(fileName)) {
      WorkbookSource source;
      source.path = FileSystemName(fileName);
      reader = ChooseReader(source, source.path);
    } else {
      reader = NewReaderFor(ansi);  // its load names what is missing
    }
    LoadReader(
        reader, password,
        [&](TCustomMSExcel& r) {
          r.ParseItems |= extraItems;
          r.FileName = ansi;
          r.SheetsOnDemand = true;
        },
        [&](TCustomMSExcel& r) { r.LoadFromFile(fileName); });
    return reader;
  } catch (const std::exception& e) {
    if (error) *error = e.what();
  } catch (...) {
    if (error) *error = "Unknown error.";
  }
  return nullptr;
}

std::unique_ptr<TCustomMSExcel> OpenWorkbookFromMemory(const uint8_t* data, size_t size, std::string* error,
                                                       std::string_view nameForTies, const char* password) {
  try {
    WorkbookSource source;
    source.data = data;
    source.size = size;
    std::unique_ptr<TCustomMSExcel> reader = ChooseReader(source, nameForTies);
    // Nothing can read the bytes again later, so the macro project is read
    // now rather than on the first question.
    LoadReader(
        reader, password,
        [](TCustomMSExcel& r) {
          r.ParseItems |= ParseItemBit(ipiVBA);
          r.SheetsOnDemand = true;
        },
        [&](TCustomMSExcel& r) { r.LoadFromMemory(data, size); });
    return reader;
  } catch (const std::exception& e) {
    if (error) *error = e.what();
  } catch (...) {
    if (error) *error = "Unknown error.";
  }
  return nullptr;
}

TOpenWorkbook* detail::RefuseWhileStreaming(TOpenWorkbook*) {
  SetLastError("the workbook is busy: a row stream is reading one of its sheets");
  return nullptr;
}

TOpenWorkbook* detail::SearchOpenWorkbook(const void* handle) {
  if (!handle) return nullptr;
  std::lock_guard<std::mutex> hold(gOpenHandlesLock);
  if (!gOpenHandles) return nullptr;
  for (const auto& entry : *gOpenHandles) {
    if (entry.get() == handle) {
      detail::lastFoundWorkbook.store(entry.get(), std::memory_order_relaxed);
      detail::lastFoundHere = {entry.get(), detail::handleCloses.load(std::memory_order_relaxed)};
      return entry.get();
    }
  }
  return nullptr;
}

namespace {

void* Register(std::unique_ptr<TCustomMSExcel> reader) {
  auto entry = std::make_unique<TOpenWorkbook>();
  entry->Reader = std::move(reader);
  TOpenWorkbook* handle = entry.get();
  std::lock_guard<std::mutex> hold(gOpenHandlesLock);
  if (!gOpenHandles) gOpenHandles = std::make_unique<std::vector<std::unique_ptr<TOpenWorkbook>>>();
  gOpenHandles->push_back(std::move(entry));
  return handle;
}

void* OpenHandle(const std::u16string& wideName) {
  if (!FileExists(wideName)) {
    SetLastError(MissingFileReason(wideName));
    return nullptr;
  }
  {
    std::lock_guard<std::mutex> hold(gOpenHandlesLock);
    if (!gOpenHandles) gOpenHandles = std::make_unique<std::vector<std::unique_ptr<TOpenWorkbook>>>();
  }
  std::string reason;
  auto reader = OpenWorkbook(wideName, &reason);
  if (!reader) {
    {
      std::lock_guard<std::mutex> hold(gOpenHandlesLock);
      if (gOpenHandles && gOpenHandles->empty()) gOpenHandles.reset();
    }
    SetLastError(reason.empty() ? std::string_view("The file is not a readable workbook.")
                                : std::string_view(reason));
    return nullptr;
  }
  SetLastError({});
  return Register(std::move(reader));
}

}  // namespace

void* OpenMemoryHandle(const uint8_t* data, size_t size, const char* password) {
  std::string reason;
  auto reader = OpenWorkbookFromMemory(data, size, &reason, {}, password);
  if (!reader) {
    SetLastError(reason.empty() ? std::string_view("The data is not a readable workbook.")
                                : std::string_view(reason));
    return nullptr;
  }
  SetLastError({});
  return Register(std::move(reader));
}

void* AdoptWorkbook(std::unique_ptr<TCustomMSExcel> reader) {
  if (!reader) return nullptr;
  return Register(std::move(reader));
}

}  // namespace tabulon

using namespace tabulon;

extern "C" {

int32_t XLSAboutLib(void) {
  try {
    return ShowMessageBox("About Tabulon Reader (DLL edition) v3.33",
                          "Tabulon workbook reader, library version 3.33");
  } catch (...) {
    return 0;
  }
}

XLSHandle XLSOpenFile(const char* fileName) {
  if (!fileName) {
    SetLastError("File is not defined.");
    return nullptr;
  }
  try {
    return OpenHandle(WideFromAnsiFileName(fileName));
  } catch (...) {
    SetLastError("The file could not be opened.");
    return nullptr;
  }
}

XLSHandle XLSOpenFileW(const uint16_t* fileName) {
  if (!fileName) {
    SetLastError("File is not defined.");
    return nullptr;
  }
  try {
    std::u16string name;
    // Copied unit by unit up to the terminating zero.
    for (const uint16_t* p = fileName; *p; ++p) name += static_cast<char16_t>(*p);
    return OpenHandle(name);
  } catch (...) {
    SetLastError("The file could not be opened.");
    return nullptr;
  }
}

// Counts bytes without a terminator, and must be asked on the thread that made the open.
int32_t XLSGetLastErrorLength(void) { return static_cast<int32_t>(LastError().size()); }

void XLSGetLastError(char** text, int32_t maximum) { CopyTextOut(text, maximum, LastError()); }

void XLSCloseFile(XLSHandle handle) {
  try {
    if (!handle) return;
    // Its streams read the reader: they end before it goes (outside the
    // registry's lock, since a stream's reader may look handles up).
    EndRowStreamsOf(handle);
    std::unique_ptr<TOpenWorkbook> closing;
    {
      std::lock_guard<std::mutex> hold(gOpenHandlesLock);
      if (!gOpenHandles) return;
      auto& list = *gOpenHandles;
      auto it = std::find_if(list.begin(), list.end(),
                             [handle](const auto& e) { return e.get() == handle; });
      if (it == list.end()) return;
      closing = std::move(*it);
      list.erase(it);
      if (detail::lastFoundWorkbook.load(std::memory_order_relaxed) == closing.get())
        detail::lastFoundWorkbook.store(nullptr, std::memory_order_relaxed);
      // Every thread's last-found entry is stale from here on.
      detail::handleCloses.fetch_add(1, std::memory_order_release);
      if (list.empty()) gOpenHandles.reset();
    }
    // A workbook is released outside the lock: other opens need not wait.
    closing.reset();
  } catch (...) {
  }
}

// -1 means the handle is not open, while 0 means an open workbook of unknown version.
int32_t XLSGetVersion(XLSHandle handle) {
  TOpenWorkbook* wb = FindOpenWorkbook(handle);
  if (!wb) return -1;
  switch (wb->Reader->Version) {
    case evUnknown: return 0;
    case evExcel2: return 2;
    case evExcel3: return 3;
    case evExcel4: return 4;
    case evExcel5: return 5;
    case evExcel7: return 7;
    case evExcel8: return 8;
    case evExcel9: return 9;
    case evExcel12:
    case evExcel12Bin: return 12;
  }
  return 0;
}

const char* XLSGetFileType(XLSHandle handle) {
  return FindOpenWorkbook(handle) ? "Excel" : "unknown";
}

// 0 also covers a handle that is not open and a check that threw.
uint8_t XLSIsEncrypted(XLSHandle handle) {
  TOpenWorkbook* wb = FindOpenWorkbook(handle);
  try {
    return wb && wb->Reader->IsEncrypted() ? 1 : 0;
  } catch (...) {
    return 0;
  }
}

int32_t XLSGetDamagedRecordCount(XLSHandle handle) {
  TOpenWorkbook* wb = FindOpenWorkbook(handle);
  if (!wb) return -1;
  try {
    // Damage inside a sheet is counted as the sheet is read.
    wb->Reader->RequireAllSheets();
  } catch (...) {
  }
  return wb->Reader->DamagedRecords;
}

}  // extern "C"
