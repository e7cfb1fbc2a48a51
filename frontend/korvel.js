// The page's end of the shell's command channel: invoke a command by name, listen to the
// application's events, emit the page's own.
(function () {
  "use strict";
  const pending = new Map();
  const handlers = new Map();
  let next = 1;

  // The shell ends a page that posts much faster than it reads, so a message longer than a part
  // goes in parts, at most a few unanswered at once: the next is posted as the shell answers one.
  // Parts of one message follow each other; the shell puts a message together from its parts.
  const partLength = 1 << 19;  // characters
  const partsInFlight = 4;
  const parts = [];  // waiting to be posted, in order
  let partsUnanswered = 0;

  function send(id, text) {
    if (text.length <= partLength) {
      window.webkit.messageHandlers.korvel.postMessage(text);
      return;
    }
    const slices = [];
    for (let at = 0; at < text.length;) {
      let end = Math.min(at + partLength, text.length);
      const last = text.charCodeAt(end - 1);
      if (end < text.length && last >= 0xd800 && last < 0xdc00) end--;  // a pair stays whole
      slices.push(text.slice(at, end));
      at = end;
    }
    slices.forEach(function (slice, index) {
      parts.push({ part_of: id, index: index, count: slices.length, text: slice });
    });
    postParts();
  }

  function postParts() {
    while (partsUnanswered < partsInFlight && parts.length) {
      const part = parts.shift();
      const id = next++;
      partsUnanswered++;
      const answered = function () {
        partsUnanswered--;
        postParts();
      };
      pending.set(id, {
        resolve: answered,
        reject: function (err) {
          // The message is given up: its call fails with why, and its other parts stay here.
          for (let i = parts.length - 1; i >= 0; i--) {
            if (parts[i].part_of === part.part_of) parts.splice(i, 1);
          }
          const call = pending.get(part.part_of);
          pending.delete(part.part_of);
          if (call) call.reject(err);
          answered();
        },
      });
      window.webkit.messageHandlers.korvel.postMessage(JSON.stringify(Object.assign({ id: id }, part)));
    }
  }

  function post(cmd, args) {
    return new Promise(function (resolve, reject) {
      const id = next++;
      pending.set(id, { resolve: resolve, reject: reject });
      send(id, JSON.stringify({ id: id, cmd: cmd, args: args || {} }));
    });
  }

  // Called by the shell with each answer: kind "ok", "bytes" (base64) or "err".
  window.__korvelAnswer = function (id, kind, value) {
    const call = pending.get(id);
    if (!call) return;
    pending.delete(id);
    if (kind === "err") call.reject(value); else call.resolve(value);
  };

  // Called by the shell with each event the page listens to.
  window.__korvelEvent = function (event, payload) {
    (handlers.get(event) || []).forEach(function (fn) { fn(payload, event); });
  };

  // A command that takes raw bytes: a Uint8Array and its headers.
  function postBytes(cmd, bytes, headers) {
    return new Promise(function (resolve, reject) {
      const id = next++;
      pending.set(id, { resolve: resolve, reject: reject });
      let text = "";
      for (let i = 0; i < bytes.length; i += 0x8000) {
        text += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
      }
      send(id, JSON.stringify(
          { id: id, cmd: cmd, body_base64: btoa(text), headers: headers || {} }));
    });
  }

  window.korvel = {
    invoke: post,
    invokeBytes: postBytes,
    listen: function (event, fn) {
      if (!handlers.has(event)) handlers.set(event, []);
      handlers.get(event).push(fn);
      return post("plugin:event|listen", { event: event });
    },
    emit: function (event, payload) {
      return post("plugin:event|emit", { event: event, payload: payload });
    },
  };
})();
