// Touches, scrolls, keys and typed text as the page turns them into protocol messages.
import { test } from 'node:test';
import assert from 'node:assert/strict';

import {
  FIELD_SENTINEL, GestureTracker, fieldEdits, fitPicture, keyName, normalisedPoint, wheelScroll,
} from '../../../src/platform/linux/web/page/input_logic.js';

// A 1000 × 500 picture in a 1000 × 700 view: bars of 100 above and below; 2 picture pixels per
// CSS pixel.
const view = { picture: fitPicture(2000, 1000, 1000, 700), pixelsPerCssPixel: 2 };

test('the picture is fitted and centred like the reference receiver fits it', () => {
  assert.deepEqual(view.picture, { x: 0, y: 100, width: 1000, height: 500 });
  assert.deepEqual(fitPicture(1000, 2000, 1000, 1000), { x: 250, y: 0, width: 500, height: 1000 });
  assert.deepEqual(fitPicture(0, 1000, 1000, 700), { x: 0, y: 0, width: 0, height: 0 });
  assert.deepEqual(normalisedPoint(500, 350, view.picture), { x: 0.5, y: 0.5 });
  assert.deepEqual(normalisedPoint(-20, 0, view.picture), { x: 0, y: 0 }); // in the bar: clamped
  assert.deepEqual(normalisedPoint(1200, 690, view.picture), { x: 1, y: 1 });
  assert.equal(normalisedPoint(NaN, 1, view.picture), null);
  assert.equal(normalisedPoint(1, 1, fitPicture(0, 0, 10, 10)), null);
});

test('one finger draws began, moved and ended at normalised points', () => {
  const g = new GestureTracker();
  assert.deepEqual(g.down(1, 250, 225, view), [{ kind: 'touch', phase: 'began', x: 0.25, y: 0.25 }]);
  assert.deepEqual(g.move(1, 250, 225, view), []); // no movement, nothing sent
  assert.deepEqual(g.move(1, 500, 350, view), [{ kind: 'touch', phase: 'moved', x: 0.5, y: 0.5 }]);
  assert.deepEqual(g.move(1, 2000, 350, view), [{ kind: 'touch', phase: 'moved', x: 1, y: 0.5 }]);
  assert.deepEqual(g.move(7, 10, 10, view), []); // a pointer that never went down
  assert.deepEqual(g.up(1, 2000, 350, view), [{ kind: 'touch', phase: 'ended', x: 1, y: 0.5 }]);
  assert.deepEqual(g.up(1, 0, 0, view), []);
  // The browser calling a touch off is passed on.
  g.down(2, 0, 100, view);
  assert.deepEqual(g.cancel(2, 0, 100, view), [{ kind: 'touch', phase: 'cancelled', x: 0, y: 0 }]);
});

test('a second finger calls the touch off and the two scroll in picture pixels', () => {
  const g = new GestureTracker();
  g.down(1, 500, 350, view);
  g.move(1, 510, 350, view);
  assert.deepEqual(g.down(2, 610, 350, view), [{ kind: 'touch', phase: 'cancelled', x: 0.51, y: 0.5 }]);
  // Both fingers 10 CSS pixels down: the centre moves 5 and then 5 more, 10 and 10 picture pixels.
  assert.deepEqual(g.move(1, 510, 360, view), [{ kind: 'scroll', dx: 0, dy: 10 }]);
  assert.deepEqual(g.move(2, 610, 360, view), [{ kind: 'scroll', dx: 0, dy: 10 }]);
  assert.deepEqual(g.move(2, 600, 360, view), [{ kind: 'scroll', dx: -10, dy: 0 }]);
  assert.deepEqual(g.down(3, 0, 0, view), []); // a third finger changes nothing
  // One finger lifts: the centre jumps to the other without a scroll, and it keeps scrolling.
  assert.deepEqual(g.up(1, 510, 360, view), []);
  assert.deepEqual(g.move(2, 600, 380, view), [{ kind: 'scroll', dx: 0, dy: 40 }]);
  assert.deepEqual(g.up(2, 600, 380, view), []);
  // All lifted: the next finger touches again.
  assert.equal(g.down(4, 500, 350, view)[0].phase, 'began');
});

test('a hesitating finger presses once it moves, lifts or stays, and never before a second finger', () => {
  const cases = [
    // A quick tap: press and release together at lift-off.
    [(g) => g.up(1, 250, 225, view), [['began', 0.25, 0.25], ['ended', 0.25, 0.25]]],
    // Within the slop nothing goes out; past it the press at the start point, then the move.
    [(g) => [...g.move(1, 255, 225, view), ...g.move(1, 500, 350, view)], [['began', 0.25, 0.25], ['moved', 0.5, 0.5]]],
    // Staying down: the caller's timer flushes the press, once.
    [(g) => [...g.flush(), ...g.flush(), ...g.up(1, 250, 225, view)], [['began', 0.25, 0.25], ['ended', 0.25, 0.25]]],
    // The browser calling it off before the press: nothing at all.
    [(g) => g.cancel(1, 250, 225, view), []],
  ];
  for (const [then, expected] of cases) {
    const g = new GestureTracker();
    assert.deepEqual(g.down(1, 250, 225, view, true), []);
    assert.deepEqual(then(g), expected.map(([phase, x, y]) => ({ kind: 'touch', phase, x, y })));
  }
  // A second finger while the first hesitates: a scroll, and no press, no call-off.
  const g = new GestureTracker();
  g.down(1, 500, 350, view, true);
  assert.deepEqual(g.down(2, 600, 350, view, true), []);
  assert.deepEqual(g.flush(), []);
  assert.deepEqual(g.move(1, 500, 360, view), [{ kind: 'scroll', dx: 0, dy: 10 }]);
  assert.deepEqual([...g.up(1, 500, 360, view), ...g.up(2, 600, 350, view)], []);
});

test('nothing is touched before there is a picture', () => {
  const g = new GestureTracker();
  const empty = { picture: fitPicture(0, 0, 1000, 700), pixelsPerCssPixel: 2 };
  assert.deepEqual(g.down(1, 10, 10, empty), []);
  assert.deepEqual(g.move(1, 20, 20, empty), []);
  assert.deepEqual(g.up(1, 20, 20, empty), []);
});

test('the wheel scrolls the content the way fingers would', () => {
  assert.deepEqual(wheelScroll(0, 100, 0, 700, 2), { dx: 0, dy: -200 }); // towards the user: content up
  assert.deepEqual(wheelScroll(-3, 0, 1, 700, 1), { dx: 48, dy: 0 });   // lines of 16 pixels
  assert.deepEqual(wheelScroll(0, 1, 2, 700, 1), { dx: 0, dy: -700 });  // a page
  assert.deepEqual(wheelScroll(0, 1e9, 0, 700, 1), { dx: 0, dy: -100000 });
  assert.equal(wheelScroll(0, 0, 0, 700, 1), null);
  assert.equal(wheelScroll(NaN, 1, 0, 700, 1), null);
});

test('named keys and editing shortcuts', () => {
  const cases = [
    ['Backspace', {}, 'backspace'], ['Enter', {}, 'enter'], ['Tab', {}, 'tab'], ['Escape', {}, 'escape'],
    ['ArrowLeft', {}, 'left'], ['ArrowRight', {}, 'right'], ['ArrowUp', {}, 'up'], ['ArrowDown', {}, 'down'],
    ['a', { ctrlKey: true }, 'selectAll'], ['C', { metaKey: true }, 'copy'], ['v', { ctrlKey: true }, 'paste'],
    ['z', { metaKey: true }, 'undo'], ['a', {}, null], ['x', { ctrlKey: true }, null],
    ['a', { ctrlKey: true, altKey: true }, null], ['Shift', {}, null], ['Unidentified', {}, null],
  ];
  for (const [key, modifiers, name] of cases) assert.equal(keyName(key, modifiers), name, `${key} ${JSON.stringify(modifiers)}`);
});

test('edits of the hidden field become keys and text', () => {
  const z = FIELD_SENTINEL[0];
  assert.equal(FIELD_SENTINEL, z + z);
  const cases = [
    [FIELD_SENTINEL, []],
    [FIELD_SENTINEL + 'a', [{ text: 'a' }]],
    [FIELD_SENTINEL + '你好', [{ text: '你好' }]],
    [z, [{ key: 'backspace' }]],
    ['', [{ key: 'backspace' }, { key: 'backspace' }]],
    [FIELD_SENTINEL + 'hi\nthere\r\n', [{ text: 'hi' }, { key: 'enter' }, { text: 'there' }, { key: 'enter' }]],
    [FIELD_SENTINEL + '\tx', [{ key: 'tab' }, { text: 'x' }]],
    // A keyboard that replaced the text before the caret.
    [z + 'X', [{ key: 'backspace' }, { text: 'X' }]],
  ];
  for (const [value, edits] of cases) assert.deepEqual(fieldEdits(value), edits, JSON.stringify(value));
});
