// Draws the page's two images from code (no outside artwork):
//   frontend/banner.gif  animated hero banner: a night skyline over a rolling neon grid
//   frontend/logo.webp   the "D" monogram on a hexagonal badge
// Frames are rendered here as PPM/PAM and encoded by ImageMagick (convert) and
// libwebp (cwebp), both from Debian: apt-get install imagemagick webp.
// Usage: node tests/e2e/tools/make-art.mjs
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';

const OUT = join(dirname(fileURLToPath(import.meta.url)), '..', '..', '..', 'frontend');

const clamp = (x, a = 0, b = 1) => Math.min(b, Math.max(a, x));
const mix = (a, b, t) => a + (b - a) * t;
const smooth = (e0, e1, x) => { const t = clamp((x - e0) / (e1 - e0)); return t * t * (3 - 2 * t); };
const hex = (h) => [1, 3, 5].map((i) => parseInt(h.slice(i, i + 2), 16) / 255);
const mixc = (a, b, t) => [mix(a[0], b[0], t), mix(a[1], b[1], t), mix(a[2], b[2], t)];
const add = (a, b, k) => [a[0] + b[0] * k, a[1] + b[1] * k, a[2] + b[2] * k];
function rng(seed) { let s = seed >>> 0; return () => ((s = (s * 1664525 + 1013904223) >>> 0) / 4294967296); }

// The community's palette: deep navy to electric blue.
const C = {
  night: hex('#05080f'), navy: hex('#0a1730'), sea: hex('#0f2a57'), panel: hex('#0b1f44'),
  strong: hex('#2563eb'), deep: hex('#1d4ed8'), light: hex('#38bdf8'), ice: hex('#bae6fd'), warm: hex('#fde68a'),
};

// Rendered at twice the size and halved by convert, which smooths the thin grid lines.
function banner(dir) {
  const W = 1920, H = 300, N = 24, HORIZON = 208, FOCUS = W * 0.68;
  const rand = rng(7);
  const rows = [];
  for (const [minH, maxH, minW, maxW] of [[52, 128, 36, 92], [24, 80, 28, 68]]) {
    const top = new Int16Array(W).fill(HORIZON);
    for (let x = 0; x < W;) {
      const w = Math.round(mix(minW, maxW, rand()));
      const h = HORIZON - Math.round(mix(minH, maxH, rand() ** 1.4));
      for (let i = x; i < Math.min(W, x + w); i++) top[i] = h;
      x += w + Math.round(rand() * 8);
    }
    rows.push(top);
  }
  // Lit windows of the front row: phase + 1 per pixel (0 = dark wall).
  const win = new Float32Array(W * H);
  for (let x = 6; x < W - 6; x += 8) {
    for (let y = rows[1][x] + 8; y < HORIZON - 6; y += 10) {
      if (rows[1][x + 4] !== rows[1][x] || rand() > 0.22) continue;
      const ph = rand() + 1;
      for (let dy = 0; dy < 3; dy++) for (let dx = 0; dx < 3; dx++) win[(y + dy) * W + x + dx] = ph;
    }
  }
  const stars = Array.from({ length: 80 }, () => [rand() * W, rand() * (HORIZON - 90), rand(), rand()]);

  const frames = [];
  for (let f = 0; f < N; f++) {
    const t = f / N;
    const img = new Float32Array(W * H * 3);
    for (let y = 0; y < H; y++) {
      for (let x = 0; x < W; x++) {
        let c;
        if (y < HORIZON) {
          const v = y / HORIZON;
          c = mixc(C.night, C.sea, v ** 2.2);
          const gx = (x - FOCUS) / 520, gy = (y - HORIZON) / 140;
          c = add(c, C.strong, 0.42 * Math.exp(-(gx * gx + gy * gy)));
          if (y >= rows[0][x]) c = mixc(c, mixc(C.navy, C.sea, 0.35), 0.85);
          if (y >= rows[1][x]) {
            c = mixc(C.night, C.navy, 0.45 + 0.25 * v);
            const ph = win[y * W + x];
            if (ph) {
              const on = Math.sin(2 * Math.PI * (t + ph)) > -0.7 ? 1 : 0.25;
              c = mixc(c, ph > 1.85 ? C.warm : C.light, 0.6 * on);
            }
          }
        } else {
          // Floor: a perspective grid rolling towards the viewer.
          const d = (y - HORIZON + 1) / (H - HORIZON);
          c = mixc(C.navy, C.night, d ** 0.6);
          const z = 1 / d;
          const lane = ((x - FOCUS) / (W * 0.5)) * z * 4;
          // Distances in pixels use the gradient, so slanted lines keep their width.
          const gl = Math.hypot((4 * z) / (W * 0.5), (((x - FOCUS) / (W * 0.5)) * 4) / (d * d * (H - HORIZON)));
          const fx = Math.abs(lane - Math.round(lane)) / gl;       // pixels to a long line
          const spacing = 1 / gl;                                    // pixels between long lines
          const row = (((z - t) % 1) + 1) % 1;                     // position between cross lines
          const fz = Math.min(row, 1 - row) * (H - HORIZON) * d * d; // pixels to a cross line
          const line = Math.max((1 - smooth(0.6, 1.8, fx)) * smooth(6, 30, spacing),
            (1 - smooth(0.4, 1.6, fz)) * smooth(0.08, 0.35, d));
          c = add(c, C.light, 0.55 * line * (0.3 + 0.7 * d));
          const gx = (x - FOCUS) / 600;
          c = add(c, C.strong, 0.35 * Math.exp(-gx * gx) * (1 - d) ** 2);
        }
        const sweep = x / W - (t * 1.6 - 0.3);
        c = add(c, C.light, 0.07 * Math.exp(-(sweep * sweep) / 0.004));
        const o = (y * W + x) * 3;
        img[o] = c[0]; img[o + 1] = c[1]; img[o + 2] = c[2];
      }
    }
    for (const [sx, sy, tw, ph] of stars) {
      const k = (0.25 + 0.5 * tw) * (0.6 + 0.4 * Math.sin(2 * Math.PI * (t + ph)));
      for (let y = Math.floor(sy - 3); y <= sy + 3; y++) {
        for (let x = Math.floor(sx - 3); x <= sx + 3; x++) {
          const dd = Math.hypot(x - sx, y - sy);
          if (dd >= 3 || x < 0 || x >= W || y < 0 || y >= rows[0][x]) continue;
          const o = (y * W + x) * 3;
          for (let i = 0; i < 3; i++) img[o + i] += C.ice[i] * k * (1 - dd / 3);
        }
      }
    }
    const px = Buffer.alloc(W * H * 3);
    for (let i = 0; i < px.length; i++) px[i] = Math.round(clamp(img[i]) * 255);
    const file = join(dir, `b${String(f).padStart(2, '0')}.ppm`);
    writeFileSync(file, Buffer.concat([Buffer.from(`P6\n${W} ${H}\n255\n`), px]));
    frames.push(file);
  }
  execFileSync('/usr/bin/convert', ['-delay', '8', '-loop', '0', ...frames, '-resize', '50%', '+dither',
    '-colors', '160', '-layers', 'OptimizeTransparency', join(OUT, 'banner.gif')]);
}

// Signed distance to a hexagon of inner radius r with pointed top and bottom.
function sdHexagon(x, y, r) {
  const kx = -0.866025404, ky = 0.5, kz = 0.577350269;
  let px = Math.abs(y), py = Math.abs(x);
  const dot = 2 * Math.min(kx * px + ky * py, 0);
  px -= dot * kx; py -= dot * ky;
  px -= clamp(px, -kz * r, kz * r); py -= r;
  return Math.hypot(px, py) * Math.sign(py);
}

// The letter D: a bar on the left joined to a half disc, minus the same shape
// made smaller (the counter).
function sdLetterD(x, y) {
  const shape = (bar, r) => Math.min(
    Math.max(-(x + bar), x, Math.abs(y) - r), // the bar: x in [-bar, 0], |y| <= r
    Math.max(Math.hypot(x, y) - r, -x),       // the bowl: right half of a disc
  );
  return Math.max(shape(0.36, 0.46), -shape(0.15, 0.24));
}

function logo(dir) {
  const S = 256, SS = 4;
  const px = Buffer.alloc(S * S * 4);
  for (let py = 0; py < S; py++) {
    for (let qx = 0; qx < S; qx++) {
      let r = 0, g = 0, b = 0, a = 0;
      for (let sy = 0; sy < SS; sy++) {
        for (let sx = 0; sx < SS; sx++) {
          const x = ((qx + (sx + 0.5) / SS) / S) * 2 - 1, y = ((py + (sy + 0.5) / SS) / S) * 2 - 1;
          const dOuter = sdHexagon(x, y, 0.8) - 0.08;
          let col = C.light, al = 0;
          if (dOuter > 0) {
            al = 0.5 * Math.exp(-dOuter * 16);                  // outer glow
          } else {
            al = 1;
            const v = clamp((y + 0.9) / 1.8);
            col = mixc(mixc(C.light, C.strong, smooth(0, 0.55, v)), C.deep, smooth(0.5, 1, v));
            if (dOuter > -0.05) col = mixc(col, C.ice, 0.5 * smooth(-0.05, 0, dOuter) * (1 - v));
            const dInner = sdHexagon(x, y, 0.66) - 0.06;
            if (dInner <= 0) {
              col = mixc(C.panel, C.night, v * 0.8);
              col = add(col, C.strong, 0.25 * Math.exp(-((x + 0.1) ** 2 + (y + 0.2) ** 2) * 3));
              const dD = sdLetterD(x + 0.05, y);
              if (dD <= 0) col = mixc(C.ice, C.light, smooth(-0.45, 0.5, y));
              else if (dD < 0.06) col = add(col, C.light, 0.4 * (1 - dD / 0.06));
            }
          }
          r += col[0] * al; g += col[1] * al; b += col[2] * al; a += al;
        }
      }
      const o = (py * S + qx) * 4;
      px[o] = a ? Math.round(clamp(r / a) * 255) : 0;
      px[o + 1] = a ? Math.round(clamp(g / a) * 255) : 0;
      px[o + 2] = a ? Math.round(clamp(b / a) * 255) : 0;
      px[o + 3] = Math.round(clamp(a / (SS * SS)) * 255);
    }
  }
  const pam = join(dir, 'logo.pam'), png = join(dir, 'logo.png');
  writeFileSync(pam, Buffer.concat([Buffer.from(`P7\nWIDTH ${S}\nHEIGHT ${S}\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n`), px]));
  execFileSync('/usr/bin/convert', [pam, png]);
  execFileSync('/usr/bin/cwebp', ['-quiet', '-q', '92', '-alpha_q', '100', '-m', '6', png, '-o', join(OUT, 'logo.webp')]);
}

const dir = mkdtempSync(join(tmpdir(), 'dalvo-art-'));
try {
  banner(dir);
  logo(dir);
} finally {
  rmSync(dir, { recursive: true, force: true });
}
for (const f of ['banner.gif', 'logo.webp']) console.log(f, statSync(join(OUT, f)).size, 'bytes');
