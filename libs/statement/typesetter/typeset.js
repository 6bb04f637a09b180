// The typesetting process of Tallyhand's documents: Typst through its Node binding, kept running
// so that every document after the first costs milliseconds instead of a process start.
//
//   node typeset.js ROOT
//
// ROOT is an empty folder that the engine takes as its project root, so that no document can
// read a file. The program runs this script in a sandbox where the system font folders are
// empty; the only fonts the engine knows are the bytes the program sends.
//
// Standard input and output carry frames: one kind byte, a 4-byte big-endian length, then that
// many bytes. Requests:
//   'F' font bytes: the engine's whole font list from now on; answered with 'K' and no bytes.
//   'D' a JSON object {"main": Typst source, "inputs": {name: text}, "timestamp": seconds}:
//       compiles the source as "main.typ" and exports every page as PDF.
// Answers to 'D':
//   'P' the PDF bytes;
//   'L' the engine's description of why the document could not be laid out;
//   'X' the messages of the errors that stopped the PDF export, joined by "; ".
// Any other frame, or a request before a font, is answered with 'E' and a text. The process
// ends when its standard input closes.
'use strict';

const { NodeCompiler } = require('@myriaddreamin/typst-ts-node-compiler');

const root = process.argv[2];
let compiler = null;

function frame(kind, payload) {
  const header = Buffer.alloc(5);
  header.write(kind, 0, 'latin1');
  header.writeUInt32BE(payload.length, 1);
  process.stdout.write(Buffer.concat([header, payload]));
}

function text(kind, message) {
  frame(kind, Buffer.from(message, 'utf8'));
}

// The messages of a diagnostics object of the engine, joined by "; ".
function messages(diagnostics) {
  const list = (diagnostics && diagnostics.shortDiagnostics) || [];
  const texts = list.map((d) => String(d && d.message !== undefined ? d.message : d));
  return texts.length > 0 ? texts.join('; ') : 'the engine gave no reason';
}

function errorText(error) {
  return String((error && error.message) || error || 'the engine gave no reason');
}

function setFont(bytes) {
  compiler = NodeCompiler.create({ workspace: root, fontArgs: [{ fontBlobs: [bytes] }] });
  frame('K', Buffer.alloc(0));
}

function typeset(payload) {
  if (compiler === null) return text('E', 'no font was given before the document');
  let request;
  try {
    request = JSON.parse(payload.toString('utf8'));
  } catch (error) {
    return text('E', 'the request is not JSON: ' + errorText(error));
  }
  let compiled;
  try {
    compiled = compiler.compile({ mainFileContent: request.main, inputs: request.inputs || {} });
  } catch (error) {
    return text('L', errorText(error));
  }
  if (compiled.hasError()) return text('L', messages(compiled.takeDiagnostics()));
  let pdf;
  try {
    pdf = compiler.pdf(compiled.result, { creationTimestamp: request.timestamp });
  } catch (error) {
    return text('X', errorText(error));
  } finally {
    // Only what this document used is kept for the next one (the template's and the font's
    // share): each statement's own layout is of no use to the next, and ten statements' layouts
    // held at once made a typesetter of several hundred megabytes.
    compiler.evictCache(0);
  }
  frame('P', pdf);
}

// Past this many bytes of request, the heap is collected once its answer is sent, so that the
// memory of a large statement goes back before the next one comes (the program starts the
// process with --expose-gc).
const collectAfter = 1024 * 1024;

function handle(kind, payload) {
  if (kind === 'F') return setFont(payload);
  if (kind === 'D') {
    typeset(payload);
    if (payload.length > collectAfter && typeof global.gc === 'function') global.gc();
    return;
  }
  text('E', 'unknown request kind ' + JSON.stringify(kind));
}

// The bytes read and not yet handled, as the chunks they came in: a large request (a statement
// whose snapshot lists a range of rows a line) arrives in thousands of chunks, which are joined
// once the whole frame is there rather than each time one comes.
let chunks = [];
let buffered = 0;
process.stdin.on('data', (chunk) => {
  chunks.push(chunk);
  buffered += chunk.length;
  for (;;) {
    if (buffered < 5) return;
    if (chunks[0].length < 5) chunks = [Buffer.concat(chunks)];
    const length = chunks[0].readUInt32BE(1);
    if (buffered < 5 + length) return;
    const pending = chunks.length === 1 ? chunks[0] : Buffer.concat(chunks);
    const kind = pending.toString('latin1', 0, 1);
    const payload = pending.subarray(5, 5 + length);
    const rest = pending.subarray(5 + length);
    chunks = rest.length > 0 ? [rest] : [];
    buffered = rest.length;
    handle(kind, payload);
  }
});
process.stdin.on('end', () => process.exit(0));
