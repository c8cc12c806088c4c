// The community card of the dashboard: one button per Discord server with
// its icon, name and live figures, opening the invite. Owns #discordList.
// Names come from Discord: they go in as text only, and only an https icon
// address is used.
import { $, call, el, nf, spriteIcon } from '../core.js';

function discordCard(d) {
  const b = el('button', 'discord-card' + (d.ok ? ' ok' : ''));
  b.type = 'button';
  if (d.icon && /^https:\/\//.test(d.icon)) {
    const img = el('img', 'discord-icon');
    img.src = d.icon;
    img.alt = '';
    img.width = 36;
    img.height = 36;
    b.append(img);
  } else {
    b.append(spriteIcon('i-discord', 'discord-icon glyph'));
  }
  const text = el('div', 'discord-text');
  text.append(el('b', 'discord-name', d.name));
  if (d.ok) {
    const line = el('span', 'discord-line');
    line.append(el('i', 'dot on'), document.createTextNode(`${nf(d.online)} online · ${nf(d.members)} member`));
    text.append(line);
  }
  b.append(text, spriteIcon('i-chevron', 'ico chevron'));
  b.addEventListener('click', () => call('OpenURL', d.url).catch(() => {}));
  return b;
}

export async function refreshDiscords() {
  const list = await call('GetDiscords').catch(() => null);
  if (!Array.isArray(list)) return;
  $('discordList').replaceChildren(...list.map(discordCard));
}
