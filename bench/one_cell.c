/*
 * one_cell: what a caller pays to look at one sheet of a large workbook.
 * Opens the workbook, asks the text of one cell of one sheet (by default
 * A1 of the last sheet) and closes it; the sheets not asked for are not
 * read. Prints the cell's text, the wall time and the peak memory to
 * standard error.
 *
 * Usage: one_cell WORKBOOK [SHEET [ROW [COLUMN]]]   (SHEET -1: the last)
 */
#include <stdio.h>
#include <stdlib.h>
#include <sys/resource.h>

#include "clock.h"
#include "tabulon.h"

int main(int argc, char **argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: one_cell WORKBOOK [SHEET [ROW [COLUMN]]]\n");
        return 2;
    }
    int32_t sheet = argc > 2 ? atoi(argv[2]) : -1;
    const int32_t row = argc > 3 ? atoi(argv[3]) : 0;
    const int32_t column = argc > 4 ? atoi(argv[4]) : 0;
    const double start = now();
    XLSHandle book = XLSOpenFile(argv[1]);
    if (!book) {
        fprintf(stderr, "cannot open %s\n", argv[1]);
        return 1;
    }
    if (sheet < 0) sheet = XLSGetSheetCount(book) - 1;
    const int32_t length = XLSGetCellValueLength(book, sheet, row, column);
    char *text = malloc((size_t)length + 1);
    if (!text) return 1;
    XLSGetCellValue(book, sheet, row, column, length, &text);
    XLSCloseFile(book);
    const double seconds = now() - start;
    struct rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    fprintf(stderr, "sheet %d [%s]: %.3f s, peak %.1f MB\n", sheet, text, seconds, usage.ru_maxrss / 1024.0);
    free(text);
    return 0;
}
