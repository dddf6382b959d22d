/* Converts one sheet of a workbook through the C interface:
 *   convert_sheet xlsx|wks|xml2003 WORKBOOK TARGET [SHEET]
 * The export has no result; the target's existence tells success. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "tabulon.h"

int main(int argc, char **argv) {
  if (argc < 4) {
    fprintf(stderr, "usage: %s xlsx|wks|xml2003 WORKBOOK TARGET [SHEET]\n", argv[0]);
    return 2;
  }
  int32_t sheet = argc > 4 ? (int32_t)atoi(argv[4]) : 0;
  remove(argv[3]);
  if (strcmp(argv[1], "xlsx") == 0) XLSConvertToXLSX(argv[2], argv[3], sheet);
  else if (strcmp(argv[1], "wks") == 0) XLSConvertToLotus123(argv[2], argv[3], sheet);
  else if (strcmp(argv[1], "xml2003") == 0) XLSConvertToExcelXML(argv[2], argv[3], sheet);
  else return 2;
  FILE *f = fopen(argv[3], "rb");
  if (!f) return 1;
  fclose(f);
  return 0;
}
