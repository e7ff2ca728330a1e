/*
 * Holds the JavaScript that gives a page its `vorlekShell` object and the dispatcher for events. A
 * call posts its key and its arguments as text, and the script unpacks the answer from the
 * promise's rejection; a fulfilled promise is treated as a missing answer. Events travel the other
 * way, from the dispatcher to the handlers listed under their name. Apart from that, the script
 * reports when typed text appears or goes, and wraps Element.animate to let finished animations be
 * freed.
 */
#include "app/webview_script.hpp"

namespace app {

// The handler names, the dispatcher's name and the picture scheme are written out in the script,
// so they must change together with the constants in the headers. The guard at the top makes a
// second run in the same window do nothing. Checks of typed fields wait for a zero timeout, which
// lets the page's own handlers run first, and `looking` folds several triggers into one check. The
// shell is told on a change alone: typing "a", then "ab", posts true once, and clearing the field
// posts false. dispatch copies the handler list, so a handler may stop itself while it runs.
std::string_view page_script() {
  // Arguments travel as JSON text, so a key left undefined is not sent and the shell reads the text as
  // written. Answers come back as the message of the reply's error, JSON text {"ok": answer} or
  // {"error": refusal} (the shell sends no script values); any other outcome is WebKit's own and is passed on.
  return R"js((() => {
  if (window.vorlekShell) return;
  const channel = window.webkit.messageHandlers.vorlek;
  const listeners = new Map();
  let nextId = 1;
  // The fields typed into that still hold text. A page empties or drops its fields without an input event, so
  // they are looked at again after each press, key and answer.
  const typedChannel = window.webkit.messageHandlers.vorlekTyped;
  const untyped = new Set(['button', 'checkbox', 'color', 'file', 'hidden', 'image', 'radio', 'range', 'reset', 'submit']);
  const typed = new Set();
  let holding = false;
  let looking = false;
  const look = () => {
    looking = false;
    for (const field of typed) if (!field.isConnected || field.value === '') typed.delete(field);
    if (typed.size > 0 === holding) return;
    holding = !holding;
    typedChannel.postMessage(holding);
  };
  const lookSoon = () => {
    if (looking) return;
    looking = true;
    setTimeout(look, 0);
  };
  addEventListener('input', (event) => {
    const field = event.target;
    if (field instanceof HTMLTextAreaElement || (field instanceof HTMLInputElement && !untyped.has(field.type)))
      typed.add(field);
    lookSoon();
  }, true);
  addEventListener('pointerdown', lookSoon, true);
  addEventListener('keydown', lookSoon, true);
  const envelope = (reply) => {
    try {
      const answer = JSON.parse(reply.message);
      return answer !== null && typeof answer === 'object' ? answer : null;
    } catch {
      return null;
    }
  };
  const invoke = (key, args = {}) => {
    const sent = channel.postMessage({ key: String(key), args: JSON.stringify(args ?? {}) });
    sent.then(lookSoon, lookSoon);
    return sent.then(
      () => { throw new Error(`the shell did not answer ${key}`); },
      (reply) => {
        const answer = envelope(reply);
        if (answer === null) throw reply;
        if (Object.prototype.hasOwnProperty.call(answer, 'error')) throw answer.error;
        return answer.ok;
      });
  };
  const listen = (event, handler) => {
    const id = nextId++;
    if (!listeners.has(event)) listeners.set(event, new Map());
    listeners.get(event).set(id, handler);
    return Promise.resolve(() => { listeners.get(event)?.delete(id); });
  };
  const dispatch = (event, payload) => {
    for (const handler of [...(listeners.get(event)?.values() ?? [])]) {
      try { handler(payload); } catch (error) { console.error(error); }
    }
  };
  const pictureAddress = (path) => 'asset://localhost/' + encodeURIComponent(String(path));
  // The web view keeps an animation the page started, with its handlers and all they reach, for as long as it
  // has a timeline: each ended transition would keep the element it moved, long after it left the page. Once
  // cancelled, or finished on an element no longer in the document, an animation is taken off its timeline.
  const ended = new Set();
  const release = () => {
    for (const animation of ended) {
      if (animation.playState !== 'idle' && animation.effect?.target?.isConnected) continue;
      animation.timeline = null;
      ended.delete(animation);
    }
  };
  const animate = Element.prototype.animate;
  Element.prototype.animate = function (...args) {
    const animation = animate.apply(this, args);
    const done = () => {
      ended.add(animation);
      setTimeout(release, 0);
    };
    animation.addEventListener('finish', done);
    animation.addEventListener('cancel', done);
    return animation;
  };
  Object.defineProperty(window, '__vorlekDispatch', { value: dispatch });
  Object.defineProperty(window, 'vorlekShell', { value: Object.freeze({ invoke, listen, pictureAddress }) });
})();)js";
}

}  // namespace app
