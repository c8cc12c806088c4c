// The mods view: the .rpf files of FiveM's mods folder with their on/off
// toggles, delete buttons, search and the add button. Rebuilt from the
// launcher after every action; keeps only the mods folder's path.
import { $, FAILED, call, callOrTell, errText, filterRows, fmtBytes, messageLine, state } from './core.js';

const EMPTY_TEXT = 'Belum ada file mod .rpf di folder mods FiveM.';
const RUNNING_TEXT = 'FiveM sedang terbuka. Tutup FiveM dulu sebelum mengubah mod.';

let modsDir = '';
const loadedHooks = [];

// The view's message line (also used by the companion-apps panel).
export const modsMsg = messageLine('modsMsg');

// Called after every list load (the companion-apps panel refreshes then).
export function onModsLoaded(fn) {
  loadedHooks.push(fn);
}

function applySearch() {
  filterRows('modsBody', 'modsEmpty', $('modsSearch').value, EMPTY_TEXT);
}

function cell(text, className) {
  const td = document.createElement('td');
  if (className) td.className = className;
  td.textContent = text;
  return td;
}

// Runs one change (toggle or delete) of a row's button, then reloads.
async function change(btn, op, file) {
  btn.disabled = true;
  const res = await callOrTell(modsMsg, op, file);
  if (res === FAILED) {
    btn.disabled = false;
    return;
  }
  await loadMods();
  modsMsg(res?.msg ?? '', res?.ok ? 'ok' : 'err');
}

function modRow(item, running) {
  const tr = document.createElement('tr');
  if (!item.enabled) tr.className = 'off';
  const name = cell(item.name, 'mod-name');
  name.title = item.file;
  tr.append(name, cell(fmtBytes(item.size), 'mod-size'));

  const tog = document.createElement('button');
  tog.type = 'button';
  tog.className = 'tog';
  tog.textContent = item.enabled ? 'ON' : 'OFF';
  tog.title = item.enabled
    ? 'Aktif (.rpf) — klik untuk nonaktifkan'
    : 'Nonaktif (.rpf.disabled) — klik untuk aktifkan';
  tog.disabled = running;
  tog.addEventListener('click', () => change(tog, 'ToggleMod', item.file));
  const togCell = document.createElement('td');
  togCell.append(tog);

  const del = document.createElement('button');
  del.type = 'button';
  del.className = 'del';
  del.textContent = '✕';
  del.title = 'Hapus file mod ini';
  del.setAttribute('aria-label', del.title);
  del.disabled = running;
  del.addEventListener('click', () => change(del, 'RemoveMod', item.file));
  const delCell = document.createElement('td');
  delCell.append(del);

  tr.append(togCell, delCell);
  const words = [item.name, item.file, item.enabled ? 'aktif on' : 'nonaktif off'].join(' ').toLowerCase();
  tr.searchText = () => words;
  return tr;
}

export async function loadMods() {
  const list = await callOrTell(modsMsg, 'GetMods');
  if (list === FAILED) return;
  modsDir = list?.dir ?? '';
  const running = !!list?.running;
  $('btnModOpenDir').disabled = !modsDir;
  $('btnModAdd').disabled = !list?.ok || running;
  const body = $('modsBody');
  if (!list?.ok) {
    body.replaceChildren();
    $('modsCount').textContent = '-';
    $('modsEmpty').hidden = true;
    modsMsg(list?.error || 'Gagal memuat folder mods.', 'err');
    return;
  }
  const items = Array.isArray(list.items) ? list.items : [];
  body.replaceChildren(...items.map((m) => modRow(m, running)));
  const off = items.filter((m) => !m.enabled).length;
  $('modsCount').textContent = off > 0 ? `${items.length - off} aktif · ${off} nonaktif` : `${items.length} mod`;
  applySearch();
  if (running) modsMsg(RUNNING_TEXT, 'warn');
  else modsMsg('');
  for (const fn of loadedHooks) fn(list);
}

async function addMod() {
  const btn = $('btnModAdd');
  btn.disabled = true;
  try {
    const res = await call('AddModFile');
    await loadMods();
    if (res?.msg) modsMsg(res.msg, res.ok ? 'ok' : 'err');
  } catch (e) {
    modsMsg(errText(e), 'err');
  } finally {
    btn.disabled = false;
  }
}

export function initMods() {
  $('modsSearch').addEventListener('input', applySearch);
  $('btnModReload').addEventListener('click', () => loadMods());
  $('btnModAdd').addEventListener('click', addMod);
  $('btnModOpenDir').addEventListener('click', () => {
    if (modsDir) call('OpenFolder', modsDir).catch((e) => modsMsg(errText(e), 'err'));
  });
  document.querySelector('.tab[data-tab="mods"]')?.addEventListener('click', () => {
    if (!state.blocked) loadMods();
  });
}
