// The graphics panel: the gta5_settings.xml presets and tweaks, FiveM's
// update channel, the CPU priority booster and the GPU preference. Owns
// #gfxBlock. Writing a FiveM file may make its first backup: the onWritten
// hook given to initGraphics runs after every write.
import { $, call, errText, messageLine } from '../core.js';
import { act } from './panel.js';

const gfxMsg = messageLine('gfxMsg');
let onWritten = async () => {};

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
  await act(all, gfxMsg, async () => {
    const r = await call('ApplyGraphicsPreset', preset);
    await Promise.all([loadGraphics(), onWritten()]);
    gfxMsg(r.msg, r.ok ? 'ok' : 'err');
  });
  // The buttons came back enabled: the reload sets them as the file allows,
  // and the answer stays on the line.
  const msg = $('gfxMsg');
  const [text, cls] = [msg.textContent, msg.className];
  await loadGraphics();
  msg.textContent = text;
  msg.className = cls;
}

async function saveTweaks() {
  await act([$('btnGfxSave')], gfxMsg, async () => {
    const r = await call('ApplyGraphicsTweaks', $('chkShadowsOff').checked, $('chkVsyncOff').checked, $('selChannel').value);
    await Promise.all([loadGraphics(), onWritten()]);
    gfxMsg(r.msg, r.ok ? 'ok' : 'err');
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
  await act([chk], gfxMsg, async () => {
    const s = await call('SetBoostEnabled', chk.checked);
    showBoost(s);
    if (s.message) gfxMsg(s.message, 'ok');
  });
}

async function boostNow() {
  await act([$('btnBoostNow')], gfxMsg, async () => {
    const r = await call('BoostFiveMNow');
    gfxMsg(r.msg, r.ok ? 'ok' : 'warn');
    await loadBoost();
  });
}

async function forceGpu() {
  await act([$('btnGpu')], gfxMsg, async () => {
    gfxMsg('Menerapkan preferensi GPU High-Performance...', '');
    const r = await call('SetHighPerformanceGPU');
    gfxMsg(r.msg, r.ok ? 'ok' : 'err');
  });
}

export function initGraphics(hooks = {}) {
  onWritten = hooks.onWritten ?? onWritten;
  for (const b of presetButtons()) b.addEventListener('click', () => applyPreset(b.dataset.preset));
  $('btnGfxSave').addEventListener('click', saveTweaks);
  $('chkAutoBoost').addEventListener('change', toggleBoost);
  $('btnBoostNow').addEventListener('click', boostNow);
  $('btnGpu').addEventListener('click', forceGpu);
}
