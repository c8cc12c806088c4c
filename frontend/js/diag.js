// The diagnostics view: runs the launcher's health report and shows its
// checks, the newest FiveM logs' excerpts in tabs, and copies the summary.
// Every text of the report (paths, log lines) goes in as text, never markup.
import { $, call, errText, fmtBytes, messageLine, state } from './core.js';

const BADGES = { err: 'ERROR', warn: 'PERHATIAN' };
const NO_LOGS = 'Belum ada file CitizenFX_log_*.log ditemukan di folder logs FiveM.';
const EMPTY_LOG = '(Log kosong atau tidak ada baris error)';

const diagMsg = messageLine('diagMsg');

function checkCard(check) {
  const status = check.status || 'ok';
  const card = document.createElement('div');
  card.className = `diag-item st-${status}`;
  const head = document.createElement('div');
  head.className = 'diag-head';
  const name = document.createElement('b');
  name.textContent = check.name ?? '';
  const badge = document.createElement('span');
  badge.className = `diag-st ${status}`;
  badge.textContent = BADGES[status] ?? 'OK';
  head.append(name, badge);
  const detail = document.createElement('div');
  detail.className = 'diag-detail';
  detail.textContent = check.detail ?? '';
  detail.title = check.detail ?? '';
  card.append(head, detail);
  return card;
}

function showLog(tab, log) {
  for (const t of $('diagLogTabs').children) t.classList.toggle('active', t === tab);
  $('diagLogBox').textContent = log.snippet ? log.snippet : EMPTY_LOG;
}

function renderLogs(logs) {
  const tabs = $('diagLogTabs');
  tabs.replaceChildren();
  if (!Array.isArray(logs) || logs.length === 0) {
    $('diagLogBox').textContent = NO_LOGS;
    return;
  }
  for (const log of logs) {
    const tab = document.createElement('button');
    tab.type = 'button';
    tab.className = 'chip diag-log-tab';
    const file = String(log.file ?? '');
    tab.textContent = file.replace(/^CitizenFX_log_/i, '');
    tab.title = `${file} (${fmtBytes(log.size)})`;
    tab.addEventListener('click', () => showLog(tab, log));
    tabs.append(tab);
  }
  showLog(tabs.firstElementChild, logs[0]);
}

let inFlight = null;

// One run at a time: a second request while one runs gets the same run.
export function runDiagnostics() {
  inFlight ??= runOnce().finally(() => (inFlight = null));
  return inFlight;
}

async function runOnce() {
  const run = $('btnDiagRun');
  run.disabled = true;
  $('diagBadge').textContent = 'Memeriksa...';
  diagMsg('Menjalankan pemeriksaan instalasi & jaringan...');
  try {
    const report = await call('RunDiagnostics');
    state.lastDiagReport = report;
    const checks = Array.isArray(report?.checks) ? report.checks : [];
    $('diagChecks').replaceChildren(...checks.map(checkCard));
    const errs = checks.filter((c) => c.status === 'err').length;
    const warns = checks.filter((c) => c.status === 'warn').length;
    renderLogs(report?.logs);
    $('diagBadge').textContent = errs > 0 ? `${errs} Error` : warns > 0 ? `${warns} Perhatian` : 'Semua Sehat';
    $('btnDiagCopy').disabled = !report?.summaryText;
    $('btnDiagOpenLogs').disabled = !report?.logsDir;
    diagMsg(`Selesai diperiksa pada ${report?.generatedAt ?? ''}.`, errs > 0 ? 'err' : warns > 0 ? 'warn' : 'ok');
  } catch (e) {
    diagMsg(errText(e), 'err');
    $('diagBadge').textContent = 'Gagal';
  } finally {
    run.disabled = false;
  }
}

async function copyReport() {
  const text = state.lastDiagReport?.summaryText;
  if (!text) return;
  try {
    await navigator.clipboard.writeText(text);
    diagMsg('Laporan diagnostik disalin ke clipboard! Siap di-paste ke tiket Discord.', 'ok');
  } catch (e) {
    diagMsg('Gagal menyalin: ' + errText(e), 'err');
  }
}

export function initDiag() {
  $('btnDiagRun').addEventListener('click', runDiagnostics);
  $('btnDiagCopy').addEventListener('click', copyReport);
  $('btnDiagOpenLogs').addEventListener('click', () => {
    const dir = state.lastDiagReport?.logsDir;
    if (dir) call('OpenFolder', dir).catch((e) => diagMsg(errText(e), 'err'));
  });
  document.querySelector('.tab[data-tab="diag"]')?.addEventListener('click', () => {
    if (!state.blocked && !state.lastDiagReport) runDiagnostics();
  });
}
