// The gate dashboard: one card per gate with its live network test, Connect
// and Quick Connect, the FiveM location card of the side bar, the Discord
// cards, the player pill and the 24-hour player chart. Everything that came
// from outside (server names, Discord names) goes in as text, never markup.
import { $, THEME_CHART_COLORS, call, errText, nf, on, safeId, shortPath, state } from './core.js';

let testingAll = false;
let testingSingle = false;
let gateResults = {};
let bestGateId = '';
let hooks = {};

const SVG_NS = 'http://www.w3.org/2000/svg';
const ACCENTS = { alt: 'accent-green', inter: 'accent-indigo' };

function el(tag, cls, text) {
  const e = document.createElement(tag);
  if (cls) e.className = cls;
  if (text !== undefined) e.textContent = text;
  return e;
}

function icon(name, cls = 'ico') {
  const svg = document.createElementNS(SVG_NS, 'svg');
  svg.setAttribute('class', cls);
  const use = document.createElementNS(SVG_NS, 'use');
  use.setAttribute('href', '#' + name);
  svg.append(use);
  return svg;
}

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
  host.append(icon('i-globe'), el('span', '', g.host));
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
  retest.append(icon('i-refresh'));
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

// ---- Discord, players, metrics ----

export async function refreshDiscords() {
  let list;
  try {
    list = await call('GetDiscords');
  } catch {
    return;
  }
  if (!Array.isArray(list)) return;
  const box = $('discordList');
  box.replaceChildren();
  for (const d of list) {
    const b = el('button', 'discord-card' + (d.ok ? ' ok' : ''));
    b.type = 'button';
    if (d.icon && /^https:\/\//.test(d.icon)) {
      const img = el('img', 'discord-icon');
      img.src = d.icon;
      img.alt = '';
      img.width = 36;
      img.height = 36;
      b.append(img);
    } else {
      b.append(icon('i-discord', 'discord-icon glyph'));
    }
    const text = el('div', 'discord-text');
    text.append(el('b', 'discord-name', d.name));
    if (d.ok) {
      const line = el('span', 'discord-line');
      line.append(el('i', 'dot on'), document.createTextNode(`${nf(d.online)} online · ${nf(d.members)} member`));
      text.append(line);
    }
    b.append(text, icon('i-chevron', 'ico chevron'));
    b.addEventListener('click', () => call('OpenURL', d.url).catch(() => {}));
    box.append(b);
  }
}

export async function refreshPlayers() {
  let p;
  try {
    p = await call('GetPlayers');
  } catch {
    p = null;
  }
  const pill = $('players');
  pill.classList.toggle('on', !!p?.ok);
  $('playersText').textContent = p?.ok ? `${nf(p.players)} / ${nf(p.max)} online` : 'Server offline';
}

export async function refreshMetrics() {
  let m;
  try {
    m = await call('GetMetrics');
  } catch {
    return;
  }
  if (!m?.ok) return;
  $('peakText').textContent = 'Peak ' + nf(m.peak);
  $('rankText').textContent = 'Rank #' + nf(m.rank);
  const figs = $('chartFigures');
  figs.replaceChildren();
  const parts = [['Peak ', nf(m.peak)], [' · Rata-rata ', nf(m.avg)], [' · Terendah ', nf(m.min)], [' · Rank global ', '#' + nf(m.rank)]];
  for (const [label, value] of parts) figs.append(document.createTextNode(label), el('b', '', value));
  state.series = Array.isArray(m.series) ? m.series : [];
  drawChart();
}

// ---- Chart ----

const W = 600;
const H = 100;

const two = (n) => String(n).padStart(2, '0');
export const hhmm = (t) => {
  const d = new Date(t);
  return two(d.getHours()) + ':' + two(d.getMinutes());
};

// The axis times: every local hour that is a multiple of 4 between t0 and t1.
export function axisTimes(t0, t1) {
  const d = new Date(t0);
  d.setMinutes(0, 0, 0);
  while (d.getTime() < t0 || d.getHours() % 4 !== 0) d.setHours(d.getHours() + 1);
  const out = [];
  while (d.getTime() <= t1) {
    out.push(d.getTime());
    d.setHours(d.getHours() + 4);
  }
  return out;
}

// The smoothed curve: quadratic segments through the midpoints, ending on the last point.
export function chartPath(series) {
  const t0 = series[0].t;
  const t1 = series[series.length - 1].t;
  const span = t1 - t0 || 1;
  const max = Math.max(1, ...series.map((p) => p.n)) * 1.08;
  const pts = series.map((p) => [((p.t - t0) / span) * W, H - (p.n / max) * 96]);
  const f = (v) => Number(v.toFixed(2));
  let d = `M${f(pts[0][0])},${f(pts[0][1])}`;
  for (let i = 1; i < pts.length - 1; i++) {
    const [x, y] = pts[i];
    const [nx, ny] = pts[i + 1];
    d += ` Q${f(x)},${f(y)} ${f((x + nx) / 2)},${f((y + ny) / 2)}`;
  }
  const last = pts[pts.length - 1];
  d += ` L${f(last[0])},${f(last[1])}`;
  return { d, last, max };
}

function svgEl(tag, attrs) {
  const e = document.createElementNS(SVG_NS, tag);
  for (const [k, v] of Object.entries(attrs)) e.setAttribute(k, String(v));
  return e;
}

export function drawChart() {
  const svg = $('chart');
  const axis = $('chartAxis');
  svg.replaceChildren();
  axis.replaceChildren();
  const series = state.series ?? [];
  if (series.length < 2) return;
  const [line, top, bottom] = THEME_CHART_COLORS[state.curTheme] ?? THEME_CHART_COLORS.blue;
  const { d, last } = chartPath(series);

  const defs = svgEl('defs', {});
  const grad = svgEl('linearGradient', { id: 'chartFill', x1: 0, y1: 0, x2: 0, y2: 1 });
  grad.append(svgEl('stop', { offset: '0%', 'stop-color': top, 'stop-opacity': 0.32 }));
  grad.append(svgEl('stop', { offset: '100%', 'stop-color': bottom, 'stop-opacity': 0.01 }));
  defs.append(grad);
  svg.append(defs);
  for (const y of [H * 0.25, H * 0.6]) {
    svg.append(svgEl('line', { x1: 0, x2: W, y1: y, y2: y, class: 'chart-grid', 'vector-effect': 'non-scaling-stroke' }));
  }
  svg.append(svgEl('path', { d: `${d} L${W},${H} L0,${H} Z`, fill: 'url(#chartFill)', class: 'chart-area' }));
  svg.append(svgEl('path', { d, fill: 'none', stroke: line, 'stroke-width': 2.2, 'vector-effect': 'non-scaling-stroke', class: 'chart-line' }));
  svg.append(svgEl('circle', { cx: last[0], cy: last[1], r: 4, fill: line, class: 'chart-dot' }));

  const t0 = series[0].t;
  const t1 = series[series.length - 1].t;
  for (const t of axisTimes(t0, t1)) {
    const frac = (t - t0) / (t1 - t0);
    const label = el('span', 'axis-label', hhmm(t));
    label.style.left = frac * 100 + '%';
    if (frac < 0.03) label.classList.add('start');
    else if (frac > 0.97) label.classList.add('end');
    axis.append(label);
  }
}

function onChartMove(e) {
  const series = state.series ?? [];
  if (series.length < 2) return;
  const box = $('chartBox');
  const rect = box.getBoundingClientRect();
  const f = Math.min(1, Math.max(0, (e.clientX - rect.left) / rect.width));
  const t0 = series[0].t;
  const t1 = series[series.length - 1].t;
  const t = t0 + f * (t1 - t0);
  let near = series[0];
  for (const p of series) if (Math.abs(p.t - t) < Math.abs(near.t - t)) near = p;
  const tip = $('chartTip');
  tip.textContent = `${hhmm(near.t)} · ${nf(near.n)} pemain`;
  tip.hidden = false;
  const x = Math.min(rect.width - 40, Math.max(40, f * rect.width));
  tip.style.left = x + 'px';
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
  const box = $('chartBox');
  box.addEventListener('mousemove', onChartMove);
  box.addEventListener('mouseleave', () => ($('chartTip').hidden = true));
}
