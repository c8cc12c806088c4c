// The nickname panel: FiveM's player name in fivem.cfg, and the name kept
// for the server (set again on every Connect). Owns #nickBlock and #keptPill.
import { $, call, errText, messageLine } from '../core.js';
import { RUNNING_WARN, act, busy } from './panel.js';

export const nickMsg = messageLine('nickMsg');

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
  await act([$('btnNickKeep')], nickMsg, async () => {
    const r = await call('KeepNickname', input.value);
    nickMsg(r.msg, r.ok ? 'ok' : 'err');
    if (r.ok) {
      input.value = input.value.trim();
      showKept(input.value);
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

export function initNickname() {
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
}
