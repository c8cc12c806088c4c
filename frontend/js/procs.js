// The companion-apps panel: the side-bar card "STATUS APLIKASI" (FiveM, Steam
// and Discord pills, opening Steam or Discord with a click), the "Tutup Paksa
// FiveM" buttons wherever FiveM being open blocks an action, and the card
// "IDENTITAS WARGA" with the player's Steam and Discord identifiers and their
// copy buttons. Owns #procFiveM, #procSteam, #procDiscord, #identSteam,
// #identDiscord and every button marked data-kill-fivem (its value names the
// view whose message line gets the answer: dash, cache, settings or mods).
import { $, call, errText, state } from './core.js';

const REFRESH_AFTER_LAUNCH_MS = 2500;
const REFRESH_AFTER_KILL_MS = 500;
const IDENT_RELOAD_MS = 1500;
const COPIED_MS = 1500;

let hooks = {
  onKilled: () => {},
  reportCache: () => {},
  reportSettings: () => {},
  reportMods: () => {},
  reportDash: () => {},
};

let idents = { steamHex: '', discordFmt: '' };

const COMPANIONS = {
  steam: { label: 'Steam', pill: 'procSteam' },
  discord: { label: 'Discord', pill: 'procDiscord' },
};

// ---- Status pills and force-close buttons ----

function killButtons() {
  return document.querySelectorAll('[data-kill-fivem]');
}

function renderPills(st) {
  const fivem = $('procFiveM');
  fivem.classList.toggle('on', !!st.fivem);
  fivem.title = st.fivem ? 'FiveM: Sedang berjalan' : 'FiveM: Tidak berjalan';
  for (const [key, c] of Object.entries(COMPANIONS)) {
    const pill = $(c.pill);
    const running = !!st[key];
    pill.classList.toggle('on', running);
    pill.title = running ? `${c.label}: Aktif` : `${c.label}: Tidak berjalan — klik untuk membuka ${c.label}`;
    if (running) pill.classList.remove('alert');
  }
  for (const btn of killButtons()) btn.hidden = !st.fivem;
}

export async function refreshProcs() {
  let st;
  try {
    st = await call('GetProcessStatus');
  } catch {
    return; // the next poll tries again
  }
  if (!st || typeof st !== 'object') return;
  const before = state.lastProcStatus ?? {};
  state.lastProcStatus = st;
  renderPills(st);
  const cameUp = (!before.steam && !!st.steam) || (!before.discord && !!st.discord);
  if (cameUp || !idents.steamHex || !idents.discordFmt) loadPlayerIdentifiers();
  if (cameUp) setTimeout(loadPlayerIdentifiers, IDENT_RELOAD_MS);
}

async function openCompanion(key) {
  if (state.lastProcStatus?.[key]) return;
  try {
    const res = await call('LaunchCompanion', key);
    hooks.reportDash(res?.msg ?? '', res?.ok ? 'ok' : 'err');
  } catch (e) {
    hooks.reportDash(errText(e), 'err');
  }
  setTimeout(refreshProcs, REFRESH_AFTER_LAUNCH_MS);
}

function reporterFor(view) {
  return { cache: hooks.reportCache, settings: hooks.reportSettings, mods: hooks.reportMods }[view] ?? hooks.reportDash;
}

async function killFiveM(btn) {
  const report = reporterFor(btn.dataset.killFivem);
  const buttons = Array.from(killButtons());
  for (const b of buttons) b.disabled = true;
  try {
    const res = await call('KillFiveM');
    report(res?.msg ?? '', res?.ok ? 'ok' : 'err');
  } catch (e) {
    report(errText(e), 'err');
  }
  for (const b of buttons) b.disabled = false;
  setTimeout(async () => {
    await refreshProcs();
    hooks.onKilled();
  }, REFRESH_AFTER_KILL_MS);
}

// ---- Identifiers ----

function renderIdent(id, value, tip, missingTip) {
  const item = $(id);
  const out = item.querySelector('.ident-value');
  if (value) {
    out.textContent = value;
    out.classList.remove('dim');
    item.title = tip;
  } else {
    out.textContent = 'Tidak Terdeteksi';
    out.classList.add('dim');
    item.title = missingTip;
  }
}

export async function loadPlayerIdentifiers() {
  let ids;
  try {
    ids = await call('GetPlayerIdentifiers');
  } catch (e) {
    console.warn('GetPlayerIdentifiers:', errText(e));
    return;
  }
  idents = { ...ids, steamHex: ids?.steamHex ?? '', discordFmt: ids?.discordFmt ?? '' };
  const steamName = idents.steamName ? `Akun Steam: ${idents.steamName}\n` : '';
  renderIdent('identSteam', idents.steamHex, `${steamName}Steam Hex: ${idents.steamHex}\nKlik untuk menyalin`,
    'Buka aplikasi Steam dan login terlebih dahulu');
  const discordName = idents.discordName ? `Akun Discord: ${idents.discordName}\n` : '';
  renderIdent('identDiscord', idents.discordFmt, `${discordName}Discord ID: ${idents.discordFmt}\nKlik untuk menyalin`,
    'Buka aplikasi Discord desktop terlebih dahulu');
}

async function writeClipboard(text) {
  if (navigator.clipboard?.writeText) {
    try {
      await navigator.clipboard.writeText(text);
      return;
    } catch {
      // Not allowed here (no secure context, no permission): the old way below.
    }
  }
  const area = document.createElement('textarea');
  area.value = text;
  area.setAttribute('readonly', '');
  area.style.position = 'fixed';
  area.style.opacity = '0';
  document.body.appendChild(area);
  area.select();
  try {
    document.execCommand('copy');
  } finally {
    area.remove();
  }
}

const copyTimers = new Map();

async function copyIdent(id) {
  const [label, value] = id === 'identSteam' ? ['Steam Hex', idents.steamHex] : ['Discord ID', idents.discordFmt];
  if (!value) return;
  await writeClipboard(value);
  const btn = $(id).querySelector('.ident-copy');
  clearTimeout(copyTimers.get(id));
  btn.textContent = 'Tersalin!';
  btn.classList.add('copied');
  copyTimers.set(id, setTimeout(() => {
    btn.textContent = 'Salin';
    btn.classList.remove('copied');
  }, COPIED_MS));
  hooks.reportDash(`${label} (${value}) berhasil disalin!`, 'ok');
}

// ---- Wiring ----

// callbacks: onKilled, reportCache, reportSettings, reportMods (text, kind)
// and reportDash (the dashboard status line).
export function initProcs(callbacks = {}) {
  hooks = { ...hooks, ...callbacks };
  for (const [key, c] of Object.entries(COMPANIONS)) $(c.pill).addEventListener('click', () => openCompanion(key));
  document.addEventListener('click', (e) => {
    const btn = e.target.closest?.('[data-kill-fivem]');
    if (btn && !btn.disabled) killFiveM(btn);
  });
  for (const id of ['identSteam', 'identDiscord']) $(id).addEventListener('click', () => copyIdent(id));
  loadPlayerIdentifiers();
}
