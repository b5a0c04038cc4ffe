// Reads a JCAMP-DX file with the pinned independent reader and prints its header records and points as
// JSON. The reader parses ##XYDATA tables itself but leaves ##XYPOINTS lists as text; those pairs are
// split here, and nowhere else is the file read.
// Usage: node read_jcamp.mjs <readers folder> <file>
import fs from 'node:fs';
import path from 'node:path';
import { createRequire } from 'node:module';
import { pathToFileURL } from 'node:url';

const [readers, file] = process.argv.slice(2);
const entry = createRequire(path.join(readers, 'package.json')).resolve('jcampconverter');
const { convert } = await import(pathToFileURL(entry.replace(/\.cjs$/, '.mjs')).href);

const result = convert(fs.readFileSync(file, 'latin1'), { keepRecordsRegExp: /.*/ });
const entryResult = result.flatten[0];
const info = { ...entryResult.info };
let x = [];
let y = [];
let kind = 'none';
if (entryResult.spectra.length > 0) {
  kind = 'XYDATA';
  x = Array.from(entryResult.spectra[0].data.x);
  y = Array.from(entryResult.spectra[0].data.y);
} else if (typeof info.XYPOINTS === 'string') {
  kind = 'XYPOINTS';
  const lines = info.XYPOINTS.split(/\r?\n/).slice(1).filter((line) => line.trim() !== '');
  for (const line of lines) {
    const [a, b] = line.split(',');
    x.push(Number(a));
    y.push(Number(b));
  }
  delete info.XYPOINTS;
}
process.stdout.write(JSON.stringify({ kind, info, x, y }));
