// The page's end of the shell's command channel: invoke a command by name, listen to the
// application's events, emit the page's own.
(function () {
  "use strict";
  const pending = new Map();
  const handlers = new Map();
  let next = 1;

  function post(cmd, args) {
    return new Promise(function (resolve, reject) {
      const id = next++;
      pending.set(id, { resolve: resolve, reject: reject });
      window.webkit.messageHandlers.korvel.postMessage(
        JSON.stringify({ id: id, cmd: cmd, args: args || {} }));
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
      window.webkit.messageHandlers.korvel.postMessage(JSON.stringify(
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
