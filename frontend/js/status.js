// The launcher status on the page: the blocking overlay and its buttons, the
// update popup, the self-update progress, the release notes and the
// announcement bar. Owns #ov, #announceBar, #newTag and #brandUpdateDot.
import { $, call, errText, fmtBytes, on, state } from './core.js';
import { renderNotes } from './notes.js';

const BUTTONS = ['ovDl', 'ovManual', 'ovClose', 'ovRetry', 'ovQuit'];

const LABELS = {
  update: 'Update tersedia',
  force: 'Update wajib',
  maintenance: 'Maintenance',
  disabled: 'Dinonaktifkan',
  offline: 'Tidak terhubung',
  checking: 'Memeriksa',
};

const PHASES = {
  verifying: 'Memverifikasi file...',
  applying: 'Memasang update...',
  restarting: 'Membuka ulang launcher...',
};

// Shown when the launcher cannot be asked at all: wait for its first event.
export const CHECKING = Object.freeze({
  state: 'checking', blocked: true, title: 'Memeriksa pembaruan', message: '', current: '',
  latest: '', minimum: '', downloadUrl: '', selfUpdate: false,
});

let onStart = null;
// The page has its configuration, preferences and gate cards: onStart may run.
let booted = false;
let updating = false;
let heardEvent = false;
let announcement = '';
let dismissed = '';
const notesCache = new Map();
const notesPending = new Set();

// ---- Icons (our own constant shapes, built as SVG elements) ----

const SVG = 'http://www.w3.org/2000/svg';
const SHAPES = {
  'arrow-up': [['path', { d: 'M12 19V5M5.5 11.5 12 5l6.5 6.5' }]],
  alert: [['circle', { cx: 12, cy: 12, r: 9 }], ['path', { d: 'M12 7.5v5.5M12 16.5v.01' }]],
  pause: [['path', { d: 'M9 6.5v11M15 6.5v11' }]],
  blocked: [['circle', { cx: 12, cy: 12, r: 9 }], ['path', { d: 'M5.6 5.6l12.8 12.8' }]],
  spinner: [['path', { d: 'M12 3a9 9 0 1 0 9 9' }]],
};
const ICON_OF = { update: 'arrow-up', force: 'alert', offline: 'alert', maintenance: 'pause', disabled: 'blocked', checking: 'spinner' };

function icon(stateName) {
  const shape = ICON_OF[stateName] ?? 'alert';
  const svg = document.createElementNS(SVG, 'svg');
  svg.setAttribute('viewBox', '0 0 24 24');
  svg.setAttribute('aria-hidden', 'true');
  svg.dataset.icon = shape;
  for (const [tag, attrs] of SHAPES[shape]) {
    const el = document.createElementNS(SVG, tag);
    for (const [k, v] of Object.entries(attrs)) el.setAttribute(k, String(v));
    svg.append(el);
  }
  return svg;
}

// ---- Self-update progress ----

// What an "update:progress" payload shows: {error} or {pct, text}.
export function progressView(p) {
  const st = p?.state;
  if (st === 'error') return { error: String(p.error ?? '') };
  if (st === 'downloading') {
    const done = Number(p.done) || 0;
    const total = Number(p.total) || 0;
    const pct = total > 0 ? Math.max(0, Math.min(100, (done / total) * 100)) : 0;
    return { pct, text: `${fmtBytes(done)} / ${fmtBytes(total)} · ${fmtBytes(p.speed)}/s` };
  }
  return { pct: 100, text: PHASES[st] ?? '' };
}

function showProgress(pct, text) {
  $('ovProg').hidden = false;
  $('ovFill').style.width = pct + '%';
  $('ovProgTxt').textContent = text;
}

async function startUpdate() {
  if (updating) return;
  updating = true;
  for (const id of BUTTONS) $(id).hidden = true;
  showProgress(0, 'Menghubungkan...');
  $('ovMsg').textContent = 'Mengunduh update. Launcher akan terbuka ulang sendiri setelah selesai.';
  try {
    await call('StartUpdate');
  } catch (e) {
    failUpdate(errText(e));
  }
}

function failUpdate(text) {
  if (!updating) return;
  updating = false;
  renderStatus(state.curStatus);
  $('ovMsg').textContent = text;
  $('ovManual').hidden = false;
}

function onUpdateProgress(p) {
  if (!updating) return;
  const view = progressView(p);
  if ('error' in view) failUpdate(view.error);
  else showProgress(view.pct, view.text);
}

// ---- Release notes ----

const showsNotes = (st) => (st?.state === 'update' || st?.state === 'force') && !!st.latest;

function showNotes(st) {
  const box = $('ovNotes');
  const latest = String(st.latest ?? '');
  if (!showsNotes(st)) {
    delete box.dataset.version;
    box.hidden = true;
    box.replaceChildren();
    return;
  }
  box.dataset.version = latest;
  if (notesCache.has(latest)) {
    renderNotes(box, notesCache.get(latest));
    box.hidden = false;
    return;
  }
  box.hidden = true;
  if (notesPending.has(latest)) return;
  notesPending.add(latest);
  call('GetReleaseNotes', latest)
    .then((notes) => {
      if (!notes?.ok || !String(notes.body ?? '').trim()) return;
      notesCache.set(latest, notes);
      // The verdict may have changed while the notes were on their way.
      const cur = state.curStatus;
      if (!$('ov').hidden && box.dataset.version === latest && showsNotes(cur) && String(cur.latest) === latest) {
        renderNotes(box, notes);
        box.hidden = false;
      }
    })
    .catch(() => {})
    .finally(() => notesPending.delete(latest));
}

// ---- Announcement ----

function renderAnnouncement(text) {
  announcement = String(text ?? '').trim();
  $('announceText').textContent = announcement;
  $('announceBar').hidden = announcement === '' || announcement === dismissed;
}

// ---- The overlay ----

function versionLine(st) {
  const el = $('ovVer');
  if (st.state === 'checking') {
    el.hidden = true;
    el.replaceChildren();
    return;
  }
  const bold = (v) => {
    const b = document.createElement('b');
    b.textContent = 'v' + v;
    return b;
  };
  el.replaceChildren('Versi kamu ', bold(st.current ?? ''));
  if (st.latest) el.append(' · ', 'Terbaru ', bold(st.latest));
  if (st.state === 'force' && st.minimum) el.append(' · ', 'Minimum ', bold(st.minimum));
  el.hidden = false;
}

export function renderStatus(st) {
  if (!st || typeof st !== 'object') return;
  state.curStatus = st;
  state.blocked = !!st.blocked;
  $('ver').textContent = 'v' + (st.current ?? '');
  renderAnnouncement(st.announcement);
  if (updating) return;

  const kind = String(st.state ?? '');
  const isUpdate = kind === 'update';
  // The popup belongs to an "update" verdict; another verdict closes it.
  if (!isUpdate) state.popupOpen = false;
  $('newTag').hidden = !isUpdate;
  $('newTag').title = `Versi v${st.latest ?? ''} tersedia. Klik untuk melihat detail.`;
  $('brandUpdateDot').hidden = !isUpdate;

  if (letsIn(st)) {
    showOverlay(false);
    if (booted) startOnce();
    return;
  }

  $('ovCard').className = 'ov-card tone-' + kind;
  $('ovIcon').replaceChildren(icon(kind));
  $('ovState').textContent = LABELS[kind] ?? kind;
  $('ovTitle').textContent = st.title ?? '';
  $('ovMsg').textContent = kind === 'checking' ? 'Mohon tunggu sebentar...' : st.message ?? '';
  versionLine(st);

  const dl = $('ovDl');
  dl.hidden = !(st.downloadUrl && (kind === 'force' || isUpdate));
  dl.textContent = st.selfUpdate ? 'Update Sekarang' : 'Download Update';
  $('ovClose').hidden = !isUpdate;
  $('ovRetry').hidden = !['offline', 'maintenance', 'disabled'].includes(kind);
  $('ovQuit').hidden = !(st.blocked && kind !== 'checking' && kind !== 'force');
  $('ovManual').hidden = true;
  $('ovProg').hidden = true;
  showOverlay(true);
  showNotes(st);
}

// The overlay covers the page; the page behind it takes no focus or input.
function showOverlay(shown) {
  $('ov').hidden = !shown;
  $('appRoot').inert = shown;
}

// A status that lets the player in: "ok", or "update" with its popup closed.
const letsIn = (st) => st?.state === 'ok' || (st?.state === 'update' && !state.popupOpen);

function startOnce() {
  if (state.started || !onStart) return;
  state.started = true;
  onStart();
}

// The end of the page's boot: from now on a usable status starts the app,
// and the current one does so at once.
export function finishBoot() {
  booted = true;
  if (!updating && letsIn(state.curStatus)) startOnce();
}

// The status read at boot, unless an event has already brought a newer one.
export function renderInitialStatus(st) {
  if (!heardEvent) renderStatus(st);
}

export function openUpdatePopup() {
  if (state.curStatus?.state !== 'update') return;
  state.popupOpen = true;
  renderStatus(state.curStatus);
}

async function retry() {
  const btn = $('ovRetry');
  btn.disabled = true;
  btn.textContent = 'Memeriksa...';
  try {
    renderStatus(await call('CheckStatus'));
  } catch (e) {
    $('ovMsg').textContent = errText(e);
  } finally {
    btn.disabled = false;
    btn.textContent = 'Cek Lagi';
  }
}

const openDownload = () => call('OpenURL', state.curStatus?.downloadUrl ?? '').catch(() => {});

export function initStatus(onStartCallback) {
  onStart = onStartCallback;
  $('ovDl').addEventListener('click', () => {
    if (state.curStatus?.selfUpdate) startUpdate();
    else openDownload();
  });
  $('ovManual').addEventListener('click', openDownload);
  $('ovClose').addEventListener('click', () => {
    state.popupOpen = false;
    renderStatus(state.curStatus);
  });
  $('ovRetry').addEventListener('click', retry);
  $('ovQuit').addEventListener('click', () => call('Quit').catch(() => {}));
  $('btnAnnounceClose').addEventListener('click', () => {
    dismissed = announcement;
    $('announceBar').hidden = true;
  });
  on('launcher:status', (st) => {
    heardEvent = true;
    renderStatus(st);
  });
  on('update:progress', onUpdateProgress);
}
