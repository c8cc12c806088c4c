// Shared by every module of the page: the bridge to the launcher, the shared
// page state, the formatting helpers and the UI preferences. Nothing here
// touches the DOM when the module loads, so the helpers also run under node.
import { mockApp } from './mock.js';

export { mockApp };


export const THEMES = ['blue', 'crimson', 'emerald', 'violet'];

// Metrics chart per theme: line colour, gradient start, gradient end.
export const THEME_CHART_COLORS = {
  blue: ['#38bdf8', '#38bdf8', '#1d4ed8'],
  crimson: ['#f87171', '#f87171', '#b91c1c'],
  emerald: ['#34d399', '#34d399', '#047857'],
  violet: ['#c084fc', '#c084fc', '#6d28d9'],
};

// One object, imported by every module.
export const state = {
  cfg: null,
  blocked: true,
  started: false,
  curStatus: null,
  popupOpen: false,
  curTheme: 'blue',
  sidebarCollapsed: false,
  autoMin: true,
  series: [],
  cacheInfo: null,
  dlState: 'idle',
  lastDiagReport: null,
  lastProcStatus: { fivem: false, steam: true, discord: true },
};

// ---- Bridge ----

// The host's operations (window or browser shell), else the preview mock.
export function bridge() {
  return globalThis.dalvoHost?.App ?? mockApp;
}

// The launcher's public source repository, opened by the version badge; the
// host names it (the preview has none).
export function repoPage() {
  return globalThis.dalvoHost?.repoPage ?? '';
}

// Calls an operation by name. Always a promise: an operation the host does
// not offer (yet) is a failed call like any other, rejected with a text.
export function call(name, ...args) {
  const app = bridge();
  const fn = app?.[name];
  if (typeof fn !== 'function') return Promise.reject(`Operasi ${name} tidak tersedia.`);
  try {
    return Promise.resolve(fn.apply(app, args));
  } catch (e) {
    return Promise.reject(e);
  }
}

// Hosts reject with the error text; anything else is reduced to a text too.
export function errText(e) {
  if (typeof e === 'string') return e;
  if (e && typeof e.message === 'string') return e.message;
  return String(e ?? '');
}

// What callOrTell answers for a failed call.
export const FAILED = Symbol('failed');

// Calls an operation whose failure its caller only tells: the error text goes
// to `tell` (a message line's writer) and the answer is FAILED.
export function callOrTell(tell, name, ...args) {
  return call(name, ...args).catch((e) => {
    tell(errText(e), 'err');
    return FAILED;
  });
}

// Subscribes to a launcher event; without a host there are none.
export function on(event, handler) {
  globalThis.dalvoHost?.on?.(event, handler);
}

export function $(id) {
  return document.getElementById(id);
}

// ---- Building elements (text always as text) ----

export const SVG_NS = 'http://www.w3.org/2000/svg';

export function el(tag, cls, text) {
  const e = document.createElement(tag);
  if (cls) e.className = cls;
  if (text !== undefined) e.textContent = text;
  return e;
}

// The writer of a view's message line (a .msg element); kind is '', 'ok',
// 'err' or 'warn'.
export function messageLine(id) {
  return (text, kind) => {
    const line = $(id);
    if (!line) return;
    line.textContent = text ?? '';
    line.className = 'msg' + (kind ? ' ' + kind : '');
  };
}

// An icon of the page's sprite (the <symbol> elements of index.html).
export function spriteIcon(name, cls = 'ico') {
  const svg = document.createElementNS(SVG_NS, 'svg');
  svg.setAttribute('class', cls);
  const use = document.createElementNS(SVG_NS, 'use');
  use.setAttribute('href', '#' + name);
  svg.append(use);
  return svg;
}

// ---- Local storage (a fallback only: the launcher's config.json is the record) ----

export const store = {
  get(key) {
    try {
      return globalThis.localStorage?.getItem(key) ?? null;
    } catch {
      return null;
    }
  },
  set(key, value) {
    try {
      globalThis.localStorage?.setItem(key, value);
    } catch {
      // Storage disabled (file pages, private modes): the preference lives in config.json.
    }
  },
};

// Saves the three UI preferences in config.json; fire and forget.
export function persistUIPrefs() {
  call('SaveUIPrefs', state.curTheme, state.sidebarCollapsed, state.autoMin).catch(() => {});
}

// ---- Formatting helpers ----

const ESC = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' };

export function esc(s) {
  return String(s ?? '').replace(/[&<>"']/g, (c) => ESC[c]);
}

export function safeId(s) {
  return String(s ?? '').replace(/[^A-Za-z0-9_-]/g, '');
}

export function shortPath(p, n = 30) {
  const s = String(p ?? '');
  return s.length > n ? '…' + s.slice(s.length - (n - 1)) : s;
}

const numberId = new Intl.NumberFormat('id-ID');

export function nf(n) {
  return numberId.format(Number(n) || 0);
}

const UNITS = ['B', 'KB', 'MB', 'GB', 'TB'];
const DECIMALS = [0, 1, 1, 2, 2];

export function fmtBytes(n) {
  const v = Number(n);
  if (!(v > 0)) return '0 B';
  // The whole part of log base 1024 of v, capped at TB (never below B).
  let i = 0;
  while (i < UNITS.length - 1 && v >= 1024 ** (i + 1)) i++;
  return (v / 1024 ** i).toFixed(DECIMALS[i]) + ' ' + UNITS[i];
}

export function fmtEta(s) {
  if (s === null || s === undefined) return '-';
  const v = Number(s);
  if (!(v >= 0)) return '-';
  const h = Math.floor(v / 3600);
  const m = Math.floor((v % 3600) / 60);
  const x = Math.floor(v % 60);
  if (h > 0) return `${h}j ${m}m`;
  if (m > 0) return `${m}m ${x}d`;
  return `${x}d`;
}

const DAY_MS = 86400000;

// Indonesian long date ("5 Maret 2025"); also used by the release notes.
export function fmtDateLong(ms) {
  return new Date(ms).toLocaleDateString('id-ID', { day: 'numeric', month: 'long', year: 'numeric' });
}

export function fmtUpdated(ms, now = Date.now()) {
  const t = Number(ms);
  if (!t) return '-';
  const d = new Date(t);
  const time = d
    .toLocaleTimeString('id-ID', { hour: '2-digit', minute: '2-digit', hourCycle: 'h23' })
    .replace('.', ':');
  const age = now - t;
  const ago = age < DAY_MS ? 'hari ini' : `${Math.floor(age / DAY_MS)} hari lalu`;
  return `${fmtDateLong(t)}, ${time} (${ago})`;
}

// Search filter of a table. Each row carries `searchText`, a function giving
// its searchable text in lower case.
export function filterRows(bodyId, emptyId, q, emptyText) {
  const body = $(bodyId);
  const empty = $(emptyId);
  if (!body) return;
  const query = String(q ?? '').trim().toLowerCase();
  const rows = Array.from(body.children);
  let shown = 0;
  for (const row of rows) {
    const text = typeof row.searchText === 'function' ? String(row.searchText()) : '';
    const hide = query !== '' && !text.includes(query);
    row.hidden = hide;
    if (!hide) shown++;
  }
  if (!empty) return;
  if (rows.length > 0 && shown === 0) {
    empty.textContent = 'Tidak ada yang cocok.';
    empty.hidden = false;
  } else {
    empty.textContent = emptyText;
    empty.hidden = rows.length > 0;
  }
}
