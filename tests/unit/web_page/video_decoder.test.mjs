// When the page decodes, skips and asks for keyframes, against a stand-in for WebCodecs.
import { test, beforeEach } from 'node:test';
import assert from 'node:assert/strict';

import { PictureDecoder } from '../../../src/platform/linux/web/page/video_decoder.js';

// Records what the page asks of the browser's decoder; `refuse` makes configure fail later, as a
// browser reports an unsupported codec through the error callback.
class FakeDecoder {
  static made = [];
  static refuse = new Set();
  constructor({ output, error }) {
    this.output = output;
    this.error = error;
    this.state = 'unconfigured';
    this.decodeQueueSize = 0;
    this.configs = [];
    this.chunks = [];
    FakeDecoder.made.push(this);
  }
  configure(config) {
    this.configs.push(config);
    this.state = 'configured';
    if (FakeDecoder.refuse.has(config.codec)) {
      queueMicrotask(() => {
        this.state = 'closed';
        this.error(Object.assign(new Error('unsupported'), { name: 'NotSupportedError' }));
      });
    }
  }
  decode(chunk) {
    if (this.state !== 'configured') throw new Error('not configured');
    this.chunks.push(chunk);
  }
  reset() { this.state = 'unconfigured'; this.decodeQueueSize = 0; }
  close() { this.state = 'closed'; }
}

beforeEach(() => {
  FakeDecoder.made = [];
  FakeDecoder.refuse = new Set();
  globalThis.VideoDecoder = FakeDecoder;
  globalThis.EncodedVideoChunk = class { constructor(init) { Object.assign(this, init); } };
});

const HIGH_31 = Uint8Array.of(0x67, 0x64, 0x00, 0x1f, 0xac);
const MAIN_40 = Uint8Array.of(0x67, 0x4d, 0x00, 0x28, 0x95);
const key = (cap, sps = HIGH_31) => ({ cap, body: Uint8Array.of(0, 0, 0, 1, 0x65), keyframe: true, sps });
const delta = (cap) => ({ cap, body: Uint8Array.of(0, 0, 0, 1, 0x41), keyframe: false, sps: null });

function makeDecoder() {
  const record = { requests: 0, errors: [], clock: 0 };
  const decoder = new PictureDecoder({
    onFrame: () => {},
    requestKeyframe: () => record.requests++,
    onError: (text) => record.errors.push(text),
    now: () => record.clock,
  });
  return { decoder, record };
}

test('deltas before the first keyframe are skipped and a keyframe is asked for, once a second', () => {
  const { decoder, record } = makeDecoder();
  decoder.push(delta(1));
  decoder.push(delta(2));
  assert.equal(record.requests, 1);
  record.clock = 1000;
  decoder.push(delta(3));
  assert.equal(record.requests, 2);
  assert.equal(FakeDecoder.made.length, 0);
  decoder.push(key(4));
  decoder.push(delta(5));
  const [browser] = FakeDecoder.made;
  assert.deepEqual(browser.configs, [{ codec: 'avc1.64001f', optimizeForLatency: true, hardwareAcceleration: 'no-preference' }]);
  assert.deepEqual(browser.chunks.map((chunk) => [chunk.type, chunk.timestamp]), [['key', 4000], ['delta', 5000]]);
  assert.equal(decoder.counts.skipped, 3);
});

test('a new connection waits for a keyframe; a new sequence parameter set reconfigures', () => {
  const { decoder, record } = makeDecoder();
  decoder.push(key(1));
  decoder.push(key(2)); // the same parameters: no new configuration
  decoder.restart();
  decoder.push(delta(3));
  assert.equal(record.requests, 1);
  decoder.push(key(4, MAIN_40));
  const [browser] = FakeDecoder.made;
  assert.deepEqual(browser.configs.map((config) => config.codec), ['avc1.64001f', 'avc1.4d0028']);
  assert.deepEqual(browser.chunks.map((chunk) => chunk.timestamp), [1000, 2000, 4000]);
});

test('a decoder error starts over from the next keyframe, with another codec string if it never decoded', async () => {
  FakeDecoder.refuse.add('avc1.64001f');
  const { decoder, record } = makeDecoder();
  decoder.push(key(1));
  await new Promise((resolve) => setTimeout(resolve, 0));
  assert.equal(record.errors.length, 1);
  assert.match(record.errors[0], /NotSupportedError/);
  assert.equal(record.requests, 1);
  decoder.push(delta(2)); // skipped: the decoder is gone
  decoder.push(key(3));
  assert.equal(FakeDecoder.made.length, 2);
  assert.equal(FakeDecoder.made[1].configs[0].codec, 'avc1.640033');
  assert.deepEqual(FakeDecoder.made[1].chunks.map((chunk) => chunk.timestamp), [3000]);
});

test('a decoder that falls behind is reset and waits for a keyframe', () => {
  const { decoder, record } = makeDecoder();
  decoder.push(key(1));
  const [browser] = FakeDecoder.made;
  browser.decodeQueueSize = 9;
  decoder.push(delta(2));
  decoder.push(delta(3));
  assert.equal(record.requests, 1);
  assert.equal(browser.state, 'configured'); // configured again, ready for the keyframe
  decoder.push(key(4));
  assert.deepEqual(browser.chunks.map((chunk) => chunk.timestamp), [1000, 4000]);
  assert.equal(decoder.counts.resets, 1);
});
