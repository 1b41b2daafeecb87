// The engine's worker: it runs the command line (zembrill_engine.js, the
// program's own sources in WebAssembly) on the file the page was given,
// which it reads through WORKERFS in slices as the scan asks for them, and
// answers each message of the page with what the run printed, the marks of
// every tile, the pixels of tiles, or the files the run wrote.
'use strict';
importScripts('zembrill_engine.js');

const INPUT_FOLDER = '/input';
const OUTPUT_FOLDER = '/output';
const MARKS_PATH = OUTPUT_FOLDER + '/.marks.csv';

let engine = null;
let mounted = null;

const ready = create_zembrill_engine({
  onProgress: (done, total) => postMessage({kind: 'progress', done, total}),
  print: () => {},
  printErr: () => {},
}).then((module) => {
  engine = module;
  engine.FS.mkdir(INPUT_FOLDER);
  engine.FS.mkdir(OUTPUT_FOLDER);
});

// Puts `file` at INPUT_FOLDER/its name, read where it lies: nothing is copied.
function mount(file) {
  if (mounted === file) return;
  if (mounted) engine.FS.unmount(INPUT_FOLDER);
  engine.FS.mount(engine.WORKERFS, {files: [file]}, INPUT_FOLDER);
  mounted = file;
}

function call(name, types, values) {
  return engine.ccall(name, 'string', types, values);
}

// Runs the command line `words` (`{input}` stands for the input's path).
function run(file, words, marksPath) {
  mount(file);
  const input = INPUT_FOLDER + '/' + file.name;
  const argv = words.map((word) => (word === '{input}' ? input : word));
  return JSON.parse(call('zembrill_run', ['string', 'string'], [JSON.stringify(argv), marksPath || '']));
}

const MIRROR_CODES = {none: 0, h: 1, v: 2, hv: 3};

// The CSV map (tile,unique,first,mirror) as two arrays: for each tile the
// scan index of its first appearance, and the mirror of that one it is.
function parseMarks(bytes) {
  let lines = 0;
  for (let i = 0; i < bytes.length; ++i) if (bytes[i] === 10) ++lines;
  const count = Math.max(0, lines - 1);
  const first = new Int32Array(count);
  const mirror = new Uint8Array(count);
  let at = bytes.indexOf(10) + 1;
  for (let tile = 0; tile < count; ++tile) {
    // tile, then unique: skipped.
    while (bytes[at] !== 44) ++at;
    ++at;
    while (bytes[at] !== 44) ++at;
    ++at;
    let value = 0;
    while (bytes[at] !== 44) value = value * 10 + (bytes[at++] - 48);
    ++at;
    first[tile] = value;
    const start = at;
    while (bytes[at] !== 10) ++at;
    const name = String.fromCharCode.apply(null, bytes.subarray(start, at));
    mirror[tile] = MIRROR_CODES[name];
    ++at;
  }
  return {first, mirror};
}

function removeOutputs() {
  for (const name of engine.FS.readdir(OUTPUT_FOLDER)) {
    if (name !== '.' && name !== '..') engine.FS.unlink(OUTPUT_FOLDER + '/' + name);
  }
}

function scan(message) {
  const answer = run(message.file, message.words, message.marks ? MARKS_PATH : '');
  const transfer = [];
  if (message.marks && !answer.refused) {
    try {
      answer.marks = parseMarks(engine.FS.readFile(MARKS_PATH));
      transfer.push(answer.marks.first.buffer, answer.marks.mirror.buffer);
    } catch (missing) {
      // No marks: the run wrote nothing (its errors say why).
    }
  }
  removeOutputs();
  return {answer, transfer};
}

// Runs `words`, which name files in OUTPUT_FOLDER, and hands back each of
// `outputs` that the run wrote.
function write(message) {
  const answer = run(message.file, message.words, '');
  const files = {};
  const transfer = [];
  for (const name of message.outputs) {
    try {
      files[name] = engine.FS.readFile(OUTPUT_FOLDER + '/' + name);
      transfer.push(files[name].buffer);
    } catch (missing) {
      // Not written: the answer's errors say why.
    }
  }
  removeOutputs();
  answer.files = files;
  return {answer, transfer};
}

// The RGBA pixels of `count` tiles of `format` from byte `offset` of the
// file: 256 bytes a tile.
function draw(message) {
  const bytes = new Uint8Array(new FileReaderSync().readAsArrayBuffer(
      message.file.slice(message.offset, message.offset + message.count * message.tileBytes)));
  const count = Math.floor(bytes.length / message.tileBytes);
  const input = engine._malloc(Math.max(1, bytes.length));
  const output = engine._malloc(Math.max(1, count * 256));
  engine.HEAPU8.set(bytes, input);
  engine.ccall('zembrill_draw_tiles', 'number', ['string', 'number', 'number', 'number', 'number'],
               [message.format, input, count, message.lightFirst, output]);
  const rgba = engine.HEAPU8.slice(output, output + count * 256);
  engine._free(input);
  engine._free(output);
  return {answer: {rgba, count}, transfer: [rgba.buffer]};
}

const HANDLERS = {
  tables: () => ({answer: JSON.parse(call('zembrill_tables', [], [])), transfer: []}),
  scan,
  write,
  draw,
};

onmessage = async (event) => {
  await ready;
  const message = event.data;
  try {
    const {answer, transfer} = HANDLERS[message.kind](message);
    postMessage({kind: 'answer', id: message.id, answer}, transfer);
  } catch (failure) {
    postMessage({kind: 'answer', id: message.id, failure: String(failure && failure.message || failure)});
  }
};
