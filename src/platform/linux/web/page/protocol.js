// The wire protocol as the page speaks it: every WebSocket message is one length-prefixed message
// (4-byte big-endian length, then the payload), video payloads are a JSON header and an H.264
// access unit in Annex B form, control payloads are UTF-8 JSON with a "type". Pure functions, no
// DOM, so that they run under node as well.

export const PROTOCOL_VERSION = 2;
export const FRAME_HEADER_SIZE = 4;
// What the sender reads from a receiver at most, and what it rejects below.
export const MAX_SENT_PAYLOAD = 0xfffff;
// RemoteText's limit, in UTF-16 code units.
export const MAX_TEXT_LENGTH = 4096;

export const REMOTE_KEYS = Object.freeze([
  'backspace', 'enter', 'tab', 'escape', 'left', 'right', 'up', 'down', 'selectAll', 'copy', 'paste', 'undo',
]);

// The hello sizes a sender accepts; anything outside is dropped without an answer.
const MIN_PIXELS = 320;
const MAX_PIXELS = 8192;
const MAX_AREA = 40_000_000;
const MIN_SCALE = 1;
const MAX_SCALE = 4;

const encoder = new TextEncoder();
const decoder = new TextDecoder('utf-8', { fatal: false });
const VIDEO_PREFIX = encoder.encode('{"cap":');
const CLOSE_BRACE = 0x7d;
// The video header is `{"cap":C,"snd":S}` with two 64-bit decimals: never longer than this.
const LONGEST_VIDEO_HEADER = 64;
const VIDEO_HEADER = /^\{"cap":(0|-?[1-9]\d{0,18}),"snd":(0|-?[1-9]\d{0,18})\}$/;

// ---- numbers as the sender's reader expects them ----

function withFraction(mantissa) {
  return mantissa.includes('.') ? mantissa : mantissa + '.0';
}

// The shortest decimal text that reads back as the same double, with at least one digit after the
// point (12 → "12.0"); positional from 1e-4 up to 1e16, else "1.0e21" / "1.0e-7". Non-finite → "0.0".
export function decimalDouble(value) {
  if (!Number.isFinite(value)) value = 0;
  const negative = value < 0 || Object.is(value, -0);
  const magnitude = Math.abs(value);
  const [mantissa, exponentText] = magnitude.toExponential().split('e');
  const digits = mantissa.replace('.', '');
  const exponent = Number(exponentText);
  let text;
  if (magnitude === 0) {
    text = '0.0';
  } else if (magnitude >= 1e-4 && magnitude < 1e16) {
    if (exponent >= 0) {
      const whole = digits.slice(0, exponent + 1).padEnd(exponent + 1, '0');
      text = whole + '.' + (digits.slice(exponent + 1) || '0');
    } else {
      text = '0.' + '0'.repeat(-exponent - 1) + digits;
    }
  } else {
    text = withFraction(mantissa) + 'e' + exponent;
  }
  return (negative ? '-' : '') + text;
}

// A JSON string literal. Lone surrogates become U+FFFD: the sender's parser refuses them.
export function jsonString(text) {
  return JSON.stringify(wellFormed(String(text)));
}

function wellFormed(text) {
  return text.replace(/[\ud800-\udbff](?![\udc00-\udfff])|(?<![\ud800-\udbff])[\udc00-\udfff]/g, '\ufffd');
}

// ---- framing ----

// One message: the payload's length, most significant byte first, then the payload.
export function frame(payload) {
  const body = typeof payload === 'string' ? encoder.encode(payload) : payload;
  const out = new Uint8Array(FRAME_HEADER_SIZE + body.length);
  new DataView(out.buffer).setUint32(0, body.length, false);
  out.set(body, FRAME_HEADER_SIZE);
  return out;
}

function startsWith(bytes, prefix) {
  if (bytes.length < prefix.length) return false;
  for (let i = 0; i < prefix.length; i++) if (bytes[i] !== prefix[i]) return false;
  return true;
}

// One WebSocket message from the sender, as
//   { kind: 'video', cap, snd, body, keyframe, sps }   (body and sps are views into `data`)
//   { kind: 'control', type, message }
//   { kind: 'bad', reason }
// Nothing in it is trusted: a message that breaks any rule is 'bad' and the caller drops it.
export function parseMessage(data) {
  const bytes = data instanceof Uint8Array ? data : new Uint8Array(data);
  if (bytes.length < FRAME_HEADER_SIZE) return { kind: 'bad', reason: 'shorter than its length header' };
  const length = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength).getUint32(0, false);
  if (length !== bytes.length - FRAME_HEADER_SIZE) {
    return { kind: 'bad', reason: `length header ${length} for ${bytes.length - FRAME_HEADER_SIZE} bytes` };
  }
  if (length === 0) return { kind: 'bad', reason: 'empty payload' };
  const payload = bytes.subarray(FRAME_HEADER_SIZE);
  return startsWith(payload, VIDEO_PREFIX) ? parseVideo(payload) : parseControl(payload);
}

function parseVideo(payload) {
  const searchEnd = Math.min(payload.length, LONGEST_VIDEO_HEADER);
  let close = -1;
  for (let i = VIDEO_PREFIX.length; i < searchEnd; i++) {
    if (payload[i] === CLOSE_BRACE) { close = i; break; }
  }
  if (close < 0) return { kind: 'bad', reason: 'video header without its end' };
  const match = VIDEO_HEADER.exec(decoder.decode(payload.subarray(0, close + 1)));
  if (!match) return { kind: 'bad', reason: 'malformed video header' };
  const cap = Number(match[1]);
  const snd = Number(match[2]);
  const body = payload.subarray(close + 1);
  const units = nalUnits(body);
  if (units.length === 0) return { kind: 'bad', reason: 'video without NAL units' };
  let keyframe = false;
  let sps = null;
  for (const unit of units) {
    if (unit.type === 5) keyframe = true;
    if (unit.type === 7 && sps === null) sps = body.subarray(unit.start, unit.end);
  }
  return { kind: 'video', cap, snd, body, keyframe, sps };
}

function parseControl(payload) {
  let message;
  try {
    message = JSON.parse(decoder.decode(payload));
  } catch {
    return { kind: 'bad', reason: 'control message is not JSON' };
  }
  if (message === null || typeof message !== 'object' || Array.isArray(message) || typeof message.type !== 'string') {
    return { kind: 'bad', reason: 'control message without a string "type"' };
  }
  return { kind: 'control', type: message.type, message };
}

// ---- H.264 Annex B ----

// The NAL units of an Annex B body: { type, start, end } with start just past the start code and
// end before the next one (trailing zero bytes excluded). Empty when the body does not begin with
// a start code.
export function nalUnits(body) {
  const units = [];
  const n = body.length;
  let i = 0;
  if (n >= 3 && body[0] === 0 && body[1] === 0 && body[2] === 1) i = 3;
  else if (n >= 4 && body[0] === 0 && body[1] === 0 && body[2] === 0 && body[3] === 1) i = 4;
  else return units;
  let start = i;
  while (start <= n) {
    let next = start;
    while (next + 2 < n && !(body[next] === 0 && body[next + 1] === 0 && body[next + 2] === 1)) next++;
    if (next + 2 >= n) next = n;
    let end = next;
    while (end > start && body[end - 1] === 0) end--;
    if (end > start) units.push({ type: body[start] & 0x1f, start, end });
    if (next === n) break;
    start = next + 3;
  }
  return units;
}

function hex2(value) {
  return value.toString(16).padStart(2, '0');
}

// "avc1.PPCCLL" from a sequence parameter set NAL unit (its header byte first): profile,
// constraint flags and level as the stream states them. Null when the unit is too short.
export function codecFromSps(sps) {
  if (!sps || sps.length < 4 || (sps[0] & 0x1f) !== 7) return null;
  // The first three bytes after the header cannot hold an emulation prevention byte: a profile
  // of 0 does not exist.
  return 'avc1.' + hex2(sps[1]) + hex2(sps[2]) + hex2(sps[3]);
}

export function sameBytes(a, b) {
  if (a === b) return true;
  if (!a || !b || a.length !== b.length) return false;
  for (let i = 0; i < a.length; i++) if (a[i] !== b[i]) return false;
  return true;
}

// ---- messages to the sender ----

// The size the page asks for: the view's pixels, kept within what a sender accepts (a small
// desktop window is enlarged, a huge one shrunk, both keeping their shape as far as the limits
// allow) and a scale from 1 to 4.
export function helloSize(cssWidth, cssHeight, devicePixelRatio) {
  const ratio = Number.isFinite(devicePixelRatio) && devicePixelRatio > 0 ? devicePixelRatio : 1;
  let width = Math.max(1, Math.round(cssWidth * ratio) || 0);
  let height = Math.max(1, Math.round(cssHeight * ratio) || 0);
  const grow = Math.max(1, MIN_PIXELS / width, MIN_PIXELS / height);
  width *= grow;
  height *= grow;
  const shrink = Math.min(1, MAX_PIXELS / width, MAX_PIXELS / height, Math.sqrt(MAX_AREA / (width * height)));
  width = clamp(Math.floor(width * shrink), MIN_PIXELS, MAX_PIXELS);
  height = clamp(Math.floor(height * shrink), MIN_PIXELS, MAX_PIXELS);
  while (width * height > MAX_AREA) {
    if (width >= height) width--; else height--;
  }
  return { width, height, scale: clamp(ratio, MIN_SCALE, MAX_SCALE) };
}

function clamp(value, low, high) {
  return Math.min(high, Math.max(low, value));
}

// {"type":"hello","pixelsWide":…,"pixelsHigh":…,"scale":…,"device":…,"id":…,"pv":2}
export function helloMessage({ width, height, scale, device, id }) {
  let text = `{"type":"hello","pixelsWide":${width},"pixelsHigh":${height},"scale":${decimalDouble(scale)}` +
    `,"device":${jsonString(device)}`;
  if (id) text += `,"id":${jsonString(id)}`;
  return text + `,"pv":${PROTOCOL_VERSION}}`;
}

export function pingMessage(t) {
  return `{"type":"ping","t":${Math.trunc(t)}}`;
}

export function touchMessage(phase, x, y, t) {
  return `{"type":"touch","phase":${jsonString(phase)},"x":${decimalDouble(x)},"y":${decimalDouble(y)},"t":${Math.trunc(t)}}`;
}

export function scrollMessage(dx, dy) {
  return `{"type":"scroll","dx":${decimalDouble(dx)},"dy":${decimalDouble(dy)}}`;
}

// "kf", "sleeping", "closing".
export function bareMessage(type) {
  return `{"type":${jsonString(type)}}`;
}

export function keyMessage(key) {
  return `{"type":"key-input","key":${jsonString(key)}}`;
}

export function displayModeMessage(mode) {
  return `{"type":"display-mode","mode":${jsonString(mode)}}`;
}

// {"type":"stats",…}: numbers only, for the sender's log.
export function statsMessage(counts) {
  let text = '{"type":"stats"';
  for (const [name, value] of Object.entries(counts)) {
    if (Number.isFinite(value)) text += `,${jsonString(name)}:${Number.isInteger(value) ? value : decimalDouble(value)}`;
  }
  return text + '}';
}

// The text-input messages for `text`: NUL characters dropped (the sender refuses a text holding
// one), lone surrogates replaced, and split into pieces of at most 4096 UTF-16 units that never
// cut a surrogate pair. None for an empty text.
export function textMessages(text) {
  const clean = wellFormed(String(text)).replace(/\u0000/g, '');
  const messages = [];
  let at = 0;
  while (at < clean.length) {
    let end = Math.min(clean.length, at + MAX_TEXT_LENGTH);
    if (end < clean.length && /[\ud800-\udbff]/.test(clean[end - 1])) end--;
    messages.push(`{"type":"text-input","text":${jsonString(clean.slice(at, end))}}`);
    at = end;
  }
  return messages;
}

// ---- latency ----

// The sender's percentiles (which: 50 or 95): a sorted copy, p50 at index n/2, p95 at
// min(n-1, ⌊0.95·n⌋); 0 when empty.
export function percentile(samples, which) {
  const n = samples.length;
  if (n === 0) return 0;
  const sorted = Float64Array.from(samples).sort();
  const index = which === 50 ? Math.floor(n / 2) : Math.min(n - 1, Math.floor(n * 0.95));
  return sorted[index];
}

// ---- what the page says about itself ----

// A short device name from the user agent: "iPad", an Android model, "Chromebook", …
export function deviceModel(userAgent, maxTouchPoints = 0) {
  const ua = String(userAgent || '');
  if (/\biPad\b/.test(ua) || (/\bMacintosh\b/.test(ua) && maxTouchPoints > 1)) return 'iPad';
  if (/\biPhone\b/.test(ua)) return 'iPhone';
  const android = /\bAndroid\b[^;)]*;(?:\s*[a-z]{2}[-_][a-z]{2};)?\s*([^;)]+?)(?:\s+Build\/[^;)]*)?\s*[;)]/i.exec(ua);
  if (android) {
    // Reduced user agents name no model ("K"), Firefox only the form factor.
    const model = android[1].trim();
    return model && !/^(K|wv|Mobile|Tablet|rv:.*)$/i.test(model) ? model.slice(0, 64) : 'Android tablet';
  }
  if (/\bAndroid\b/.test(ua)) return 'Android tablet';
  if (/\bCrOS\b/.test(ua)) return 'Chromebook';
  if (/\bWindows\b/.test(ua)) return 'Windows PC';
  if (/\bMacintosh\b/.test(ua)) return 'Mac';
  if (/\bLinux\b/.test(ua)) return 'Linux PC';
  return 'Browser';
}

// The token in an address fragment "#t=TOKEN" (other fragment members allowed), or null.
export function tokenFromFragment(hash) {
  const params = new URLSearchParams(String(hash || '').replace(/^#/, ''));
  const token = params.get('t');
  return token && /^[A-Za-z0-9_-]{1,256}$/.test(token) ? token : null;
}

// wss://HOST/ws?t=TOKEN&id=PAGEID, or ws:// for a page that came over plain http.
export function socketUrl(location, token, pageId) {
  const scheme = location.protocol === 'http:' ? 'ws:' : 'wss:';
  return `${scheme}//${location.host}/ws?t=${encodeURIComponent(token)}&id=${encodeURIComponent(pageId)}`;
}

// 128 random bits as 32 hex digits.
export function newPageId(randomBytes) {
  return Array.from(randomBytes(16), hex2).join('');
}
