// The settings view: nickname, global and server key bindings (with the
// bundle file), graphics, CPU booster and GPU preference, backups. It holds
// no state beyond the rows of its two tables; everything is loaded from and
// saved through the launcher's operations. Remote text goes in as text only.
import { $, call, errText, filterRows } from './core.js';

const MAPPERS = ['KEYBOARD', 'MOUSE_BUTTON', 'MOUSE_WHEEL', 'PAD_DIGITALBUTTON', 'PAD_ANALOGBUTTON'];
const RUNNING_WARN = 'FiveM sedang terbuka. Tutup FiveM dulu sebelum menyimpan.';

// FiveM control names of the keys, by the key's physical code.
const KEY_NAMES = {
  Escape: 'ESCAPE', Minus: 'MINUS', Equal: 'EQUALS', Backspace: 'BACK', Tab: 'TAB',
  BracketLeft: 'LBRACKET', BracketRight: 'RBRACKET', Enter: 'RETURN', ControlLeft: 'LCONTROL',
  ControlRight: 'RCONTROL', Semicolon: 'SEMICOLON', Quote: 'APOSTROPHE', Backquote: 'GRAVE',
  ShiftLeft: 'LSHIFT', ShiftRight: 'RSHIFT', Backslash: 'BACKSLASH', Comma: 'COMMA', Period: 'PERIOD',
  Slash: 'SLASH', AltLeft: 'LMENU', AltRight: 'RMENU', Space: 'SPACE', CapsLock: 'CAPITAL',
  NumLock: 'NUMLOCK', ScrollLock: 'SCROLL', NumpadMultiply: 'MULTIPLY', NumpadSubtract: 'SUBTRACT',
  NumpadAdd: 'ADD', NumpadDecimal: 'DECIMAL', NumpadDivide: 'DIVIDE', NumpadEnter: 'NUMPADENTER',
  NumpadEqual: 'NUMPADEQUALS', NumpadComma: 'NUMPADCOMMA', Pause: 'PAUSE', PrintScreen: 'SYSRQ',
  Home: 'HOME', ArrowUp: 'UP', PageUp: 'PRIOR', ArrowLeft: 'LEFT', ArrowRight: 'RIGHT', End: 'END',
  ArrowDown: 'DOWN', PageDown: 'NEXT', Insert: 'INSERT', Delete: 'DELETE', MetaLeft: 'LWIN',
  MetaRight: 'RWIN', ContextMenu: 'APPS',
};

export function keyControlName(code) {
  let m;
  if ((m = /^Key([A-Z])$/.exec(code))) return m[1];
  if ((m = /^Digit([0-9])$/.exec(code))) return m[1];
  if ((m = /^Numpad([0-9])$/.exec(code))) return 'NUMPAD' + m[1];
  if (/^F([1-9]|1[0-9]|2[0-4])$/.test(code)) return code;
  return KEY_NAMES[code] ?? '';
}

// ---- Message lines ----

function showMsg(id, text, kind) {
  const el = $(id);
  if (!el) return;
  el.textContent = text ?? '';
  el.className = 'msg' + (kind ? ' ' + kind : '');
}

export function nickMsg(text, kind) {
  showMsg('nickMsg', text, kind);
}

const bindMsg = (t, k) => showMsg('bindMsg', t, k);
const dalvoMsg = (t, k) => showMsg('dalvoMsg', t, k);
const gfxMsg = (t, k) => showMsg('gfxMsg', t, k);
const backupMsg = (t, k) => showMsg('backupMsg', t, k);

// Runs fn with the buttons disabled; they come back whatever happens.
async function busy(buttons, fn) {
  for (const b of buttons) b.disabled = true;
  try {
    return await fn();
  } finally {
    for (const b of buttons) b.disabled = false;
  }
}

// ---- Shared row controls ----

function mapperSelect(current) {
  const sel = document.createElement('select');
  sel.className = 'set-select';
  const options = MAPPERS.includes(current) || !current ? MAPPERS : [...MAPPERS, current];
  for (const m of options) {
    const o = document.createElement('option');
    o.value = m;
    o.textContent = m;
    sel.append(o);
  }
  sel.value = current || 'KEYBOARD';
  return sel;
}

function ensureOption(sel, value) {
  if (![...sel.options].some((o) => o.value === value)) {
    const o = document.createElement('option');
    o.value = value;
    o.textContent = value;
    sel.append(o);
  }
  sel.value = value;
}

// Key capture: while the row's mapper is KEYBOARD the field takes a pressed
// key's FiveM name instead of typed text.
function wireKeyField(input, sel, onChange, showErr) {
  const sync = () => {
    const capture = sel.value === 'KEYBOARD';
    input.placeholder = capture ? 'Tekan tombol...' : 'NAMA_TOMBOL';
    input.dataset.capture = capture ? '1' : '';
  };
  sync();
  sel.addEventListener('change', sync);
  input.addEventListener('keydown', (e) => {
    if (input.dataset.capture !== '1') return;
    if (e.key === 'Unidentified') return;
    if ((e.ctrlKey || e.metaKey) && String(e.key).toLowerCase() === 'v') {
      e.preventDefault();
      return;
    }
    e.preventDefault();
    e.stopPropagation();
    const name = keyControlName(e.code);
    if (!name) {
      showErr(`Tombol "${e.code || e.key}" tidak punya nama kontrol FiveM.`, 'err');
      return;
    }
    input.value = name;
    showErr('', '');
    onChange();
  });
  input.addEventListener('beforeinput', (e) => {
    if (input.dataset.capture === '1') e.preventDefault();
  });
  input.addEventListener('paste', (e) => {
    if (input.dataset.capture === '1') e.preventDefault();
  });
  return sync;
}

// ---- Nickname ----

function showKept(kept) {
  const pill = $('keptPill');
  pill.textContent = kept ? 'Keep for Server: ' + kept : '';
  pill.hidden = !kept;
  $('btnNickUnkeep').hidden = !kept;
}

export async function loadNickname() {
  try {
    const info = await call('GetNickname');
    $('nickInput').value = info.value ?? '';
    showKept(info.kept ?? '');
    if (info.error) nickMsg(info.error, 'err');
    else if (info.running) nickMsg(RUNNING_WARN, 'warn');
    else nickMsg('', '');
  } catch (e) {
    nickMsg(errText(e), 'err');
  }
}

async function saveNickname(text) {
  const input = $('nickInput');
  let kind = '';
  await busy([$('btnNickSave'), $('btnNickReset')], async () => {
    try {
      const r = await call('SetNickname', text);
      kind = r.ok ? 'ok' : 'err';
      nickMsg(r.msg, kind);
      if (r.ok) input.value = text.trim();
    } catch (e) {
      kind = 'err';
      nickMsg(errText(e), 'err');
    }
  });
  return kind;
}

async function keepNickname() {
  const input = $('nickInput');
  await busy([$('btnNickKeep')], async () => {
    try {
      const r = await call('KeepNickname', input.value);
      nickMsg(r.msg, r.ok ? 'ok' : 'err');
      if (r.ok) {
        input.value = input.value.trim();
        showKept(input.value);
      }
    } catch (e) {
      nickMsg(errText(e), 'err');
    }
  });
}

async function unkeepNickname() {
  try {
    const r = await call('RemoveKeptNickname');
    nickMsg(r.msg, r.ok ? 'ok' : 'err');
    if (r.ok) showKept('');
  } catch (e) {
    nickMsg(errText(e), 'err');
  }
}

// ---- Global bindings ----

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
  const key = document.createElement('input');
  key.className = 'set-input key-input';
  key.maxLength = 32;
  key.value = b.key ?? '';
  const cmd = document.createElement('input');
  cmd.className = 'set-input';
  cmd.maxLength = 200;
  cmd.placeholder = 'e tablet';
  cmd.value = b.command ?? '';
  const toggle = document.createElement('button');
  toggle.type = 'button';
  toggle.className = 'bind-toggle';
  const del = document.createElement('button');
  del.type = 'button';
  del.className = 'bind-del';
  del.textContent = '✕';
  del.title = 'Hapus';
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
  for (const el of [sel, cmd]) {
    el.addEventListener('keydown', (e) => {
      if (e.key === 'Enter') {
        e.preventDefault();
        saveKeybinds();
      }
    });
  }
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
  filterRows('bindBody', 'bindEmpty', $('bindSearch').value, 'Belum ada keybind. Klik Tambah.');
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

let savingBinds = false;
async function saveKeybinds() {
  if (savingBinds) return;
  savingBinds = true;
  try {
    await busy([$('btnBindSave')], async () => {
      try {
        const r = await call('SaveKeybinds', bindRows().map((tr) => tr.bind()));
        bindMsg(r.msg, r.ok ? 'ok' : 'err');
        if (r.ok) {
          await loadKeybinds();
          bindMsg(r.msg, 'ok');
        }
      } catch (e) {
        bindMsg(errText(e), 'err');
      }
    });
  } finally {
    savingBinds = false;
  }
}

async function exportBinds() {
  await busy([$('btnBindExport')], async () => {
    try {
      const r = await call('ExportKeybinds', bindRows().map((tr) => tr.bind()), dalvoRows().map((tr) => tr.bind()));
      if (r.msg) bindMsg(r.msg, r.ok ? 'ok' : 'err');
    } catch (e) {
      bindMsg(errText(e), 'err');
    }
  });
}

async function importBinds() {
  await busy([$('btnBindImport')], async () => {
    try {
      const r = await call('ImportKeybinds');
      if (r.cancelled) return;
      if (!r.ok) {
        bindMsg(r.msg || 'Gagal import keybinds', 'err');
        return;
      }
      $('bindSearch').value = '';
      fillBinds(r.global ?? [], true);
      const byId = new Map((r.server ?? []).map((s) => [s.resource + '::' + s.command, s]));
      for (const tr of dalvoRows()) {
        const s = byId.get(tr.loaded.resource + '::' + tr.loaded.command);
        if (s) tr.applyImport(s);
      }
      refreshDalvo();
      bindMsg(r.msg, 'ok');
    } catch (e) {
      bindMsg(errText(e), 'err');
    }
  });
}

// ---- Server bindings ----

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
  const key = document.createElement('input');
  key.className = 'set-input key-input';
  key.maxLength = 32;
  key.value = b.key ?? '';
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
  sel.addEventListener('keydown', (e) => {
    if (e.key === 'Enter') {
      e.preventDefault();
      saveDalvo();
    }
  });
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
  filterRows('dalvoBody', 'dalvoEmpty', $('dalvoSearch').value, 'Belum ada keybind resource server di fivem.cfg.');
}

export async function loadDalvoBinds() {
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
  await busy([$('btnDalvoSave')], async () => {
    try {
      const r = await call('SaveDalvoKeybinds', dalvoRows().map((tr) => tr.bind()));
      if (r.ok) await loadDalvoBinds();
      dalvoMsg(r.msg, r.ok ? 'ok' : 'err');
    } catch (e) {
      dalvoMsg(errText(e), 'err');
    }
  });
}

// ---- Graphics, booster and GPU ----

function presetButtons() {
  return [...document.querySelectorAll('.gfx-preset')];
}

export async function loadGraphics() {
  try {
    const g = await call('GetGraphicsInfo');
    $('gfxPill').textContent = g.exists ? 'Preset: ' + (g.preset || 'custom').toUpperCase() : 'XML belum ada';
    $('chkShadowsOff').checked = !!g.shadowsOff;
    $('chkVsyncOff').checked = !!g.vsyncOff;
    $('selChannel').value = g.channel || 'production';
    for (const b of presetButtons()) {
      b.classList.toggle('active', !!g.exists && b.dataset.preset === g.preset);
      b.disabled = !g.exists || !!g.running;
    }
    $('btnGfxSave').disabled = !!g.running;
    if (g.error) gfxMsg(g.error, 'err');
    else if (g.running) gfxMsg('FiveM sedang terbuka. Tutup FiveM dulu sebelum mengubah grafis.', 'warn');
    else if (!g.exists) gfxMsg('gta5_settings.xml belum ditemukan. Buka FiveM sekali dulu, atau atur Channel FiveM saja.', '');
    else gfxMsg('', '');
  } catch (e) {
    gfxMsg(errText(e), 'err');
  }
}

async function applyPreset(preset) {
  const all = [...presetButtons(), $('btnGfxSave')];
  await busy(all, async () => {
    try {
      const r = await call('ApplyGraphicsPreset', preset);
      await Promise.all([loadGraphics(), loadBackupStatus()]);
      gfxMsg(r.msg, r.ok ? 'ok' : 'err');
    } catch (e) {
      gfxMsg(errText(e), 'err');
    }
  });
  const msg = $('gfxMsg');
  const [text, cls] = [msg.textContent, msg.className];
  await loadGraphics();
  msg.textContent = text;
  msg.className = cls;
}

async function saveTweaks() {
  await busy([$('btnGfxSave')], async () => {
    try {
      const r = await call('ApplyGraphicsTweaks', $('chkShadowsOff').checked, $('chkVsyncOff').checked, $('selChannel').value);
      await Promise.all([loadGraphics(), loadBackupStatus()]);
      gfxMsg(r.msg, r.ok ? 'ok' : 'err');
    } catch (e) {
      gfxMsg(errText(e), 'err');
    }
  });
}

function showBoost(s) {
  $('chkAutoBoost').checked = !!s.enabled;
  $('boostBadge').textContent = !s.enabled ? 'Nonaktif' : s.boostedPids > 0 ? `Aktif · ${s.boostedPids} Boosted` : 'Aktif (Siaga)';
  $('boostBadge').classList.toggle('on', !!s.enabled);
}

export async function loadBoost() {
  try {
    showBoost(await call('GetBoostStatus'));
  } catch {
    // The booster's state is a nicety; a failed load shows nothing.
  }
}

async function toggleBoost() {
  const chk = $('chkAutoBoost');
  await busy([chk], async () => {
    try {
      const s = await call('SetBoostEnabled', chk.checked);
      showBoost(s);
      if (s.message) gfxMsg(s.message, 'ok');
    } catch (e) {
      gfxMsg(errText(e), 'err');
    }
  });
}

async function boostNow() {
  await busy([$('btnBoostNow')], async () => {
    try {
      const r = await call('BoostFiveMNow');
      gfxMsg(r.msg, r.ok ? 'ok' : 'warn');
      await loadBoost();
    } catch (e) {
      gfxMsg(errText(e), 'err');
    }
  });
}

async function forceGpu() {
  await busy([$('btnGpu')], async () => {
    gfxMsg('Menerapkan preferensi GPU High-Performance...', '');
    try {
      const r = await call('SetHighPerformanceGPU');
      gfxMsg(r.msg, r.ok ? 'ok' : 'err');
    } catch (e) {
      gfxMsg(errText(e), 'err');
    }
  });
}

// ---- Backups ----

const BACKUP_TITLES = {
  cfg: ['fivem.cfg', 'hasCfgBak'],
  ini: ['CitizenFX.ini', 'hasIniBak'],
  gfx: ['gta5_settings.xml', 'hasGfxBak'],
};

function backupButtons() {
  return [...document.querySelectorAll('.backup-btn')];
}

export async function loadBackupStatus() {
  try {
    const s = await call('GetBackupStatus');
    let any = false;
    for (const b of backupButtons()) {
      const [file, field] = BACKUP_TITLES[b.dataset.kind];
      const has = !!s[field];
      any ||= has;
      b.disabled = !has || !!s.running;
      b.title = has ? `Kembalikan ${file}.dalvobak` : `Belum ada cadangan ${file}.dalvobak`;
    }
    if (!any) backupMsg('Belum ada file cadangan (.dalvobak). Cadangan dibuat otomatis saat pertama kali menyimpan.', '');
    else if (s.running) backupMsg('FiveM sedang terbuka. Tutup FiveM dulu sebelum memulihkan cadangan.', 'warn');
    else backupMsg('', '');
  } catch (e) {
    backupMsg(errText(e), 'err');
  }
}

async function restore(kind) {
  for (const b of backupButtons()) b.disabled = true;
  try {
    const r = await call('RestoreBackup', kind);
    backupMsg(r.msg, r.ok ? 'ok' : 'err');
    if (r.ok && kind === 'cfg') {
      await loadNickname();
      await loadKeybinds();
      await loadDalvoBinds();
    }
    if (r.ok && kind === 'gfx') await loadGraphics();
  } catch (e) {
    backupMsg(errText(e), 'err');
  }
  const msg = $('backupMsg');
  const [text, cls] = [msg.textContent, msg.className];
  await loadBackupStatus();
  if (!msg.textContent) {
    msg.textContent = text;
    msg.className = cls;
  }
}

// ---- Wiring ----

export function loadAllSettings() {
  loadNickname();
  loadKeybinds();
  loadDalvoBinds();
  loadGraphics();
  loadBoost();
  loadBackupStatus();
}

export function initSettings() {
  $('btnNickSave').addEventListener('click', () => saveNickname($('nickInput').value));
  $('nickInput').addEventListener('keydown', (e) => {
    if (e.key === 'Enter') {
      e.preventDefault();
      saveNickname($('nickInput').value);
    }
  });
  $('btnNickReset').addEventListener('click', async () => {
    if ((await saveNickname('')) === 'ok') $('nickInput').value = '';
  });
  $('btnNickKeep').addEventListener('click', keepNickname);
  $('btnNickUnkeep').addEventListener('click', unkeepNickname);

  $('bindSearch').addEventListener('input', refreshBinds);
  $('btnBindAdd').addEventListener('click', addBind);
  $('btnBindSave').addEventListener('click', saveKeybinds);
  $('btnBindReload').addEventListener('click', loadKeybinds);
  $('btnBindExport').addEventListener('click', exportBinds);
  $('btnBindImport').addEventListener('click', importBinds);

  $('dalvoSearch').addEventListener('input', refreshDalvo);
  $('btnDalvoSave').addEventListener('click', saveDalvo);
  $('btnDalvoReload').addEventListener('click', loadDalvoBinds);

  for (const b of presetButtons()) b.addEventListener('click', () => applyPreset(b.dataset.preset));
  $('btnGfxSave').addEventListener('click', saveTweaks);
  $('chkAutoBoost').addEventListener('change', toggleBoost);
  $('btnBoostNow').addEventListener('click', boostNow);
  $('btnGpu').addEventListener('click', forceGpu);

  for (const b of backupButtons()) b.addEventListener('click', () => restore(b.dataset.kind));
  $('btnBackupCheck').addEventListener('click', loadBackupStatus);
}
