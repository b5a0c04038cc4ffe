// Reads a GRAMS SPC file with the pinned independent reader and prints what it found as JSON.
// Usage: node read_spc.js <readers folder> <file>
'use strict';
const fs = require('fs');
const path = require('path');
const { createRequire } = require('module');

const [readers, file] = process.argv.slice(2);
const load = createRequire(path.join(readers, 'package.json'));
const { parse } = load('spc-parser');

// The reader turns bytes above 0x7F of the text fields into U+FF80..U+FFFF (it reads them as signed);
// their low eight bits are the file's Windows-1252 byte.
const bytes = (text) => Array.from(text, (c) => String.fromCharCode(c.charCodeAt(0) & 0xff)).join('');

const result = parse(fs.readFileSync(file));
const meta = result.meta;
const spectrum = result.spectra[0];
process.stdout.write(JSON.stringify({
  fileVersion: meta.fileVersion,
  xy: meta.parameters.xy,
  customAxisLabels: meta.parameters.customAxisLabels,
  experimentType: meta.experimentType,
  numberPoints: meta.numberPoints,
  startingX: meta.startingX,
  endingX: meta.endingX,
  spectra: meta.spectra,
  xUnitsType: meta.xUnitsType,
  yUnitsType: meta.yUnitsType,
  date: meta.date,
  sourceInstrumentDescription: bytes(meta.sourceInstrumentDescription),
  memo: bytes(meta.memo),
  xyzLabels: bytes(meta.xyzLabels),
  x: Array.from(spectrum.variables.x.data),
  y: Array.from(spectrum.variables.y.data),
}));
