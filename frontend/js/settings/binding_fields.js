// The controls both key-binding tables share: the input-type select and the
// key field, which takes a pressed key's FiveM control name while the row's
// input type is KEYBOARD.

const MAPPERS = ['KEYBOARD', 'MOUSE_BUTTON', 'MOUSE_WHEEL', 'PAD_DIGITALBUTTON', 'PAD_ANALOGBUTTON'];

// FiveM control names of the keys, by the key's physical code.
const KEY_NAMES = {
  Escape: 'ESCAPE', Minus: 'MINUS', Equal: 'EQUALS', Backspace: 'BACK', Tab: 'TAB',
  BracketLeft: 'LBRACKET', BracketRight: 'RBRACKET', Enter: 'RETURN', ControlLeft: 'LCONTROL',
  ControlRight: 'RCONTROL', Semicolon: 'SEMICOLON', Quote: 'APOSTROPHE', Backquote: 'GRAVE',
  ShiftLeft: 'LSHIFT', ShiftRight: 'RSHIFT', Backslash: 'BACKSLASH', Comma: 'COMMA', Period: 'PERIOD',
  Slash: 'SLASH', AltLeft: 'LMENU', AltRight: 'RMENU', Space: 'SPACE', CapsLock: 'CAPITAL',
  NumLock: 'NUMLOCK', ScrollLock: 'SCROLL', NumpadMultiply: 'MULTIPLY', NumpadSubtract: 'SUBTRACT',
  NumpadAdd: 'ADD', NumpadDecimal: 'DECIMAL', NumpadDivide: 'DIVIDE', NumpadEnter: 'NUMPADENTER',
  NumpadEqual: 'NUMPADEQUALS', NumpadComma: 'NUMPADCOMMA', Pause: 'PAUSE', PrintScreen: 'SYSRQ',
  Home: 'HOME', ArrowUp: 'UP', PageUp: 'PRIOR', ArrowLeft: 'LEFT', ArrowRight: 'RIGHT', End: 'END',
  ArrowDown: 'DOWN', PageDown: 'NEXT', Insert: 'INSERT', Delete: 'DELETE', MetaLeft: 'LWIN',
  MetaRight: 'RWIN', ContextMenu: 'APPS',
};

export function keyControlName(code) {
  let m;
  if ((m = /^Key([A-Z])$/.exec(code))) return m[1];
  if ((m = /^Digit([0-9])$/.exec(code))) return m[1];
  if ((m = /^Numpad([0-9])$/.exec(code))) return 'NUMPAD' + m[1];
  if (/^F([1-9]|1[0-9]|2[0-4])$/.test(code)) return code;
  return KEY_NAMES[code] ?? '';
}

export function mapperSelect(current) {
  const sel = document.createElement('select');
  sel.className = 'field set-select';
  sel.setAttribute('aria-label', 'Input');
  const options = MAPPERS.includes(current) || !current ? MAPPERS : [...MAPPERS, current];
  for (const m of options) {
    const o = document.createElement('option');
    o.value = m;
    o.textContent = m;
    sel.append(o);
  }
  sel.value = current || 'KEYBOARD';
  return sel;
}

export function keyInput(value) {
  const key = document.createElement('input');
  key.className = 'field set-input key-input';
  key.setAttribute('aria-label', 'Tombol');
  key.maxLength = 32;
  key.value = value ?? '';
  return key;
}

export function ensureOption(sel, value) {
  if (![...sel.options].some((o) => o.value === value)) {
    const o = document.createElement('option');
    o.value = value;
    o.textContent = value;
    sel.append(o);
  }
  sel.value = value;
}

// Key capture: while the row's mapper is KEYBOARD the field takes a pressed
// key's FiveM name instead of typed text. Returns the function that applies
// the select's current value (for a value set from code).
export function wireKeyField(input, sel, onChange, showErr) {
  const sync = () => {
    const capture = sel.value === 'KEYBOARD';
    input.placeholder = capture ? 'Tekan tombol...' : 'NAMA_TOMBOL';
    input.dataset.capture = capture ? '1' : '';
  };
  sync();
  sel.addEventListener('change', sync);
  input.addEventListener('keydown', (e) => {
    if (input.dataset.capture !== '1') return;
    if (e.key === 'Unidentified') return;
    if ((e.ctrlKey || e.metaKey) && String(e.key).toLowerCase() === 'v') {
      e.preventDefault();
      return;
    }
    e.preventDefault();
    e.stopPropagation();
    const name = keyControlName(e.code);
    if (!name) {
      showErr(`Tombol "${e.code || e.key}" tidak punya nama kontrol FiveM.`, 'err');
      return;
    }
    input.value = name;
    showErr('', '');
    onChange();
  });
  input.addEventListener('beforeinput', (e) => {
    if (input.dataset.capture === '1') e.preventDefault();
  });
  input.addEventListener('paste', (e) => {
    if (input.dataset.capture === '1') e.preventDefault();
  });
  return sync;
}

// Enter in a row's control saves the table.
export function saveOnEnter(els, save) {
  for (const el of els) {
    el.addEventListener('keydown', (e) => {
      if (e.key === 'Enter') {
        e.preventDefault();
        save();
      }
    });
  }
}
