// Typing: a hidden text field takes the keyboard's input (focusing it raises a tablet's on-screen
// keyboard) and hands it on as named keys and text. Text is taken from the field's edits, not
// from single key presses, so that input methods (pinyin, handwriting, dictation, predictive
// soft keyboards) send what they commit and nothing while they compose.

import { FIELD_SENTINEL, fieldEdits, keyName } from './input_logic.js';

export class KeyboardField {
  // send(edit): { key } with a protocol key name, or { text }.
  constructor({ field, button, send }) {
    this.field = field;
    this.send = send;
    this.composing = false;
    this.reset();
    button.addEventListener('pointerdown', (event) => event.preventDefault()); // keep the focus where it is
    button.addEventListener('click', () => (this.focused ? this.field.blur() : this.open()));
    field.addEventListener('keydown', (event) => this.keydown(event));
    field.addEventListener('compositionstart', () => { this.composing = true; });
    field.addEventListener('compositionend', () => {
      this.composing = false;
      this.collect();
    });
    field.addEventListener('input', (event) => {
      if (!event.isComposing && !this.composing) this.collect();
    });
    field.addEventListener('blur', () => {
      this.composing = false;
      this.reset();
    });
  }

  get focused() {
    return document.activeElement === this.field;
  }

  // Focuses the field. Browsers raise the on-screen keyboard for this inside a tap; elsewhere
  // (a sender's input-focus) some do and some only give the focus.
  open() {
    this.field.focus({ preventScroll: true });
    this.reset();
  }

  keydown(event) {
    // 229: the key belongs to an input method's composition.
    if (event.isComposing || this.composing || event.keyCode === 229) return;
    const name = keyName(event.key, event);
    if (name) {
      event.preventDefault();
      this.send({ key: name });
    }
  }

  // Sends what the last edit did and puts the field back, so that it never grows.
  collect() {
    const value = this.field.value;
    if (value === FIELD_SENTINEL) return;
    for (const edit of fieldEdits(value)) this.send(edit);
    this.reset();
  }

  reset() {
    if (this.field.value !== FIELD_SENTINEL) this.field.value = FIELD_SENTINEL;
    const end = FIELD_SENTINEL.length;
    try {
      this.field.setSelectionRange(end, end);
    } catch {
      // Not focusable yet.
    }
  }
}
