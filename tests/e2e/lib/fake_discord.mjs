// A stand-in for the Discord desktop client's local IPC socket: frames of an
// 8-byte header (opcode, body length, little-endian) and a JSON body. It
// answers the handshake with a user and acknowledges every command.
import { rmSync } from 'node:fs';
import { createServer } from 'node:net';
import { join } from 'node:path';

export class FakeDiscord {
  constructor(dir, { index = 0, user } = {}) {
    this.path = join(dir, `discord-ipc-${index}`);
    this.user = user ?? { id: '412345678901234567', username: 'pemain', global_name: 'Pemain Kuldo' };
    this.handshakes = 0;
    this.activities = [];
    this.sockets = new Set();
  }

  async start() {
    rmSync(this.path, { force: true });
    this.server = createServer((sock) => this.#serve(sock));
    await new Promise((resolve, reject) => {
      this.server.once('error', reject);
      this.server.listen(this.path, resolve);
    });
    return this;
  }

  #serve(sock) {
    this.sockets.add(sock);
    sock.on('close', () => this.sockets.delete(sock));
    sock.on('error', () => {});
    let buf = Buffer.alloc(0);
    sock.on('data', (chunk) => {
      buf = Buffer.concat([buf, chunk]);
      while (buf.length >= 8) {
        const op = buf.readUInt32LE(0);
        const len = buf.readUInt32LE(4);
        if (buf.length < 8 + len) return;
        const body = JSON.parse(buf.subarray(8, 8 + len).toString('utf8'));
        buf = buf.subarray(8 + len);
        let reply;
        if (op === 0) {
          this.handshakes++;
          reply = { cmd: 'DISPATCH', evt: 'READY', data: { v: 1, user: this.user }, nonce: null };
        } else {
          if (body.cmd === 'SET_ACTIVITY') this.activities.push(body);
          reply = { cmd: body.cmd, evt: null, nonce: body.nonce, data: {} };
        }
        const text = Buffer.from(JSON.stringify(reply), 'utf8');
        const header = Buffer.alloc(8);
        header.writeUInt32LE(1, 0);
        header.writeUInt32LE(text.length, 4);
        sock.write(Buffer.concat([header, text]));
      }
    });
  }

  async close() {
    for (const s of this.sockets) s.destroy();
    await new Promise((r) => this.server.close(r));
  }
}
