// The page in a real browser: headless Chromium, driven by puppeteer-core,
// loads the page from a static server on 127.0.0.1, is given the sample bank
// (chosen) and a picture (dropped), and must show the command line's own
// figures, marks and messages, and download the very bytes the command line
// writes for the same input and options. It keeps a screenshot.
//
//   node page_test.js PAGE_FOLDER ZEMBRILL SAMPLES_FOLDER WORK_FOLDER [--measure]
//
// With --measure it times instead a 4 MiB file and a 256 MiB one (made in
// WORK_FOLDER) from the file given to the figures shown, and prints the times.
'use strict';

const assert = require('node:assert/strict');
const childProcess = require('node:child_process');
const fs = require('node:fs');
const http = require('node:http');
const path = require('node:path');
const zlib = require('node:zlib');
const puppeteer = require('puppeteer-core');

const [pageFolder, zembrill, samples, work] = process.argv.slice(2, 6).map((p) => path.resolve(p));
const measuring = process.argv.includes('--measure');
const CHROMIUM = process.env.CHROMIUM || '/usr/bin/chromium';

const TYPES = {'.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.wasm': 'application/wasm'};

function serve(folder) {
  const server = http.createServer((request, response) => {
    const name = decodeURIComponent(new URL(request.url, 'http://x').pathname);
    const file = path.join(folder, path.normalize(name === '/' ? '/index.html' : name));
    if (!file.startsWith(folder) || !fs.existsSync(file) || !fs.statSync(file).isFile()) {
      response.writeHead(404).end();
      return;
    }
    response.writeHead(200, {'Content-Type': TYPES[path.extname(file)] || 'application/octet-stream'});
    fs.createReadStream(file).pipe(response);
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)));
}

// The command line on `input` with `words` (after the input), in `folder`.
function commandLine(folder, words) {
  const run = childProcess.spawnSync(zembrill, words, {cwd: folder, encoding: 'latin1'});
  return {status: run.status, stdout: run.stdout, stderr: run.stderr};
}

function cliReport(folder, words) {
  const run = commandLine(folder, [...words, '--json']);
  return JSON.parse(run.stdout);
}

async function open(browser, base, search, downloads, viewport = {width: 1100, height: 1100}) {
  const page = await browser.newPage();
  await page.setViewport(viewport);
  page.on('pageerror', (failure) => { throw failure; });
  const session = await page.createCDPSession();
  await session.send('Browser.setDownloadBehavior', {behavior: 'allow', downloadPath: downloads});
  await page.goto(`${base}/index.html${search}`);
  await page.waitForSelector('body[data-ready="1"]');
  return page;
}

async function scans(page) {
  return Number(await page.$eval('body', (body) => body.dataset.scans || '0'));
}

// Waits for the scan after `before` scans to be shown.
async function shown(page, before) {
  await page.waitForFunction((count) => Number(document.body.dataset.scans || 0) > count, {timeout: 120000},
                             before);
}

async function choose(page, file) {
  const before = await scans(page);
  const input = await page.$('#file');
  await input.uploadFile(file);
  await shown(page, before);
}

// Drops `file` on the page as a user's drag and drop would.
async function drop(page, file) {
  const before = await scans(page);
  const bytes = fs.readFileSync(file).toString('base64');
  await page.evaluate((name, base64) => {
    const data = Uint8Array.from(atob(base64), (c) => c.charCodeAt(0));
    const transfer = new DataTransfer();
    transfer.items.add(new File([data], name, {type: 'image/png'}));
    const target = document.getElementById('drop');
    for (const kind of ['dragenter', 'dragover', 'drop']) {
      target.dispatchEvent(new DragEvent(kind, {dataTransfer: transfer, bubbles: true, cancelable: true}));
    }
  }, path.basename(file), bytes);
  await shown(page, before);
}

async function setChoice(page, id, value) {
  const before = await scans(page);
  await page.evaluate((name, wanted) => {
    const element = document.getElementById(name);
    if (element.type === 'checkbox') element.checked = wanted;
    else element.value = wanted;
    element.dispatchEvent(new Event('change'));
  }, id, value);
  if (id !== 'filter') await shown(page, before);
}

async function figures(page) {
  return page.evaluate(() => {
    const values = {};
    for (const row of document.querySelectorAll('#numbers [data-figure]')) {
      values[row.dataset.figure] = Number(row.querySelector('dd').textContent.replace(/,/g, ''));
    }
    return {
      count: document.getElementById('count').textContent,
      errors: document.getElementById('errors').hidden ? '' : document.getElementById('errors').textContent,
      values,
    };
  });
}

// The page's figures against the command line's for `words`.
async function checkFigures(page, folder, words) {
  const shownFigures = await figures(page);
  const text = commandLine(folder, words).stdout;
  const countLine = text.split('\n').find((line) => line.startsWith('Unique tiles:'));
  assert.equal(shownFigures.count, countLine, 'the count line');
  const report = cliReport(folder, words);
  assert.deepEqual(shownFigures.values, {
    'tiles': report.tiles, 'unique': report.unique, 'exact repeats': report.repeats.exact,
    'h repeats': report.repeats.h, 'v repeats': report.repeats.v, 'hv repeats': report.repeats.hv,
    'bytes saved': report.bytes_saved,
    ...(report.palettes ? {palettes: report.palettes.count} : {}),
  });
  return {report, shownFigures};
}

// The CSV map of the scan `words` make: without a console's map, and with
// the mirrors that one's entries could say (those the scan used).
function csvMap(folder, words) {
  const target = path.join(folder, 'expected-marks.csv');
  const mirrors = cliReport(folder, words).mirrors;
  const plain = [];
  for (let i = 0; i < words.length; ++i) {
    if (['--map-format', '--map', '--attr-map', '--mirrors'].includes(words[i])) ++i;
    else plain.push(words[i]);
  }
  commandLine(folder, [...plain, '--mirrors', mirrors, '--map', target]);
  const lines = fs.readFileSync(target, 'latin1').trim().split('\n').slice(1);
  fs.unlinkSync(target);
  return lines.map((line) => {
    const [tile, unique, first, mirror] = line.split(',');
    return {tile: Number(tile), unique: Number(unique), first: Number(first), mirror};
  });
}

// What the page must say of `tile`, from the command line's CSV map.
function saying(marks, tile) {
  const mark = marks[tile];
  const how = {none: 'exactly', h: 'mirrored left to right (h)', v: 'mirrored top to bottom (v)',
               hv: 'mirrored both ways (hv)'}[mark.mirror];
  return mark.first === tile ?
      `Tile ${tile} is unique: tile ${mark.unique} of the tile set.` :
      `Tile ${tile} repeats tile ${mark.first} ${how} (tile ${mark.unique} of the tile set).`;
}

// Hovers the sheet (rows of tiles as wide as it) or the picture (the
// picture's own grid, `order` rows or columns first) over each of `tiles`,
// and reads what the page says of it.
async function checkHover(page, marks, tiles, canvasId = 'sheet', grid = null) {
  for (const tile of tiles) {
    const said = await page.evaluate(async (id, wanted, shape) => {
      const canvas = document.getElementById(id);
      const cell = Number(canvas.dataset.cell);
      let column;
      let row;
      if (shape) {
        column = shape.order === 'columns' ? Math.floor(wanted / shape.rows) : wanted % shape.columns;
        row = shape.order === 'columns' ? wanted % shape.rows : Math.floor(wanted / shape.columns);
      } else {
        // The sheet shows a window of its rows: the tile's row is scrolled to first.
        const scroll = document.getElementById('sheet-scroll');
        const columns = Math.max(1, Math.floor(scroll.clientWidth / cell));
        column = wanted % columns;
        row = Math.floor(wanted / columns);
        scroll.scrollTop = row * cell;
        scroll.dispatchEvent(new Event('scroll'));
        row -= scroll.scrollTop / cell;
      }
      const bounds = canvas.getBoundingClientRect();
      canvas.dispatchEvent(new PointerEvent('pointermove', {clientX: bounds.left + (column + 0.5) * cell,
                                                            clientY: bounds.top + (row + 0.5) * cell,
                                                            bubbles: true}));
      return document.getElementById('tile-info').textContent;
    }, canvasId, tile, grid);
    assert.equal(said, saying(marks, tile), `what the page says of tile ${tile} on the ${canvasId}`);
  }
}

// The keyboard alone: the arrows move from tile to tile, Enter goes to the
// tile the one chosen repeats.
async function checkKeys(page, marks) {
  await page.focus('#sheet');
  await page.keyboard.press('Home');
  const info = () => page.$eval('#tile-info', (line) => line.textContent);
  assert.equal(await info(), saying(marks, 0));
  const repeat = marks.find((mark) => mark.first !== mark.tile);
  for (let i = 0; i < repeat.tile; ++i) await page.keyboard.press('ArrowRight');
  assert.equal(await info(), saying(marks, repeat.tile));
  await page.keyboard.press('Enter');
  assert.equal(await info(), saying(marks, repeat.first));
}

// A PNG file's chunks, the compressed picture data joined and inflated.
function pngParts(bytes) {
  const parts = {signature: bytes.subarray(0, 8), chunks: [], pixels: null};
  const data = [];
  for (let at = 8; at < bytes.length;) {
    const size = bytes.readUInt32BE(at);
    const type = bytes.toString('latin1', at + 4, at + 8);
    if (type === 'IDAT') data.push(bytes.subarray(at + 8, at + 8 + size));
    else parts.chunks.push({type, bytes: bytes.subarray(at, at + 12 + size)});
    at += 12 + size;
  }
  parts.pixels = zlib.inflateSync(Buffer.concat(data));
  return parts;
}

// The PNG preview: the page's deflate is isa-l's portable C, the command
// line's on x86 its assembly, and the two choose other matches for the same
// rows. Where the bytes differ, every chunk but the compressed data must be
// the same, and the data must inflate to the very same rows.
function samePicture(downloaded, expected) {
  if (downloaded.equals(expected)) return 'byte for byte';
  const mine = pngParts(downloaded);
  const theirs = pngParts(expected);
  assert.ok(mine.signature.equals(theirs.signature));
  assert.deepEqual(mine.chunks.map((chunk) => chunk.type), theirs.chunks.map((chunk) => chunk.type));
  mine.chunks.forEach((chunk, i) => assert.ok(chunk.bytes.equals(theirs.chunks[i].bytes), chunk.type));
  assert.ok(mine.pixels.equals(theirs.pixels), 'the rows of the picture');
  return 'same chunks and rows, other deflate bytes';
}

function waitForFile(file, timeout) {
  const deadline = Date.now() + timeout;
  return new Promise((resolve, reject) => {
    const poll = () => {
      if (fs.existsSync(file)) return setTimeout(() => resolve(fs.readFileSync(file)), 100);
      if (Date.now() > deadline) return reject(new Error(`no download ${path.basename(file)}`));
      setTimeout(poll, 50);
    };
    poll();
  });
}

// `words` and the option that writes the output `option` to `target`; a
// --map already among the words (--map-format needs one) gets that target.
function withOutput(words, option, target) {
  const list = [...words];
  const given = list.indexOf(option);
  if (given >= 0) list[given + 1] = target;
  else if (option === '--output') list.push('--blank', '--output', target);
  else list.push(option, target);
  return list;
}

// Every download the page offers, against the file the command line writes
// for the same words and that output's option.
async function checkDownloads(page, folder, downloads, words) {
  const offered = await page.$$eval('#download-buttons button', (buttons) =>
      buttons.map((button) => ({label: button.textContent, option: button.dataset.output, name: button.dataset.name})));
  assert.ok(offered.length >= 3, 'the downloads offered');
  const compared = [];
  for (const [index, {label, option, name}] of offered.entries()) {
    // The command line writes the file the download is named after.
    const target = name;
    fs.rmSync(path.join(folder, target), {force: true});
    const run = commandLine(folder, withOutput(words, option, target));
    for (const name of fs.readdirSync(downloads)) fs.unlinkSync(path.join(downloads, name));
    const errorsBefore = await page.$eval('#errors', (box) => box.hidden ? '' : box.textContent);
    await page.evaluate((at) => document.querySelectorAll('#download-buttons button')[at].click(), index);
    if (run.status === 0 && fs.existsSync(path.join(folder, target))) {
      const bytes = await waitForFile(await downloadName(page, downloads), 30000);
      const expected = fs.readFileSync(path.join(folder, target));
      if (option === '--png') {
        compared.push(`${label} (${samePicture(bytes, expected)})`);
      } else {
        assert.ok(bytes.equals(expected), `the download "${label}" is the command line's ${option}`);
        compared.push(`${label} (${bytes.length} bytes, byte for byte)`);
      }
    } else {
      // The command line wrote nothing: the page says why, in its words.
      await page.waitForFunction((before) => {
        const box = document.getElementById('errors');
        return !box.hidden && box.textContent !== before;
      }, {timeout: 30000}, errorsBefore);
      const said = await page.$eval('#errors', (box) => box.textContent);
      // A refused command line prints its reason after the banner.
      const refusal = run.status === 2 ? run.stdout.replace(/^\nZembrill [^\n]*\n/, '') : '';
      assert.equal(said, (refusal + run.stderr).trim(), `the page's words when "${label}" is not written`);
      compared.push(`${label} (refused as the command line refuses it)`);
    }
  }
  return compared;
}

async function downloadName(page, downloads) {
  const deadline = Date.now() + 30000;
  for (;;) {
    const names = fs.readdirSync(downloads).filter((name) => !name.endsWith('.crdownload'));
    if (names.length === 1) return path.join(downloads, names[0]);
    if (Date.now() > deadline) throw new Error('no download came');
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}

async function checkSampleBank(browser, base, downloads) {
  const folder = path.join(work, 'bank');
  fs.mkdirSync(folder, {recursive: true});
  fs.copyFileSync(path.join(samples, 'glyphs.chr'), path.join(folder, 'glyphs.chr'));
  const page = await open(browser, base, '?format=nes2&mirrors=hv', downloads);
  await choose(page, path.join(folder, 'glyphs.chr'));
  const words = ['glyphs.chr', '--format', 'nes2', '--stats', '--mirrors', 'hv'];
  const {report} = await checkFigures(page, folder, words);
  const marks = csvMap(folder, words);
  assert.equal(marks.length, report.tiles);
  await checkHover(page, marks, marks.map((mark) => mark.tile));
  await checkKeys(page, marks);
  // The filter: repeats only, then unique tiles only.
  await setChoice(page, 'filter', 'repeats');
  assert.equal(await page.$eval('#sheet-note', (note) => note.textContent), `(${report.repeats.total} shown)`);
  await setChoice(page, 'filter', 'unique');
  assert.equal(await page.$eval('#sheet-note', (note) => note.textContent), `(${report.unique} shown)`);
  await setChoice(page, 'filter', 'all');
  assert.match(page.url(), /format=nes2/);
  const downloaded = await checkDownloads(page, folder, downloads, words);
  // A choice changes the result at once, and the address with it.
  await setChoice(page, 'map-format', 'snes');
  assert.match(page.url(), /map-format=snes/);
  const snes = [...words, '--map-format', 'snes', '--map', 'glyphs.snes.map'];
  await checkFigures(page, folder, snes);
  downloaded.push(...await checkDownloads(page, folder, downloads, snes));
  // A map with its attributes.
  await setChoice(page, 'map-format', 'cgb');
  const cgb = [...words, '--map-format', 'cgb', '--map', 'glyphs.cgb.map', '--attr-map', 'glyphs.attr'];
  await checkFigures(page, folder, cgb);
  downloaded.push(...await checkDownloads(page, folder, downloads, cgb));
  await page.close();
  return downloaded;
}

// The address presets the choices; a budget and banks as the command line has them.
async function checkPresetBudget(browser, base, downloads) {
  const folder = path.join(work, 'budget');
  fs.mkdirSync(folder, {recursive: true});
  fs.copyFileSync(path.join(samples, 'glyphs.chr'), path.join(folder, 'glyphs.chr'));
  const page = await open(browser, base, '?format=1&mirrors=none&bank=128&max=6', downloads);
  await choose(page, path.join(folder, 'glyphs.chr'));
  const words = ['glyphs.chr', '--format', 'nes2', '--stats', '--mirrors', 'none', '--bank', '128', '--max', '6'];
  const {report, shownFigures} = await checkFigures(page, folder, words);
  const expectedErrors = commandLine(folder, words).stderr.trim();
  assert.equal(shownFigures.errors, expectedErrors, 'the budget passed, in the command line\'s words');
  const banks = await page.$$eval('#banks tbody tr', (rows) => rows.map((row) =>
      [...row.cells].map((cell) => cell.textContent)));
  assert.deepEqual(banks, report.banks.list.map((bank) =>
      [String(bank.index), `0x${bank.offset.toString(16)}`, String(bank.tiles), String(bank.unique)]));
  // Over the budget the command line writes nothing; so does the page.
  const downloaded = await checkDownloads(page, folder, downloads, words);
  await page.close();
  return downloaded;
}

async function checkPicture(browser, base, downloads) {
  const folder = path.join(work, 'picture');
  fs.mkdirSync(folder, {recursive: true});
  fs.copyFileSync(path.join(samples, 'screen.png'), path.join(folder, 'screen.png'));
  const page = await open(browser, base, '?format=nes2&map-format=nes', downloads);
  await drop(page, path.join(folder, 'screen.png'));
  const words = ['screen.png', '--format', 'nes2', '--stats', '--image', '--map-format', 'nes', '--map', 'screen.map'];
  const {report} = await checkFigures(page, folder, words);
  assert.equal(await page.$eval('#picture-view', (view) => view.hidden), false, 'the picture is shown');
  const marks = csvMap(folder, words);
  const some = [0, 1, 2, 3, 40, 100, 500, 959];
  await checkHover(page, marks, some, 'sheet');
  const shape = {columns: report.picture.width / 8, rows: report.picture.height / 8, order: report.picture.order};
  await checkHover(page, marks, some, 'picture', shape);
  // A console's colours: the palettes too.
  await setChoice(page, 'palette-format', 'cgb');
  words.push('--palette-format', 'cgb');
  await checkFigures(page, folder, words);
  const downloaded = await checkDownloads(page, folder, downloads, words);
  await page.close();
  return downloaded;
}

// A PNG file of true colour, `width` × `height`, whose pixel (x, y) is
// `colour(x, y)` as [r, g, b].
function makeTrueColourPng(file, width, height, colour) {
  const table = Array.from({length: 256}, (_, n) => {
    let c = n;
    for (let k = 0; k < 8; ++k) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    return c >>> 0;
  });
  const crc = (bytes) => {
    let c = 0xffffffff;
    for (const byte of bytes) c = table[(c ^ byte) & 0xff] ^ (c >>> 8);
    return (c ^ 0xffffffff) >>> 0;
  };
  const chunk = (type, data) => {
    const body = Buffer.concat([Buffer.from(type, 'latin1'), data]);
    const out = Buffer.alloc(12 + data.length);
    out.writeUInt32BE(data.length, 0);
    body.copy(out, 4);
    out.writeUInt32BE(crc(body), 8 + data.length);
    return out;
  };
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header[8] = 8;  // bits a sample
  header[9] = 2;  // true colour
  const rows = Buffer.alloc(height * (1 + 3 * width));
  for (let y = 0; y < height; ++y) {
    for (let x = 0; x < width; ++x) Buffer.from(colour(x, y)).copy(rows, y * (1 + 3 * width) + 1 + 3 * x);
  }
  fs.writeFileSync(file, Buffer.concat([Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
                                        chunk('IHDR', header), chunk('IDAT', zlib.deflateSync(rows)),
                                        chunk('IEND', Buffer.alloc(0))]));
}

// A picture in true colour, read by its colours: two sets of four colours
// that no one palette of four holds, tiles and their mirrors; the palettes
// and the palette map are downloads too.
async function checkTrueColourPicture(browser, base, downloads) {
  const folder = path.join(work, 'true-colour');
  fs.mkdirSync(folder, {recursive: true});
  const warm = [[0, 0, 0], [255, 0, 0], [255, 255, 0], [0, 128, 0]];
  const cold = [[0, 0, 255], [255, 255, 255], [0, 255, 255], [255, 0, 255]];
  makeTrueColourPng(path.join(folder, 'colours.png'), 32, 16, (x, y) => {
    const tile = Math.floor(x / 8) + 4 * Math.floor(y / 8);
    const u = tile % 2 ? 7 - (x % 8) : x % 8;  // odd tiles: the even ones mirrored
    return (tile < 4 ? warm : cold)[(u + 2 * (y % 8)) % 4];
  });
  const page = await open(browser, base, '?format=gb2&palette-format=cgb', downloads);
  await choose(page, path.join(folder, 'colours.png'));
  const words = ['colours.png', '--format', 'gb2', '--stats', '--image', '--palette-format', 'cgb'];
  const {report} = await checkFigures(page, folder, words);
  assert.ok(report.palettes, 'the picture is read by its colours');
  const marks = csvMap(folder, words);
  const shape = {columns: 4, rows: 2, order: report.picture.order};
  await checkHover(page, marks, marks.map((mark) => mark.tile), 'picture', shape);
  const downloaded = await checkDownloads(page, folder, downloads, words);
  await page.close();
  return downloaded;
}

// An iNES file made here: a header, 16 KiB of program and 8 KiB of
// CHR-ROM holding the sample bank over and over. The page offers the
// CHR-ROM and counts it as --ines does.
async function checkInes(browser, base, downloads) {
  const folder = path.join(work, 'ines');
  fs.mkdirSync(folder, {recursive: true});
  const bank = fs.readFileSync(path.join(samples, 'glyphs.chr'));
  const chr = Buffer.alloc(8192);
  for (let at = 0; at < chr.length; at += bank.length) bank.copy(chr, at, 0, Math.min(bank.length, chr.length - at));
  const program = Buffer.alloc(16384, 0xea);
  const header = Buffer.from([0x4e, 0x45, 0x53, 0x1a, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0]);
  fs.writeFileSync(path.join(folder, 'game.nes'), Buffer.concat([header, program, chr]));
  const page = await open(browser, base, '?format=nes2', downloads);
  await choose(page, path.join(folder, 'game.nes'));
  assert.equal(await page.$eval('#ines', (box) => box.checked && box.offsetParent !== null), true,
               'the CHR-ROM is offered');
  const words = ['game.nes', '--format', 'nes2', '--stats', '--ines'];
  const {report} = await checkFigures(page, folder, words);
  assert.equal(report.region.offset, 16 + 16384);
  const marks = csvMap(folder, words);
  await checkHover(page, marks, [0, 1, 4, 29, 30, 511]);
  const downloaded = await checkDownloads(page, folder, downloads, words);
  // Without the CHR-ROM: the whole file.
  await setChoice(page, 'ines', false);
  await checkFigures(page, folder, ['game.nes', '--format', 'nes2', '--stats']);
  await page.close();
  return downloaded;
}

// On a phone's screen nothing is wider than the screen.
async function checkNarrowScreen(browser, base, downloads) {
  const page = await open(browser, base, '?format=nes2', downloads,
                         {width: 390, height: 844, isMobile: true, hasTouch: true, deviceScaleFactor: 2});
  await choose(page, path.join(samples, 'glyphs.chr'));
  const widths = await page.evaluate(() => ({page: document.documentElement.scrollWidth, screen: innerWidth}));
  assert.ok(widths.page <= widths.screen, `the page is ${widths.page} px wide on a screen of ${widths.screen}`);
  // A tap says what a hover says.
  const said = await page.evaluate(() => {
    const canvas = document.getElementById('sheet');
    const bounds = canvas.getBoundingClientRect();
    const cell = Number(canvas.dataset.cell);
    canvas.dispatchEvent(new PointerEvent('pointerdown', {clientX: bounds.left + 1.5 * cell,
                                                          clientY: bounds.top + cell / 2,
                                                          pointerType: 'touch', bubbles: true}));
    return document.getElementById('tile-info').textContent;
  });
  assert.match(said, /^Tile 1 /);
  await page.close();
}

async function screenshot(browser, base, downloads) {
  const page = await open(browser, base, '?format=nes2&mirrors=hv', downloads, {width: 1000, height: 900});
  await choose(page, path.join(samples, 'glyphs.chr'));
  await page.evaluate(() => {
    const canvas = document.getElementById('sheet');
    const bounds = canvas.getBoundingClientRect();
    // Tile 4 of the bank: a repeat; the page outlines the tile it repeats.
    const cell = Number(canvas.dataset.cell);
    canvas.dispatchEvent(new PointerEvent('pointermove', {clientX: bounds.left + 4.5 * cell,
                                                          clientY: bounds.top + cell / 2, bubbles: true}));
  });
  const file = path.join(work, 'web.png');
  await page.screenshot({path: file, fullPage: true});
  await page.close();
  return file;
}

// A file of `bytes` bytes of 16-byte tiles that repeat as a game's do: a
// quarter blank, the rest drawn from 64 Ki random tiles.
function makeTileFile(file, bytes) {
  let seed = 2463534242;
  const random = () => {
    seed ^= seed << 13;
    seed ^= seed >>> 17;
    seed ^= seed << 5;
    return seed >>> 0;
  };
  const pool = Buffer.alloc(65536 * 16);
  for (let i = 0; i < pool.length; ++i) pool[i] = random() & 0xff;
  const slice = Buffer.alloc(1 << 20);
  const out = fs.openSync(file, 'w');
  for (let done = 0; done < bytes; done += slice.length) {
    for (let at = 0; at < slice.length; at += 16) {
      const tile = random() % 65536;
      if (random() % 4 === 0) slice.fill(0, at, at + 16);
      else pool.copy(slice, at, tile * 16, tile * 16 + 16);
    }
    fs.writeSync(out, slice, 0, Math.min(slice.length, bytes - done));
  }
  fs.closeSync(out);
}

async function measure(browser, base, downloads) {
  for (const [name, bytes] of [['4mib.chr', 4 << 20], ['256mib.chr', 256 << 20]]) {
    const file = path.join(work, name);
    if (!fs.existsSync(file) || fs.statSync(file).size !== bytes) makeTileFile(file, bytes);
    const page = await open(browser, base, '?format=nes2', downloads);
    const sawProgress = page.waitForFunction(() => !document.getElementById('progress').hidden &&
        document.getElementById('progress').value > 0, {timeout: 600000, polling: 10}).then(() => true, () => false);
    const started = Date.now();
    await choose(page, file);
    const wall = Date.now() - started;
    const pageMs = Number(await page.$eval('#timing', (timing) => timing.dataset.ms));
    const count = await page.$eval('#count', (line) => line.textContent);
    console.log(`${name}: ${count}; the page's time from the file to the tiles drawn ${pageMs.toFixed(0)} ms ` +
                `(${wall} ms as the driver saw it)${bytes > (4 << 20) ? `, progress bar moved: ${await sawProgress}` : ''}`);
    await page.close();
  }
}

async function main() {
  fs.mkdirSync(work, {recursive: true});
  const downloads = path.join(work, 'downloads');
  fs.rmSync(downloads, {recursive: true, force: true});
  fs.mkdirSync(downloads);
  const server = await serve(pageFolder);
  const base = `http://127.0.0.1:${server.address().port}`;
  const args = ['--headless=new', '--disable-gpu', '--no-first-run', '--disable-dev-shm-usage'];
  if (process.getuid && process.getuid() === 0) args.push('--no-sandbox');
  const browser = await puppeteer.launch({executablePath: CHROMIUM, headless: true, args});
  try {
    if (measuring) {
      await measure(browser, base, downloads);
      return;
    }
    const compared = [
      ...await checkSampleBank(browser, base, downloads),
      ...await checkPresetBudget(browser, base, downloads),
      ...await checkPicture(browser, base, downloads),
      ...await checkInes(browser, base, downloads),
      ...await checkTrueColourPicture(browser, base, downloads),
    ];
    await checkNarrowScreen(browser, base, downloads);
    console.log(`downloads compared with the command line's outputs: ${compared.join('; ')}`);
    console.log(`screenshot: ${await screenshot(browser, base, downloads)}`);
  } finally {
    await browser.close();
    server.close();
  }
}

main().catch((failure) => {
  console.error(failure);
  process.exit(1);
});
