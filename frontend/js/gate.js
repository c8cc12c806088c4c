// The gate dashboard: one card per gate with its live network test, Connect
// and Quick Connect, the dashboard's status line and the FiveM location card
// of the side bar. The player chart and the Discord cards have their own
// modules under gate/. Server names go in as text, never markup.
import { $, call, el, errText, on, safeId, shortPath, spriteIcon, state } from './core.js';

let testingAll = false;
let testingSingle = false;
let gateResults = {};
let bestGateId = '';
let hooks = {};

const ACCENTS = { alt: 'accent-green', inter: 'accent-indigo' };

const gates = () => state.cfg?.gates ?? [];
const card = (id) => $('gate-' + safeId(id));
const part = (id, sel) => card(id)?.querySelector(sel) ?? null;
const busy = () => testingAll || testingSingle;

// ---- Cards ----

export function buildGates() {
  const grid = $('gateGrid');
  grid.replaceChildren();
  gateResults = {};
  updateBest();
  const list = gates();
  grid.dataset.count = String(list.length);
  for (const g of list) grid.append(gateCard(g));
}

function gateCard(g) {
  const id = safeId(g.id);
  const c = el('article', `gate-card ${id} ${ACCENTS[id] ?? ''}`.trim());
  c.id = 'gate-' + id;
  c.dataset.gate = g.id;
  c.append(el('div', 'gate-accent'));

  const head = el('div', 'gate-head');
  const badges = el('div', 'gate-badges');
  badges.append(el('span', 'gate-badge', 'GERBANG ' + String(g.id).toUpperCase()));
  const best = el('span', 'gate-best', 'TERCEPAT');
  best.hidden = true;
  badges.append(best);
  head.append(badges, el('span', 'gate-rating', 'Belum dites'));
  c.append(head);

  const name = el('h3', 'gate-name', g.name);
  name.title = g.name;
  const host = el('div', 'gate-host');
  host.title = g.host;
  host.append(spriteIcon('i-globe'), el('span', '', g.host));
  c.append(name, host);

  const figs = el('div', 'gate-figs');
  const big = el('div', 'fig fig-lat');
  big.append(el('span', 'fig-label', 'LATENSI'), el('span', 'fig-val', '-'));
  const small = el('div', 'fig-row');
  for (const [cls, label] of [['fig-jit', 'JITTER'], ['fig-loss', 'LOSS'], ['fig-mm', 'MIN/MAX']]) {
    const f = el('div', 'fig ' + cls);
    f.append(el('span', 'fig-label', label), el('span', 'fig-val', '-'));
    small.append(f);
  }
  figs.append(big, small);
  c.append(figs);

  const strip = el('div', 'gate-strip');
  strip.append(el('div', 'gate-bars'), el('span', 'gate-tag', 'SIAP'));
  c.append(strip);

  const actions = el('div', 'gate-actions');
  const connect = el('button', 'btn btn-primary gate-connect', 'Connect ' + g.name);
  connect.type = 'button';
  connect.addEventListener('click', () => connectTo(g.id));
  const retest = el('button', 'btn gate-retest');
  retest.type = 'button';
  retest.title = 'Tes jaringan ' + g.name + ' saja';
  retest.append(spriteIcon('i-refresh'));
  retest.addEventListener('click', () => testSingle(g.id));
  actions.append(connect, retest);
  c.append(actions);
  return c;
}

function setFig(id, cls, value, unit) {
  const v = part(id, `.${cls} .fig-val`);
  if (!v) return;
  v.replaceChildren(document.createTextNode(value));
  if (unit) v.append(el('small', 'fig-unit', unit));
}

const whole = (n) => String(Math.round(Number(n) || 0));

function showFigures(id, d) {
  setFig(id, 'fig-lat', whole(d.avg), 'ms');
  setFig(id, 'fig-jit', whole(d.jitter), 'ms');
  setFig(id, 'fig-mm', whole(d.min) + '/' + whole(d.max));
}

function clearFigures(id) {
  for (const cls of ['fig-lat', 'fig-jit', 'fig-loss', 'fig-mm']) setFig(id, cls, '-');
}

function setRating(id, text, level, tip = '') {
  const chip = part(id, '.gate-rating');
  if (!chip) return;
  chip.textContent = text;
  chip.className = 'gate-rating' + (level === null ? '' : ' lv' + level);
  chip.title = tip;
}

function setTag(id, text, live = false) {
  const tag = part(id, '.gate-tag');
  if (!tag) return;
  tag.textContent = text;
  tag.classList.toggle('live', live);
}

function clearBars(id) {
  part(id, '.gate-bars')?.replaceChildren();
}

// The bar of one cycle: faint red when TCP or UDP failed, else coloured by time.
export function barFor(ms, udpLost) {
  if (ms < 0 || udpLost) return { cls: 'bar bad faint', height: 100 };
  const cls = ms < 50 ? 'bar good' : ms < 100 ? 'bar warn' : 'bar bad';
  return { cls, height: Math.min(100, Math.max(16, (ms / 150) * 100)) };
}

function onProgress(p) {
  if (!p || !card(p.gate)) return;
  if (p.ok > 0) showFigures(p.gate, p);
  setFig(p.gate, 'fig-loss', whole(p.loss), '%');
  setRating(p.gate, `Mengukur ${p.i}/${p.n}`, null);
  const { cls, height } = barFor(Number(p.ms), !!p.udpLost);
  const bar = el('i', cls);
  bar.style.height = height + '%';
  part(p.gate, '.gate-bars')?.append(bar);
}

function showResult(id, r) {
  gateResults[id] = r;
  const level = Number(r.level) || 0;
  setRating(id, r.rating || 'Gagal', level, r.ok ? '' : r.error || '');
  setTag(id, r.ok ? 'SELESAI' : 'OFFLINE');
  if (r.ok) {
    showFigures(id, r);
    setFig(id, 'fig-loss', whole(r.loss), '%');
  } else {
    clearFigures(id);
  }
  updateBest();
}

// ---- Tests ----

async function testOne(id) {
  clearBars(id);
  setRating(id, 'Mengukur...', null);
  setTag(id, 'LIVE TEST', true);
  part(id, '.gate-retest')?.classList.add('spinning');
  let r;
  try {
    r = await call('TestGate', id);
  } catch (e) {
    r = { gate: id, ok: false, rating: 'Gagal', level: 0, error: errText(e) };
  }
  part(id, '.gate-retest')?.classList.remove('spinning');
  showResult(id, r);
}

function setTestButtons(disabled) {
  const btn = $('btnTestAll');
  btn.disabled = disabled;
  for (const b of document.querySelectorAll('.gate-retest')) b.disabled = disabled;
}

export async function runAll() {
  if (busy()) return;
  testingAll = true;
  gateResults = {};
  updateBest();
  setTestButtons(true);
  $('btnTestAll').classList.add('spinning');
  $('testAllText').textContent = 'Mengukur...';
  for (const g of gates()) {
    clearBars(g.id);
    setRating(g.id, 'Antre...', null);
    setTag(g.id, 'ANTRE');
  }
  try {
    for (const g of gates()) await testOne(g.id);
  } finally {
    testingAll = false;
    setTestButtons(false);
    $('btnTestAll').classList.remove('spinning');
    $('testAllText').textContent = 'Cek Jaringan Lagi';
  }
}

async function testSingle(id) {
  if (busy()) return;
  testingSingle = true;
  setTestButtons(true);
  try {
    await testOne(id);
  } finally {
    testingSingle = false;
    setTestButtons(false);
  }
}

// ---- Best gate and Quick Connect ----

export function gateScore(r) {
  const n = (v) => Number(v) || 0;
  return n(r.loss) * 1000 + (3 - n(r.level)) * 200 + n(r.avg) + n(r.jitter) * 0.5;
}

export function pickBest(list, results) {
  let best = null;
  let bestScore = Infinity;
  for (const g of list) {
    const r = results[g.id];
    if (!r?.ok) continue;
    const s = gateScore(r);
    if (s < bestScore) {
      best = g;
      bestScore = s;
    }
  }
  return best;
}

function updateBest() {
  const best = pickBest(gates(), gateResults);
  bestGateId = best ? best.id : '';
  for (const c of document.querySelectorAll('.gate-card')) {
    const mine = c.dataset.gate === bestGateId;
    c.classList.toggle('best', mine);
    const badge = c.querySelector('.gate-best');
    if (badge) badge.hidden = !mine;
  }
  const quick = $('btnQuick');
  if (!quick) return;
  quick.hidden = !best;
  if (best) {
    $('quickText').textContent = `Quick: ${best.name} (${whole(gateResults[best.id].avg)}ms)`;
    quick.title = 'Hubungkan cepat ke gate terbaik: ' + best.name;
  }
}

// ---- Connect ----

async function companionStatus() {
  if (hooks.refreshProcs) return (await hooks.refreshProcs()) ?? state.lastProcStatus;
  try {
    state.lastProcStatus = await call('GetProcessStatus');
  } catch {
    // Keep the last known status.
  }
  return state.lastProcStatus;
}

function markPill(name) {
  for (const p of document.querySelectorAll('.proc-pills .proc')) {
    if (p.textContent.trim() === name) p.classList.add('alert');
  }
}

function setConnectButtons(disabled) {
  for (const b of document.querySelectorAll('.gate-connect')) b.disabled = disabled;
  $('btnQuick').disabled = disabled;
}

export function setGateStatus(text, tone = '') {
  const s = $('gateStatus');
  s.textContent = text;
  s.className = 'gate-status' + (tone ? ' ' + tone : '');
}

async function connectTo(id) {
  setConnectButtons(true);
  try {
    const st = (await companionStatus()) ?? {};
    const missing = [];
    if (!st.steam) missing.push('Steam');
    if (!st.discord) missing.push('Discord');
    for (const m of missing) markPill(m);
    const r = await call('Connect', id);
    const prefix = missing.length ? `[Info: ${missing.join(' & ')} belum aktif] ` : '';
    setGateStatus(prefix + (r?.msg || 'Gagal menghubungkan'), r?.ok ? 'ok' : 'bad');
    if (r?.ok && state.autoMin) setTimeout(() => call('Minimise').catch(() => {}), 1500);
  } catch (e) {
    setGateStatus(errText(e), 'bad');
  } finally {
    setConnectButtons(false);
  }
}

// ---- FiveM location ----

export async function refreshFivemLoc() {
  const path = document.querySelector('.fivem-loc .fivem-path');
  const btn = document.querySelector('.fivem-loc button');
  let dir = '';
  try {
    dir = await call('LocateFiveM');
  } catch {
    dir = '';
  }
  path.classList.toggle('unset', !dir);
  btn.classList.toggle('unset', !dir);
  if (dir) {
    path.textContent = shortPath(dir);
    path.title = dir;
    btn.title = 'FiveM Application Data: ' + dir;
  } else {
    path.textContent = 'FiveM: belum diatur';
    path.title = '';
    btn.title = 'FiveM belum ditemukan, klik untuk memilih folder FiveM Application Data';
  }
}

async function pickFivem() {
  const btn = document.querySelector('.fivem-loc button');
  try {
    const dir = await call('PickFiveM');
    if (!dir) return;
    await refreshFivemLoc();
    btn.textContent = 'Tersimpan';
    setTimeout(() => (btn.textContent = 'Ubah Folder'), 1500);
    hooks.onFivemPicked?.();
  } catch (e) {
    setGateStatus(errText(e), 'bad');
  }
}

// ---- Wiring ----

export function initGate(callbacks = {}) {
  hooks = callbacks;
  $('btnTestAll').addEventListener('click', runAll);
  $('btnQuick').addEventListener('click', () => {
    if (bestGateId) connectTo(bestGateId);
  });
  on('net:progress', onProgress);
  document.querySelector('.fivem-loc button')?.addEventListener('click', pickFivem);
}
