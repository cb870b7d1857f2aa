// The picture: a canvas at the view's real pixels that shows the newest decoded frame, letterboxed
// when its shape differs from the view's, and the sender's cursor drawn over it.

import { fitPicture } from './input_logic.js';

// The largest cursor picture the sender sends is 23 999 bytes of PNG: its Base64 text is shorter.
const MAX_CURSOR_BASE64 = 32_000;
const BASE64 = /^[A-Za-z0-9+/]+={0,2}$/;

function unitNumber(value, low = 0) {
  return typeof value === 'number' && Number.isFinite(value) && value >= low && value <= 1;
}

export class PictureView {
  // onPaint(frame): a frame reached the canvas (called before the frame is closed).
  constructor({ surface, canvas, cursor, onPaint }) {
    this.surface = surface;
    this.canvas = canvas;
    this.cursor = cursor;
    this.onPaint = onPaint;
    this.context = canvas.getContext('2d', { alpha: false, desynchronized: true });
    this.cssWidth = 0;
    this.cssHeight = 0;
    this.pending = null; // decoded, waiting for the next animation frame
    this.shown = null;   // on the canvas now; kept to redraw after a resize
    this.painting = false;
    this.dropped = 0;
    this.painted = 0;
    this.cursorState = { x: 0, y: 0, visible: false, nw: 0, nh: 0, ax: 0, ay: 0, loaded: false };
    cursor.addEventListener('load', () => {
      this.cursorState.loaded = true;
      this.placeCursor();
    });
    cursor.addEventListener('error', () => {
      this.cursorState.loaded = false;
      this.placeCursor();
    });
  }

  // The view's size in CSS pixels, as last measured.
  get size() {
    return { width: this.cssWidth, height: this.cssHeight };
  }

  // Measures the view again and sizes the canvas to its device pixels.
  resize() {
    const box = this.surface.getBoundingClientRect();
    this.cssWidth = box.width;
    this.cssHeight = box.height;
    const ratio = window.devicePixelRatio || 1;
    const width = Math.max(1, Math.round(box.width * ratio));
    const height = Math.max(1, Math.round(box.height * ratio));
    if (this.canvas.width !== width || this.canvas.height !== height) {
      this.canvas.width = width;
      this.canvas.height = height;
      this.draw(this.shown);
    }
    this.placeCursor();
  }

  // The decoded picture's size (0 × 0 before the first frame).
  get pictureSize() {
    const frame = this.shown || this.pending;
    return frame ? { width: frame.displayWidth, height: frame.displayHeight } : { width: 0, height: 0 };
  }

  // Where the picture is in the view, in CSS pixels.
  get pictureRect() {
    const { width, height } = this.pictureSize;
    return fitPicture(width, height, this.cssWidth, this.cssHeight);
  }

  // The picture's pixels per CSS pixel of the view: what scroll distances are multiplied by.
  get pixelsPerCssPixel() {
    const rect = this.pictureRect;
    return rect.width > 0 ? this.pictureSize.width / rect.width : window.devicePixelRatio || 1;
  }

  // Takes a decoded frame. Only the newest waits for the screen: an older one still waiting is
  // dropped, so the picture never lags behind the decoder.
  show(frame) {
    if (this.pending) {
      this.pending.close();
      this.dropped++;
    }
    const resized = !this.shown || this.shown.displayWidth !== frame.displayWidth ||
      this.shown.displayHeight !== frame.displayHeight;
    this.pending = frame;
    if (resized) this.placeCursor();
    if (!this.painting) {
      this.painting = true;
      requestAnimationFrame(() => this.paint());
    }
  }

  paint() {
    this.painting = false;
    const frame = this.pending;
    if (!frame) return;
    this.pending = null;
    this.draw(frame);
    this.painted++;
    this.onPaint(frame);
    if (this.shown && this.shown !== frame) this.shown.close();
    this.shown = frame;
    this.placeCursor();
  }

  draw(frame) {
    const context = this.context;
    const { width, height } = this.canvas;
    if (!frame) {
      context.fillStyle = '#000';
      context.fillRect(0, 0, width, height);
      return;
    }
    const rect = fitPicture(frame.displayWidth, frame.displayHeight, width, height);
    if (rect.x > 0 || rect.y > 0) {
      context.fillStyle = '#000';
      context.fillRect(0, 0, width, height);
    }
    const exact = rect.width === frame.displayWidth && rect.height === frame.displayHeight;
    context.imageSmoothingEnabled = !exact;
    context.imageSmoothingQuality = 'high';
    context.drawImage(frame, rect.x, rect.y, rect.width, rect.height);
  }

  // The cursor's picture: Base64 PNG, its size as a share of the picture, its hot spot as a share
  // of its own size. Values out of range are ignored.
  setCursorImage({ png, nw, nh, ax, ay }) {
    if (typeof png !== 'string' || png.length > MAX_CURSOR_BASE64 || !BASE64.test(png)) return false;
    if (!unitNumber(nw) || !unitNumber(nh) || nw === 0 || nh === 0 || !unitNumber(ax) || !unitNumber(ay)) return false;
    Object.assign(this.cursorState, { nw, nh, ax, ay, loaded: false });
    this.cursor.src = 'data:image/png;base64,' + png;
    return true;
  }

  // The cursor's hot spot as a share of the picture, or hidden.
  setCursor(message) {
    if (message.v === 0) {
      this.cursorState.visible = false;
    } else if (message.v === 1 && unitNumber(message.x) && unitNumber(message.y)) {
      Object.assign(this.cursorState, { x: message.x, y: message.y, visible: true });
    } else {
      return false;
    }
    this.placeCursor();
    return true;
  }

  hideCursor() {
    this.cursorState.visible = false;
    this.placeCursor();
  }

  placeCursor() {
    const state = this.cursorState;
    const rect = this.pictureRect;
    const style = this.cursor.style;
    if (!state.visible || !state.loaded || rect.width <= 0) {
      style.visibility = 'hidden';
      return;
    }
    const width = state.nw * rect.width;
    const height = state.nh * rect.height;
    const left = rect.x + state.x * rect.width - state.ax * width;
    const top = rect.y + state.y * rect.height - state.ay * height;
    style.width = `${width}px`;
    style.height = `${height}px`;
    style.transform = `translate(${left}px, ${top}px)`;
    style.visibility = 'visible';
  }

  // Drops every frame held (the page is going away or the picture is stale).
  clear() {
    if (this.pending) this.pending.close();
    if (this.shown) this.shown.close();
    this.pending = null;
    this.shown = null;
    this.draw(null);
    this.hideCursor();
  }
}
