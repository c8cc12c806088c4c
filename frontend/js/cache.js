// The cache view: the server-cache download (probe, progress, pause,
// extraction, installer, archive deletion) and the checklist of FiveM's own
// cache folders. Progress arrives by the "cache:progress" and "cache:extract"
// events whether or not the view is shown.
import { $, FAILED, call, callOrTell, errText, fmtBytes, fmtEta, fmtUpdated, messageLine, on, shortPath, state } from './core.js';

let clearInfo = null;

const EXTRACT_UNFINISHED = 'Ekstraksi cache sebelumnya terhenti sebelum selesai. Jalankan ekstraksi lagi.';

// The download's message line, and the checklist's (also used by the
// companion-apps panel).
const dlMsg = messageLine('dlMsg');
export const clearMsg = messageLine('clearMsg');

function setPath(id, path, empty = '-') {
  const el = $(id);
  el.textContent = path ? shortPath(path, 48) : empty;
  el.title = path || '';
}

function setBar(percent) {
  const p = Math.max(0, Math.min(100, Number(percent) || 0));
  $('dlFill').style.width = p + '%';
  $('dlPct').textContent = p.toFixed(1) + '%';
}

function renderProgress(p) {
  state.dlState = p.state;
  const total = p.total || state.cacheInfo?.size || 0;
  setBar(p.percent);
  $('dlDone').textContent = fmtBytes(p.downloaded) + ' / ' + fmtBytes(total > 0 ? total : 0);
  $('dlSpeed').textContent = p.speed > 0 ? fmtBytes(p.speed) + '/s' : '-';
  $('dlEta').textContent = p.state === 'downloading' ? fmtEta(p.eta) : '-';
  $('btnDl').disabled = p.state === 'downloading' || p.state === 'done';
  $('btnDlText').textContent = p.state === 'paused' || p.state === 'error' ? 'Lanjutkan' : 'Mulai Download';
  $('btnPause').disabled = p.state !== 'downloading';
  $('btnExtract').disabled = p.state !== 'done';
  if (p.state === 'error') dlMsg(p.message, 'err');
  else if (p.state === 'done') dlMsg('Download selesai. Klik "Extract ke FiveM".', 'ok');
  else dlMsg(p.message ?? '');
}

// Set once an extraction call has answered: its progress events travel on the
// event stream and can arrive after the answer, and must not cover it.
let extractAnswered = false;

function renderExtract(p) {
  if (extractAnswered) {
    if (p.state === 'done') setBar(100);
    return;
  }
  if (p.state === 'extracting') {
    setBar(p.percent);
    if (p.total > 0) $('dlDone').textContent = fmtBytes(p.done) + ' / ' + fmtBytes(p.total);
    $('dlSpeed').textContent = 'Ekstrak';
    $('dlEta').textContent = '-';
    dlMsg(p.message || 'Mengekstrak arsip...');
  } else if (p.state === 'done') {
    setBar(100);
    dlMsg(p.message || 'Ekstraksi selesai.', 'ok');
  } else if (p.state === 'error') {
    dlMsg(p.message || 'Gagal mengekstrak.', 'err');
  }
}

export async function loadCache() {
  const info = await callOrTell(dlMsg, 'GetCacheInfo');
  if (info === FAILED) return;
  state.cacheInfo = info;
  $('cacheVer').textContent = 'versi ' + (info.binVersion || '-');
  $('cSize').textContent = info.size > 0 ? fmtBytes(info.size) : '-';
  $('cUpdated').textContent = fmtUpdated(info.updated);
  setPath('cDir', info.dir);
  setPath('cFivem', info.fivem, 'belum ditemukan, klik Cari');
  setPath('cTarget', info.target);
  try {
    renderProgress(await call('GetDownloadState'));
  } catch (e) {
    dlMsg(errText(e), 'err');
  }
  // An extraction cut short (Quit, a crash) left some files unwritten.
  const unfinished = info.extractUnfinished ? EXTRACT_UNFINISHED : '';
  if (!info.ok) dlMsg(['Gagal cek CDN: ' + (info.error ?? ''), unfinished].filter(Boolean).join(' '), 'err');
  else if (unfinished) dlMsg(unfinished, 'warn');
  loadClearCache();
}

function recomputeTotal() {
  let sum = 0;
  let ticked = 0;
  for (const box of $('clearList').querySelectorAll('input[type=checkbox]')) {
    if (!box.checked) continue;
    ticked++;
    sum += Number(box.dataset.size) || 0;
  }
  $('clearTotal').textContent = fmtBytes(sum);
  $('btnClearCache').disabled = ticked === 0 || !clearInfo || !clearInfo.ok || clearInfo.running;
}

function clearRow(t) {
  const row = document.createElement('label');
  row.className = 'clear-item' + (t.exists ? '' : ' empty');
  row.title = t.path ?? '';
  const box = document.createElement('input');
  box.type = 'checkbox';
  box.value = t.id;
  box.dataset.size = String(t.size ?? 0);
  box.checked = !!t.default && !!t.exists;
  box.disabled = !t.exists;
  const text = document.createElement('span');
  text.className = 'clear-text';
  const name = document.createElement('b');
  name.textContent = t.name;
  const desc = document.createElement('small');
  desc.textContent = t.desc;
  text.append(name, desc);
  const size = document.createElement('span');
  size.className = 'clear-size';
  size.textContent = t.exists ? fmtBytes(t.size) : 'Kosong';
  row.append(box, text, size);
  return row;
}

// What reading the list last put on the message line. A later read takes
// back only its own warning: the answer of a clean-up or of another panel
// stays on show.
let listMsg = null;

function listProblem(text, kind) {
  clearMsg(text, kind);
  listMsg = text;
}

export async function loadClearCache() {
  const info = await callOrTell(listProblem, 'GetClearCacheInfo');
  if (info === FAILED) return;
  clearInfo = info;
  const list = $('clearList');
  list.replaceChildren();
  if (!info.ok) {
    listProblem(info.error || 'Folder FiveM belum diatur.', 'err');
    $('clearTotal').textContent = '0 B';
    $('btnClearCache').disabled = true;
    return;
  }
  for (const t of info.targets ?? []) list.append(clearRow(t));
  recomputeTotal();
  if (info.running) listProblem('FiveM sedang terbuka. Tutup FiveM dulu sebelum membersihkan cache.', 'warn');
  else if (listMsg !== null && $('clearMsg').textContent === listMsg) clearMsg('');
  document.dispatchEvent(new CustomEvent('dalvo:procs-refresh'));
}

function reenableExtract() {
  $('btnExtract').disabled = state.dlState !== 'done';
  $('btnExtractZip').disabled = false;
}

async function onExtract(op, pending) {
  $('btnExtract').disabled = true;
  $('btnExtractZip').disabled = true;
  extractAnswered = false;
  if (pending) dlMsg(pending);
  try {
    const r = await call(op);
    extractAnswered = true;
    if (r.msg) dlMsg(r.msg, r.ok ? 'ok' : 'err');
    if (r.ok) loadClearCache();
  } catch (e) {
    extractAnswered = true;
    dlMsg(errText(e), 'err');
  } finally {
    reenableExtract();
  }
}

async function onPick(op) {
  try {
    const picked = await call(op);
    if (picked) await loadCache();
  } catch (e) {
    dlMsg(errText(e), 'err');
  }
}

async function onDeleteZip() {
  const ask = 'Hapus file DalvoCache.zip mentah untuk membebaskan ruang disk (~25 GB)?\n(Pastikan proses ekstraksi sudah selesai)';
  if (!globalThis.confirm(ask)) return;
  const btn = $('btnDeleteZip');
  btn.disabled = true;
  dlMsg('Menghapus file zip...');
  try {
    const r = await call('DeleteCacheZip');
    dlMsg(r.msg, r.ok ? 'ok' : 'err');
    await loadCache();
    dlMsg(r.msg, r.ok ? 'ok' : 'err');
  } catch (e) {
    dlMsg(errText(e), 'err');
  } finally {
    btn.disabled = false;
  }
}

async function onClear() {
  const ids = Array.from($('clearList').querySelectorAll('input[type=checkbox]:checked'), (b) => b.value);
  if (!ids.length) return;
  $('btnClearCache').disabled = true;
  clearMsg('Membersihkan cache FiveM...');
  try {
    const r = await call('ClearFiveMCache', ids);
    clearMsg(r.msg, r.ok ? 'ok' : 'err');
    await loadClearCache();
  } catch (e) {
    clearMsg(errText(e), 'err');
    recomputeTotal();
  }
}

export function initCache() {
  on('cache:progress', renderProgress);
  on('cache:extract', renderExtract);
  document.querySelector('.tab[data-tab="cache"]')?.addEventListener('click', () => {
    if (!state.blocked) loadCache();
  });
  $('btnDl').addEventListener('click', async () => {
    dlMsg('');
    try {
      await call('StartDownload');
    } catch (e) {
      dlMsg(errText(e), 'err');
    }
  });
  $('btnPause').addEventListener('click', () => call('PauseDownload').catch((e) => dlMsg(errText(e), 'err')));
  $('btnDir').addEventListener('click', () => onPick('PickDownloadDir'));
  $('btnFivem').addEventListener('click', () => onPick('PickFiveM'));
  $('btnOpenDir').addEventListener('click', () => call('OpenFolder', state.cacheInfo?.dir ?? '').catch(() => {}));
  $('btnExtract').addEventListener('click', () =>
    onExtract('ExtractCache', state.cacheInfo?.isZip ? 'Mengekstrak arsip zip...' : 'Menyiapkan installer...'));
  $('btnExtractZip').addEventListener('click', () => onExtract('ExtractZipCache', ''));
  $('btnDeleteZip').addEventListener('click', onDeleteZip);
  $('clearList').addEventListener('change', recomputeTotal);
  $('btnClearReload').addEventListener('click', loadClearCache);
  $('btnClearCache').addEventListener('click', onClear);
}
