// The server key-bindings panel: the server resources' bindings found in
// fivem.cfg, one row each (resource and command fixed, input type and key
// editable), with search and save. Owns #dalvoBlock. Resource and command
// names come from the file: they go in as text only.
import { $, call, errText, filterRows, messageLine } from '../core.js';
import { RUNNING_WARN, act } from './panel.js';
import { ensureOption, keyInput, mapperSelect, saveOnEnter, wireKeyField } from './binding_fields.js';

const EMPTY_TEXT = 'Belum ada keybind resource server di fivem.cfg.';
const dalvoMsg = messageLine('dalvoMsg');

function textCell(text) {
  const td = document.createElement('td');
  const span = document.createElement('span');
  span.className = 'cut';
  span.textContent = text;
  span.title = text;
  td.append(span);
  return td;
}

function dalvoRow(b) {
  const tr = document.createElement('tr');
  tr.loaded = { ...b };
  const sel = mapperSelect(b.mapper);
  const key = keyInput(b.key);
  tr.append(textCell(b.resource), textCell(b.command));
  for (const el of [sel, key]) {
    const td = document.createElement('td');
    td.append(el);
    tr.append(td);
  }
  const update = () => {
    const changed = sel.value !== tr.loaded.mapper || key.value.trim().toUpperCase() !== tr.loaded.key;
    tr.classList.toggle('changed', changed || tr.imported === true);
    refreshDalvo();
  };
  const syncCapture = wireKeyField(key, sel, update, dalvoMsg);
  sel.addEventListener('change', update);
  key.addEventListener('input', update);
  saveOnEnter([sel], saveDalvo);
  tr.bind = () => ({ resource: tr.loaded.resource, command: tr.loaded.command, mapper: sel.value, key: key.value });
  tr.searchText = () => [tr.loaded.resource, tr.loaded.command, sel.value, key.value].join(' ').toLowerCase();
  tr.applyImport = (s) => {
    ensureOption(sel, s.mapper);
    key.value = s.key;
    syncCapture();
    tr.imported = true;
    tr.classList.add('changed');
  };
  return tr;
}

function dalvoRows() {
  return [...$('dalvoBody').children];
}

function refreshDalvo() {
  const rows = dalvoRows();
  const changed = rows.filter((r) => r.classList.contains('changed')).length;
  $('dalvoCount').textContent = `${rows.length} bind` + (changed ? ` · ${changed} diubah` : '');
  filterRows('dalvoBody', 'dalvoEmpty', $('dalvoSearch').value, EMPTY_TEXT);
}

// The rows as they would be saved.
export function serverBinds() {
  return dalvoRows().map((tr) => tr.bind());
}

// Imported server bindings change the rows of the same resource and command;
// the others stay.
export function applyServerImport(list) {
  const byId = new Map(list.map((s) => [s.resource + '::' + s.command, s]));
  for (const tr of dalvoRows()) {
    const s = byId.get(tr.loaded.resource + '::' + tr.loaded.command);
    if (s) tr.applyImport(s);
  }
  refreshDalvo();
}

export async function loadServerKeybinds() {
  $('dalvoBody').replaceChildren();
  $('dalvoCount').textContent = '...';
  try {
    const list = await call('GetDalvoKeybinds');
    $('dalvoBody').replaceChildren(...(list.items ?? []).map(dalvoRow));
    refreshDalvo();
    if (list.error) {
      dalvoMsg(list.error, 'err');
      $('dalvoCount').textContent = '-';
      $('dalvoEmpty').hidden = true;
    } else if (list.running) {
      dalvoMsg(RUNNING_WARN, 'warn');
    } else {
      dalvoMsg('', '');
    }
  } catch (e) {
    dalvoMsg(errText(e), 'err');
    $('dalvoCount').textContent = '-';
  }
}

async function saveDalvo() {
  await act([$('btnDalvoSave')], dalvoMsg, async () => {
    const r = await call('SaveDalvoKeybinds', serverBinds());
    if (r.ok) await loadServerKeybinds();
    dalvoMsg(r.msg, r.ok ? 'ok' : 'err');
  });
}

export function initServerKeybinds() {
  $('dalvoSearch').addEventListener('input', refreshDalvo);
  $('btnDalvoSave').addEventListener('click', saveDalvo);
  $('btnDalvoReload').addEventListener('click', loadServerKeybinds);
}
