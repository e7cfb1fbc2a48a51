// The stand-in front end: shows the version, every event it listens to and the answers of the
// commands typed in; tells the application what it received, so that tests can see it.
(function () {
  "use strict";
  const events = [
    "korvel:shell-open", "korvel:notification-activated", "korvel:detached-window-opened",
    "korvel:detached-window-closed", "korvel:detached-window-updated", "korvel:connected",
  ];

  function show(text) {
    const log = document.getElementById("log");
    if (!log) return;
    const item = document.createElement("li");
    item.textContent = text;
    log.insertBefore(item, log.firstChild);
  }

  document.addEventListener("securitypolicyviolation", function (e) {
    korvel.emit("page:csp-violation", { directive: e.violatedDirective });
  });

  events.forEach(function (name) {
    korvel.listen(name, function (payload) {
      show(name + " " + JSON.stringify(payload));
      korvel.emit("page:received", { event: name, payload: payload });
    });
  });

  document.addEventListener("DOMContentLoaded", function () {
    const params = new URLSearchParams(location.search);
    document.getElementById("window").textContent = params.get("window") || "";
    korvel.invoke("get_app_version").then(function (v) {
      document.getElementById("version").textContent = v;
    });
    // "?script=[[command, args], ...]" runs those commands one after another, as a user would
    // through the form: a demonstration, and the way tests drive the page. In the arguments,
    // {"repeat": TEXT, "times": N} stands for TEXT written N times, a text longer than an address
    // holds.
    const expand = function (value) {
      if (Array.isArray(value)) return value.map(expand);
      if (value === null || typeof value !== "object") return value;
      const keys = Object.keys(value);
      if (keys.length === 2 && typeof value.repeat === "string" &&
          Number.isInteger(value.times)) {
        return value.repeat.repeat(value.times);
      }
      // No prototype, so that a key "__proto__" stays a key of what is sent.
      const out = Object.create(null);
      for (const key of keys) out[key] = expand(value[key]);
      return out;
    };
    // "&reload=MS" reloads the page MS ms after its script starts, once, and the page then
    // runs "&then=[...]" instead: what a reload does to the calls under way.
    const reloaded = params.has("reload") && sessionStorage.getItem("korvel-reloaded") === "1";
    const script = reloaded ? params.get("then") : params.get("script");
    if (params.has("reload") && !reloaded) {
      sessionStorage.setItem("korvel-reloaded", "1");
      setTimeout(function () { location.reload(); }, Number(params.get("reload")));
    }
    // "&churn=N" first makes and drops N rounds of short-lived objects, so that the script
    // engine collects its garbage under load (its collector stops the page's thread then), and
    // tells how many rounds it kept in the end.
    const churn = Number(params.get("churn") || 0);
    if (churn > 0) {
      let kept = [];
      for (let round = 0; round < churn; ++round) {
        kept = [];
        for (let i = 0; i < 20000; ++i) kept.push({ at: i, text: "round " + round + " " + i });
      }
      korvel.emit("page:churned", { rounds: churn, kept: kept.length });
    }
    if (script) {
      (async function () {
        for (const [cmd, args] of JSON.parse(script)) {
          try {
            show(cmd + " → " + JSON.stringify(await korvel.invoke(cmd, expand(args))));
          } catch (err) {
            show(cmd + " ✗ " + err);
          }
        }
      })();
    }
    document.getElementById("invoke").addEventListener("submit", function (e) {
      e.preventDefault();
      const cmd = document.getElementById("cmd").value;
      let args = {};
      try { args = JSON.parse(document.getElementById("args").value || "{}"); } catch (err) {}
      korvel.invoke(cmd, args).then(function (v) { show(cmd + " → " + JSON.stringify(v)); },
                                     function (err) { show(cmd + " ✗ " + err); });
    });
  });
})();
