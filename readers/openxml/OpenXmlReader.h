// The Open XML workbook reader: zip packages of XML parts (.xlsx, .xlsm and
// their templates and add-ins), transitional or strict, on the package
// layer of readers/package/. Its parts live in readers/openxml/: the
// workbook part, defined names, strings, styles, worksheets, formulas and
// comments.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "readers/package/PackageReader.h"

namespace tabulon {

struct XmlTag;
class XmlScanner;
class ShiftableFormula;

// A cell reference such as B3 or $B$3 as a 0-based row and column. Leading
// quotes and dollar signs are skipped; Row is -1 without digits and Column
// -1 without capital letters (or beyond column 20000).
void ParseCellRef(std::string_view Text, int32_t& Row, int32_t& Column);

class TMSExcelX : public TPackageReader {
 public:
  TMSExcelX();
  ~TMSExcelX() override;

  int32_t CurrentRow = 0;
  int32_t CurrentColumn = 0;

  void PrepareLoad() override;
  std::unique_ptr<TPackageReader> NewReaderOfSameKind() const override { return std::make_unique<TMSExcelX>(); }

  // One definedName element of the workbook part (OpenXmlNames.cpp): the
  // name from its tag in the document, the range from its content.
  void ReadDefinedName(const XmlTag& tag, const XmlScanner& document, const XmlScanner& content);
  // The tab of a sheet element (OpenXmlStructure.cpp).
  void AddBookSheet(const XmlTag& tag, const XmlScanner& scanner, std::string_view relationshipType);
  // The theme's colour scheme, for the styles' theme colours.
  const std::vector<int32_t>& ThemeColours() const { return themeColours_; }

  std::string StoredFormulaText(const TXLSSharedFormula& f) const override;

 protected:
  std::string_view PartExtension() const override { return ".xml"; }
  // Workbook part (OpenXmlWorkbook.cpp).
  void ReadWorkbookPart(const TZipArchive& zip, const std::vector<package::Relationship>& relationships,
                        package::PartMap& parts) override;
  void ReadSharedStringsPart(const TZipArchive& zip, const std::string& part) override;
  void ReadStylesPart(const TZipArchive& zip, const std::string& part) override;
  // The worksheet, then its comments.
  void ReadSheetPart(const TZipArchive& zip, int32_t memberIndex, const std::string& part) override;
  void ForgetSheetCaches() override {
    lastShifted_ = nullptr;
    if (shiftable_.size() > SharedFormulaTexts.size()) shiftable_.resize(SharedFormulaTexts.size());
  }

 private:

  // Other parts, each in its own file.
  void ReadWorksheet(const TZipArchive& zip, int32_t memberIndex);
  void ReadComments(const TZipArchive& zip, const std::string& part, int32_t sheet);
  // Sheet structure (OpenXmlStructure.cpp): the targets of the sheet's
  // links, threaded comments as plain text.
  void ResolveHyperlinks(const std::vector<package::Relationship>& relationships);
  void ReadThreadedComments(const TZipArchive& zip, const std::string& xml);
  // Elements of the worksheet part, from the sheet scanner.
  void HandleMergeCell(std::string_view attributes);
  void HandleHyperlink(const XmlScanner& scanner, std::string_view attributes);
  void HandlePane(std::string_view attributes);
  // Links of the sheet being read whose target is a relationship: their
  // position in the sheet's links and the relationship id.
  std::vector<std::pair<size_t, std::string>> pendingLinks_;
  // Display names of the people of threaded comments, by id; read once.
  std::unordered_map<std::string, std::u16string> persons_;
  bool personsRead_ = false;

  // Shared formulas of the sheet being read, resolved when it ends.
  struct SharedFormulaMaster {
    int32_t row = -1, column = -1;
    uint32_t group = 0;  // the si attribute
    std::string text;    // "=..." of the master cell
  };
  struct SharedFormulaUse {
    size_t entry;          // position in Formulas
    uint32_t group;        // the si attribute
  };
  std::vector<int32_t> themeColours_;
  std::vector<SharedFormulaMaster> sharedMasters_;
  std::vector<SharedFormulaUse> sharedUses_;
  void ResolveSharedFormulas();
  // SharedFormulaTexts split for moving, made the first time each is asked.
  mutable std::vector<std::unique_ptr<ShiftableFormula>> shiftable_;
  mutable const TXLSSharedFormula* lastShifted_ = nullptr;
  mutable std::string lastShiftedText_;

  friend class SheetScanner;
};

// Formula text of a shared formula's master moved to another cell: the
// relative parts of every reference shift by the given rows and columns.
// References that would leave the grid become #REF!.
std::string ShiftFormulaReferences(std::string_view formula, int32_t rowOffset, int32_t columnOffset);

// The same, with the formula split once into its fixed text and its
// references, for a text moved to many cells.
class ShiftableFormula {
 public:
  explicit ShiftableFormula(std::string_view formula);
  void AppendShifted(std::string& out, int32_t rowOffset, int32_t columnOffset) const;

  struct Part {
    bool absolute = false;
    int32_t value = 0;  // 0-based
  };

 private:
  enum class Kind : uint8_t { Text, Cell, Columns, Rows };
  struct Piece {
    Kind kind;
    Part first, second;  // column and row of a cell; the two ends of a range
    std::string text;    // Text only
  };
  std::vector<Piece> pieces_;
  size_t size_ = 0;
};

// Formula text as spreadsheet programs show it: the "_xlfn." and "_xlws."
// prefixes the file format puts before newer functions are left out (not
// inside string literals).
std::u16string WithoutFunctionPrefixes(std::u16string_view formula);

}  // namespace tabulon
