// The cache CDN on 127.0.0.1 over HTTPS: one archive from disk with byte
// ranges and validators, streamed at a rate the test can change.
import { createReadStream, readFileSync, statSync } from 'node:fs';
import { createServer } from 'node:https';

import { makeCert } from './harness.mjs';

export class CdnHost {
  constructor(dir, file, { lastModified = 'Wed, 05 Mar 2025 09:07:31 GMT' } = {}) {
    this.tls = makeCert(dir);
    this.file = file;
    this.lastModified = lastModified;
    this.bytesPerSecond = 0; // 0: as fast as it goes
    this.ranges = [];
  }

  async start() {
    this.server = createServer({ key: readFileSync(this.tls.key), cert: readFileSync(this.tls.cert) }, (req, res) => {
      if (req.url !== '/DalvoCache.zip') return res.writeHead(404).end();
      const size = statSync(this.file).size;
      const headers = { 'Content-Type': 'application/zip', 'Accept-Ranges': 'bytes', 'Last-Modified': this.lastModified };
      const m = /^bytes=(\d+)-(\d*)$/.exec(req.headers.range ?? '');
      if (req.method === 'GET') this.ranges.push(req.headers.range ?? '');
      let start = 0;
      let end = size - 1;
      if (m) {
        start = Number(m[1]);
        if (m[2]) end = Math.min(Number(m[2]), size - 1);
        if (start >= size) return res.writeHead(416, { 'Content-Range': `bytes */${size}` }).end();
        res.writeHead(206, { ...headers, 'Content-Length': end - start + 1, 'Content-Range': `bytes ${start}-${end}/${size}` });
      } else {
        res.writeHead(200, { ...headers, 'Content-Length': size });
      }
      if (req.method === 'HEAD') return res.end();
      this.#stream(res, start, end);
    });
    await new Promise((r) => this.server.listen(0, '127.0.0.1', r));
    this.base = `https://127.0.0.1:${this.server.address().port}`;
    return this;
  }

  // Sends 64 KiB pieces, pausing between them to keep to bytesPerSecond.
  #stream(res, start, end) {
    const src = createReadStream(this.file, { start, end, highWaterMark: 64 * 1024 });
    src.on('data', (chunk) => {
      const ok = res.write(chunk);
      const rate = this.bytesPerSecond;
      if (rate > 0 || !ok) {
        src.pause();
        const resume = () => src.resume();
        if (rate > 0) setTimeout(resume, (chunk.length / rate) * 1000);
        else res.once('drain', resume);
      }
    });
    src.on('end', () => res.end());
    res.on('close', () => src.destroy());
  }

  async close() {
    this.server.closeAllConnections?.();
    await new Promise((r) => this.server.close(r));
  }
}
