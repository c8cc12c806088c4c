// The page's pure helpers, run under node (no browser): formatting, the table
// filter, the bridge accessor, the self-update progress view and the reading
// of release notes.
process.env.TZ = 'UTC';

import assert from 'node:assert/strict';
import { afterEach, describe, test } from 'node:test';

import {
  bridge, call, esc, filterRows, fmtBytes, fmtEta, fmtUpdated, mockApp, nf, persistUIPrefs, safeId, shortPath, state,
} from '../../frontend/js/core.js';
import { inlineTokens, parseNotes } from '../../frontend/js/notes.js';
import { progressView } from '../../frontend/js/status.js';

function table(fn, cases) {
  for (const [input, want] of cases) {
    assert.deepEqual(fn(...(Array.isArray(input) ? input : [input])), want, `input ${JSON.stringify(input)}`);
  }
}

describe('text helpers', () => {
  test('esc replaces the five markup characters; null and absent give ""', () => {
    table(esc, [
      [null, ''],
      [undefined, ''],
      [0, '0'],
      ['plain text', 'plain text'],
      [`<a href="x">'&'</a>`, '&lt;a href=&quot;x&quot;&gt;&#39;&amp;&#39;&lt;/a&gt;'],
      ['&amp;', '&amp;amp;'],
    ]);
  });

  test('safeId keeps ASCII letters, digits, _ and - only', () => {
    table(safeId, [
      ['main', 'main'],
      ['alt gate!', 'altgate'],
      ['ünï-cøde_1', 'n-cde_1'],
      ['"><img src=x>', 'imgsrcx'],
      [null, ''],
    ]);
  });

  test('shortPath keeps the last n - 1 characters behind an ellipsis', () => {
    const p30 = 'C:\\Users\\Pemain\\FiveM\\FiveM.ap'; // 30 characters
    const p31 = p30 + 'p';
    assert.equal(p30.length, 30);
    table(shortPath, [
      ['C:\\FiveM', 'C:\\FiveM'],
      [p30, p30],
      [p31, '…' + p31.slice(2)],
      [[p31, 10], '…FiveM.app'],
      [null, ''],
    ]);
    assert.equal(shortPath(p31).length, 30);
  });

  test('nf groups thousands the Indonesian way', () => {
    table(nf, [
      [0, '0'],
      [999, '999'],
      [1234567, '1.234.567'],
      [-1500, '-1.500'],
      ['2500', '2.500'],
      [null, '0'],
      [undefined, '0'],
    ]);
  });
});

describe('size, time and date helpers', () => {
  test('fmtBytes picks the unit and its decimals', () => {
    table(fmtBytes, [
      [0, '0 B'],
      [undefined, '0 B'],
      [null, '0 B'],
      [-5, '0 B'],
      [1, '1 B'],
      [1023, '1023 B'],
      [1024, '1.0 KB'],
      [1536, '1.5 KB'],
      [1048575, '1024.0 KB'],
      [1048576, '1.0 MB'],
      [1024 ** 3, '1.00 GB'],
      [26843545600, '25.00 GB'],
      [1024 ** 4, '1.00 TB'],
      [1024 ** 5, '1024.00 TB'],
    ]);
  });

  test('fmtEta counts hours (j), minutes (m) and seconds (d)', () => {
    table(fmtEta, [
      [undefined, '-'],
      [null, '-'],
      [-1, '-'],
      [0, '0d'],
      [59, '59d'],
      [60, '1m 0d'],
      [65, '1m 5d'],
      [3599, '59m 59d'],
      [3600, '1j 0m'],
      [3900, '1j 5m'],
      [90061, '25j 1m'],
      [12.7, '12d'],
    ]);
  });

  test('fmtUpdated gives the long date, the 24-hour time and the age in days', () => {
    const now = Date.UTC(2025, 2, 10, 12, 0);
    const day = 86400000;
    table((ms) => fmtUpdated(ms, now), [
      [0, '-'],
      [undefined, '-'],
      [null, '-'],
      [Date.UTC(2025, 2, 10, 9, 7), '10 Maret 2025, 09:07 (hari ini)'],
      [now - day + 1, '9 Maret 2025, 12:00 (hari ini)'],
      [now - day, '9 Maret 2025, 12:00 (1 hari lalu)'],
      [Date.UTC(2025, 2, 5, 0, 7), '5 Maret 2025, 00:07 (5 hari lalu)'],
      [Date.UTC(2024, 11, 31, 23, 59), '31 Desember 2024, 23:59 (68 hari lalu)'],
      [Date.UTC(2025, 2, 11, 18, 30), '11 Maret 2025, 18:30 (hari ini)'],
    ]);
  });
});

describe('filterRows', () => {
  // A table body and its empty note, as far as the filter sees them.
  function fixture(texts) {
    const body = { children: texts.map((t) => ({ hidden: false, searchText: () => t })) };
    const empty = { textContent: '', hidden: true };
    globalThis.document = { getElementById: (id) => ({ body, empty })[id] };
    return { body, empty };
  }
  afterEach(() => delete globalThis.document);

  const rows = ['keyboard f2 e tablet aktif on', 'mouse_button x handsup nonaktif off'];
  const cases = [
    { what: 'no query shows every row', rows, q: '', hidden: [false, false], note: null },
    { what: 'the query is trimmed and lower-cased', rows, q: '  TABLET ', hidden: [false, true], note: null },
    { what: 'a query matching nothing says so', rows, q: 'zzz', hidden: [true, true], note: 'Tidak ada yang cocok.' },
    { what: 'an empty table shows the empty text', rows: [], q: '', hidden: [], note: 'Belum ada keybind. Klik Tambah.' },
    { what: 'an empty table keeps the empty text while searching', rows: [], q: 'x', hidden: [], note: 'Belum ada keybind. Klik Tambah.' },
  ];
  for (const c of cases) {
    test(c.what, () => {
      const { body, empty } = fixture(c.rows);
      filterRows('body', 'empty', c.q, 'Belum ada keybind. Klik Tambah.');
      assert.deepEqual(body.children.map((r) => r.hidden), c.hidden);
      assert.equal(empty.hidden, c.note === null);
      if (c.note !== null) assert.equal(empty.textContent, c.note);
    });
  }
});

describe('bridge', () => {
  afterEach(() => delete globalThis.dalvoHost);

  test('without a host the preview mock answers, with sample data', async () => {
    assert.equal(bridge(), mockApp);
    const cfg = await call('GetConfig');
    assert.deepEqual(cfg.gates.map((g) => g.id), ['main', 'alt', 'inter']);
    const st = await call('GetStatus');
    assert.equal(st.state, 'ok');
    const metrics = await call('GetMetrics');
    assert.equal(metrics.series.length, 25);
  });

  test('an operation the host lacks, or one that throws, is a rejected call', async () => {
    globalThis.dalvoHost = { App: { Boom() { throw 'meledak'; } } };
    await assert.rejects(call('StartUpdate'), (e) => e === 'Operasi StartUpdate tidak tersedia.');
    await assert.rejects(call('Boom'), (e) => e === 'meledak');
  });

  test('persistUIPrefs sends the three preferences and swallows a failure', async () => {
    const sent = [];
    globalThis.dalvoHost = { App: { SaveUIPrefs: (...args) => (sent.push(args), Promise.reject('disk penuh')) } };
    let unhandled = null;
    const onUnhandled = (e) => (unhandled = e);
    process.on('unhandledRejection', onUnhandled);
    Object.assign(state, { curTheme: 'violet', sidebarCollapsed: true, autoMin: false });
    persistUIPrefs();
    // Node reports an unhandled rejection once the microtasks have run, which
    // is before the next turn of the event loop.
    await new Promise((r) => setImmediate(r));
    process.off('unhandledRejection', onUnhandled);
    assert.deepEqual(sent, [['violet', true, false]]);
    assert.equal(unhandled, null);
  });
});

describe('self-update progress view', () => {
  test('each update:progress payload becomes a bar and a text, or a failure', () => {
    const MB = 1024 * 1024;
    table(progressView, [
      [{ state: 'downloading', done: 50 * MB, total: 100 * MB, speed: 2 * MB }, { pct: 50, text: '50.0 MB / 100.0 MB · 2.0 MB/s' }],
      [{ state: 'downloading', done: 1024, total: -1, speed: 0 }, { pct: 0, text: '1.0 KB / 0 B · 0 B/s' }],
      [{ state: 'downloading', done: 120 * MB, total: 100 * MB, speed: MB }, { pct: 100, text: '120.0 MB / 100.0 MB · 1.0 MB/s' }],
      [{ state: 'verifying' }, { pct: 100, text: 'Memverifikasi file...' }],
      [{ state: 'applying' }, { pct: 100, text: 'Memasang update...' }],
      [{ state: 'restarting' }, { pct: 100, text: 'Membuka ulang launcher...' }],
      [{ state: 'something-new' }, { pct: 100, text: '' }],
      [{ state: 'error', error: 'sha256 tidak cocok' }, { error: 'sha256 tidak cocok' }],
    ]);
  });
});

describe('release notes', () => {
  const para = (text) => ({ type: 'para', text });
  const heading = (text) => ({ type: 'heading', text });
  const list = (...items) => ({ type: 'list', items });

  const cases = [
    { what: 'a first heading repeating the title is skipped', title: 'Dalvo Launcher v1.0.6',
      body: '# dalvo launcher V1.0.6\nPerbaikan kecil.\n### Dalvo Launcher v1.0.6', want: [para('Perbaikan kecil.'), heading('Dalvo Launcher v1.0.6')] },
    { what: 'another first heading stays', title: 'T', body: '## Ringkasan\n# T', want: [heading('Ringkasan'), heading('T')] },
    { what: 'items group into a list; a blank line closes it', title: '',
      body: '- satu\n* dua\n\n- tiga', want: [list('satu', 'dua'), list('tiga')] },
    { what: 'a line between items keeps the order', title: '',
      body: '- satu\nteks\n- dua', want: [list('satu'), para('teks'), list('dua')] },
    { what: 'lines are trimmed; seven hashes are no heading', title: '',
      body: '   - satu  \n####### tujuh', want: [list('satu'), para('####### tujuh')] },
    { what: 'the feature section ends the notes', title: '', body: 'Intro\n## Fitur Baru\n- x', want: [para('Intro')] },
    { what: 'the file section ends the notes', title: '', body: 'Intro\nFile: DalvoLauncher.exe', want: [para('Intro')] },
    { what: 'the checksum ends the notes', title: '', body: 'Intro\n**SHA-256**: ab12', want: [para('Intro')] },
    { what: 'sha256 without the hyphen too', title: '', body: 'Intro\nsha256 ab12', want: [para('Intro')] },
    { what: 'a word merely starting with fitur does not', title: '', body: 'Fiturnya lebih cepat', want: [para('Fiturnya lebih cepat')] },
  ];
  for (const c of cases) {
    test(c.what, () => assert.deepEqual(parseNotes(c.body, c.title), c.want));
  }

  test('bold and code spans; markup stays text', () => {
    table(inlineTokens, [
      ['a **b** `c` d', [
        { kind: 'text', text: 'a ' }, { kind: 'bold', text: 'b' }, { kind: 'text', text: ' ' },
        { kind: 'code', text: 'c' }, { kind: 'text', text: ' d' },
      ]],
      ['<img src=x onerror=alert(1)>', [{ kind: 'text', text: '<img src=x onerror=alert(1)>' }]],
      ['**tidak ditutup', [{ kind: 'text', text: '**tidak ditutup' }]],
    ]);
  });
});
