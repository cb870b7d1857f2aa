// Pointer and wheel input on the picture: touches and pens (and a desktop's mouse) become the
// protocol's touches, two fingers and the wheel its scrolls.

import { GestureTracker, TOUCH_HOLD_MS, wheelScroll } from './input_logic.js';
import { scrollMessage, touchMessage } from './protocol.js';

// view: the PictureView; send(text): a control message; senderTime(): now on the sender's clock.
export function bindPointerInput({ surface, view, send, senderTime }) {
  const gestures = new GestureTracker();
  let scrollX = 0;
  let scrollY = 0;
  let scrollQueued = false;
  let holdTimer = 0;

  // Scroll steps from both fingers and the wheel are summed over a display frame.
  function queueScroll(dx, dy) {
    scrollX += dx;
    scrollY += dy;
    if (scrollQueued) return;
    scrollQueued = true;
    requestAnimationFrame(() => {
      scrollQueued = false;
      if (scrollX !== 0 || scrollY !== 0) send(scrollMessage(scrollX, scrollY));
      scrollX = 0;
      scrollY = 0;
    });
  }

  function perform(actions) {
    for (const action of actions) {
      if (action.kind === 'touch') send(touchMessage(action.phase, action.x, action.y, senderTime()));
      else queueScroll(action.dx, action.dy);
    }
  }

  function pointer(event, method, hesitate = false) {
    const box = surface.getBoundingClientRect();
    const current = { picture: view.pictureRect, pixelsPerCssPixel: view.pixelsPerCssPixel };
    perform(gestures[method](event.pointerId, event.clientX - box.left, event.clientY - box.top, current, hesitate));
  }

  surface.addEventListener('pointerdown', (event) => {
    if (event.pointerType === 'mouse' && event.button !== 0) return;
    // No focus change either: a soft keyboard that is up stays up while the user taps the picture.
    event.preventDefault();
    try { surface.setPointerCapture(event.pointerId); } catch { /* gone already */ }
    // A finger may be the first of two (a scroll): its press waits a moment. A mouse presses at once.
    const hesitate = event.pointerType !== 'mouse';
    pointer(event, 'down', hesitate);
    if (hesitate) {
      clearTimeout(holdTimer); // an earlier finger's timer must not cut this one's wait short
      holdTimer = setTimeout(() => perform(gestures.flush()), TOUCH_HOLD_MS);
    }
  });
  surface.addEventListener('pointermove', (event) => pointer(event, 'move'));
  surface.addEventListener('pointerup', (event) => pointer(event, 'up'));
  surface.addEventListener('pointercancel', (event) => pointer(event, 'cancel'));
  surface.addEventListener('wheel', (event) => {
    event.preventDefault();
    const step = wheelScroll(event.deltaX, event.deltaY, event.deltaMode, view.size.height, view.pixelsPerCssPixel);
    if (step) queueScroll(step.dx, step.dy);
  }, { passive: false });
  surface.addEventListener('contextmenu', (event) => event.preventDefault());
  // Safari's own pinch and double-tap zoom would move the page under the picture.
  document.addEventListener('gesturestart', (event) => event.preventDefault());
  document.addEventListener('touchmove', (event) => {
    if (event.touches.length > 1) event.preventDefault();
  }, { passive: false });
}
