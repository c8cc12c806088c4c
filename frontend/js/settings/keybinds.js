// The global key-bindings panel: the bind lines of fivem.cfg as editable rows
// (input type, key, command, on/off, delete), with search, save, and the
// bundle file that also carries the server bindings. Owns #bindBlock; the
// server bindings are reached only through the delegate given to
// initKeybinds.
import { $, call, errText, filterRows, messageLine } from '../core.js';
import { RUNNING_WARN, act } from './panel.js';
import { keyInput, mapperSelect, saveOnEnter, wireKeyField } from './binding_fields.js';

const EMPTY_TEXT = 'Belum ada keybind. Klik Tambah.';
const bindMsg = messageLine('bindMsg');

// serverBinds(): the server table's rows as saved; applyServerImport(list):
// puts imported server bindings into that table.
let server = { serverBinds: () => [], applyServerImport: () => {} };

function markChanged(tr) {
  tr.classList.add('changed');
}

function setToggle(btn, on) {
  btn.textContent = on ? 'ON' : 'OFF';
  btn.title = on
    ? 'Aktif: ada di fivem.cfg. Klik untuk menonaktifkan'
    : 'Nonaktif: tidak ada di fivem.cfg. Klik untuk mengaktifkan';
  btn.classList.toggle('on', on);
  btn.closest('tr')?.classList.toggle('off', !on);
}

function bindRow(b, changed) {
  const tr = document.createElement('tr');
  const sel = mapperSelect(b.mapper);
  const key = keyInput(b.key);
  const cmd = document.createElement('input');
  cmd.className = 'field set-input';
  cmd.setAttribute('aria-label', 'Perintah');
  cmd.maxLength = 200;
  cmd.placeholder = 'e tablet';
  cmd.value = b.command ?? '';
  const toggle = document.createElement('button');
  toggle.type = 'button';
  toggle.className = 'chip bind-toggle';
  const del = document.createElement('button');
  del.type = 'button';
  del.className = 'chip bind-del';
  del.textContent = '✕';
  del.title = 'Hapus';
  del.setAttribute('aria-label', 'Hapus');
  for (const el of [sel, key, cmd, toggle, del]) {
    const td = document.createElement('td');
    td.append(el);
    tr.append(td);
  }
  setToggle(toggle, !b.disabled);
  const touched = () => markChanged(tr);
  wireKeyField(key, sel, touched, bindMsg);
  sel.addEventListener('change', touched);
  key.addEventListener('input', touched);
  cmd.addEventListener('input', touched);
  toggle.addEventListener('click', () => {
    setToggle(toggle, toggle.textContent !== 'ON');
    touched();
    refreshBinds();
  });
  del.addEventListener('click', () => {
    tr.remove();
    refreshBinds();
  });
  saveOnEnter([sel, cmd], saveKeybinds);
  tr.bind = () => ({ mapper: sel.value, key: key.value, command: cmd.value, disabled: toggle.textContent !== 'ON' });
  tr.searchText = () => {
    const v = tr.bind();
    return [v.mapper, v.key, v.command, v.disabled ? 'nonaktif off' : 'aktif on'].join(' ').toLowerCase();
  };
  tr.keyInput = key;
  if (changed) markChanged(tr);
  return tr;
}

function bindRows() {
  return [...$('bindBody').children];
}

function refreshBinds() {
  const rows = bindRows();
  const off = rows.filter((r) => r.bind().disabled).length;
  $('bindCount').textContent = off > 0 ? `${rows.length - off} aktif · ${off} nonaktif` : `${rows.length} bind`;
  filterRows('bindBody', 'bindEmpty', $('bindSearch').value, EMPTY_TEXT);
}

function fillBinds(items, changed) {
  $('bindBody').replaceChildren(...(items ?? []).map((b) => bindRow(b, changed)));
  refreshBinds();
}

export async function loadKeybinds() {
  try {
    const list = await call('GetKeybinds');
    fillBinds(list.items, false);
    if (list.error) bindMsg(list.error, 'err');
    else if (!list.exists) bindMsg('fivem.cfg belum ada. Akan dibuat saat disimpan.', '');
    else if (list.running) bindMsg(RUNNING_WARN, 'warn');
    else bindMsg('', '');
  } catch (e) {
    bindMsg(errText(e), 'err');
  }
}

function addBind() {
  $('bindSearch').value = '';
  const tr = bindRow({ mapper: 'KEYBOARD', key: '', command: '', disabled: false }, true);
  $('bindBody').append(tr);
  refreshBinds();
  tr.keyInput.focus();
  tr.scrollIntoView({ block: 'nearest' });
}

let saving = false;
async function saveKeybinds() {
  if (saving) return;
  saving = true;
  try {
    await act([$('btnBindSave')], bindMsg, async () => {
      const r = await call('SaveKeybinds', bindRows().map((tr) => tr.bind()));
      bindMsg(r.msg, r.ok ? 'ok' : 'err');
      if (r.ok) {
        await loadKeybinds();
        bindMsg(r.msg, 'ok');
      }
    });
  } finally {
    saving = false;
  }
}

async function exportBinds() {
  await act([$('btnBindExport')], bindMsg, async () => {
    const r = await call('ExportKeybinds', bindRows().map((tr) => tr.bind()), server.serverBinds());
    if (r.msg) bindMsg(r.msg, r.ok ? 'ok' : 'err');
  });
}

async function importBinds() {
  await act([$('btnBindImport')], bindMsg, async () => {
    const r = await call('ImportKeybinds');
    if (r.cancelled) return;
    if (!r.ok) {
      bindMsg(r.msg || 'Gagal import keybinds', 'err');
      return;
    }
    $('bindSearch').value = '';
    fillBinds(r.global ?? [], true);
    server.applyServerImport(r.server ?? []);
    bindMsg(r.msg, 'ok');
  });
}

export function initKeybinds(serverDelegate) {
  server = serverDelegate;
  $('bindSearch').addEventListener('input', refreshBinds);
  $('btnBindAdd').addEventListener('click', addBind);
  $('btnBindSave').addEventListener('click', saveKeybinds);
  $('btnBindReload').addEventListener('click', loadKeybinds);
  $('btnBindExport').addEventListener('click', exportBinds);
  $('btnBindImport').addEventListener('click', importBinds);
}
