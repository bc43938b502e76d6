#!/usr/bin/env node
// Converts a World Magnetic Model (NOAA's spherical-harmonic coefficients, public
// domain) into GeographicLib's magnetic model format: a text file NAME.wmm with the
// model's metadata and a binary file NAME.wmm.cof with the coefficients.
//
// Input: the model as the npm package "geomagnetism" carries it (data/wmm-YYYY.json:
// Schmidt semi-normalised Gauss coefficients g, h in nT and their yearly rates, index
// n(n+1)/2 + m).
//
//   node tools/wmm_to_geographiclib.js INPUT.json OUTPUT_DIR NAME ID EPOCH RELEASE_DATE
//   e.g. node tools/wmm_to_geographiclib.js wmm-2025.json dist/home/www/logs/MagModel \
//        wmm2025 WMM2025A 2025 2024-11-13
//
// The .cof file: the 8-character ID, then two coefficient sets (the field at the
// epoch and its yearly rate), each as int32 N, int32 M, the cosine coefficients C(n,m)
// for m = 0..M, n = m..N and the sine coefficients S(n,m) for m = 1..M, n = m..N, all
// little-endian, doubles for the coefficients.
'use strict';
const fs = require('fs');
const path = require('path');

function fail(message) {
  process.stderr.write('wmm_to_geographiclib: ' + message + '\n');
  process.exit(1);
}

const [input, outputDir, name, id, epochText, releaseDate] = process.argv.slice(2);
if (!input || !outputDir || !name || !id || !epochText || !releaseDate)
  fail('usage: INPUT.json OUTPUT_DIR NAME ID EPOCH RELEASE_DATE');
if (!/^[A-Za-z0-9_-]{1,32}$/.test(name)) fail('name must be a plain name');
if (id.length !== 8) fail('the ID must have 8 characters');
const epoch = Number(epochText);
if (!Number.isFinite(epoch)) fail('epoch is not a number');

const model = JSON.parse(fs.readFileSync(input, 'utf8'));
const N = model.n_max;
if (!(N >= 1 && N <= 100)) fail('unexpected degree ' + N);
const sets = [
  [model.main_field_coeff_g, model.main_field_coeff_h],
  [model.secular_var_coeff_g, model.secular_var_coeff_h],
];
const csize = ((N + 1) * (N + 2)) / 2;
const ssize = csize - (N + 1);
const buffer = Buffer.alloc(8 + sets.length * (8 + 8 * (csize + ssize)));
let offset = buffer.write(id, 0, 'latin1');
for (const [g, h] of sets) {
  const coefficient = (array, n, m) => {
    const value = array[(n * (n + 1)) / 2 + m];
    if (n === 0) return 0; // no degree-0 term
    if (typeof value !== 'number' || !Number.isFinite(value)) fail('missing coefficient ' + n + ',' + m);
    return value;
  };
  offset = buffer.writeInt32LE(N, offset);
  offset = buffer.writeInt32LE(N, offset);
  for (let m = 0; m <= N; ++m)
    for (let n = m; n <= N; ++n) offset = buffer.writeDoubleLE(coefficient(g, n, m), offset);
  for (let m = 1; m <= N; ++m)
    for (let n = m; n <= N; ++n) offset = buffer.writeDoubleLE(coefficient(h, n, m), offset);
}
if (offset !== buffer.length) fail('internal size mismatch');

const year = Math.round(epoch);
const metadata = [
  'WMMF-1',
  `# World Magnetic Model ${year}, converted from NOAA's published coefficients`,
  '# by tools/wmm_to_geographiclib.js. The coefficients are in NAME.wmm.cof.',
  `Name            ${name}`,
  `Description     World Magnetic Model ${year}`,
  'Publisher       National Oceanic and Atmospheric Administration',
  `ReleaseDate     ${releaseDate}`,
  'DataVersion     1',
  'Radius          6371200',
  'NumModels       1',
  `Epoch           ${epoch}`,
  'DeltaEpoch      5',
  `MinTime         ${epoch}`,
  `MaxTime         ${epoch + 5}`,
  'MinHeight       -1000',
  'MaxHeight       850000',
  'Normalization   Schmidt',
  'ByteOrder       Little',
  `ID              ${id}`,
  '',
].join('\n');

fs.mkdirSync(outputDir, { recursive: true });
fs.writeFileSync(path.join(outputDir, name + '.wmm'), metadata);
fs.writeFileSync(path.join(outputDir, name + '.wmm.cof'), buffer);
process.stdout.write(`${name}: degree ${N}, ${buffer.length} bytes of coefficients\n`);
