/*
 * freexl_read_all: the reference workload through FreeXL, for comparison.
 * Opens a workbook and, for every sheet, row and column, fetches the cell
 * and writes its text out as tab-separated lines (numbers with up to 15
 * significant digits; FreeXL hands out dates as text itself).
 *
 * Usage: freexl_read_all WORKBOOK [OUTPUT]   (OUTPUT defaults to /dev/null)
 */
#define _GNU_SOURCE /* the unlocked stdio calls: one thread writes */
#include <freexl.h>
#include <stdio.h>

int main(int argc, char **argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: freexl_read_all WORKBOOK [OUTPUT]\n");
        return 2;
    }
    FILE *out = fopen(argc > 2 ? argv[2] : "/dev/null", "wb");
    if (!out) {
        perror("output");
        return 1;
    }
    const void *book = NULL;
    if (freexl_open(argv[1], &book) != FREEXL_OK) {
        fprintf(stderr, "%s: cannot open\n", argv[1]);
        freexl_close(book);
        return 1;
    }
    unsigned int sheets = 0;
    freexl_get_info(book, FREEXL_BIFF_SHEET_COUNT, &sheets);
    char number[40];
    for (unsigned int s = 0; s < sheets; ++s) {
        unsigned int rows = 0;
        unsigned short cols = 0;
        if (freexl_select_active_worksheet(book, (unsigned short)s) != FREEXL_OK ||
            freexl_worksheet_dimensions(book, &rows, &cols) != FREEXL_OK)
            continue;
        for (unsigned int r = 0; r < rows; ++r) {
            for (unsigned short c = 0; c < cols; ++c) {
                FreeXL_CellValue v;
                if (c) putc_unlocked('\t', out);
                if (freexl_get_cell_value(book, r, c, &v) != FREEXL_OK) continue;
                switch (v.type) {
                    case FREEXL_CELL_INT:
                        snprintf(number, sizeof number, "%d", v.value.int_value);
                        fputs_unlocked(number, out);
                        break;
                    case FREEXL_CELL_DOUBLE:
                        snprintf(number, sizeof number, "%.15G", v.value.double_value);
                        fputs_unlocked(number, out);
                        break;
                    case FREEXL_CELL_TEXT:
                    case FREEXL_CELL_SST_TEXT:
                    case FREEXL_CELL_DATE:
                    case FREEXL_CELL_DATETIME:
                    case FREEXL_CELL_TIME:
                        fputs_unlocked(v.value.text_value, out);
                        break;
                    default:
                        break;
                }
            }
            putc_unlocked('\n', out);
        }
    }
    freexl_close(book);
    fclose(out);
    return 0;
}
