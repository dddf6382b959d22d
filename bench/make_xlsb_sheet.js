#!/usr/bin/env node
// Writes the large .xlsb of the binary-part benchmark with SheetJS (the npm
// package `xlsx`): one sheet of ROWS rows x 10 columns with the column mix of
// make_xlsx_sheet.py (numbers, strings, dates, booleans), strings in the
// shared-string table. The file is generated, never committed.
//
// Install the writer into a scratch folder, then run with NODE_PATH there:
//   mkdir -p /tmp/sheetjs && (cd /tmp/sheetjs && npm install xlsx)
//   NODE_PATH=/tmp/sheetjs/node_modules node bench/make_xlsb_sheet.js OUT.xlsb [ROWS]
// ROWS defaults to 200000.
"use strict";
const XLSX = require("xlsx");

const out = process.argv[2];
if (!out) {
  console.error("usage: make_xlsb_sheet.js OUT.xlsb [ROWS]");
  process.exit(2);
}
const rows = process.argv[3] ? parseInt(process.argv[3], 10) : 200000;

// A small seeded generator so that every run writes the same workbook.
let seed = 20240611;
function random() {
  seed = (Math.imul(seed, 1664525) + 1013904223) >>> 0;
  return seed / 4294967296;
}
function randint(lo, hi) { return lo + Math.floor(random() * (hi - lo + 1)); }
function gauss(sigma) {
  const u = 1 - random(), v = random();
  return sigma * Math.sqrt(-2 * Math.log(u)) * Math.cos(2 * Math.PI * v);
}

const words = ["alpha", "beta", "gamma", "delta", "total", "Зелёный", "Ωmega", "東京", "north", "south"];
const pick = () => words[Math.floor(random() * words.length)];
// Serial of 1 January 2000 in the 1900 date system.
const base = 36526;

// A dense sheet (an array of rows): the writer looks every row's cells up
// by position, which for keyed cells costs it a text key per column.
const sheet = [];
for (let r = 0; r < rows; ++r) {
  sheet.push([
    { t: "n", v: r + 1 },
    { t: "n", v: random() * 2e6 - 1e6 },
    { t: "s", v: pick() },
    { t: "n", v: randint(0, 10000) },
    { t: "n", v: base + randint(0, 9000), z: "yyyy-mm-dd" },
    { t: "n", v: Math.round(random() * 1e4) / 1e4 },
    { t: "s", v: words[r % words.length] + " " + (r % 97) },
    { t: "b", v: r % 3 === 0 },
    { t: "n", v: gauss(1000) },
    { t: "s", v: pick() },
  ]);
}
sheet["!ref"] = "A1:J" + rows;

const book = XLSX.utils.book_new();
XLSX.utils.book_append_sheet(book, sheet, "Data");
XLSX.writeFile(book, out, { bookType: "xlsb", bookSST: true, compression: true });
