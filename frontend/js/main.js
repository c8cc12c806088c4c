// Entry of the page: boots it and owns the chrome around the views (tabs,
// settings button, sidebar, themes, the auto-minimise preference, window
// buttons and drag regions).
import { $, THEMES, call, persistUIPrefs, repoPage, state, store } from './core.js';
import { initDiag } from './diag.js';
import { every, initIdle } from './idle.js';
import { initMods, loadMods, modsMsg } from './mods.js';
import { CHECKING, finishBoot, initStatus, openUpdatePopup, renderInitialStatus } from './status.js';
import { initSettings, loadAllSettings, nickMsg } from './settings.js';
import { clearMsg, initCache, loadClearCache } from './cache.js';
import { initProcs, refreshProcs } from './procs.js';
import { buildGates, initGate, refreshFivemLoc, runAll, setGateStatus } from './gate.js';
import { drawChart, initChart, refreshMetrics, refreshPlayers } from './gate/chart.js';
import { refreshDiscords } from './gate/discord.js';

const WINDOW_HEIGHT = 705;
const PROCS_POLL_MS = 8000;

const quietly = (name, ...args) => call(name, ...args).catch(() => {});

// ---- Views ----

function showView(name) {
  for (const view of document.querySelectorAll('.view')) view.classList.toggle('active', view.id === 'view-' + name);
}

function onTab(tab) {
  if (state.blocked) return;
  for (const t of document.querySelectorAll('.tab[data-tab]')) t.classList.toggle('active', t === tab);
  $('btnSettings').classList.remove('active');
  showView(tab.dataset.tab);
  quietly('SetHeight', WINDOW_HEIGHT);
}

function onSettings() {
  if (state.blocked) return;
  if ($('view-settings').classList.contains('active')) {
    onTab(document.querySelector('.tab[data-tab="gate"]'));
    return;
  }
  for (const t of document.querySelectorAll('.tab[data-tab]')) t.classList.remove('active');
  showView('settings');
  $('btnSettings').classList.add('active');
  loadAllSettings();
  quietly('SetHeight', WINDOW_HEIGHT);
}

// After a forced FiveM close, the view on screen reads FiveM's files again.
function reloadAfterKill() {
  const active = (name) => $('view-' + name).classList.contains('active');
  if (active('settings')) loadAllSettings();
  else if (active('cache')) loadClearCache();
  else if (active('mods')) loadMods();
}

// ---- Sidebar ----

function setSidebar(collapsed, atBoot = false) {
  state.sidebarCollapsed = !!collapsed;
  $('appRoot').classList.toggle('sidebar-collapsed', state.sidebarCollapsed);
  const btn = $('btnSidebarToggle');
  btn.setAttribute('aria-expanded', String(!state.sidebarCollapsed));
  btn.title = state.sidebarCollapsed ? 'Besarkan Sidebar (Ctrl+B)' : 'Kecilkan Sidebar (Ctrl+B)';
  store.set('dalvo.sidebarCollapsed', state.sidebarCollapsed ? '1' : '0');
  if (!atBoot) persistUIPrefs();
}

function typingIn(el) {
  return !!el && ['INPUT', 'TEXTAREA', 'SELECT'].includes(el.tagName);
}

function onKey(e) {
  if (!(e.ctrlKey || e.metaKey) || e.altKey || String(e.key).toLowerCase() !== 'b') return;
  if (typingIn(e.target) || typingIn(document.activeElement)) return;
  e.preventDefault();
  setSidebar(!state.sidebarCollapsed);
}

function onLogo() {
  if (!state.sidebarCollapsed) return;
  if (state.curStatus?.state === 'update') openUpdatePopup();
  else setSidebar(false);
}

// ---- Themes and auto-minimise ----

function applyTheme(name, atBoot = false) {
  const theme = THEMES.includes(name) ? name : 'blue';
  state.curTheme = theme;
  if (theme === 'blue') document.documentElement.removeAttribute('data-theme');
  else document.documentElement.setAttribute('data-theme', theme);
  for (const chip of document.querySelectorAll('#themePicker [data-theme]')) {
    chip.classList.toggle('active', chip.dataset.theme === theme);
  }
  store.set('dalvo.theme', theme);
  if (!atBoot) persistUIPrefs();
  if ((state.series?.length ?? 0) >= 2) drawChart();
}

function setAutoMin(on) {
  state.autoMin = on;
  store.set('dalvo.autoMinOnConnect', on ? '1' : '0');
  persistUIPrefs();
}

// ---- Window ----

// Drag regions ask the window shell to move the window; the browser shell has none.
function onDragStart(e) {
  if (e.button !== 0 || e.target.closest('button, a, input, select, textarea, label')) return;
  globalThis.dalvoHost?.beginDrag?.();
}

function wireChrome() {
  for (const tab of document.querySelectorAll('.tab[data-tab]')) tab.addEventListener('click', () => onTab(tab));
  $('btnSettings').addEventListener('click', onSettings);
  $('btnSidebarToggle').addEventListener('click', () => setSidebar(!state.sidebarCollapsed));
  document.addEventListener('keydown', onKey);
  $('brandLogoWrap').addEventListener('click', onLogo);
  $('newTag').addEventListener('click', openUpdatePopup);
  $('ver').addEventListener('click', () => quietly('OpenURL', repoPage()));
  $('themePicker').addEventListener('click', (e) => {
    const chip = e.target.closest('[data-theme]');
    if (chip) applyTheme(chip.dataset.theme);
  });
  $('chkAutoMin').addEventListener('change', (e) => setAutoMin(e.target.checked));
  for (const id of ['btnMin', 'ovMin']) $(id).addEventListener('click', () => quietly('Minimise'));
  for (const id of ['btnClose', 'ovWinClose']) $(id).addEventListener('click', () => quietly('Quit'));
  for (const el of document.querySelectorAll('[data-drag]')) el.addEventListener('mousedown', onDragStart);
}

// Runs once, when a status first lets the player in.
function startApp() {
  state.started = true;
  runAll();
  refreshProcs();
  refreshPlayers();
  refreshMetrics();
  refreshFivemLoc();
  refreshDiscords();
  // The refreshes skip their turns while nobody can see the page and catch up
  // at once when it shows again (the live count after Auto-Min, say).
  every(PROCS_POLL_MS, refreshProcs);
  every(15000, refreshPlayers);
  every(120000, refreshMetrics);
  every(300000, refreshDiscords);
}

// The dashboard's status line, where companion-app messages go.
function reportDash(text, kind) {
  const line = $('gateStatus');
  if (!line) return;
  line.textContent = text;
  line.dataset.kind = kind;
}

// Preferences: config.json first, the page's local storage second.
function bootPrefs(cfg) {
  applyTheme(cfg.theme || store.get('dalvo.theme') || 'blue', true);
  const collapsed = typeof cfg.sidebarCollapsed === 'boolean'
    ? cfg.sidebarCollapsed
    : store.get('dalvo.sidebarCollapsed') === '1';
  setSidebar(collapsed, true);
  const savedAutoMin = store.get('dalvo.autoMinOnConnect');
  state.autoMin = typeof cfg.autoMin === 'boolean' ? cfg.autoMin : savedAutoMin !== null ? savedAutoMin === '1' : true;
  $('chkAutoMin').checked = state.autoMin;
}

// The web font's style sheet loads as "print", never holding up the first
// paint; once it is in, it applies to the screen too.
function enableWebFont() {
  const link = $('webFont');
  if (!link) return;
  if (link.sheet) link.media = 'all';
  else link.addEventListener('load', () => { link.media = 'all'; }, { once: true });
}

async function boot() {
  enableWebFont();
  initIdle();
  wireChrome();
  initGate({ refreshProcs });
  initChart();
  initMods();
  initDiag();
  initSettings();
  initCache();
  initProcs({
    reportDash,
    reportCache: clearMsg,
    reportSettings: nickMsg,
    reportMods: modsMsg,
    onKilled: reloadAfterKill,
  });
  initStatus(startApp);
  try {
    state.cfg = await call('GetConfig');
  } catch {
    state.cfg = null;
  }
  bootPrefs(state.cfg ?? {});
  buildGates();
  // The launcher hands this out once: config.json could not be read and was kept aside.
  if (state.cfg?.configNotice) setGateStatus(state.cfg.configNotice, 'bad');
  let st;
  try {
    st = await call('GetStatus');
  } catch {
    st = CHECKING;
  }
  renderInitialStatus(st);
  finishBoot();
  document.documentElement.dataset.ready = '1';
  globalThis.dalvoHost?.pageReady?.();
}

if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', boot, { once: true });
else boot();
