// Keeps the page cheap while nobody looks at it: while the page is hidden
// (window minimised or unmapped) <html> carries the class `page-hidden`, under
// which the style sheets pause every animation and stop the banner; periodic
// refreshes registered with every() skip their turns while hidden and run at
// once when the page shows again, if they missed one. Reduced motion holds the
// banner still.
//
// While the window sits beside the game nobody looks at it either: once it has
// had neither the focus nor the pointer for REST_DELAY_MS, <html> carries the
// class `page-resting`, under which the style sheets stop the endless
// decorations (the pulses at their calm frame, the cards' sweep) and the banner
// shows its first frame. Motion that shows work (spinners, a running gate
// test) goes on; the focus or the pointer coming back ends the rest at once.

export const HIDDEN_CLASS = 'page-hidden';
export const RESTING_CLASS = 'page-resting';
export const REST_DELAY_MS = 20000;

const onShow = new Set();

export function pageHidden(doc = globalThis.document) {
  return doc?.visibilityState === 'hidden';
}

function applyVisibility() {
  const hidden = pageHidden();
  document.documentElement.classList.toggle(HIDDEN_CLASS, hidden);
  if (hidden) stopSteps();
  else {
    startSteps();
    runMissed();
  }
}

// The endless pulses, the gate cards' sweep and the spinners would each have
// WebKit draw the page 60 times a second, and in a software-drawn view every
// frame is a repaint. They step together instead, every STEP_MS: one
// repaint moves them all, at a rate the eye still reads as a smooth pulse or
// turn. Each is paused once and its time then advanced by hand; while the page
// is hidden nothing advances, and under the blocking overlay the stage's stay
// where they are.
export const STEP_MS = 80;
const STEPPED_NAMES = new Set(['pulse', 'gate-sweep', 'spin']);
let stepTimer = 0;
let stepLast = 0;

function isStepped(a) {
  return STEPPED_NAMES.has(a.animationName) && a.effect?.getTiming().iterations === Infinity;
}

function step() {
  const now = performance.now();
  const dt = now - stepLast;
  stepLast = now;
  const covered = document.getElementById('ov')?.hidden === false;
  let any = false;
  for (const a of document.getAnimations()) {
    if (!isStepped(a)) continue;
    any = true;
    if (a.playState !== 'paused') {
      a.pause();
      continue;
    }
    if (covered && a.effect.target?.closest('.app')) continue;
    a.currentTime += dt;
  }
  // At rest there is often nothing left to step: the timer stops until an
  // endless animation starts again (see initIdle).
  if (!any && resting()) stopSteps();
}

function startSteps() {
  if (stepTimer || reducedMotion()) return;
  stepLast = performance.now();
  step();
  stepTimer = setInterval(step, STEP_MS);
}

function stopSteps() {
  clearInterval(stepTimer);
  stepTimer = 0;
}

function reducedMotion() {
  return Boolean(globalThis.matchMedia?.('(prefers-reduced-motion: reduce)').matches);
}

// ---- Rest while nobody is at the window ----

let focused = true;
let pointerIn = false;
let restTimer = 0;

function resting() {
  return document.documentElement.classList.contains(RESTING_CLASS);
}

// The focus or the pointer left: rest after REST_DELAY_MS unless one comes back.
function leaveSoon() {
  if (focused || pointerIn || restTimer) return;
  restTimer = setTimeout(() => {
    restTimer = 0;
    document.documentElement.classList.add(RESTING_CLASS);
    showBanner(false);
  }, REST_DELAY_MS);
}

function wake() {
  clearTimeout(restTimer);
  restTimer = 0;
  if (!resting()) return;
  document.documentElement.classList.remove(RESTING_CLASS);
  showBanner(true);
  if (!pageHidden()) startSteps();
}

function watchPresence() {
  focused = document.hasFocus();
  const root = document.documentElement;
  const set = (which, on) => () => {
    if (which === 'focus') focused = on;
    else pointerIn = on;
    if (on) wake();
    else leaveSoon();
  };
  globalThis.addEventListener('focus', set('focus', true));
  globalThis.addEventListener('blur', set('focus', false));
  root.addEventListener('pointerenter', set('pointer', true));
  root.addEventListener('pointerleave', set('pointer', false));
  leaveSoon();
}

// Runs, once, each refresh that skipped a turn while the page was hidden.
export function runMissed() {
  for (const fn of [...onShow]) fn();
}

// The banner moves (shows its GIF) only while someone is at the window and
// reduced motion is not asked for; otherwise it holds its first frame: CSS
// stops the page's own animations, but not a GIF's, and an <img> keeps
// decoding a GIF's frames for as long as it shows it. The still frame is the
// GIF drawn on a canvas (a canvas takes an animated image's first frame),
// made once and kept as a PNG.
let movingSrc = '';
let stillSrc = '';

function showBanner(moving) {
  const img = document.querySelector('.hero-banner');
  if (!img) return;
  movingSrc ||= img.getAttribute('src');
  if (moving && !reducedMotion()) {
    if (img.getAttribute('src') !== movingSrc) img.src = movingSrc;
    return;
  }
  const freeze = () => {
    // The GIF may finish loading after someone came back.
    if (!img.naturalWidth || (!resting() && !reducedMotion()) || img.getAttribute('src') !== movingSrc) return;
    if (!stillSrc) {
      const canvas = document.createElement('canvas');
      canvas.width = img.naturalWidth;
      canvas.height = img.naturalHeight;
      canvas.getContext('2d').drawImage(img, 0, 0);
      try {
        stillSrc = canvas.toDataURL('image/png');
      } catch {
        return; // a page opened from disk may not read its own pictures back: it moves
      }
    }
    img.src = stillSrc;
  };
  if (img.complete) freeze();
  else img.addEventListener('load', freeze, { once: true });
}

export function initIdle() {
  applyVisibility();
  document.addEventListener('visibilitychange', applyVisibility);
  // An endless animation that starts while the stepper stands (at rest)
  // joins its steps.
  document.addEventListener('animationstart', (e) => {
    if (!pageHidden() && STEPPED_NAMES.has(e.animationName)) startSteps();
  });
  if (reducedMotion()) showBanner(false);
  watchPresence();
}

// Calls fn every `ms` milliseconds while the page is visible. A turn that
// falls while the page is hidden is skipped; the first time the page shows
// after one, fn runs at once. Returns a function that stops the refresh.
// Errors of fn are its own business: the refresh goes on.
export function every(ms, fn, { hidden = pageHidden, clock = globalThis } = {}) {
  let missed = false;
  const run = () => {
    try {
      const p = fn();
      if (p && typeof p.catch === 'function') p.catch(() => {});
    } catch {
      // the next turn tries again
    }
  };
  const tick = () => {
    if (hidden()) missed = true;
    else run();
  };
  const shown = () => {
    if (!missed) return;
    missed = false;
    run();
  };
  const timer = clock.setInterval(tick, ms);
  onShow.add(shown);
  return () => {
    clock.clearInterval(timer);
    onShow.delete(shown);
  };
}
