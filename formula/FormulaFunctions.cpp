#include "formula/FormulaDecoder.h"

namespace tabulon {

const std::array<TcxExcelFuncDefinition, 81> kExcelFunctions = {{
    {24, "ABS", 1},        {99, "ACOS", 1},        {233, "ACOSH", 1},      {36, "AND", 1},
    {98, "ASIN", 1},       {232, "ASINH", 1},      {18, "ATAN", 1},        {97, "ATAN2", 2},
    {234, "ATANH", 1},     {5, "AVERAGE", 1},      {361, "AVERAGEA", 1},   {16, "COS", 1},
    {230, "COSH", 1},      {0, "COUNT", 1},        {169, "COUNTA", 1},     {347, "COUNTBLANK", 1},
    {346, "COUNTIF", 2},   {65, "DATE", 3},        {67, "DAY", 1},         {13, "DOLLAR", 1},
    {21, "EXP", 1},        {184, "FACT", 1},       {25, "INT", 1},         {1, "IF", 2},
    {22, "LN", 1},         {109, "LOG", 1},        {23, "LOG10", 1},       {7, "MAX", 1},
    {6, "MIN", 1},         {39, "MOD", 2},         {68, "MONTH", 1},       {38, "NOT", 1},
    {74, "NOW", 0},        {298, "ODD", 1},        {37, "OR", 1},          {19, "PI", 0},
    {337, "POWER", 2},     {342, "RADIANS", 1},    {63, "RAND", 0},        {27, "ROUND", 2},
    {213, "ROUNDDOWN", 2}, {212, "ROUNDUP", 2},    {26, "SIGN", 1},        {15, "SIN", 1},
    {229, "SINH", 1},      {20, "SQRT", 1},        {4, "SUM", 1},          {321, "SUMSQ", 1},
    {17, "TAN", 1},        {231, "TANH", 1},       {66, "TIME", 3},        {221, "TODAY", 0},
    {197, "TRUNC", 1},     {69, "YEAR", 1},        {70, "WEEKDAY", 1},     {35, "FALSE", 0},
    {34, "TRUE", 0},       {118, "TRIM", 1},       {279, "EVEN", 1},       {288, "CEILING", 2},
    {285, "FLOOR", 2},     {336, "CONCATENATE", 1}, {343, "DEGREES", 1},   {14, "FIXED", 1},
    {71, "HOUR", 1},       {72, "MINUTE", 1},      {73, "SECOND", 1},      {198, "ISLOGICAL", 1},
    {126, "ISERR", 1},     {3, "ISERROR", 1},      {190, "ISNONTEXT", 1},  {129, "ISBLANK", 1},
    {2, "ISNA", 1},        {128, "ISNUMBER", 1},   {127, "ISTEXT", 1},     {32, "LEN", 1},
    {115, "LEFT", 1},      {116, "RIGHT", 1},      {31, "MID", 3},         {112, "LOWER", 1},
    {113, "UPPER", 1},
}};

const TcxExcelFuncDefinition* FindExcelFunction(uint16_t number) {
  for (const TcxExcelFuncDefinition& function : kExcelFunctions)
    if (function.number == number) return &function;
  return nullptr;
}

}  // namespace tabulon
