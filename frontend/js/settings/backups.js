// The backups panel: restores the .dalvobak copies the launcher made of
// fivem.cfg, CitizenFX.ini and gta5_settings.xml before first changing them.
// Owns #backupBlock; the onRestored(kind) hook given to initBackups reloads
// the panels that show a restored file.
import { $, call, errText, messageLine } from '../core.js';

const backupMsg = messageLine('backupMsg');
let onRestored = async () => {};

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
    if (r.ok) await onRestored(kind);
  } catch (e) {
    backupMsg(errText(e), 'err');
  }
  // The status reload sets the buttons again; the answer stays unless the
  // reload has something to say.
  const msg = $('backupMsg');
  const [text, cls] = [msg.textContent, msg.className];
  await loadBackupStatus();
  if (!msg.textContent) {
    msg.textContent = text;
    msg.className = cls;
  }
}

export function initBackups(hooks = {}) {
  onRestored = hooks.onRestored ?? onRestored;
  for (const b of backupButtons()) b.addEventListener('click', () => restore(b.dataset.kind));
  $('btnBackupCheck').addEventListener('click', loadBackupStatus);
}
