// The settings view: wires its panels (nickname, global and server key
// bindings, graphics, backups) and loads them all when the view opens. The
// panels do not know each other; what one needs of another is handed over
// here.
import { initBackups, loadBackupStatus } from './settings/backups.js';
import { initGraphics, loadBoost, loadGraphics } from './settings/graphics.js';
import { initKeybinds, loadKeybinds } from './settings/keybinds.js';
import { initNickname, loadNickname, nickMsg } from './settings/nickname.js';
import { applyServerImport, initServerKeybinds, loadServerKeybinds, serverBinds } from './settings/server_keybinds.js';

export { nickMsg };

export function loadAllSettings() {
  loadNickname();
  loadKeybinds();
  loadServerKeybinds();
  loadGraphics();
  loadBoost();
  loadBackupStatus();
}

export function initSettings() {
  initNickname();
  // The bundle file carries both tables.
  initKeybinds({ serverBinds, applyServerImport });
  initServerKeybinds();
  // A write may have made the file's first backup.
  initGraphics({ onWritten: loadBackupStatus });
  initBackups({
    async onRestored(kind) {
      if (kind === 'cfg') {
        await loadNickname();
        await loadKeybinds();
        await loadServerKeybinds();
      }
      if (kind === 'gfx') await loadGraphics();
    },
  });
}
