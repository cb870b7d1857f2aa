// The browser receiver: connects to the sender that served this page, shows its picture at the
// tablet's real pixels and sends touches, scrolls, keys and text back.

import {
  bareMessage, deviceModel, displayModeMessage, frame, helloMessage, helloSize, keyMessage, newPageId,
  parseMessage, percentile, pingMessage, socketUrl, statsMessage, textMessages, tokenFromFragment,
} from './protocol.js';
import { pickLanguage, textsFor } from './texts.js';
import { bindPointerInput } from './pointer_input.js';
import { PictureDecoder } from './video_decoder.js';
import { PictureView } from './picture_view.js';
import { KeyboardField } from './keyboard.js';

const TICK_MS = 1000;            // pings go out on every tick, as the reference receiver sends them
const SILENCE_LIMIT_MS = 5000;   // nothing from the sender for longer: the link is dead
const RECONNECT_DELAY_MS = 1000;
const SLOW_RECONNECT_DELAY_MS = 5000; // after a minute of failed attempts, to spare the battery
const FAST_ATTEMPTS = 60;
const RESIZE_SETTLE_MS = 300;    // a rotation resizes several times; the sender rebuilds once
const STATS_EVERY_TICKS = 10;
const MAX_SAMPLES = 2000;
const MAX_ERRORS = 100;
const CLOSE_REFUSED = 4003;
const CLOSE_THROTTLED = 4029;

const $ = (id) => document.getElementById(id);
const language = pickLanguage(navigator.languages || [navigator.language]);
const texts = textsFor(language);
document.documentElement.lang = language === 'zh' ? 'zh-Hans' : 'en';
for (const element of document.querySelectorAll('[data-text]')) element.textContent = texts[element.dataset.text];
for (const element of document.querySelectorAll('[data-label]')) element.setAttribute('aria-label', texts[element.dataset.label]);

// What tests and figures read.
const samples = [];
const hook = {
  state: 'idle',
  framesReceived: 0,
  framesDecoded: 0,
  framesPainted: 0,
  framesDropped: 0,
  width: 0,
  height: 0,
  helloSent: null,
  mode: null,
  senderPing: null,
  lastClose: null,
  latency: {
    samples,
    clockOffset: 0, // the sender's clock minus ours, in milliseconds, from the latest pongs
    p50: () => percentile(samples, 50),
    p95: () => percentile(samples, 95),
  },
  errors: [],
};
window.tarnReceiver = hook;

function recordError(text) {
  hook.errors.push(text);
  if (hook.errors.length > MAX_ERRORS) hook.errors.splice(0, hook.errors.length - MAX_ERRORS);
}

// ---- identity ----

function stored(key) {
  try { return localStorage.getItem(key); } catch { return null; }
}
function store(key, value) {
  try { localStorage.setItem(key, value); } catch { /* private mode: this page load only */ }
}

const fragmentToken = tokenFromFragment(location.hash);
if (fragmentToken) store('tarn.token', fragmentToken);
// The token never stays in the address bar, the history or a bookmark.
if (location.hash) history.replaceState(null, '', location.pathname + location.search);
const token = fragmentToken || tokenFromFragment('#t=' + (stored('tarn.token') || ''));
let pageId = stored('tarn.pageId');
if (!/^[0-9a-f]{32}$/.test(pageId || '')) {
  pageId = newPageId((n) => crypto.getRandomValues(new Uint8Array(n)));
  store('tarn.pageId', pageId);
}
let device = deviceModel(navigator.userAgent, navigator.maxTouchPoints);
if (navigator.userAgentData && navigator.userAgentData.getHighEntropyValues) {
  navigator.userAgentData.getHighEntropyValues(['model'])
    .then((values) => { if (values.model) device = values.model.slice(0, 64); })
    .catch(() => {});
}

// ---- the picture ----

const surface = $('surface');
const view = new PictureView({
  surface,
  canvas: $('picture'),
  cursor: $('cursor'),
  onPaint: (picture) => {
    hook.framesPainted = view.painted;
    hook.framesDropped = view.dropped;
    hook.width = picture.displayWidth;
    hook.height = picture.displayHeight;
    samples.push(Date.now() + hook.latency.clockOffset - picture.timestamp / 1000);
    if (samples.length > MAX_SAMPLES) samples.splice(0, samples.length - MAX_SAMPLES);
    if (!panelHiddenForPicture) updatePanel();
  },
});
const decoder = 'VideoDecoder' in window ? new PictureDecoder({
  onFrame: (picture) => {
    hook.framesDecoded++;
    view.show(picture);
  },
  requestKeyframe: () => send(bareMessage('kf')),
  onError: recordError,
}) : null;

// ---- the connection ----

let started = false;
let socket = null;
let talking = false;         // the sender has said something on this connection
let lastHeard = 0;
let reconnectTimer = 0;
let attempts = 0;
let tooOld = false;
let ticks = 0;
const pongs = [];

function send(text) {
  if (socket && socket.readyState === WebSocket.OPEN) socket.send(frame(text));
}

function connect() {
  clearTimeout(reconnectTimer);
  if (!decoder) return setState('unsupported');
  if (!token) return setState('noToken');
  if (document.visibilityState === 'hidden') return setState('paused');
  closeSocket(1000);
  attempts++;
  talking = false;
  lastHeard = performance.now();
  setState('connecting');
  const ws = new WebSocket(socketUrl(location, token, pageId));
  ws.binaryType = 'arraybuffer';
  socket = ws;
  ws.onopen = () => {
    if (socket !== ws) return;
    lastHeard = performance.now();
    decoder.restart();
    sendHello();
    sendPing();
  };
  ws.onmessage = (event) => {
    if (socket !== ws) return;
    lastHeard = performance.now();
    if (!talking) {
      talking = true;
      attempts = 0;
      setState('connected');
    }
    if (typeof event.data === 'string') recordError('a text WebSocket message');
    else receive(event.data);
  };
  ws.onclose = (event) => {
    if (socket !== ws) return;
    socket = null;
    lost(event.code, event.reason);
  };
}

// Closes the current socket without treating it as a loss.
function closeSocket(code) {
  const ws = socket;
  socket = null;
  if (ws && ws.readyState <= WebSocket.OPEN) ws.close(code);
}

function lost(code, reason) {
  hook.lastClose = { code, reason };
  talking = false;
  view.hideCursor();
  decoder.restart();
  if (code === CLOSE_REFUSED) return setState('refused');
  if (code === CLOSE_THROTTLED) return setState('throttled');
  if (document.visibilityState === 'hidden') return setState('paused');
  setState('lost');
  reconnectTimer = setTimeout(connect, attempts < FAST_ATTEMPTS ? RECONNECT_DELAY_MS : SLOW_RECONNECT_DELAY_MS);
}

function sendHello() {
  const size = helloSize(view.size.width, view.size.height, window.devicePixelRatio || 1);
  hook.helloSent = { ...size };
  send(helloMessage({ ...size, device, id: pageId }));
}

function sendPing() {
  send(pingMessage(Date.now()));
}

function tick() {
  if (!socket) return;
  if (performance.now() - lastHeard > SILENCE_LIMIT_MS) {
    recordError('nothing from the sender for 5 s');
    closeSocket(4000);
    lost(4000, 'silent');
    return;
  }
  sendPing();
  if (++ticks % STATS_EVERY_TICKS === 0 && talking) {
    const counts = decoder.counts;
    send(statsMessage({
      video: counts.chunks, keyframes: counts.keyframes, decoded: counts.decoded, skipped: counts.skipped,
      painted: view.painted, dropped: view.dropped, errors: hook.errors.length,
      p50: Math.round(hook.latency.p50()), p95: Math.round(hook.latency.p95()),
    }));
  }
}
setInterval(tick, TICK_MS);

function receive(data) {
  const message = parseMessage(data);
  if (message.kind === 'video') {
    hook.framesReceived++;
    decoder.push(message);
  } else if (message.kind === 'control') {
    control(message.type, message.message);
  } else {
    recordError(message.reason);
  }
}

function control(type, message) {
  switch (type) {
    case 'welcome':
      modeSwitch = Array.isArray(message.features) && message.features.includes('display-mode');
    // falls through: both name the mode
    case 'display-state':
      if (message.mode === 'mirror' || message.mode === 'extend') hook.mode = message.mode;
      updateModeButton();
      break;
    case 'input-focus':
      keyboard.open();
      keyboardButton.classList.add('invite');
      setTimeout(() => keyboardButton.classList.remove('invite'), 2000);
      break;
    case 'cursor':
      view.setCursor(message);
      break;
    case 'cursorImg':
      view.setCursorImage(message);
      break;
    case 'ping':
      hook.senderPing = message;
      break;
    case 'pong':
      heardPong(message);
      break;
    case 'updateRequired':
      tooOld = true;
      updatePanel();
      break;
    default:
      break;
  }
}

// The sender's clock against ours, from the pongs with the shortest round trip: capture times
// and touch times are the sender's, compared with ours.
function heardPong({ t, mt }) {
  const now = Date.now();
  if (typeof t !== 'number' || typeof mt !== 'number' || !Number.isFinite(mt) || t > now) return;
  pongs.push({ rtt: now - t, offset: mt - (t + now) / 2 });
  if (pongs.length > 10) pongs.shift();
  hook.latency.clockOffset = pongs.reduce((best, pong) => (pong.rtt < best.rtt ? pong : best)).offset;
}

// ---- what the user sees around the picture ----

const panel = $('panel');
const statusLine = $('status');
const startButton = $('start');
const reconnectButton = $('reconnect');
const modeButton = $('mode');
const keyboardButton = $('keyboard');
let panelHiddenForPicture = false;
let modeSwitch = false;

const STATUS = {
  idle: '', unsupported: 'unsupported', noToken: 'noToken', connecting: 'connecting', connected: 'waiting',
  lost: 'lost', refused: 'refused', throttled: 'throttled', paused: 'paused',
};

function setState(state) {
  hook.state = state;
  updatePanel();
}

function updatePanel() {
  const state = hook.state;
  const showingPicture = state === 'connected' && view.painted > 0 && !tooOld;
  panelHiddenForPicture = showingPicture;
  panel.hidden = showingPicture;
  statusLine.textContent = tooOld ? texts.tooOld : STATUS[state] ? texts[STATUS[state]] : '';
  startButton.hidden = started || state === 'unsupported' || state === 'noToken';
  reconnectButton.hidden = !started || state === 'connected' || state === 'unsupported' || state === 'noToken';
  $('help').hidden = !(state === 'unsupported' || !window.isSecureContext);
  $('tools').hidden = !started || state === 'unsupported';
}

function updateModeButton() {
  modeButton.hidden = hook.mode === null || !modeSwitch;
  modeButton.textContent = hook.mode === 'extend' ? texts.mirror : texts.extend;
}

modeButton.addEventListener('click', () => {
  if (hook.mode) send(displayModeMessage(hook.mode === 'extend' ? 'mirror' : 'extend'));
});

async function enterFullScreen() {
  const root = document.documentElement;
  const request = root.requestFullscreen || root.webkitRequestFullscreen;
  if (!request || document.fullscreenElement || document.webkitFullscreenElement) return;
  try {
    // iPad Safari offers full screen only to videos: there the page simply goes on.
    await Promise.race([request.call(root, { navigationUI: 'hide' }), new Promise((r) => setTimeout(r, 1000))]);
  } catch { /* refused: go on in the window */ }
  await new Promise((r) => requestAnimationFrame(r));
}

let wakeLock = null;
async function keepAwake() {
  if (!navigator.wakeLock || wakeLock || document.visibilityState !== 'visible') return;
  try {
    wakeLock = await navigator.wakeLock.request('screen');
    wakeLock.addEventListener('release', () => { wakeLock = null; });
  } catch { /* not allowed here: the tablet may dim */ }
}

async function start(fullScreen) {
  if (started) return;
  started = true;
  updatePanel();
  if (fullScreen) await enterFullScreen();
  view.resize();
  keepAwake();
  connect();
}

startButton.addEventListener('click', () => start(true));
reconnectButton.addEventListener('click', () => {
  attempts = 0;
  connect();
});

// ---- size and rotation ----

let resizeTimer = 0;
function resized() {
  const before = view.size;
  view.resize();
  clearTimeout(resizeTimer);
  // The on-screen keyboard of some browsers shrinks the view's height: that is no new screen.
  if (keyboard.focused && before.width === view.size.width) return;
  resizeTimer = setTimeout(() => {
    const size = helloSize(view.size.width, view.size.height, window.devicePixelRatio || 1);
    const sent = hook.helloSent;
    if (socket && socket.readyState === WebSocket.OPEN && sent && (sent.width !== size.width || sent.height !== size.height || sent.scale !== size.scale)) {
      sendHello();
    }
  }, RESIZE_SETTLE_MS);
}
new ResizeObserver(resized).observe(surface);
window.addEventListener('orientationchange', resized);

// ---- input ----

bindPointerInput({ surface, view, send, senderTime: () => Date.now() + hook.latency.clockOffset });
const keyboard = new KeyboardField({
  field: $('typing'),
  button: keyboardButton,
  send: (edit) => {
    if (edit.key) send(keyMessage(edit.key));
    else for (const text of textMessages(edit.text)) send(text);
  },
});

// ---- the page's life ----

// A tab being closed is hidden first and gone a moment later: the sender must hear "closing"
// then, not "sleeping" (a sleeping receiver's session waits for it to wake). So a hidden page
// says it sleeps only once it is still there a little later.
const SLEEP_SETTLE_MS = 250;
let sleepTimer = 0;
document.addEventListener('visibilitychange', () => {
  if (!started) return;
  clearTimeout(sleepTimer);
  if (document.visibilityState === 'hidden') {
    clearTimeout(reconnectTimer);
    if (socket) {
      sleepTimer = setTimeout(() => {
        if (!socket || document.visibilityState !== 'hidden') return;
        send(bareMessage('sleeping'));
        closeSocket(1000);
        lost(1000, 'hidden');
      }, SLEEP_SETTLE_MS);
    } else if (hook.state === 'lost' || hook.state === 'connecting') {
      setState('paused');
    }
  } else {
    keepAwake();
    if (!socket && (hook.state === 'paused' || hook.state === 'lost')) connect();
  }
});
window.addEventListener('pagehide', () => {
  clearTimeout(sleepTimer);
  if (socket) send(bareMessage('closing'));
  closeSocket(1000);
  clearTimeout(reconnectTimer);
  view.clear();
});
// A new address opened in this tab differs only after '#': the browser does not load the page
// again by itself, and the new token would be ignored (and stay in the address bar).
window.addEventListener('hashchange', () => {
  if (tokenFromFragment(location.hash)) location.reload();
});
window.addEventListener('pageshow', (event) => {
  if (event.persisted && started && !socket) connect();
});

view.resize();
updatePanel();
if (!decoder) setState('unsupported');
else if (!token) setState('noToken');
else if (new URLSearchParams(location.search).get('autostart') === '1') start(false);
