/*
 * tabulon.h - public C interface of the Tabulon workbook reader.
 *
 * Tabulon reads spreadsheet workbooks (binary BIFF2 to BIFF8 files, Office
 * Open XML packages and their binary form) and answers questions about them
 * through the 36 plain functions below, and a few documented extensions.
 *
 * Conventions shared by every function
 * ------------------------------------
 * - A handle (XLSHandle) is an opaque pointer returned by XLSOpenFile or
 *   XLSOpenFileW; NULL means "no workbook".  Every function given a NULL
 *   handle returns its empty result (0, -1, an empty text, or leaves its
 *   outputs untouched, as stated per function).
 * - All integer parameters and results are 32-bit signed.  The two boolean
 *   results (XLSIsEncrypted, XLSIsCellFormula) are one byte, nonzero = true.
 * - Sheets, rows and columns are numbered from 0.  A negative sheet index
 *   gives the empty result.  A sheet index at or beyond the sheet count
 *   appends empty sheets named "Sheet<n>" up to that index, and the query
 *   answers from the new, empty sheet.
 * - 8-bit text is NUL-terminated Windows-1252; wide text is NUL-terminated
 *   UTF-16 in native-endian 16-bit units.  Functions ending in W (and
 *   XLSGetNamedRangeInfo_W) take and give wide text.
 * - Output text: the caller owns every buffer.  The buffer parameter is the
 *   ADDRESS OF THE CALLER'S VARIABLE that holds the buffer address
 *   (char ** / uint16_t **); the library writes into the buffer and never
 *   changes the variable.  `maximum` counts characters (bytes or 16-bit
 *   units) without the terminator: the library copies at most `maximum`
 *   characters, stops early at a NUL inside the text, and always writes a
 *   terminating NUL, so the buffer must hold maximum + 1 characters.  Each
 *   text has a companion ...Length function to size the buffer first.
 * - Nothing fails into the caller: errors inside the library turn into the
 *   documented empty result ("#error#" for a cell text, NULL for an open).
 * - Threads: the functions may be called from several threads at once as
 *   long as no two of them use the same handle at the same time; opening,
 *   closing and the converters may run beside any of them.  One handle may
 *   pass from thread to thread between calls.  Never close a handle while
 *   another thread is still in a call on it.  The settings
 *   (XLSSetInflationLimit, XLSSetThreadCount) apply to the calls that start
 *   after them.  The last-error texts are kept per thread.
 *
 * Example:
 *
 *     XLSHandle h = XLSOpenFile("book.xls");
 *     if (h) {
 *         int32_t n = XLSGetCellValueLength(h, 0, 0, 0);
 *         char *text = malloc(n + 1);
 *         XLSGetCellValue(h, 0, 0, 0, n, &text);
 *         puts(text);
 *         free(text);
 *         XLSCloseFile(h);
 *     }
 */
#ifndef TABULON_H
#define TABULON_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(TABULON_BUILDING)
#define TABULON_API __attribute__((visibility("default")))
#else
#define TABULON_API
#endif

/* An open workbook; NULL is no workbook. */
typedef void *XLSHandle;

/* Cell types reported by XLSGetCellType. */
enum {
    XLS_CELL_UNKNOWN = 0, /* no cell, or an error value */
    XLS_CELL_EMPTY = 1,
    XLS_CELL_STRING = 2,
    XLS_CELL_INTEGER = 3,
    XLS_CELL_DECIMAL = 4,
    XLS_CELL_DATETIME = 5,
    XLS_CELL_BOOLEAN = 6,
    XLS_CELL_MEMO = 7,
    XLS_CELL_DATE = 8,
    XLS_CELL_TIME = 9
};

/*
 * Tagged values for XLSGetRangeValues.  The layout mirrors the OLE
 * Automation VARIANT on 64-bit Linux (24 bytes: a 16-bit type code, three
 * reserved 16-bit words, then the value) and uses its type codes.
 *
 * XLSGetRangeValues takes the address of a caller-owned XLSVariant whose
 * type is XLS_VT_ARRAY | XLS_VT_VARIANT and whose `array` points at an
 * XLSSafeArray of row elements.  Row element r (counting from the array's
 * lower bound) must itself be an XLSVariant of type
 * XLS_VT_ARRAY | XLS_VT_VARIANT whose XLSSafeArray holds the column
 * elements.  The library only writes elements that exist in both the
 * caller's arrays and the workbook; every other element is left as it is.
 *
 * Ownership: a string the library stores (XLS_VT_BSTR) is a malloc()ed,
 * NUL-terminated UTF-16 text that the caller releases with free().  Before
 * the library overwrites an element it does NOT free what the element held.
 * Dates (XLS_VT_DATE) are days since 30 December 1899, the fraction being
 * the time of day; booleans (XLS_VT_BOOL) are -1 for true and 0 for false.
 */
enum {
    XLS_VT_EMPTY = 0,
    XLS_VT_NULL = 1,
    XLS_VT_I4 = 3,
    XLS_VT_R8 = 5,
    XLS_VT_DATE = 7,
    XLS_VT_BSTR = 8,
    XLS_VT_BOOL = 11,
    XLS_VT_VARIANT = 12,
    XLS_VT_ARRAY = 0x2000
};

struct XLSSafeArray;

typedef struct XLSVariant {
    uint16_t vt;        /* one of XLS_VT_..., possibly or-ed with XLS_VT_ARRAY */
    uint16_t reserved1;
    uint16_t reserved2;
    uint16_t reserved3;
    union {
        int32_t lVal;                 /* XLS_VT_I4 */
        double dblVal;                /* XLS_VT_R8 */
        double date;                  /* XLS_VT_DATE */
        int16_t boolVal;              /* XLS_VT_BOOL: -1 true, 0 false */
        uint16_t *bstrVal;            /* XLS_VT_BSTR: malloc()ed UTF-16, caller frees */
        struct XLSSafeArray *parray;  /* XLS_VT_ARRAY | XLS_VT_VARIANT */
        uint64_t raw[2];
    } value;
} XLSVariant;

/* One-dimensional array of XLSVariant elements. */
typedef struct XLSSafeArray {
    int32_t lowerBound;    /* index of elements[0] */
    int32_t count;         /* number of elements */
    XLSVariant *elements;  /* caller-owned storage of `count` elements */
} XLSSafeArray;

/* ---- Handles: open, close, describe ------------------------------------ */

/* Writes the library's name and version to standard error; returns 1. */
TABULON_API int32_t XLSAboutLib(void);
/* Opens a workbook; NULL when the file is missing, unreadable, malformed,
 * encrypted or no workbook at all.  The file's bytes tell its format (a
 * compound document with a workbook stream, a plain BIFF2-5 record file, a
 * zip package whose main part is an XML or a binary workbook part), whatever
 * its name; the extension only breaks ties.  XLSOpenFileW takes any name the
 * file system can hold (UTF-16, the lone surrogates U+DC80..U+DCFF standing
 * for bytes that are no UTF-8).  XLSOpenFile takes the bytes it is given as
 * the system's own name when a file of that name exists, and otherwise reads
 * them as Windows-1252 text.
 * The open reads the workbook's globals (sheet list, styles, strings, names,
 * properties); a sheet's cells and everything else of it are read the first
 * time any call reaches that sheet, so the handle keeps the file open until
 * XLSCloseFile (one descriptor; a package's stored bytes are held in memory
 * instead).  Damage that only reading a sheet finds leaves that sheet empty
 * and counts in XLSGetDamagedRecordCount; the open does not fail on it. */
TABULON_API XLSHandle XLSOpenFile(const char *fileName);
TABULON_API XLSHandle XLSOpenFileW(const uint16_t *fileName);
/* Releases a handle; NULL or a handle that is not open is ignored. */
TABULON_API void XLSCloseFile(XLSHandle handle);
/* 2, 3, 4, 5, 7, 8 or 9 for binary workbooks, 12 for Open XML; 0 unknown;
 * -1 for NULL. */
TABULON_API int32_t XLSGetVersion(XLSHandle handle);
/* "Excel" for a workbook, "unknown" for NULL; a constant text. */
TABULON_API const char *XLSGetFileType(XLSHandle handle);
/* 1 for a workbook that was stored encrypted (and opened with the default
 * password or the caller's), 0 for one in the clear and for NULL. */
TABULON_API uint8_t XLSIsEncrypted(XLSHandle handle);
/* Extension: how many damaged records the open skipped (a name, font,
 * format, drawing object, note, palette or external reference whose fields
 * do not fit its data, and cells beyond the format's last column), read
 * past (a shared string table whose CONTINUE records hold less than it
 * declares, a compound document whose allocation table claims more sectors
 * than the file holds) or cut short; the rest of the workbook was read.
 * A sheet whose reading failed counts once.  Reads every sheet not read
 * yet, so that the count covers them.  0 for an undamaged file, -1 for
 * NULL. */
TABULON_API int32_t XLSGetDamagedRecordCount(XLSHandle handle);

/* ---- Sheets, cells and layout ------------------------------------------- */

TABULON_API int32_t XLSGetSheetCount(XLSHandle handle);
/* Exact, case-sensitive; -1 when no sheet has that name. */
TABULON_API int32_t XLSGetSheetIndexByName(XLSHandle handle, const char *name);
TABULON_API int32_t XLSGetSheetIndexByNameW(XLSHandle handle, const uint16_t *name);
/* Length of the sheet name in UTF-16 units. */
TABULON_API int32_t XLSGetSheetNameLength(XLSHandle handle, int32_t sheet);
/* Copies the sheet name and writes the row and column counts (the used
 * extent, else the declared one). */
TABULON_API void XLSGetSheetInfo(XLSHandle handle, int32_t sheet, char **name, int32_t maximum,
                                 int32_t *rowCount, int32_t *colCount);
TABULON_API void XLSGetSheetInfoW(XLSHandle handle, int32_t sheet, uint16_t **name,
                                  int32_t maximum, int32_t *rowCount, int32_t *colCount);
/* Type of the cell, XLS_CELL_...; 0 when there is no cell. */
TABULON_API int32_t XLSGetCellType(XLSHandle handle, int32_t sheet, int32_t row, int32_t col);
/* The cell's text: numbers with up to 15 significant digits, dates as
 * M/D/YYYY h:mm:ss AM/PM, booleans as -1 / 0, errors as their text. */
TABULON_API void XLSGetCellValue(XLSHandle handle, int32_t sheet, int32_t row, int32_t col,
                                 int32_t maximum, char **value);
TABULON_API void XLSGetCellValueW(XLSHandle handle, int32_t sheet, int32_t row, int32_t col,
                                  int32_t maximum, uint16_t **value);
/* Length of the cell text in UTF-16 units (0 for an empty or missing cell). */
TABULON_API int32_t XLSGetCellValueLength(XLSHandle handle, int32_t sheet, int32_t row,
                                          int32_t col);
/* Style of a cell.  Outputs the call does not reach stay untouched, so
 * initialise them.  fontStyle: bit 0 bold, 1 italic, 2 underline, 3 strike-
 * out; fontSize in points; colours 0x00BBGGRR (or a system colour with the
 * high bit set); fillColor 0xFFFFFF by default, -1 for "no fill";
 * alignment codes as stored by the workbook (horizontal 0 general, 1 left,
 * 2 centre, 3 right, 4 fill, 5 justify, 6 centre across, 7 distributed). */
TABULON_API void XLSGetCellAttr(XLSHandle handle, int32_t sheet, int32_t row, int32_t col,
                                char **format, int32_t formatMaximum, char **fontName,
                                int32_t fontNameMaximum, uint8_t *fontStyle, int32_t *fontSize,
                                int32_t *fontColor, int32_t *fillColor, uint8_t *horzAlignment,
                                uint8_t *vertAlignment);
/* Fills values (see XLSVariant above) with the cells of range "A1:C10",
 * any column the sheet can have (XFD in package formats, IV in binary
 * ones).  A range it cannot fill (not two references joined by a colon,
 * reversed, past the last column, an unknown sheet or handle, values not an
 * array) leaves values as they were, the reason in XLSGetLastError. */
TABULON_API void XLSGetRangeValues(XLSHandle handle, int32_t sheet, const char *range,
                                   XLSVariant *values);
/* Stored width of a column / height of a row in the reader's unit; 0 when none.
 * A row that states no height of its own (twips) has the sheet's default
 * height when the sheet states one (DEFAULTROWHEIGHT, sheetFormatPr). */
TABULON_API int32_t XLSGetColumnWidth(XLSHandle handle, int32_t sheet, int32_t col);
TABULON_API int32_t XLSGetRowHeight(XLSHandle handle, int32_t sheet, int32_t row);

/* ---- Formulas, defined names and document properties -------------------- */

TABULON_API uint8_t XLSIsCellFormula(XLSHandle handle, int32_t sheet, int32_t row, int32_t col);
/* Copies "=..." ; writes nothing at all (not even a terminator) when the cell
 * has no formula. */
TABULON_API void XLSGetCellFormula(XLSHandle handle, int32_t sheet, int32_t row, int32_t col,
                                   int32_t maximum, char **formula);
TABULON_API int32_t XLSGetCellFormulaLength(XLSHandle handle, int32_t sheet, int32_t row,
                                            int32_t col);
/* Extension beside the 36: the formula text as wide text, keeping every
 * character of sheet names, defined names and string constants (the 8-bit
 * form writes '?' for those outside Windows-1252).  Same rules as
 * XLSGetCellFormula; XLSGetCellFormulaLengthW gives its length in UTF-16
 * units. */
TABULON_API void XLSGetCellFormulaW(XLSHandle handle, int32_t sheet, int32_t row, int32_t col,
                                    int32_t maximum, uint16_t **formula);
TABULON_API int32_t XLSGetCellFormulaLengthW(XLSHandle handle, int32_t sheet, int32_t row,
                                             int32_t col);
TABULON_API int32_t XLSGetNamedRangeCount(XLSHandle handle);
/* Writes 0 to both lengths first, then the lengths of name and definition
 * (8-bit characters or UTF-16 units alike).  A name that belongs to one
 * sheet (a Print_Area, for example) and shares its text with another
 * defined name reads "Sheet1!Print_Area" (the sheet quoted as in formulas,
 * 'My Data'!Print_Area); every other name reads as defined. */
TABULON_API void XLSGetNamedRangeLength(XLSHandle handle, int32_t index, int32_t *nameLength,
                                        int32_t *valueLength);
TABULON_API void XLSGetNamedRangeInfo(XLSHandle handle, int32_t index, char **name,
                                      int32_t nameMaximum, char **value, int32_t valueMaximum);
TABULON_API void XLSGetNamedRangeInfo_W(XLSHandle handle, int32_t index, uint16_t **name,
                                        int32_t nameMaximum, uint16_t **value,
                                        int32_t valueMaximum);
/* Document properties as "Label:value" lines ended by CR LF. */
TABULON_API void XLSGetSummaryInformation(XLSHandle handle, char **text, int32_t maximum);
TABULON_API int32_t XLSGetSummaryInformationLength(XLSHandle handle);

/* ---- Converters: open, write, close in one call -------------------------
 * A sheet index >= 0 converts that sheet into `target`; a negative index
 * converts every sheet into its own file, numbered after the first "." of
 * the target name (out.csv -> out1.csv, out2.csv, ...).  Nothing is written
 * when the source does not open.  The source name is taken as XLSOpenFile
 * takes it; the target name as the system's own when such a file exists or
 * when it is well-formed UTF-8 beyond ASCII, else as Windows-1252 text.  A
 * target is replaced only once its new content is complete; when writing
 * fails, a previous file of that name is left as it was. */
TABULON_API void XLSConvertToCSV(const char *source, const char *target, const char *delimiter,
                                 const char *quote, int32_t sheet);
TABULON_API void XLSConvertToHTML(const char *source, const char *target, int32_t sheet);
TABULON_API void XLSConvertToXML(const char *source, const char *target, int32_t sheet);
TABULON_API void XLSConvertToExcelXML(const char *source, const char *target, int32_t sheet);
TABULON_API void XLSConvertToLotus123(const char *source, const char *target, int32_t sheet);
TABULON_API void XLSConvertToXLSX(const char *source, const char *target, int32_t sheet);

/* ---- Extensions ----------------------------------------------------------
 * Functions beyond the 36 above.  A program that must also run against an
 * older build of the library looks them up at run time (dlsym) instead of
 * linking to them. */

/* Why the calling thread's last XLSOpenFile, XLSOpenFileW, XLSConvertTo...,
 * XLSConvertFileUtf8 or XLSGetMacroText... call failed, as 8-bit text:
 * "File <name> does not exist.", "File <name> is a directory.", "Unknown
 * encryption for data file." for an encrypted workbook, or the reader's
 * reason for a damaged or foreign file; a conversion gives one
 * "<file>: <reason>" line per file that failed.  Empty after a call that
 * succeeded and before any call.  Each thread has its own text.  The buffer
 * follows the conventions above; XLSGetLastErrorLength gives the length to
 * size it. */
TABULON_API int32_t XLSGetLastErrorLength(void);
TABULON_API void XLSGetLastError(char **text, int32_t maximum);

/* Converts a workbook file as the XLSConvertTo... functions do, with file
 * names as UTF-8 text and the outcome reported.  format is "csv", "html",
 * "xml" (the 8-bit text converters), "xml2003" (XLSConvertToExcelXML),
 * "xlsx" or "wks" (XLSConvertToLotus123), in any case; sheet as for the
 * converters above.  For "csv", delimiter and quote (UTF-8, each character
 * narrowed to Windows-1252, NULL for none) are used as XLSConvertToCSV uses
 * them; other formats ignore them.  Any file name the system can hold is
 * taken, Cyrillic or CJK alike.  Returns 1
 * when every file was written; 0 when the format is unknown, a name is NULL
 * or empty, the source does not open or a target fails, the reason then in
 * XLSGetLastError. */
TABULON_API int32_t XLSConvertFileUtf8(const char *format, const char *source,
                                       const char *target, int32_t sheet,
                                       const char *delimiter, const char *quote);
/* What the calling thread's last XLSConvertFileUtf8 left out of its targets,
 * as 8-bit text: one "<file>: <note>" line per sheet cut to the format's
 * limits (rows or columns beyond its grid, over-long texts), whether or not
 * the conversion succeeded.  Empty when nothing was left out, and before any
 * conversion.  Buffer conventions as above. */
TABULON_API int32_t XLSGetLastWarningsLength(void);
TABULON_API void XLSGetLastWarnings(char **text, int32_t maximum);

/* The source of every macro module of the workbook, as 8-bit text: each
 * module after comment lines that name it ("'  Macro(s) from Module1"),
 * lines ended by CR LF as the project stores them; empty when the workbook
 * has no macro project.  An open leaves the macro project
 * unread, so the first call for a handle reads the workbook's file again:
 * XLSGetMacroTextLength returns -1 when that fails (the file changed or went
 * away, or the project is damaged; the reason in XLSGetLastError) and for a
 * NULL or closed handle, and XLSGetMacroText then writes an empty text.
 * Buffer conventions as above. */
TABULON_API int32_t XLSGetMacroTextLength(XLSHandle handle);
TABULON_API void XLSGetMacroText(XLSHandle handle, char **text, int32_t maximum);

/* Whether a text survives a single-byte code page, for callers that must
 * not let the 8-bit converters write '?': the index of the first UTF-16
 * unit of the NUL-terminated text that codePage (a Windows code page
 * number: 1252 the library's 8-bit texts, 850 Lotus worksheets) cannot
 * hold, -1 when every unit fits (the empty text too), -2 for a NULL text or
 * a multi-byte code page (932, 936, 949, 950, UTF-8, UTF-16).  A code page
 * the library does not know is taken as Windows-1252, as in workbooks.
 * Surrogates never fit. */
TABULON_API int32_t XLSFindUnencodable(const uint16_t *text, int32_t codePage);

/* Releases what XLSGetRangeValues stored in an array of the same shape: each
 * XLS_VT_BSTR element is freed and becomes XLS_VT_EMPTY; other elements and
 * the arrays themselves are left to the caller. */
TABULON_API void XLSFreeRangeValues(XLSVariant *values);
/* Finds the first formula cell of the sheet at or after (*row, *col) in row
 * order (row by row, each from left to right), the cells XLSIsCellFormula
 * answers 1 for: returns 1 with *row and *col set to it, 0 when there is
 * none (both left as they are), -1 for an unknown handle, a NULL pointer or
 * a negative sheet or position.  A column past the grid continues on the
 * next row.  Walking a sheet's formulas with it costs a call per formula
 * cell, not one per cell of the grid. */
TABULON_API int32_t XLSNextFormulaCell(XLSHandle handle, int32_t sheet, int32_t *row,
                                       int32_t *col);

/* The texts of a filled range in one buffer, for callers that pay for every
 * call and every pointer they follow (interpreters through a foreign-function
 * layer).  Returns the UTF-16 units all XLS_VT_BSTR elements need, each text
 * (up to its first NUL) with a terminating NUL, or -1 when that exceeds the
 * 32-bit range.  When that count is at most `maximum` (and the buffer is
 * given, as in the text conventions above), the texts are copied one after
 * another in element order (row elements in array order, their column
 * elements in array order), freed, and their elements become XLS_VT_EMPTY;
 * otherwise nothing is copied or freed, so the caller can grow the buffer and
 * ask again.  Read the element types before the call to know which elements
 * held the texts. */
TABULON_API int32_t XLSTakeRangeTexts(XLSVariant *values, uint16_t **buffer, int32_t maximum);

/* A block of cells as flat arrays, for the same callers: no element to
 * prepare, no text to free, and each kind of value in one run that an
 * interpreter converts in one step.  The block's values form one list: the
 * empty value (place 0), then its numbers (places 1 to numberCount), then
 * its distinct texts; each cell gives its type code and the place of its
 * value.  The caller sets the buffers and their capacities (in entries:
 * cells, doubles, UTF-16 units); the library sets the counts. */
typedef struct XLSRangeBlock {
    uint8_t *kinds;     /* per cell, rows first: XLS_VT_EMPTY (no cell), XLS_VT_I4,
                           XLS_VT_R8, XLS_VT_DATE, XLS_VT_BSTR or XLS_VT_BOOL */
    int32_t *places;    /* per cell, rows first: the place of its value */
    double *numbers;    /* the values of the XLS_VT_R8 cells, then of the XLS_VT_DATE,
                           XLS_VT_I4 and XLS_VT_BOOL (1 true, 0 false) cells, each
                           group in cell order */
    uint16_t *texts;    /* each distinct text once, in order of first use, up to its
                           first NUL and followed by a NUL; cells that share a stored
                           text share its place */
    uint64_t *textKeys; /* per distinct text, a number that stands for its stored text
                           while the workbook is open: a caller can keep the texts it
                           converted and skip them in later blocks */
    int32_t cellCapacity;    /* of kinds, places and textKeys each; kinds and places
                                are filled together, so a NULL in one fills neither */
    int32_t numberCapacity;
    int32_t textCapacity;
    int32_t cellCount;       /* rowCount * colCount */
    int32_t numberCount;
    int32_t textCount;       /* distinct texts */
    int32_t textUnits;       /* their UTF-16 units, NULs included */
} XLSRangeBlock;

/* Reads rows firstRow .. firstRow + rowCount - 1 of columns firstCol ..
 * firstCol + colCount - 1 into `block`: the values XLSGetRangeValues gives
 * for the same cells, a cell outside the sheet's used extent being no cell.
 * Each buffer receives what fits its capacity (a NULL buffer holds
 * nothing) and the counts say how much the block has.  Returns 1 when
 * everything fitted, 0 when a buffer was too small (grow it to the count
 * and call again), and -1 with every count 0 for a NULL handle or block, a
 * negative sheet, position or count, or a block of more than 2^31 - 1 cells
 * or text units. */
TABULON_API int32_t XLSGetRangeBlock(XLSHandle handle, int32_t sheet, int32_t firstRow,
                                     int32_t firstCol, int32_t rowCount, int32_t colCount,
                                     XLSRangeBlock *block);

/* A number as a spreadsheet shows it under a number format code
 * ("#,##0.00", "m/d/yyyy", "[h]:mm", "# ?/?", ...; NULL or "" is General),
 * as UTF-8.  date1904 nonzero counts serials from 1 January 1904, else from
 * 1900 (serial 1 is 1 January 1900 and serial 60 is 29 February 1900).
 * Colours in the code are not part of the text.  A date or time format
 * given a serial outside the calendar (negative, or after 31 December 9999)
 * gives "#######", except that the 1904 system shows a negative serial as
 * its magnitude after a minus ("-1:30"); NaN and infinities give "#NUM!".
 * Returns the length of the text in bytes, without a terminator.  When that
 * is at most bufferLength, the text is copied to buffer, followed by a NUL
 * when bufferLength leaves room for one; otherwise nothing is written, so a
 * caller can ask with (NULL, 0) first and call again with a buffer of the
 * length + 1.  Returns -1, writing nothing, for a negative bufferLength or a
 * NULL buffer with a positive bufferLength.  Unlike the texts above, the
 * buffer is passed directly (char *), and this function may be called from
 * several threads at once. */
TABULON_API int32_t XLSFormatNumber(double value, const char *formatCodeUtf8, int32_t date1904,
                                    char *buffer, int32_t bufferLength);

/* Opening a workbook held in memory: the `size` bytes at `data`, any format
 * XLSOpenFile reads (told by the bytes, as for files).  The library reads
 * the bytes during the call and refers to none of them afterwards, so the
 * caller may free or reuse the buffer as soon as the call returns; the
 * handle keeps its own copy of what its sheets are read from at first use,
 * until XLSCloseFile.  The macro project is read at open.
 * Returns NULL for a NULL `data` with a nonzero size, for bytes that are
 * no workbook ("The file is not a workbook." in XLSGetLastError), and for
 * every failure XLSOpenFile reports.  The handle answers every query as a
 * handle of XLSOpenFile does. */
TABULON_API XLSHandle XLSOpenMemory(const void *data, size_t size);

/* ---- Encrypted workbooks ------------------------------------------------
 * A workbook saved with a password is encrypted: a binary workbook with XOR
 * obfuscation, RC4 or RC4 CryptoAPI, an Open XML or .xlsb package with
 * Standard (AES) or Agile encryption.  Every open tries Excel's default
 * password "VelvetSweatshop" first, silently: a workbook that is only
 * write-protected opens as if it were saved in the clear, and
 * XLSIsEncrypted answers 1 for it.  XLSOpenFile and XLSOpenFileW stop
 * there: any other encrypted workbook fails with "Unknown encryption for
 * data file.".  The library never logs, shows or keeps a password: it is
 * wiped once the key is derived from it, and the key when the workbook is
 * read. */

/* Opens a workbook as XLSOpenFile does, the file name as UTF-8, with a
 * password (UTF-8) for an encrypted one; a workbook in the clear opens
 * whatever the password.  NULL or "" is no password.  An encrypted workbook
 * that does not open leaves its reason in XLSGetLastError: "wrong
 * password", "encrypted with an unsupported scheme: <scheme>", or "damaged
 * encrypted workbook: <what>" (a package whose data-integrity check fails
 * is damaged, not a wrong password). */
TABULON_API XLSHandle XLSOpenFileWithPassword(const char *fileNameUtf8, const char *passwordUtf8);

/* Opens a workbook held in memory as XLSOpenMemory does, with a password
 * (UTF-8) for an encrypted one, with the same reasons as
 * XLSOpenFileWithPassword.  The library reads the bytes during the call and
 * keeps neither them nor the password. */
TABULON_API XLSHandle XLSOpenMemoryWithPassword(const void *data, size_t size,
                                                const char *passwordUtf8);

/* Converts an open workbook as XLSConvertFileUtf8 converts a file (format,
 * target as UTF-8, sheet, delimiter and quote alike), for a workbook that
 * only opens with its password.  Returns 1 when every file was written, 0
 * otherwise (a NULL or closed handle too), the reason in XLSGetLastError and
 * the notes in XLSGetLastWarnings. */
TABULON_API int32_t XLSConvertHandleUtf8(XLSHandle handle, const char *format, const char *target,
                                         int32_t sheet, const char *delimiter, const char *quote);

/* How a workbook file (name as UTF-8) is encrypted, read without a password
 * and without opening it: "XOR", "RC4", "RC4 CryptoAPI 128-bit" (40 to 128),
 * "Standard AES-128" (192, 256), "Agile AES-256/SHA-512" (cipher and hash as
 * stored: AES-128/192/256, RC2, DES, DESX, 3DES, 3DES_112; MD5, SHA-1,
 * SHA-256, SHA-384, SHA-512), or what an unsupported scheme is called
 * ("Extensible", "RC4 encryption version 5.2").  Returns the text's length,
 * 0 for a workbook in the clear (or anything else the library does not find
 * encrypted), -1 when the file cannot be read; the buffer follows the
 * conventions above and may be NULL to ask for the length. */
TABULON_API int32_t XLSGetFileEncryption(const char *fileNameUtf8, char **text, int32_t maximum);
/* A cell as the spreadsheet shows it, as UTF-8: a number, date or time
 * through its style's number format (as XLSFormatNumber gives it, in the
 * workbook's date system), a text through the format's text section,
 * booleans as TRUE / FALSE, errors as their text ("#DIV/0!"), line breaks
 * inside a text as LF.  Empty for an empty or missing cell.  The texts
 * XLSGetCellValue gives are unchanged by these.
 * XLSGetCellDisplayTextLength gives the length in bytes (0 for an unknown
 * handle); XLSGetCellDisplayText follows the buffer conventions above, with
 * `maximum` counting bytes, except that a text cut short ends on a whole
 * character. */
TABULON_API int32_t XLSGetCellDisplayTextLength(XLSHandle handle, int32_t sheet, int32_t row,
                                                int32_t col);
TABULON_API void XLSGetCellDisplayText(XLSHandle handle, int32_t sheet, int32_t row, int32_t col,
                                       int32_t maximum, char **text);
/* The colour the cell's number format gives its value ([Red], [Color10]),
 * as 0x00BBGGRR, the workbook's palette applied; -1 when the format names
 * none, and for an empty or missing cell or an unknown handle.  The
 * spreadsheet draws the display text in it instead of the font's colour. */
TABULON_API int32_t XLSGetCellDisplayColor(XLSHandle handle, int32_t sheet, int32_t row,
                                           int32_t col);
/* The display texts of rows firstRow .. firstRow + rowCount - 1 of columns
 * firstCol .. firstCol + colCount - 1 in one buffer, for callers that pay
 * for every call: rows first, each cell's UTF-8 text (as
 * XLSGetCellDisplayText gives it, cut at a NUL of its own) followed by a
 * NUL, an empty or missing cell being the NUL alone.  Returns the bytes
 * that takes, NULs included; the texts are copied when that is at most
 * `capacity`, else nothing is written, so a caller can grow the buffer and
 * ask again (the block is kept rendered for that).  Returns -1 for an
 * unknown handle, a negative sheet, position, count or capacity, a NULL
 * buffer with a positive capacity, or a block past 2^31 - 1 cells or
 * bytes.  The buffer is passed directly (char *). */
TABULON_API int32_t XLSGetRangeDisplayText(XLSHandle handle, int32_t sheet, int32_t firstRow,
                                           int32_t firstCol, int32_t rowCount, int32_t colCount,
                                           char *buffer, int32_t capacity);

/* ---- Sheet structure -----------------------------------------------------
 * What a sheet holds besides its cells, for every format that stores it:
 * merged ranges, hyperlinks, comments (notes), hidden rows and columns,
 * frozen panes, and the workbook's tabs with their kind and visibility.
 * `sheet` is the index the functions above use.  Rows and columns count from
 * 0 and ranges include their last row and column.  Lists follow the pattern
 * of the defined names: a count, then each entry by an index from 0 to
 * count - 1.  An unknown handle, a sheet outside 0 .. XLSGetSheetCount - 1
 * or an index outside the list gives a count of 0, a result of 0 (-1 where
 * said), zeros in the integer outputs and empty texts.  Texts come as UTF-8
 * (lengths in bytes) or, in the W forms, as UTF-16 (lengths in units); the
 * buffers follow the text conventions above (the address of the buffer,
 * at most maximum units and a terminator; a NULL buffer is left alone). */

TABULON_API int32_t XLSGetMergedRangeCount(XLSHandle handle, int32_t sheet);
/* Returns 1 and the range's corners, or 0. */
TABULON_API int32_t XLSGetMergedRange(XLSHandle handle, int32_t sheet, int32_t index,
                                      int32_t *firstRow, int32_t *lastRow, int32_t *firstCol,
                                      int32_t *lastCol);

/* A hyperlink covers a range and has a target (a URL, mail address or file
 * name; empty for a link to a place in the workbook), a location (the place
 * in the workbook, such as "Sheet2!A1" or a defined name, or the part after
 * "#" of a target) and a tooltip; each text may be empty. */
TABULON_API int32_t XLSGetHyperlinkCount(XLSHandle handle, int32_t sheet);
TABULON_API void XLSGetHyperlinkLength(XLSHandle handle, int32_t sheet, int32_t index,
                                       int32_t *targetLength, int32_t *locationLength,
                                       int32_t *tooltipLength);
TABULON_API void XLSGetHyperlinkLengthW(XLSHandle handle, int32_t sheet, int32_t index,
                                        int32_t *targetLength, int32_t *locationLength,
                                        int32_t *tooltipLength);
/* Returns 1 with the range and the texts, or 0. */
TABULON_API int32_t XLSGetHyperlinkInfo(XLSHandle handle, int32_t sheet, int32_t index,
                                        int32_t *firstRow, int32_t *lastRow, int32_t *firstCol,
                                        int32_t *lastCol, char **target, int32_t targetMaximum,
                                        char **location, int32_t locationMaximum,
                                        char **tooltip, int32_t tooltipMaximum);
TABULON_API int32_t XLSGetHyperlinkInfoW(XLSHandle handle, int32_t sheet, int32_t index,
                                         int32_t *firstRow, int32_t *lastRow, int32_t *firstCol,
                                         int32_t *lastCol, uint16_t **target,
                                         int32_t targetMaximum, uint16_t **location,
                                         int32_t locationMaximum, uint16_t **tooltip,
                                         int32_t tooltipMaximum);

/* Comments (notes) in the order the sheet stores them: the cell, the author
 * (empty where the format keeps none, as in BIFF5 and earlier) and the
 * text with its line breaks as stored (LF in the files of common writers).  A cell with a threaded comment of a newer
 * .xlsx gives the thread as plain text: each reply on a line of its own
 * after the first comment, the author that of the first. */
TABULON_API int32_t XLSGetCommentCount(XLSHandle handle, int32_t sheet);
TABULON_API void XLSGetCommentLength(XLSHandle handle, int32_t sheet, int32_t index,
                                     int32_t *authorLength, int32_t *textLength);
TABULON_API void XLSGetCommentLengthW(XLSHandle handle, int32_t sheet, int32_t index,
                                      int32_t *authorLength, int32_t *textLength);
/* Returns 1 with the cell and the texts, or 0. */
TABULON_API int32_t XLSGetCommentInfo(XLSHandle handle, int32_t sheet, int32_t index,
                                      int32_t *row, int32_t *col, char **author,
                                      int32_t authorMaximum, char **text, int32_t textMaximum);
TABULON_API int32_t XLSGetCommentInfoW(XLSHandle handle, int32_t sheet, int32_t index,
                                       int32_t *row, int32_t *col, uint16_t **author,
                                       int32_t authorMaximum, uint16_t **text,
                                       int32_t textMaximum);

/* Hidden rows and columns as spans of consecutive ones, in order. */
TABULON_API int32_t XLSGetHiddenRowSpanCount(XLSHandle handle, int32_t sheet);
TABULON_API int32_t XLSGetHiddenRowSpan(XLSHandle handle, int32_t sheet, int32_t index,
                                        int32_t *firstRow, int32_t *lastRow);
TABULON_API int32_t XLSGetHiddenColumnSpanCount(XLSHandle handle, int32_t sheet);
TABULON_API int32_t XLSGetHiddenColumnSpan(XLSHandle handle, int32_t sheet, int32_t index,
                                           int32_t *firstCol, int32_t *lastCol);

/* Frozen panes: returns 1 with the number of rows above and of columns left
 * of the frozen split (one of them may be 0), 0 with both 0 when the sheet
 * has no frozen panes (a split that is not frozen counts as none), -1 for
 * an unknown handle or sheet. */
TABULON_API int32_t XLSGetFrozenPanes(XLSHandle handle, int32_t sheet, int32_t *rows,
                                      int32_t *cols);

#define XLS_SHEET_VISIBLE 0
#define XLS_SHEET_HIDDEN 1
#define XLS_SHEET_VERY_HIDDEN 2 /* hidden so that only a program can show it */
/* The visibility of a sheet, or -1 for an unknown handle or sheet. */
TABULON_API int32_t XLSGetSheetVisibility(XLSHandle handle, int32_t sheet);

#define XLS_SHEET_WORKSHEET 0
#define XLS_SHEET_CHART 1
#define XLS_SHEET_MACRO 2
#define XLS_SHEET_DIALOG 3
#define XLS_SHEET_MODULE 4 /* a macro module of a BIFF5 or BIFF7 workbook */
/* The workbook's tabs in tab order, every kind of sheet included.  The
 * functions above count the sheets the library loads, which in binary
 * workbooks (.xls) leave chart sheets and modules out; in package workbooks
 * every tab is a sheet (a chart sheet without cells).  XLSGetBookSheetInfo
 * gives a tab's kind, its visibility and its sheet index (-1 for a tab that
 * is not loaded as a sheet) and returns the length of its name; -1, with
 * the outputs 0 and the name empty, for an unknown handle or index. */
TABULON_API int32_t XLSGetBookSheetCount(XLSHandle handle);
TABULON_API int32_t XLSGetBookSheetInfo(XLSHandle handle, int32_t index, int32_t *kind,
                                        int32_t *visibility, int32_t *sheet, char **name,
                                        int32_t nameMaximum);
TABULON_API int32_t XLSGetBookSheetInfoW(XLSHandle handle, int32_t index, int32_t *kind,
                                         int32_t *visibility, int32_t *sheet, uint16_t **name,
                                         int32_t nameMaximum);

/* Writes every sheet of an open workbook, in order and under its name, into
 * one file: format "xlsx" (an Office Open XML workbook) or "xml2003" (a
 * SpreadsheetML 2003 document), in any case.  targetUtf8 is the file's name
 * as UTF-8 (characters outside Windows-1252 are refused, as the converters
 * name files in it); an existing file is replaced.  Cells keep their types
 * (numbers, texts, booleans, errors as error values, dates as numbers under
 * their date format), their cell formats (number format codes as stored,
 * font, fill, alignment, wrapping; equal formats written once), and formula
 * cells keep their formula text beside the value the source stored.  Column
 * widths and row heights are written as stored, defined names as the
 * workbook holds them, and the source's date system (1900 or 1904) is kept.
 * Returns 1 when the file was written; 0 for a NULL or closed handle, an
 * unknown format, a NULL or empty name, or a target that cannot be written
 * (a partly written file that this call created is removed), the reason
 * then in XLSGetLastError.  What each format cannot hold is listed in the
 * library's behaviour notes. */
TABULON_API int32_t XLSSaveWorkbook(XLSHandle handle, const char *targetUtf8, const char *format);
/* The same for one sheet (0-based), written as a workbook of that sheet
 * alone under its own name; of the defined names it keeps those of the
 * sheet and the workbook's names that refer to no other sheet.  0 with a
 * reason for a sheet outside the workbook. */
TABULON_API int32_t XLSSaveWorkbookSheet(XLSHandle handle, const char *targetUtf8, const char *format,
                                         int32_t sheet);

/* How much the parts of one .xlsx, .xlsm or .xlsb package may inflate to in
 * all, every part read counting its full size: baseMegabytes plus
 * timesPackageSize times the package's own size.  By default 64 MB + 100 x
 * the package.  Past it the open fails, XLSGetLastError saying "part NAME
 * inflates past the limit of N MB".  Applies to the opens that start after
 * the call, in every thread.  Returns 1, or 0 (changing nothing) for a
 * negative value or a base above 1,048,576 MB. */
TABULON_API int32_t XLSSetInflationLimit(int32_t baseMegabytes, int32_t timesPackageSize);

/* How many threads one call may use.  Reading the sheet part of a large
 * .xlsx, .xlsm or .xlsb package (a few hundred KB inflated or more) takes
 * two: one inflates the part while the calling thread reads the cells of
 * what came before; with a count of 1 everything runs on the calling
 * thread.  The calls that read every sheet of such a package
 * (XLSSaveWorkbook, XLSSaveWorkbookSheet, XLSGetDamagedRecordCount, the
 * converters given a negative sheet) read the sheets not read yet on up
 * to count threads side by side.  The answers are the same either way.
 * count 0 goes back to the default: the positive number in the environment
 * variable TABULON_THREADS (read once, at the first call that needs it),
 * else the processors the process may run on.  Applies to the calls that start after it, in every
 * thread.  Returns 1, or 0 (changing nothing) for a negative count. */
TABULON_API int32_t XLSSetThreadCount(int32_t count);
/* The count in force, at least 1. */
TABULON_API int32_t XLSGetThreadCount(void);
/* ---- Streaming rows ------------------------------------------------------
 * A sheet read a block of rows at a time, for sheets too large to take in
 * one piece: the cells come in row order from a reader working beside the
 * caller, a bounded number of blocks ahead, so that what a stream holds is
 * a few blocks plus the workbook's shared strings and styles.
 *
 * A stream gives the values XLSGetRangeBlock gives (a cell outside the
 * sheet's used extent being no cell), each cell's text as XLSGetCellValueW
 * gives it and its display text as XLSGetCellDisplayText gives it.  It has
 * no formula text and answers nothing that needs the whole sheet: the
 * extent, merged ranges, comments and the other sheet structure are asked
 * of the handle.  Block k covers rows k * blockRows up to its last cell's
 * row (at most blockRows rows); a block without a cell in the stream's
 * columns is not given, so a caller places each block by its first row and
 * fills the rows between blocks as empty.  Within a block the cells are in
 * place whatever order the file stores them in; a cell the file stores for
 * a row of a block already given (rows written out of order) ends the
 * stream with -1 and "cells come out of row order (row N after row M)" in
 * XLSGetLastError.
 *
 * A sheet that no call has read yet is read from the file straight into
 * the blocks and stays unread (nothing of it is kept); a sheet read already
 * is streamed from memory.  While a stream reads its sheet from the file
 * (from its open until its reader is done, a few blocks ahead of the
 * caller, or the stream is closed), the handle belongs to the stream: every
 * other call on it gives its empty result, with "the workbook is busy: a
 * row stream is reading one of its sheets" in XLSGetLastError (XLSCloseFile
 * still closes it); read the stream to its end, or close it, first.  Otherwise a
 * handle with an open stream answers every query as before, on the thread
 * that reads the stream, except one for a sheet index at or beyond the
 * count (which would append sheets); XLSCloseFile ends the handle's streams
 * (their next block is -1, "the workbook was closed"), which must still be
 * closed.  A stream is read from one thread at a time.  XLSMeasureSheet
 * gives the columns to ask for without reading the sheet into memory. */

typedef void *XLSRowStream;

/* Opens sheet `sheet` (0 .. XLSGetSheetCount - 1) of an open workbook for
 * streaming, columns firstCol .. firstCol + colCount - 1, in blocks of at
 * most blockRows rows (0 or less: as many rows as make about 16,384 cells;
 * never more than 2^31 - 1 cells).  NULL for an unknown handle, a sheet
 * outside the workbook or a negative column or count, the reason in
 * XLSGetLastError. */
TABULON_API XLSRowStream XLSOpenRowStream(XLSHandle handle, int32_t sheet, int32_t firstCol,
                                          int32_t colCount, int32_t blockRows);
/* Moves to the next block, waiting for it: 1 with its first row and its row
 * count (the block is colCount columns wide), 0 after the last block, -1 for
 * an unknown stream or when reading the sheet failed (the blocks read
 * before the failure come first; the reason in XLSGetLastError).  firstRow
 * and rowCount may be NULL; they are 0 unless the result is 1. */
TABULON_API int32_t XLSNextRowBlock(XLSRowStream stream, int32_t *firstRow, int32_t *rowCount);
/* The current block's values in the XLSRangeBlock layout, with the results
 * of XLSGetRangeBlock (1, 0 when a buffer was too small: grow it and call
 * again for the same block, -1); -1 when there is no current block.  A
 * text key stands for its text within the block only. */
TABULON_API int32_t XLSGetRowBlock(XLSRowStream stream, XLSRangeBlock *block);
/* The current block's cell texts (as XLSGetCellValueW, in UTF-16) and display
 * texts (as XLSGetCellDisplayText, in UTF-8), rows first, each up to its
 * first NUL and followed by a NUL, a cell without a value being the NUL
 * alone.  Return the units or bytes that takes; the texts are copied when
 * that is at most `capacity`, else nothing is written.  -1 when there is
 * no current block, for a negative capacity, or a NULL buffer with a
 * positive capacity.  The buffer is passed directly. */
TABULON_API int32_t XLSGetRowBlockCellText(XLSRowStream stream, uint16_t *buffer, int32_t capacity);
TABULON_API int32_t XLSGetRowBlockDisplayText(XLSRowStream stream, char *buffer, int32_t capacity);
/* Stops the stream's reading and releases it; NULL or a stream that is not
 * open is ignored.  Closing before the last block is prompt. */
TABULON_API void XLSCloseRowStream(XLSRowStream stream);
/* The row and column counts XLSGetSheetInfo gives, found without keeping
 * the sheet's cells: a sheet not read yet is read through once and stays
 * unread, so that a stream of it holds only its blocks; a sheet read
 * already answers from memory.  A sheet not read yet whose file has rows
 * past the grid's last row (1,048,576; a database export may write more)
 * counts them, and a stream of it gives them, where the handle's queries
 * hold the grid's rows only.  Returns 1, or 0 with both counts 0 for an
 * unknown handle or a sheet outside the workbook.  rowCount and colCount
 * may be NULL. */
TABULON_API int32_t XLSMeasureSheet(XLSHandle handle, int32_t sheet, int32_t *rowCount,
                                    int32_t *colCount);

#ifdef __cplusplus
}
#endif

#endif /* TABULON_H */
