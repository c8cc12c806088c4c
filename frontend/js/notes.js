// Release notes in the update overlay: a small reading of the release's
// Markdown (headings, bullet lists, paragraphs, bold and code spans). The text
// comes from outside, so it only ever enters the page as text nodes.
import { fmtDateLong } from './core.js';

// The feature list, file list and checksum section end the part worth showing.
const STOP = /^(?:#{1,6}\s*)?(?:\*\*)?\s*(?:fitur|file|sha-?256)\b/i;
const HEADING = /^#{1,6}(?:\s+(.*))?$/;
const ITEM = /^[-*] (.*)$/;
const INLINE = /\*\*(.+?)\*\*|`([^`]+)`/g;

// The body as blocks: {type: 'heading' | 'para', text} or {type: 'list', items}.
export function parseNotes(body, title) {
  const blocks = [];
  const titleKey = String(title ?? '').trim().toLowerCase();
  let list = null;
  let firstHeading = true;
  for (const raw of String(body ?? '').split('\n')) {
    const line = raw.trim();
    if (STOP.test(line)) break;
    if (line === '') {
      list = null;
      continue;
    }
    const item = ITEM.exec(line);
    if (item) {
      if (!list) blocks.push((list = { type: 'list', items: [] }));
      list.items.push(item[1]);
      continue;
    }
    // Any other line ends the list, so the blocks keep the body's order.
    list = null;
    const heading = HEADING.exec(line);
    if (heading) {
      const text = (heading[1] ?? '').trim();
      const repeatsTitle = firstHeading && text.toLowerCase() === titleKey;
      firstHeading = false;
      if (text && !repeatsTitle) blocks.push({ type: 'heading', text });
      continue;
    }
    blocks.push({ type: 'para', text: line });
  }
  return blocks;
}

// Inline spans: [{kind: 'text' | 'bold' | 'code', text}].
export function inlineTokens(text) {
  const out = [];
  let last = 0;
  for (const m of String(text).matchAll(INLINE)) {
    if (m.index > last) out.push({ kind: 'text', text: text.slice(last, m.index) });
    out.push(m[1] !== undefined ? { kind: 'bold', text: m[1] } : { kind: 'code', text: m[2] });
    last = m.index + m[0].length;
  }
  if (last < text.length) out.push({ kind: 'text', text: text.slice(last) });
  return out;
}

function inlineInto(el, text) {
  for (const tok of inlineTokens(text)) {
    if (tok.kind === 'text') {
      el.append(document.createTextNode(tok.text));
    } else {
      const span = document.createElement(tok.kind === 'bold' ? 'strong' : 'code');
      span.textContent = tok.text;
      el.append(span);
    }
  }
  return el;
}

function make(tag, className) {
  const el = document.createElement(tag);
  if (className) el.className = className;
  return el;
}

// Fills box with a ReleaseNotes result.
export function renderNotes(box, notes) {
  const head = make('div', 'notes-head');
  const published = Number(notes.published) || 0;
  head.textContent = (String(notes.title ?? '').trim() || 'Catatan rilis') + (published > 0 ? ' · ' + fmtDateLong(published) : '');
  const nodes = [head];
  for (const block of parseNotes(notes.body, notes.title)) {
    if (block.type === 'list') {
      const ul = make('ul');
      for (const item of block.items) ul.append(inlineInto(make('li'), item));
      nodes.push(ul);
    } else {
      nodes.push(inlineInto(make(block.type === 'heading' ? 'h4' : 'p'), block.text));
    }
  }
  box.replaceChildren(...nodes);
}
