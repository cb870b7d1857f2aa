// The page's side of the wire protocol: the bytes it sends and how it reads what the sender sends.
import { test } from 'node:test';
import assert from 'node:assert/strict';

import {
  codecFromSps, decimalDouble, deviceModel, frame, helloMessage, helloSize, nalUnits, parseMessage, percentile,
  scrollMessage, socketUrl, statsMessage, textMessages, tokenFromFragment, touchMessage,
} from '../../../src/platform/linux/web/page/protocol.js';

const bytes = (...values) => Uint8Array.from(values);
const concat = (...parts) => {
  const out = new Uint8Array(parts.reduce((n, part) => n + part.length, 0));
  let at = 0;
  for (const part of parts) { out.set(part, at); at += part.length; }
  return out;
};
const ascii = (text) => new TextEncoder().encode(text);
const START = bytes(0, 0, 0, 1);
const SPS = bytes(0x67, 0x64, 0x00, 0x1f, 0xac, 0xd9);
const PPS = bytes(0x68, 0xeb, 0xe3, 0xcb);
const IDR = bytes(0x65, 0x88, 0x84, 0x00, 0x33);
const SLICE = bytes(0x41, 0x9a, 0x02);
const video = (header, ...units) => frame(concat(ascii(header), ...units.flatMap((unit) => [START, unit])));

test('numbers are written as the sender reads and writes them', () => {
  const cases = [
    [12, '12.0'], [0.1, '0.1'], [-0, '-0.0'], [0, '0.0'], [2.5, '2.5'], [-3, '-3.0'],
    [0.0001, '0.0001'], [0.00005, '5.0e-5'], [1.5e-7, '1.5e-7'], [1700000000000.5, '1700000000000.5'],
    [1e15, '1000000000000000.0'], [1e16, '1.0e16'], [1e21, '1.0e21'], [1.2345678901234568e17, '1.2345678901234568e17'],
    [NaN, '0.0'], [Infinity, '0.0'], [0.30000000000000004, '0.30000000000000004'],
  ];
  for (const [value, text] of cases) assert.equal(decimalDouble(value), text, `decimalDouble(${value})`);
});

test('messages to the sender have the reference receiver\'s exact form', () => {
  assert.deepEqual([...frame('{}')], [0, 0, 0, 2, 0x7b, 0x7d]);
  const long = frame('x'.repeat(70000));
  assert.deepEqual([...long.subarray(0, 4)], [0, 1, 0x11, 0x70]);
  assert.equal(
    helloMessage({ width: 2048, height: 1536, scale: 2, device: 'iPad "Pro"', id: '00ff' }),
    '{"type":"hello","pixelsWide":2048,"pixelsHigh":1536,"scale":2.0,"device":"iPad \\"Pro\\"","id":"00ff","pv":2}');
  assert.equal(touchMessage('began', 0.5, 1, 1700000000123.7),
    '{"type":"touch","phase":"began","x":0.5,"y":1.0,"t":1700000000123}');
  assert.equal(scrollMessage(-12, 3.25), '{"type":"scroll","dx":-12.0,"dy":3.25}');
  assert.equal(statsMessage({ video: 3, p50: 12.5, gone: NaN }), '{"type":"stats","video":3,"p50":12.5}');
});

test('text is split and cleaned as the sender accepts it', () => {
  const texts = (text) => textMessages(text).map((message) => JSON.parse(message).text);
  assert.deepEqual(textMessages(''), []);
  assert.deepEqual(texts('a\u0000b'), ['ab']);
  assert.deepEqual(texts('\u0000'), []);
  assert.deepEqual(texts('x\ud800y'), ['x\ufffdy']);
  assert.deepEqual(texts('你好'), ['你好']);
  const long = texts('a'.repeat(4097));
  assert.deepEqual(long.map((text) => text.length), [4096, 1]);
  // A pair that would straddle the limit moves whole into the next message.
  const pairs = texts('a'.repeat(4095) + '😀b');
  assert.deepEqual(pairs, ['a'.repeat(4095), '😀b']);
  for (const message of textMessages('q'.repeat(9000) + '\ud83d')) assert.doesNotThrow(() => JSON.parse(message));
});

test('the hello always asks for a size the sender accepts', () => {
  const accepted = ({ width, height, scale }) => Number.isInteger(width) && Number.isInteger(height) &&
    width >= 320 && width <= 8192 && height >= 320 && height <= 8192 && width * height <= 40_000_000 &&
    scale >= 1 && scale <= 4;
  const cases = [
    [[1024, 768, 2], { width: 2048, height: 1536, scale: 2 }],
    [[1180, 820, 2], { width: 2360, height: 1640, scale: 2 }],
    [[800, 1280, 1.5], { width: 1200, height: 1920, scale: 1.5 }],
    [[1366, 1024, 2.625], { width: 3586, height: 2688, scale: 2.625 }],
  ];
  for (const [[w, h, r], expected] of cases) assert.deepEqual(helloSize(w, h, r), expected);
  // A small window grows and a huge one shrinks, keeping their shape about right.
  const small = helloSize(300, 150, 1);
  assert.deepEqual(small, { width: 640, height: 320, scale: 1 });
  const huge = helloSize(5000, 4000, 2);
  assert.ok(Math.abs(huge.width / huge.height - 1.25) < 0.01);
  for (const args of [[10, 10, 1], [1, 3000, 1], [100000, 100, 1], [8192, 4883, 1], [1000, 700, 0.5],
    [1000, 700, 6], [1000, 700, NaN], [0, 0, 2], [NaN, 700, 1]]) {
    assert.ok(accepted(helloSize(...args)), `helloSize(${args}) = ${JSON.stringify(helloSize(...args))}`);
  }
  assert.equal(helloSize(1000, 700, 0.5).scale, 1);
  assert.equal(helloSize(1000, 700, 6).scale, 4);
});

test('video messages: header, keyframe and sequence parameter set', () => {
  const key = parseMessage(video('{"cap":1700000000000,"snd":1700000000004}', SPS, PPS, IDR));
  assert.equal(key.kind, 'video');
  assert.equal(key.cap, 1700000000000);
  assert.equal(key.snd, 1700000000004);
  assert.equal(key.keyframe, true);
  assert.deepEqual([...key.sps], [...SPS]);
  assert.deepEqual([...key.body.subarray(0, 4)], [0, 0, 0, 1]);
  assert.equal(key.body.length, 3 * 4 + SPS.length + PPS.length + IDR.length);

  const delta = parseMessage(video('{"cap":-5,"snd":0}', SLICE));
  assert.deepEqual([delta.kind, delta.cap, delta.snd, delta.keyframe, delta.sps], ['video', -5, 0, false, null]);

  // parseMessage takes an ArrayBuffer as a WebSocket hands it over, too.
  const buffer = video('{"cap":1,"snd":2}', SLICE).buffer;
  assert.equal(parseMessage(buffer).kind, 'video');
});

test('malformed messages are refused, never thrown', () => {
  const withLength = (length, payload) => {
    const out = frame(payload);
    new DataView(out.buffer).setUint32(0, length);
    return out;
  };
  const cases = [
    ['no header', bytes(0, 0)],
    ['empty', frame('')],
    ['length too long', withLength(5, ascii('{}'))],
    ['length too short', withLength(1, ascii('{}'))],
    ['leading zero', video('{"cap":01,"snd":2}', SLICE)],
    ['minus zero', video('{"cap":-0,"snd":2}', SLICE)],
    ['spaces', video('{"cap": 1,"snd":2}', SLICE)],
    ['no snd', video('{"cap":1}', SLICE)],
    ['unclosed header', frame('{"cap":1,"snd":2' + '0'.repeat(80))],
    ['no start code', frame(concat(ascii('{"cap":1,"snd":2}'), SLICE))],
    ['not JSON', frame('{"type":')],
    ['array', frame('["type"]')],
    ['number type', frame('{"type":3}')],
    ['null', frame('null')],
  ];
  for (const [name, message] of cases) assert.equal(parseMessage(message).kind, 'bad', name);
  const control = parseMessage(frame('{"type":"cursor","x":0.25,"y":0.5,"v":1}'));
  assert.deepEqual(control, { kind: 'control', type: 'cursor', message: { type: 'cursor', x: 0.25, y: 0.5, v: 1 } });
});

test('NAL units are found after 3- and 4-byte start codes, trailing zeros left out', () => {
  const body = concat(START, SPS, bytes(0, 0, 1), PPS, bytes(0, 0), START, IDR);
  assert.deepEqual(nalUnits(body).map((unit) => [unit.type, unit.end - unit.start]),
    [[7, SPS.length], [8, PPS.length], [5, IDR.length]]);
  assert.deepEqual(nalUnits(bytes(1, 2, 3)), []);
  assert.deepEqual(nalUnits(concat(START, START, SLICE)).map((unit) => unit.type), [1]);
});

test('the codec string comes from the sequence parameter set', () => {
  assert.equal(codecFromSps(SPS), 'avc1.64001f');
  assert.equal(codecFromSps(bytes(0x27, 0x42, 0xe0, 0x33)), 'avc1.42e033');
  assert.equal(codecFromSps(bytes(0x67, 0x64, 0x00)), null);
  assert.equal(codecFromSps(PPS), null);
  assert.equal(codecFromSps(null), null);
});

test('latency percentiles match the sender\'s', () => {
  const samples = [5, 50, 7, 9];
  assert.equal(percentile(samples, 50), 9);
  assert.equal(percentile(samples, 95), 50);
  assert.deepEqual(samples, [5, 50, 7, 9]);
  const ramp = (n) => Array.from({ length: n }, (_, i) => n - i);
  assert.equal(percentile(ramp(20), 95), 20);
  assert.equal(percentile(ramp(21), 95), 20); // index 19 of 1…21
  assert.equal(percentile([42], 95), 42);
  assert.equal(percentile([], 50), 0);
});

test('the device name comes from the user agent', () => {
  const cases = [
    ['Mozilla/5.0 (iPad; CPU OS 16_6 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/16.6 Mobile/15E148 Safari/604.1', 0, 'iPad'],
    ['Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/17.1 Safari/605.1.15', 5, 'iPad'],
    ['Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/17.1 Safari/605.1.15', 0, 'Mac'],
    ['Mozilla/5.0 (Linux; Android 13; SM-X200) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0.0.0 Safari/537.36', 5, 'SM-X200'],
    ['Mozilla/5.0 (Linux; Android 9; Lenovo TB-X606F Build/PPR1.180610.011) AppleWebKit/537.36 Chrome/96.0 Safari/537.36', 5, 'Lenovo TB-X606F'],
    ['Mozilla/5.0 (Linux; U; Android 4.0.3; ko-kr; LG-L160L Build/IML74K) AppleWebkit/534.30 Version/4.0 Mobile Safari/534.30', 5, 'LG-L160L'],
    ['Mozilla/5.0 (Linux; Android 10; K) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/124.0.0.0 Safari/537.36', 5, 'Android tablet'],
    ['Mozilla/5.0 (Android 14; Tablet; rv:125.0) Gecko/125.0 Firefox/125.0', 5, 'Android tablet'],
    ['Mozilla/5.0 (X11; CrOS x86_64 14541.0.0) AppleWebKit/537.36 Chrome/120.0 Safari/537.36', 5, 'Chromebook'],
    ['Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 Chrome/120.0 Safari/537.36', 0, 'Windows PC'],
    ['Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) HeadlessChrome/120.0 Safari/537.36', 0, 'Linux PC'],
    ['', 0, 'Browser'],
  ];
  for (const [agent, touchPoints, name] of cases) assert.equal(deviceModel(agent, touchPoints), name, agent);
});

test('the token comes from the fragment and goes into the socket address', () => {
  assert.equal(tokenFromFragment('#t=Ab-_09'), 'Ab-_09');
  assert.equal(tokenFromFragment('#x=1&t=abc'), 'abc');
  for (const hash of ['', '#', '#t=', '#t=a b', '#t=a%2Fb', '#token=abc', '#t=' + 'a'.repeat(257)]) {
    assert.equal(tokenFromFragment(hash), null, hash);
  }
  assert.equal(socketUrl({ protocol: 'https:', host: 'desk.local:8443' }, 'tok', 'id1'),
    'wss://desk.local:8443/ws?t=tok&id=id1');
  assert.equal(socketUrl({ protocol: 'http:', host: '127.0.0.1:9000' }, 'tok', 'id1'), 'ws://127.0.0.1:9000/ws?t=tok&id=id1');
});
