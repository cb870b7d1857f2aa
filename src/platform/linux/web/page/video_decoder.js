// Turns the sender's video messages into VideoFrames with WebCodecs. The access units arrive in
// Annex B form with the parameter sets in front of every keyframe, so the decoder is configured
// without a description, from the codec string the sequence parameter set names.

import { codecFromSps, sameBytes } from './protocol.js';

// Codec strings to fall back on when the browser refuses the one the stream names: High, Main
// and Baseline at level 5.1, which cover every picture a sender makes.
const FALLBACK_CODECS = ['avc1.640033', 'avc1.4d0033', 'avc1.42e033'];
// More chunks than this waiting inside the decoder: it cannot keep up, and showing an old
// picture late is worse than skipping to the next keyframe.
const MAX_DECODE_BACKLOG = 8;
// Keyframe requests while waiting for one are repeated no faster than this.
const KEYFRAME_REQUEST_INTERVAL_MS = 1000;

export class PictureDecoder {
  // onFrame(frame): a decoded VideoFrame, owned by the callee (it must close it).
  // requestKeyframe(): ask the sender for a keyframe.
  // onError(text): something went wrong; the decoder has already recovered as far as it can.
  constructor({ onFrame, requestKeyframe, onError, now = () => performance.now() }) {
    this.onFrame = onFrame;
    this.requestKeyframe = requestKeyframe;
    this.onError = onError;
    this.now = now;
    this.decoder = null;
    this.sps = null;
    this.codec = null;
    this.refused = new Set();
    this.waitingForKeyframe = true;
    this.outputSinceConfigure = false;
    this.lastRequest = -Infinity;
    this.counts = { chunks: 0, keyframes: 0, decoded: 0, skipped: 0, resets: 0 };
  }

  // A new connection: whatever comes first must be a keyframe.
  restart() {
    this.waitingForKeyframe = true;
  }

  // One parsed video message ({ cap, body, keyframe, sps }).
  push(video) {
    this.counts.chunks++;
    if (video.keyframe) {
      this.counts.keyframes++;
      if (video.sps && (!this.usable() || !sameBytes(video.sps, this.sps))) this.configure(video.sps);
      if (!this.usable()) {
        this.askForKeyframe();
        return;
      }
      this.waitingForKeyframe = false;
    } else if (this.waitingForKeyframe || !this.usable()) {
      this.counts.skipped++;
      this.askForKeyframe();
      return;
    } else if (this.decoder.decodeQueueSize > MAX_DECODE_BACKLOG) {
      this.counts.resets++;
      this.counts.skipped++;
      this.decoder.reset();
      this.configure(this.sps);
      this.waitingForKeyframe = true;
      this.askForKeyframe();
      return;
    }
    try {
      this.decoder.decode(new EncodedVideoChunk({
        type: video.keyframe ? 'key' : 'delta',
        // Microseconds: the capture time comes back with the frame.
        timestamp: video.cap * 1000,
        data: video.body,
      }));
    } catch (error) {
      this.failed(error);
    }
  }

  usable() {
    return this.decoder !== null && this.decoder.state === 'configured';
  }

  configure(sps) {
    const named = codecFromSps(sps);
    const codec = [named, ...FALLBACK_CODECS].find((candidate) => candidate && !this.refused.has(candidate));
    if (!codec) {
      this.onError('no H.264 codec string this browser accepts');
      return;
    }
    if (this.decoder === null || this.decoder.state === 'closed') {
      this.decoder = new VideoDecoder({
        output: (frame) => this.output(frame),
        error: (error) => this.failed(error),
      });
    }
    this.codec = codec;
    this.sps = sps.slice();
    this.outputSinceConfigure = false;
    try {
      this.decoder.configure({ codec, optimizeForLatency: true, hardwareAcceleration: 'no-preference' });
    } catch (error) {
      this.failed(error);
    }
  }

  output(frame) {
    this.counts.decoded++;
    this.outputSinceConfigure = true;
    this.onFrame(frame);
  }

  // The decoder closes itself on an error: start again from the next keyframe. A codec string
  // that failed before giving any picture is not tried again.
  failed(error) {
    const text = `${error && error.name ? error.name + ': ' : ''}${error && error.message ? error.message : error}`;
    if (!this.outputSinceConfigure && this.codec) this.refused.add(this.codec);
    if (this.decoder && this.decoder.state !== 'closed') {
      try { this.decoder.close(); } catch { /* already closing */ }
    }
    this.decoder = null;
    this.sps = null;
    this.waitingForKeyframe = true;
    this.onError(`decoder (${this.codec}): ${text}`);
    this.askForKeyframe();
  }

  askForKeyframe() {
    const now = this.now();
    if (now - this.lastRequest < KEYFRAME_REQUEST_INTERVAL_MS) return;
    this.lastRequest = now;
    this.requestKeyframe();
  }

  close() {
    if (this.decoder && this.decoder.state !== 'closed') this.decoder.close();
    this.decoder = null;
    this.sps = null;
    this.waitingForKeyframe = true;
  }
}
