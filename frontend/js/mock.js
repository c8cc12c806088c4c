// The preview mock: stands in for the launcher when the page is opened in an
// ordinary browser (design work). It answers every operation the page uses
// with fixed sample data shaped like the real results; nothing more.

const DAY = 86400000;
const HOUR = 3600000;

const FIVEM = 'C:\\Users\\Pemain\\AppData\\Local\\FiveM\\FiveM.app';
const DL_DIR = 'C:\\Users\\Pemain\\Downloads\\DalvoCache';
const CFG = 'C:\\Users\\Pemain\\AppData\\Roaming\\CitizenFX\\fivem.cfg';

const gates = [
  { id: 'main', name: 'Main Gate', host: 'main.kuldoroleplay.my.id', port: 30120 },
  { id: 'alt', name: 'Alternative', host: 'alt.kuldoroleplay.my.id', port: 30120 },
  { id: 'inter', name: 'International', host: 'inter.kuldoroleplay.my.id', port: 30120 },
];

const config = {
  discords: [
    { name: 'Kuldo Roleplay', url: 'https://discord.gg/kuldoroleplay' },
    { name: 'Zelmart', url: 'https://discord.gg/zelmart' },
  ],
  downloadDir: DL_DIR,
  fivemDir: FIVEM,
  cacheUrl: 'https://cdn.kuldoroleplay.my.id/DalvoCache.zip',
  metricsId: 'kq7vxe',
  fivemSettings: [
    { key: 'DefaultBuild', value: '3889' },
    { key: 'SavedBuildNumber', value: '2612' },
  ],
  gates,
  disabledBinds: [],
  keptNick: '',
};

const status = {
  state: 'ok',
  blocked: false,
  title: '',
  message: '',
  announcement: 'Mode preview: data contoh, bukan data server.',
  current: '1.0.5',
  latest: '1.0.5',
  minimum: '',
  downloadUrl: '',
  selfUpdate: false,
};

const samples = { main: [14, 22, 18], alt: [29, 41, 34], inter: [88, 109, 96] };

function netResult(id) {
  const gate = gates.find((g) => g.id === id);
  if (!gate) return { gate: id, host: '', ok: false, sent: 30, recv: 0, loss: 100, rating: 'Tidak Terhubung', level: 0, error: 'gate tidak dikenal' };
  const [min, max, avg] = samples[id] ?? [40, 60, 50];
  const level = avg < 30 ? 3 : avg < 80 ? 2 : 1;
  return {
    gate: id, host: gate.host, ok: true, sent: 30, recv: 30, loss: 0, min, avg, max,
    jitter: Math.round((max - min) / 3), rating: ['Buruk', 'Sedang', 'Baik', 'Sangat Baik'][level], level,
  };
}

// 25 hourly points ending now, a day's rise and fall.
function series() {
  const end = Math.floor(Date.now() / HOUR) * HOUR;
  return Array.from({ length: 25 }, (_, i) => {
    const t = end - (24 - i) * HOUR;
    const hour = new Date(t).getHours();
    const n = Math.round(150 + 110 * Math.sin(((hour - 14) / 24) * 2 * Math.PI + Math.PI / 2) * 0.9 + (i % 3) * 7);
    return { t, n: Math.max(20, n) };
  });
}

const ok = (msg) => ({ ok: true, msg });

const cacheTargets = [
  { id: 'cache', name: 'Cache Utama', desc: 'Shader & file sementara (aman, fix crash)', folder: 'cache', size: 1288490188, def: true },
  { id: 'server-cache', name: 'Server Cache', desc: 'Cache asset server publik', folder: 'server-cache', size: 734003200, def: true },
  { id: 'server-cache-priv', name: 'Server Cache Priv', desc: 'Asset stream & map server RP', folder: 'server-cache-priv', size: 24696061952, def: true },
  { id: 'nui-storage', name: 'NUI Storage', desc: 'Cache browser UI (mereset Player Name FiveM)', folder: 'nui-storage', size: 5242880, def: false },
];

const mods = [
  { name: 'dalvo_soundpack.rpf', file: 'dalvo_soundpack.rpf', size: 48234496, enabled: true },
  { name: 'clean_killfx.rpf', file: 'clean_killfx.rpf', size: 1572864, enabled: true },
  { name: 'visual_tweaks.rpf', file: 'visual_tweaks.rpf.disabled', size: 9437184, enabled: false },
];

const binds = [
  { mapper: 'KEYBOARD', key: 'F2', command: 'e tablet', disabled: false },
  { mapper: 'KEYBOARD', key: 'X', command: 'handsup', disabled: false },
  { mapper: 'KEYBOARD', key: 'B', command: 'point', disabled: false },
  { mapper: 'MOUSE_BUTTON', key: 'MOUSE_EXTRABTN1', command: '+radiotalk', disabled: false },
  { mapper: 'KEYBOARD', key: 'F9', command: 'e dance', disabled: true },
];

const serverBinds = [
  { resource: 'dalvo_phone', mapper: 'KEYBOARD', key: 'M', command: 'phone' },
  { resource: 'dalvo_inventory', mapper: 'KEYBOARD', key: 'TAB', command: 'inventory' },
  { resource: 'dalvo_radial', mapper: 'KEYBOARD', key: 'F1', command: '+radialmenu' },
];

const notesBody = [
  '# Dalvo Launcher v1.0.5',
  'Pembaruan kecil untuk kestabilan launcher.',
  '',
  '- Tes jaringan gerbang lebih **akurat**',
  '- Perbaikan ekstraksi cache di folder `FiveM.app`',
  '',
  '## Fitur',
  '- daftar lengkap di halaman rilis',
].join('\n');

export const mockApp = {
  async GetConfig() { return structuredClone(config); },
  async SaveUIPrefs(theme, sidebarCollapsed, autoMin) {
    config.theme = ['blue', 'crimson', 'emerald', 'violet'].includes(theme) ? theme : 'blue';
    config.sidebarCollapsed = !!sidebarCollapsed;
    config.autoMin = !!autoMin;
    return structuredClone(config);
  },
  async Minimise() { return null; },
  async Quit() { return null; },
  async SetHeight() { return null; },
  async OpenURL() { return null; },
  async OpenFolder() { return null; },

  async CheckStatus() { return { ...status }; },
  async GetStatus() { return { ...status }; },
  async StartUpdate() { throw 'update otomatis tidak tersedia, gunakan download manual'; },
  async GetReleaseNotes(tag) {
    return { ok: true, tag: String(tag), title: 'Dalvo Launcher v' + tag, body: notesBody, url: '', published: Date.now() - 3 * DAY };
  },

  async LocateFiveM() { return FIVEM; },
  async PickFiveM() { return FIVEM; },
  async GetProcessStatus() { return { fivem: false, steam: true, discord: true }; },
  async KillFiveM() { return ok('Mode preview: tidak ada proses FiveM yang ditutup.'); },
  async LaunchCompanion(name) { return ok(`Mode preview: ${name} tidak dibuka.`); },

  async GetBackupStatus() { return { hasCfgBak: true, hasIniBak: true, hasGfxBak: false, running: false }; },
  async RestoreBackup() { return ok('Cadangan dipulihkan (preview)'); },
  async GetGraphicsInfo() {
    return {
      ok: true, exists: true, path: 'C:\\Users\\Pemain\\AppData\\Roaming\\CitizenFX\\gta5_settings.xml', running: false,
      preset: 'balanced', shadowsOff: false, vsyncOff: true, textureQuality: 1, channel: 'production',
    };
  },
  async ApplyGraphicsPreset(preset) { return ok(`Preset ${preset} diterapkan (preview)`); },
  async ApplyGraphicsTweaks() { return ok('Tweaks grafis disimpan (preview)'); },

  async Connect(id) {
    const gate = gates.find((g) => g.id === id);
    return ok(`Mode preview: connect ke ${gate ? gate.name : id} tidak dijalankan.`);
  },
  async TestGate(id) { return netResult(id); },

  async GetCacheInfo() {
    return {
      ok: true, isZip: false, binVersion: '1287', exeVersion: '1287',
      binUrl: 'https://cdn.kuldoroleplay.my.id/download/?file=bin&v=1287',
      exeUrl: 'https://cdn.kuldoroleplay.my.id/download/?file=exe&v=1287',
      size: 26843545600, updated: Date.now() - 2 * DAY, dir: DL_DIR, fivem: FIVEM,
      target: FIVEM + '\\data\\server-cache-priv', extractUnfinished: false,
    };
  },
  async GetDownloadState() {
    return { state: 'idle', downloaded: 0, total: 0, percent: 0, speed: 0, eta: -1, path: DL_DIR + '\\DalvoCache-1.bin' };
  },
  async PickDownloadDir() { return DL_DIR; },
  async StartDownload() { throw 'Mode preview: download tidak dijalankan.'; },
  async PauseDownload() { return null; },
  async ExtractCache() { return { ok: true, msg: 'Ekstraksi cache selesai (preview)', target: FIVEM + '\\data\\server-cache-priv' }; },
  async ExtractZipCache() { return { ok: true, msg: 'Ekstraksi cache selesai (preview)', target: FIVEM + '\\data\\server-cache-priv' }; },
  async DeleteCacheZip() { return ok('File .zip dihapus (preview)'); },
  async GetClearCacheInfo() {
    return {
      ok: true, fivem: FIVEM, running: false,
      targets: cacheTargets.map((t) => ({
        id: t.id, name: t.name, desc: t.desc, path: FIVEM + '\\data\\' + t.folder, size: t.size, exists: true, default: t.def,
      })),
    };
  },
  async ClearFiveMCache(ids) {
    const hit = cacheTargets.filter((t) => (ids ?? []).includes(t.id));
    return {
      ok: true, freed: hit.reduce((s, t) => s + t.size, 0),
      removed: hit.length ? hit.map((t) => t.name) : null, msg: 'Cache dibersihkan (preview)',
    };
  },

  async GetKeybinds() { return { ok: true, items: structuredClone(binds), path: CFG, exists: true, running: false }; },
  async SaveKeybinds() { return ok('Keybind disimpan (preview)'); },
  async GetDalvoKeybinds() { return { ok: true, items: structuredClone(serverBinds), running: false }; },
  async SaveDalvoKeybinds() { return ok('Keybind server disimpan (preview)'); },
  async ExportKeybinds() { return ok('Keybinds diekspor (preview)'); },
  async ImportKeybinds() { return { ok: false, cancelled: true, global: null, server: null, msg: '' }; },
  async GetNickname() {
    return {
      ok: true, value: 'Pemain_Preview', source: 'fivem.cfg', path: CFG, cfgValue: 'Pemain_Preview',
      exists: true, running: false, kept: config.keptNick,
    };
  },
  async SetNickname() { return ok('Nickname disimpan (preview)'); },
  async KeepNickname(name) { config.keptNick = String(name ?? '').trim(); return ok('Nickname di-keep (preview)'); },
  async RemoveKeptNickname() { config.keptNick = ''; return ok('Keep nickname dihapus (preview)'); },

  async GetMods() { return { ok: true, dir: FIVEM + '\\mods', running: false, items: structuredClone(mods) }; },
  async ToggleMod() { return ok('Status mod diubah (preview)'); },
  async AddModFile() { return ok('Mod ditambahkan (preview)'); },
  async RemoveMod() { return ok('Mod dihapus (preview)'); },

  async GetBoostStatus() { return { enabled: false, boostedPids: 0 }; },
  async SetBoostEnabled(on) { return { enabled: !!on, boostedPids: 0, message: 'Pengaturan booster disimpan (preview)' }; },
  async BoostFiveMNow() { return ok('Mode preview: tidak ada proses FiveM untuk di-boost.'); },
  async SetHighPerformanceGPU() { return ok('Preferensi GPU disimpan (preview)'); },

  async GetPlayers() { return { ok: true, players: 187, max: 300, name: 'Kuldo Roleplay' }; },
  async GetMetrics() {
    const s = series();
    return { ok: true, players: 187, avg: 142, peak: 264, min: 38, rank: 412, series: s, updated: s[s.length - 1].t };
  },
  async GetDiscords() {
    return config.discords.map((d, i) => ({ name: d.name, url: d.url, ok: true, members: [18342, 4210][i] ?? 1000, online: [3120, 640][i] ?? 100, icon: '' }));
  },
  async GetRPCStatus() { return { enabled: false, connected: false, state: '' }; },
  async GetPlayerIdentifiers() {
    return {
      steamHex: '11000010a1b2c3d', steamHexFmt: 'steam:11000010a1b2c3d', steamId64: '76561197970653245',
      steamName: 'PemainPreview', discordId: '412345678901234567', discordFmt: 'discord:412345678901234567',
      discordName: 'pemain.preview', ok: true,
    };
  },
  async RunDiagnostics() {
    const now = new Date();
    const p = (n) => String(n).padStart(2, '0');
    const at = `${now.getFullYear()}-${p(now.getMonth() + 1)}-${p(now.getDate())} ${p(now.getHours())}:${p(now.getMinutes())}:${p(now.getSeconds())}`;
    return {
      ok: true, generatedAt: at, logsDir: FIVEM + '\\logs',
      checks: [
        { name: 'Folder FiveM', status: 'ok', detail: FIVEM },
        { name: 'Ruang Disk FiveM', status: 'warn', detail: '12.4 GB tersedia' },
        { name: 'CitizenFX.ini', status: 'ok', detail: 'Tersedia (channel: production)' },
        { name: 'fivem.cfg', status: 'ok', detail: 'Tersedia' },
        { name: 'gta5_settings.xml', status: 'ok', detail: 'Tersedia' },
        { name: 'Aplikasi Pendukung', status: 'ok', detail: 'FiveM: Mati · Steam: Aktif · Discord: Aktif' },
        { name: 'Gate Main Gate', status: 'ok', detail: 'main.kuldoroleplay.my.id — terhubung (18 ms)' },
      ],
      logs: [{ file: 'CitizenFX_log_preview.log', path: FIVEM + '\\logs\\CitizenFX_log_preview.log', modified: Date.now() - HOUR, size: 48213, snippet: '[preview] tidak ada error' }],
      summaryText: `=== Laporan Diagnostik Dalvo Launcher v1.0.5 ===\nWaktu: ${at}\n\n[OK] Folder FiveM: ${FIVEM}\n`,
    };
  },
};
