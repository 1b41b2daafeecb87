// The page: it turns the choices into the command line's words, has the
// engine's worker run them on the file given, and shows what came back: the
// report's figures, the tiles with their repeats marked, and the outputs to
// download. Every figure and every byte comes from the engine; this script
// only draws and asks.
'use strict';

const $ = (id) => document.getElementById(id);

// ---------------------------------------------------------------- the worker

const worker = new Worker('worker.js');
const pending = new Map();
let nextId = 1;

worker.onmessage = (event) => {
  const message = event.data;
  if (message.kind === 'progress') return showProgress(message.done, message.total);
  const waiting = pending.get(message.id);
  pending.delete(message.id);
  if (message.failure !== undefined) waiting.reject(new Error(message.failure));
  else waiting.resolve(message.answer);
};

function ask(message) {
  return new Promise((resolve, reject) => {
    const id = nextId++;
    pending.set(id, {resolve, reject});
    worker.postMessage({...message, id});
  });
}

// ----------------------------------------------------------------- the state

const MIRROR_NAMES = ['none', 'h', 'v', 'hv'];
const MIRROR_WORDS = {
  h: 'mirrored left to right (h)',
  v: 'mirrored top to bottom (v)',
  hv: 'mirrored both ways (hv)',
};
// The choices the address may preset, by the command line's names.
const CHOICES = ['format', 'mirrors', 'offset', 'length', 'ines', 'bank', 'max', 'map-format',
                 'palette-format', 'columns-first', 'filter'];

const OUTPUT_FOLDER = '/output';
// The formats of the classic numbers -0 to -3.
const CLASSIC_FORMATS = {'0': 'nes1', '1': 'nes2', '2': 'gb2', '3': 'snes4'};

const state = {
  tables: null,
  file: null,
  kind: null,        // 'raw' or 'picture'
  ines: false,       // the file starts with an iNES header
  result: null,      // the engine's answer for the view
  picture: null,     // the picture's bitmap
  view: [],          // the tiles shown, by the filter
  uniqueIndex: null, // each tile's place in the tile set
  selected: -1,      // the tile the info line is about
  generation: 0,     // the scan the page shows; older answers are dropped
  chunks: new Map(), // drawn tiles of a raw file, a chunk at a time
};

// --------------------------------------------------------------- the choices

function fillChoices(tables) {
  const format = $('format');
  // The four classic numbers first, in their order, then the rest of the table.
  const classic = Object.values(CLASSIC_FORMATS);
  const groups = {classic: document.createElement('optgroup'), more: document.createElement('optgroup')};
  groups.classic.label = 'the classic numbers';
  groups.more.label = 'more formats';
  for (const name of classic) {
    const layout = tables.formats.find((candidate) => candidate.name === name);
    const number = classic.indexOf(name);
    groups.classic.append(new Option(`-${number} ${layout.name} — ${layout.title}`, layout.name));
  }
  for (const layout of tables.formats) {
    if (!classic.includes(layout.name)) groups.more.append(new Option(`${layout.name} — ${layout.title}`, layout.name));
  }
  format.append(groups.classic, groups.more);
  format.value = 'nes2';
  for (const layout of tables.maps) $('map-format').add(new Option(`${layout.name} — ${layout.title}`, layout.name));
  for (const name of tables.palettes) $('palette-format').add(new Option(name, name));
}

function presetFromAddress() {
  const parameters = new URLSearchParams(location.search);
  for (const name of CHOICES) {
    if (!parameters.has(name)) continue;
    const element = $(name);
    const value = parameters.get(name);
    if (element.type === 'checkbox') element.checked = value !== '0' && value !== 'false';
    else if (element.tagName === 'SELECT') {
      // A format may be named by an alias or a classic number, as on the command line.
      const layout = name === 'format' && findLayout(value);
      element.value = layout ? layout.name : value;
    } else element.value = value;
  }
}

function findLayout(name) {
  const classic = CLASSIC_FORMATS[name];
  return state.tables.formats.find(
      (layout) => layout.name === (classic || name) || layout.aliases.includes(name));
}

// Keeps the address in step with the choices, so that a link shares the view.
function saveToAddress() {
  const parameters = new URLSearchParams();
  for (const name of CHOICES) {
    const element = $(name);
    if (element.type === 'checkbox') {
      if (name === 'ines' ? element.checked !== state.ines : element.checked) {
        parameters.set(name, element.checked ? '1' : '0');
      }
    } else if (element.value !== '' && !(name === 'filter' && element.value === 'all')) {
      parameters.set(name, element.value);
    }
  }
  const search = parameters.toString();
  history.replaceState(null, '', search ? `?${search}` : location.pathname);
}

// The map a console reads goes to this file: --map-format needs a --map.
function mapName() {
  return `${baseName()}.${$('map-format').value}.map`;
}

function attributesName() {
  return `${baseName()}.attr`;
}

// The command line's words for the choices, the input as `{input}`, and
// those that write `output` (one of outputs()) to OUTPUT_FOLDER.
function words(output) {
  const list = baseWords();
  const mapFormat = $('map-format').value;
  if (mapFormat) list.push('--map-format', mapFormat, '--map', `${OUTPUT_FOLDER}/${mapName()}`);
  // A cgb map comes with its attributes.
  if (mapFormat === 'cgb') list.push('--attr-map', `${OUTPUT_FOLDER}/${attributesName()}`);
  if (output && !list.includes(output.words[0])) list.push(...output.words, `${OUTPUT_FOLDER}/${output.name}`);
  return list;
}

function baseWords() {
  const list = ['{input}', '--format', $('format').value, '--stats'];
  const add = (option, value) => { if (value.trim() !== '') list.push(option, value.trim()); };
  if (state.kind === 'picture') {
    list.push('--image');
    if ($('columns-first').checked) list.push('--columns-first');
    add('--palette-format', $('palette-format').value);
  } else {
    if (state.ines && $('ines').checked) list.push('--ines');
    add('--offset', $('offset').value);
    add('--length', $('length').value);
  }
  add('--mirrors', $('mirrors').value);
  add('--bank', $('bank').value);
  add('--max', $('max').value);
  return list;
}

function commandText(list) {
  const quote = (word) => (/^[\w.,:=\/+-]+$/.test(word) ? word : `'${word.replace(/'/g, `'\\''`)}'`);
  const shown = (word) => (word === '{input}' ? state.file.name : word.replace(`${OUTPUT_FOLDER}/`, ''));
  return ['zembrill', ...list.map(shown)].map(quote).join(' ');
}

// --------------------------------------------------------------- the file

async function takeFile(file) {
  if (!file) return;
  const head = new Uint8Array(await file.slice(0, 8).arrayBuffer());
  const isPng = [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a].every((byte, i) => head[i] === byte);
  state.file = file;
  state.kind = isPng ? 'picture' : 'raw';
  state.ines = !isPng && head[0] === 0x4e && head[1] === 0x45 && head[2] === 0x53 && head[3] === 0x1a;
  // An iNES file is offered its CHR-ROM, unless the address said otherwise.
  if (state.ines && !new URLSearchParams(location.search).has('ines')) $('ines').checked = true;
  state.picture = null;
  if (isPng) {
    try {
      state.picture = await createImageBitmap(file);
    } catch (unreadable) {
      state.picture = null;  // the engine's words say why
    }
  }
  document.body.classList.toggle('raw', !isPng);
  document.body.classList.toggle('picture', isPng);
  document.body.classList.toggle('ines', state.ines);
  $('file-name').textContent = `${file.name} (${file.size.toLocaleString('en')} bytes)`;
  state.started = performance.now();
  await scan();
}

// --------------------------------------------------------------- the scan

async function scan() {
  if (!state.file) return;
  saveToAddress();
  const generation = ++state.generation;
  const list = words();
  const started = state.started || performance.now();
  state.started = 0;
  $('progress').hidden = false;
  $('progress').removeAttribute('value');
  document.body.classList.add('busy');
  let answer;
  try {
    answer = await ask({kind: 'scan', file: state.file, words: list, marks: wantsMarks()});
  } catch (failure) {
    answer = {refused: true, errors: `zembrill: ${failure.message}\n`, text: '', status: 1};
  }
  if (generation !== state.generation) return;
  $('progress').hidden = true;
  document.body.classList.remove('busy');
  state.result = answer;
  state.chunks.clear();
  state.selected = -1;
  showErrors(answer);
  showFigures(answer, list);
  prepareMarks(answer);
  showViews(answer);
  showDownloads(answer);
  await visibleTilesDrawn();
  if (generation !== state.generation) return;
  const elapsed = performance.now() - started;
  $('timing').textContent = `Counted and drawn in ${Math.round(elapsed)} ms.`;
  $('timing').dataset.ms = String(elapsed);
  document.body.dataset.scans = String(generation);
}

// Past this many tiles the page shows the figures alone: the marks of
// every tile (a line of CSV each) would take memory out of proportion with
// what a screen can show.
const MOST_MARKED_TILES = 1 << 21;

function wantsMarks() {
  if (state.kind === 'picture') return true;
  const layout = findLayout($('format').value);
  return !layout || state.file.size / layout.bytes <= MOST_MARKED_TILES;
}

// Resolves once the tiles in sight have their pixels.
function visibleTilesDrawn() {
  if (state.kind !== 'raw' || !state.result.marks || state.view.length === 0) return Promise.resolve();
  const scroll = $('sheet-scroll');
  const columns = sheetColumns();
  const first = Math.floor(scroll.scrollTop / CELL) * columns;
  const last = Math.min(state.view.length - 1, Math.ceil((scroll.scrollTop + scroll.clientHeight) / CELL) * columns);
  const chunks = new Set();
  for (let place = first; place <= last; ++place) chunks.add(Math.floor(state.view[place] / CHUNK_TILES));
  return Promise.all([...chunks].map((index) => rawChunk(index).ready));
}

function showProgress(done, total) {
  const bar = $('progress');
  if (total > 0) {
    bar.max = total;
    bar.value = done;
  }
}

// The engine's words name the files as the worker holds them; the page
// names them as the user knows them: the input by its name, each output by
// the name of its download.
function inUserWords(text) {
  return text.split(`${OUTPUT_FOLDER}/`).join('').split('/input/').join('');
}

function showErrors(answer) {
  const text = inUserWords((answer.refused ? answer.text : '') + answer.errors);
  $('errors').hidden = text.trim() === '';
  $('errors').textContent = text.trim();
}

function showFigures(answer, list) {
  const report = answer.report;
  $('figures').hidden = false;
  $('command').textContent = commandText(list);
  const countLine = (answer.text || '').split('\n').find((line) => line.startsWith('Unique tiles:'));
  $('count').textContent = countLine || '';
  const numbers = $('numbers');
  numbers.replaceChildren();
  $('banks').hidden = true;
  $('budget').hidden = true;
  if (!report) return;
  const figure = (name, value) => {
    const row = document.createElement('div');
    const term = document.createElement('dt');
    const detail = document.createElement('dd');
    term.textContent = name;
    detail.textContent = typeof value === 'number' ? value.toLocaleString('en') : value;
    row.dataset.figure = name;
    row.append(term, detail);
    numbers.append(row);
  };
  figure('tiles', report.tiles);
  figure('unique', report.unique);
  figure('exact repeats', report.repeats.exact);
  figure('h repeats', report.repeats.h);
  figure('v repeats', report.repeats.v);
  figure('hv repeats', report.repeats.hv);
  figure('bytes saved', report.bytes_saved);
  if (report.palettes) figure('palettes', report.palettes.count);
  if (report.max !== null) showBudget(report.unique, report.max, answer);
  if (report.banks) showBanks(report.banks, report.max);
}

function showBudget(unique, max, answer) {
  $('budget').hidden = false;
  $('budget-meter').max = Math.max(max, unique, 1);
  $('budget-meter').high = max;
  $('budget-meter').value = unique;
  const over = answer.errors.split('\n').find((line) => line.startsWith('Too many unique tiles'));
  $('budget').classList.toggle('over', Boolean(over));
  $('budget-text').textContent = over || `${unique.toLocaleString('en')} of ${max.toLocaleString('en')} tiles`;
}

function showBanks(banks) {
  const body = $('banks').tBodies[0];
  body.replaceChildren();
  for (const bank of banks.list) {
    const row = body.insertRow();
    row.classList.toggle('over', Boolean(bank.over_max));
    for (const value of [bank.index, `0x${bank.offset.toString(16)}`, bank.tiles, bank.unique]) {
      row.insertCell().textContent = String(value);
    }
  }
  $('banks').hidden = false;
}

// ---------------------------------------------------------------- the marks

function prepareMarks(answer) {
  const marks = answer.marks;
  state.view = [];
  state.uniqueIndex = null;
  if (!marks) return;
  const count = marks.first.length;
  const uniqueIndex = new Int32Array(count);
  let unique = 0;
  for (let tile = 0; tile < count; ++tile) {
    uniqueIndex[tile] = marks.first[tile] === tile ? unique++ : uniqueIndex[marks.first[tile]];
  }
  state.uniqueIndex = uniqueIndex;
  applyFilter();
}

function applyFilter() {
  const marks = state.result && state.result.marks;
  if (!marks) return;
  const filter = $('filter').value;
  const count = marks.first.length;
  const view = [];
  for (let tile = 0; tile < count; ++tile) {
    const repeat = marks.first[tile] !== tile;
    if (filter === 'all' || (filter === 'repeats') === repeat) view.push(tile);
  }
  state.view = view;
}

function describe(tile) {
  const marks = state.result.marks;
  const first = marks.first[tile];
  const number = state.uniqueIndex[tile];
  if (first === tile) return `Tile ${tile} is unique: tile ${number} of the tile set.`;
  const mirror = MIRROR_NAMES[marks.mirror[tile]];
  const how = mirror === 'none' ? 'exactly' : MIRROR_WORDS[mirror];
  return `Tile ${tile} repeats tile ${first} ${how} (tile ${number} of the tile set).`;
}

// ---------------------------------------------------------------- the views

const SHEET_SCALE = 4;
const CELL = 8 * SHEET_SCALE + 2;
const CHUNK_TILES = 2048;

function showViews(answer) {
  const hasMarks = Boolean(answer.marks);
  $('sheet-view').hidden = !hasMarks;
  $('picture-view').hidden = !(hasMarks && state.kind === 'picture' && state.picture);
  const report = answer.report;
  $('sheet-note').textContent = !report ? '' :
      hasMarks ? `(${state.view.length.toLocaleString('en')} shown)` : '';
  if (report && !hasMarks && report.tiles > 0) {
    $('sheet-view').hidden = false;
    $('sheet-note').textContent = '(too many tiles to mark: the figures above are the whole file\'s)';
  }
  layoutSheet();
  drawPicture();
}

function sheetColumns() {
  const width = $('sheet-scroll').clientWidth || 640;
  return Math.max(1, Math.floor(width / CELL));
}

function layoutSheet() {
  const rows = Math.ceil(state.view.length / sheetColumns());
  $('sheet-space').style.height = `${rows * CELL}px`;
  // As tall as the tiles, up to most of the screen.
  $('sheet-scroll').style.height = `${Math.min(Math.max(rows, 1) * CELL + 2, Math.round(window.innerHeight * 0.7))}px`;
  $('sheet').dataset.cell = String(CELL);
  drawSheet();
}

// The pixels of raw tiles come from the engine a chunk at a time, drawn in
// the format's greys, and are kept while the scan is the same.
function rawChunk(index) {
  let chunk = state.chunks.get(index);
  if (chunk) return chunk;
  const report = state.result.report;
  const layout = findLayout(report.format);
  const offset = report.region.offset + index * CHUNK_TILES * report.tile_bytes;
  const tilesLeft = Math.floor(report.region.length / report.tile_bytes) - index * CHUNK_TILES;
  chunk = {bitmap: null, ready: null};
  state.chunks.set(index, chunk);
  const generation = state.generation;
  chunk.ready = ask({kind: 'draw', file: state.file, format: layout.name, offset, tileBytes: report.tile_bytes,
                     count: Math.min(CHUNK_TILES, tilesLeft), lightFirst: -1})
      .then(({rgba, count}) => createImageBitmap(new ImageData(new Uint8ClampedArray(rgba.buffer), 8, 8 * count)))
      .then((bitmap) => {
        if (generation !== state.generation) return;
        chunk.bitmap = bitmap;
        drawSheet();
      });
  return chunk;
}

// Draws tile `tile` at (x, y), `size` pixels a side; false while its pixels are on their way.
function drawTile(context, tile, x, y, size) {
  if (state.kind === 'picture') {
    if (!state.picture) return true;
    const [column, row] = tilePlace(tile);
    context.drawImage(state.picture, column * 8, row * 8, 8, 8, x, y, size, size);
    return true;
  }
  const chunk = rawChunk(Math.floor(tile / CHUNK_TILES));
  if (!chunk.bitmap) return false;
  context.drawImage(chunk.bitmap, 0, (tile % CHUNK_TILES) * 8, 8, 8, x, y, size, size);
  return true;
}

// A picture's tile in its grid: rows first, or columns first when asked.
function tilePlace(tile) {
  const report = state.result.report;
  const columns = Math.floor(report.picture.width / 8);
  const rows = Math.floor(report.picture.height / 8);
  if (report.picture.order === 'columns') return [Math.floor(tile / rows), tile % rows];
  return [tile % columns, Math.floor(tile / columns)];
}

function markTile(context, tile, x, y, size) {
  const marks = state.result.marks;
  if (marks.first[tile] === tile) return;
  context.fillStyle = 'rgba(210, 60, 60, 0.45)';
  context.fillRect(x, y, size, size);
  if (size < 16) return;
  const mirror = MIRROR_NAMES[marks.mirror[tile]];
  const label = mirror === 'none' ? '=' : mirror;
  context.font = `bold ${Math.max(9, Math.floor(size / 2.6))}px system-ui, sans-serif`;
  context.textBaseline = 'top';
  const width = context.measureText(label).width + 3;
  context.fillStyle = 'rgba(120, 0, 0, 0.85)';
  context.fillRect(x + size - width, y, width, Math.floor(size / 2.4));
  context.fillStyle = '#fff';
  context.fillText(label, x + size - width + 1.5, y);
}

function outline(context, x, y, size, colour) {
  context.lineWidth = 2;
  context.strokeStyle = colour;
  context.strokeRect(x - 1, y - 1, size + 2, size + 2);
}

function drawSheet() {
  const scroll = $('sheet-scroll');
  const canvas = $('sheet');
  const width = scroll.clientWidth;
  const height = scroll.clientHeight;
  const ratio = window.devicePixelRatio || 1;
  canvas.style.top = `${scroll.scrollTop}px`;
  canvas.style.width = `${width}px`;
  canvas.style.height = `${height}px`;
  canvas.width = Math.round(width * ratio);
  canvas.height = Math.round(height * ratio);
  const context = canvas.getContext('2d');
  context.setTransform(ratio, 0, 0, ratio, 0, 0);
  context.imageSmoothingEnabled = false;
  context.clearRect(0, 0, width, height);
  if (!state.result || !state.result.marks) return;
  const columns = sheetColumns();
  const firstRow = Math.floor(scroll.scrollTop / CELL);
  const lastRow = Math.ceil((scroll.scrollTop + height) / CELL);
  const size = 8 * SHEET_SCALE;
  const selected = state.selected;
  const earlier = selected >= 0 ? state.result.marks.first[selected] : -1;
  for (let row = firstRow; row <= lastRow; ++row) {
    for (let column = 0; column < columns; ++column) {
      const place = row * columns + column;
      if (place >= state.view.length) return drawSelection();
      const tile = state.view[place];
      const x = column * CELL + 1;
      const y = row * CELL + 1 - scroll.scrollTop;
      if (!drawTile(context, tile, x, y, size)) continue;
      markTile(context, tile, x, y, size);
      if (tile === earlier && earlier !== selected) outline(context, x, y, size, '#f0b000');
      if (tile === selected) outline(context, x, y, size, '#2a6fdb');
    }
  }
  drawSelection();
}

function drawSelection() {
  $('tile-info').textContent = state.selected >= 0 && state.result && state.result.marks ?
      describe(state.selected) : '';
}

function pictureScale() {
  const box = $('picture-view').clientWidth || 640;
  return Math.max(1, Math.min(3, Math.floor(box / state.picture.width)));
}

function drawPicture() {
  if ($('picture-view').hidden) return;
  const canvas = $('picture');
  const scale = pictureScale();
  const report = state.result.report;
  canvas.width = report.picture.width * scale;
  canvas.height = report.picture.height * scale;
  const context = canvas.getContext('2d');
  context.imageSmoothingEnabled = false;
  context.drawImage(state.picture, 0, 0, canvas.width, canvas.height);
  const size = 8 * scale;
  canvas.dataset.cell = String(size);
  const selected = state.selected;
  const earlier = selected >= 0 ? state.result.marks.first[selected] : -1;
  const count = state.result.marks.first.length;
  for (let tile = 0; tile < count; ++tile) {
    const [column, row] = tilePlace(tile);
    markTile(context, tile, column * size, row * size, size);
  }
  for (const [tile, colour] of [[earlier, '#f0b000'], [selected, '#2a6fdb']]) {
    if (tile < 0) continue;
    const [column, row] = tilePlace(tile);
    outline(context, column * size + 1, row * size + 1, size - 2, colour);
  }
}

function select(tile, reveal) {
  state.selected = tile;
  if (reveal) revealTile(tile);
  drawSheet();
  drawPicture();
}

// Scrolls the sheet to `tile`, if the filter shows it.
function revealTile(tile) {
  const place = placeInView(tile);
  if (place < 0) return;
  const scroll = $('sheet-scroll');
  const y = Math.floor(place / sheetColumns()) * CELL;
  if (y < scroll.scrollTop || y + CELL > scroll.scrollTop + scroll.clientHeight) {
    scroll.scrollTop = Math.max(0, y - scroll.clientHeight / 2);
  }
}

function placeInView(tile) {
  let low = 0;
  let high = state.view.length - 1;
  while (low <= high) {
    const middle = (low + high) >> 1;
    if (state.view[middle] === tile) return middle;
    if (state.view[middle] < tile) low = middle + 1;
    else high = middle - 1;
  }
  return -1;
}

function sheetTileAt(event) {
  const canvas = $('sheet');
  const bounds = canvas.getBoundingClientRect();
  const column = Math.floor((event.clientX - bounds.left) / CELL);
  const row = Math.floor((event.clientY - bounds.top + $('sheet-scroll').scrollTop) / CELL);
  if (column >= sheetColumns()) return -1;
  const place = row * sheetColumns() + column;
  return place < state.view.length ? state.view[place] : -1;
}

function pictureTileAt(event) {
  const bounds = $('picture').getBoundingClientRect();
  const size = 8 * pictureScale() * (bounds.width / $('picture').width);
  const column = Math.floor((event.clientX - bounds.left) / size);
  const row = Math.floor((event.clientY - bounds.top) / size);
  const report = state.result.report;
  const columns = Math.floor(report.picture.width / 8);
  const rows = Math.floor(report.picture.height / 8);
  if (column < 0 || row < 0 || column >= columns || row >= rows) return -1;
  return report.picture.order === 'columns' ? column * rows + row : row * columns + column;
}

// The arrow keys move through the tiles shown; Enter goes to the tile
// the selected one repeats.
function onKey(event) {
  if (!state.result || !state.result.marks || state.view.length === 0) return;
  const columns = event.currentTarget === $('picture') ?
      Math.floor(state.result.report.picture.width / 8) : sheetColumns();
  const place = Math.max(0, placeInView(state.selected));
  const moves = {ArrowLeft: -1, ArrowRight: 1, ArrowUp: -columns, ArrowDown: columns,
                 Home: -place, End: state.view.length};
  if (event.key === 'Enter' && state.selected >= 0) {
    select(state.result.marks.first[state.selected], true);
  } else if (event.key in moves) {
    const next = Math.min(state.view.length - 1, Math.max(0, place + moves[event.key]));
    select(state.view[next], true);
  } else {
    return;
  }
  event.preventDefault();
}

// --------------------------------------------------------------- downloads

function baseName() {
  return state.file.name.replace(/\.[^.]*$/, '');
}

// The outputs the command line writes for these choices: its option, the
// name of the download, and whether it applies.
function outputs(report) {
  const mapFormat = $('map-format').value;
  const picture = state.kind === 'picture';
  const list = [
    {label: 'Blanked copy', words: ['--blank', '--output'], name: `${state.file.name}.out`, show: !picture},
    {label: 'Tile set', words: ['--tileset'], name: `${baseName()}.tiles.${report.format}`, show: true},
    {label: mapFormat ? `Map (${mapFormat})` : 'Map (CSV)', words: ['--map'],
     name: mapFormat ? mapName() : `${baseName()}.map.csv`, show: true},
    {label: 'Attributes (cgb)', words: ['--attr-map'], name: attributesName(), show: mapFormat === 'cgb'},
    {label: 'Palettes', words: ['--palettes'], name: `${baseName()}.pal`, show: picture},
    {label: 'Palette map', words: ['--palette-map'], name: `${baseName()}.palmap`, show: picture},
    {label: 'Preview (PNG)', words: ['--png'], name: `${baseName()}.preview.png`, show: true},
  ];
  return list.filter((output) => output.show);
}

function showDownloads(answer) {
  const box = $('download-buttons');
  box.replaceChildren();
  $('downloads').hidden = !answer.report;
  if (!answer.report) return;
  for (const output of outputs(answer.report)) {
    const button = document.createElement('button');
    button.type = 'button';
    button.textContent = output.label;
    button.dataset.output = output.words[output.words.length - 1];
    button.dataset.name = output.name;
    button.addEventListener('click', () => download(output, button));
    box.append(button);
  }
}

async function download(output, button) {
  button.disabled = true;
  const list = words(output);
  try {
    const answer = await ask({kind: 'write', file: state.file, words: list, outputs: [output.name]});
    const bytes = answer.files[output.name];
    if (!bytes) {
      const said = (answer.refused ? answer.text : '') + answer.errors;
      showErrors({refused: answer.refused, text: answer.text,
                  errors: said.trim() ? answer.errors : 'zembrill: nothing was written.\n'});
      return;
    }
    const link = document.createElement('a');
    link.href = URL.createObjectURL(new Blob([bytes], {type: 'application/octet-stream'}));
    link.download = output.name;
    document.body.append(link);
    link.click();
    link.remove();
    setTimeout(() => URL.revokeObjectURL(link.href), 60000);
  } finally {
    button.disabled = false;
  }
}

// ---------------------------------------------------------------- wiring

function wire() {
  $('file').addEventListener('change', (event) => takeFile(event.target.files[0]));
  const drop = $('drop');
  for (const name of ['dragenter', 'dragover']) {
    document.addEventListener(name, (event) => {
      event.preventDefault();
      drop.classList.add('over');
    });
  }
  document.addEventListener('dragleave', () => drop.classList.remove('over'));
  document.addEventListener('drop', (event) => {
    event.preventDefault();
    drop.classList.remove('over');
    takeFile(event.dataTransfer.files[0]);
  });
  for (const name of CHOICES) {
    const element = $(name);
    const changed = name === 'filter' ? () => { saveToAddress(); applyFilter(); showViews(state.result); } : scan;
    element.addEventListener('change', () => { if (state.result || name !== 'filter') changed(); });
    // A number counts once the typing pauses, not only when the field is left.
    if (element.tagName === 'INPUT' && element.type !== 'checkbox') {
      let typing = 0;
      element.addEventListener('input', () => {
        clearTimeout(typing);
        typing = setTimeout(() => element.dispatchEvent(new Event('change')), 400);
      });
    }
  }
  $('choices').addEventListener('submit', (event) => { event.preventDefault(); scan(); });
  $('sheet-scroll').addEventListener('scroll', drawSheet, {passive: true});
  for (const [canvas, tileAt] of [[$('sheet'), sheetTileAt], [$('picture'), pictureTileAt]]) {
    const hover = (event) => {
      if (!state.result || !state.result.marks) return;
      const tile = tileAt(event);
      if (tile >= 0 && tile !== state.selected) select(tile, false);
    };
    canvas.addEventListener('pointermove', hover);
    canvas.addEventListener('pointerdown', hover);
    canvas.addEventListener('keydown', onKey);
  }
  let resizing = 0;
  window.addEventListener('resize', () => {
    cancelAnimationFrame(resizing);
    resizing = requestAnimationFrame(() => { if (state.result) { layoutSheet(); drawPicture(); } });
  });
}

async function start() {
  wire();
  state.tables = await ask({kind: 'tables'});
  fillChoices(state.tables);
  presetFromAddress();
  document.body.dataset.ready = '1';
}

start();
