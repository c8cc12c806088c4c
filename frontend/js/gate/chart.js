// The player figures: the live count pill of the title bar (#players) and
// the 24-hour chart card (#chartFigures, #chartBox, #chartAxis). The series
// is kept in state.series so a theme change can redraw it in its colours.
import { $, SVG_NS, THEME_CHART_COLORS, call, el, nf, state } from '../core.js';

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

export async function refreshPlayers() {
  const p = await call('GetPlayers').catch(() => null);
  const pill = $('players');
  pill.classList.toggle('on', !!p?.ok);
  $('playersText').textContent = p?.ok ? `${nf(p.players)} / ${nf(p.max)} online` : 'Server offline';
}

export async function refreshMetrics() {
  const m = await call('GetMetrics').catch(() => null);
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

export function initChart() {
  const box = $('chartBox');
  box.addEventListener('mousemove', onChartMove);
  box.addEventListener('mouseleave', () => ($('chartTip').hidden = true));
}
