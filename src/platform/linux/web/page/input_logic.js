// How pointer, wheel and keyboard input becomes the protocol's touches, scrolls, keys and text.
// Pure: the page feeds in view coordinates (CSS pixels) and gets messages to send back.

// The largest scroll step a sender takes; a bigger one would be dropped whole.
const MAX_SCROLL_STEP = 100_000;
// CSS pixels per wheel line, as browsers scroll a page.
const PIXELS_PER_LINE = 16;

// The largest rectangle of the picture's shape that fits the view, centred: { x, y, width, height }.
// Empty (all 0) when either size is not positive.
export function fitPicture(pictureWidth, pictureHeight, viewWidth, viewHeight) {
  if (!(pictureWidth > 0 && pictureHeight > 0 && viewWidth > 0 && viewHeight > 0)) {
    return { x: 0, y: 0, width: 0, height: 0 };
  }
  const scale = Math.min(viewWidth / pictureWidth, viewHeight / pictureHeight);
  const width = pictureWidth * scale;
  const height = pictureHeight * scale;
  return { x: (viewWidth - width) / 2, y: (viewHeight - height) / 2, width, height };
}

// The view point relative to the picture, clamped to 0…1, so that a drag leaving the picture
// stays at its edge. Null for an empty picture or a non-finite point.
export function normalisedPoint(x, y, picture) {
  if (!(picture.width > 0 && picture.height > 0) || !Number.isFinite(x) || !Number.isFinite(y)) return null;
  return {
    x: Math.min(1, Math.max(0, (x - picture.x) / picture.width)),
    y: Math.min(1, Math.max(0, (y - picture.y) / picture.height)),
  };
}

function clampStep(value) {
  return Math.min(MAX_SCROLL_STEP, Math.max(-MAX_SCROLL_STEP, value));
}

// One finger draws touches; a second finger turns the gesture into a scroll until every finger
// is lifted. Scrolls are the fingers' movement in the picture's pixels, positive when the
// fingers move right and down (the content follows them).
//
// Each call takes the current view: { picture (fitPicture's rectangle), pixelsPerCssPixel }, and
// returns the actions it caused:
//   { kind: 'touch', phase, x, y }   x, y normalised to the picture
//   { kind: 'scroll', dx, dy }
// How far (CSS pixels) a hesitating finger may wander before its press goes out, and how long it
// may stay before it does anyway (milliseconds, for the caller's timer).
export const TOUCH_SLOP = 8;
export const TOUCH_HOLD_MS = 120;

export class GestureTracker {
  constructor() {
    this.reset();
  }

  reset() {
    this.mode = 'idle'; // 'pending', 'touch', 'scroll', or 'idle'
    this.primary = null;
    this.start = null; // where a pending finger went down: its CSS point and normalised point
    this.last = null; // the primary's last normalised point
    this.points = new Map();
    this.centre = null;
  }

  // `hesitate`: a finger (or pen) that may be the first of two. Its press waits until it moves
  // beyond TOUCH_SLOP, lifts, or flush() says it has stayed long enough, so that a second finger
  // landing meanwhile makes a scroll without any press: a press called off later still reaches
  // the desktop as a click.
  down(id, x, y, view, hesitate = false) {
    if (this.mode === 'idle') {
      const point = normalisedPoint(x, y, view.picture);
      if (!point) return [];
      this.primary = id;
      this.last = point;
      this.points.set(id, { x, y });
      if (hesitate) {
        this.mode = 'pending';
        this.start = { x, y, point };
        return [];
      }
      this.mode = 'touch';
      return [{ kind: 'touch', phase: 'began', ...point }];
    }
    if (this.points.has(id) || this.points.size >= 2) return [];
    this.points.set(id, { x, y });
    this.centre = centreOf(this.points);
    if (this.mode === 'pending') {
      this.mode = 'scroll';
      return [];
    }
    if (this.mode === 'touch') {
      // The first finger's press must not stay a press or become a click: call it off.
      this.mode = 'scroll';
      return [{ kind: 'touch', phase: 'cancelled', ...this.last }];
    }
    return [];
  }

  // The pending press, now: the finger stayed down without moving.
  flush() {
    if (this.mode !== 'pending') return [];
    this.mode = 'touch';
    return [{ kind: 'touch', phase: 'began', ...this.start.point }];
  }

  move(id, x, y, view) {
    if (!this.points.has(id)) return [];
    this.points.set(id, { x, y });
    if (this.mode === 'pending') {
      if (Math.hypot(x - this.start.x, y - this.start.y) <= TOUCH_SLOP) return [];
      return [...this.flush(), ...this.move(id, x, y, view)];
    }
    if (this.mode === 'touch') {
      const point = normalisedPoint(x, y, view.picture);
      if (!point || (point.x === this.last.x && point.y === this.last.y)) return [];
      this.last = point;
      return [{ kind: 'touch', phase: 'moved', ...point }];
    }
    const centre = centreOf(this.points);
    const factor = view.pixelsPerCssPixel > 0 ? view.pixelsPerCssPixel : 1;
    const dx = (centre.x - this.centre.x) * factor;
    const dy = (centre.y - this.centre.y) * factor;
    this.centre = centre;
    return dx === 0 && dy === 0 ? [] : [{ kind: 'scroll', dx: clampStep(dx), dy: clampStep(dy) }];
  }

  up(id, x, y, view) {
    return this.lift(id, x, y, view, 'ended');
  }

  cancel(id, x, y, view) {
    return this.lift(id, x, y, view, 'cancelled');
  }

  lift(id, x, y, view, phase) {
    if (!this.points.has(id)) return [];
    if (this.mode === 'pending') {
      // A quick tap: its press and release go out together; a touch the browser called off
      // before it pressed anything is nothing.
      if (phase === 'cancelled') {
        this.reset();
        return [];
      }
      return [...this.flush(), ...this.lift(id, x, y, view, phase)];
    }
    if (this.mode === 'touch') {
      const point = normalisedPoint(x, y, view.picture) || this.last;
      this.reset();
      return [{ kind: 'touch', phase, ...point }];
    }
    this.points.delete(id);
    if (this.points.size === 0) {
      this.reset();
    } else {
      // The centre jumps to the remaining finger: no scroll for the jump.
      this.centre = centreOf(this.points);
    }
    return [];
  }
}

function centreOf(points) {
  let x = 0;
  let y = 0;
  for (const point of points.values()) {
    x += point.x;
    y += point.y;
  }
  return { x: x / points.size, y: y / points.size };
}

// A wheel event's scroll step in the picture's pixels, in the protocol's direction (wheel turned
// towards the user, deltaY > 0, scrolls the content up: fingers moving up). Null when it is zero.
// deltaMode: 0 pixels, 1 lines, 2 pages (of `pageHeight` CSS pixels).
export function wheelScroll(deltaX, deltaY, deltaMode, pageHeight, pixelsPerCssPixel) {
  const unit = deltaMode === 1 ? PIXELS_PER_LINE : deltaMode === 2 ? pageHeight : 1;
  const factor = pixelsPerCssPixel > 0 ? pixelsPerCssPixel : 1;
  const dx = -deltaX * unit * factor;
  const dy = -deltaY * unit * factor;
  if (!Number.isFinite(dx) || !Number.isFinite(dy) || (dx === 0 && dy === 0)) return null;
  return { dx: clampStep(dx) || 0, dy: clampStep(dy) || 0 };
}

const NAMED_KEYS = {
  Backspace: 'backspace',
  Enter: 'enter',
  Tab: 'tab',
  Escape: 'escape',
  ArrowLeft: 'left',
  ArrowRight: 'right',
  ArrowUp: 'up',
  ArrowDown: 'down',
};

const SHORTCUTS = { a: 'selectAll', c: 'copy', v: 'paste', z: 'undo' };

// The protocol's key name for a keydown, or null when the key is text (or nothing we send).
// Control or Command with A, C, V, Z are the editing shortcuts.
export function keyName(key, { ctrlKey = false, metaKey = false, altKey = false } = {}) {
  if (ctrlKey || metaKey) return altKey ? null : SHORTCUTS[String(key).toLowerCase()] || null;
  return NAMED_KEYS[key] || null;
}

// The hidden text field holds this between edits, so that a soft keyboard always has something
// to delete (and reports Backspace as an edit even when it gives no key code).
export const FIELD_SENTINEL = '\u200b\u200b';

// What an edit of the hidden field did, from its value after the edit (it held FIELD_SENTINEL
// before): [{ key: 'backspace' } | { key: 'enter' } | { key: 'tab' } | { text }], in order.
export function fieldEdits(value) {
  const before = FIELD_SENTINEL;
  let common = 0;
  while (common < before.length && common < value.length && before[common] === value[common]) common++;
  const edits = [];
  for (let i = common; i < before.length; i++) edits.push({ key: 'backspace' });
  // Whatever the keyboard put in, sentinel characters aside.
  const inserted = value.slice(common).replaceAll(FIELD_SENTINEL[0], '').replace(/\r\n?/g, '\n');
  let text = '';
  for (const character of inserted) {
    const key = character === '\n' ? 'enter' : character === '\t' ? 'tab' : null;
    if (key) {
      if (text) edits.push({ text });
      text = '';
      edits.push({ key });
    } else {
      text += character;
    }
  }
  if (text) edits.push({ text });
  return edits;
}
