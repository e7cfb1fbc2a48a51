// Timing of the page's channel, when the page is opened with "?bench": invoke round trips, then
// events sent through the application back into the page, small ones and 64 KiB ones, counted for
// loss and order. The figures go back as the event "bench:result".
(function () {
  "use strict";
  const params = new URLSearchParams(location.search);
  if (!params.has("bench")) return;
  const runs = Number(params.get("n") || 2000);

  async function roundTrips() {
    const times = [];
    const all = performance.now();
    for (let i = 0; i < runs; i++) {
      const began = performance.now();
      await korvel.invoke("get_app_version");
      times.push(performance.now() - began);
    }
    times.sort(function (a, b) { return a - b; });
    // The page's clock is coarse (a millisecond in this engine): the mean over all runs is the
    // finer figure.
    const mean = (performance.now() - all) / runs;
    return { mean_ms: mean, median_ms: times[runs >> 1], p90_ms: times[Math.floor(runs * 0.9)] };
  }

  async function flood(name, count, size) {
    const data = "x".repeat(size);
    let next = 0, misordered = 0, bytes = 0, finish;
    const done = new Promise(function (resolve) { finish = resolve; });
    await korvel.listen(name, function (p) {
      if (p.seq !== next) misordered++;
      next = p.seq + 1;
      bytes += p.data.length;
      if (next === count) finish();
    });
    const began = performance.now();
    for (let i = 0; i < count; i++) korvel.emit(name, { seq: i, data: data });
    const late = setTimeout(function () { finish(); }, 60000);
    await done;
    clearTimeout(late);
    const seconds = (performance.now() - began) / 1000;
    return { events: count, received: next, misordered: misordered,
             events_per_s: Math.round(next / seconds), mb_per_s: +(bytes / seconds / 1e6).toFixed(1) };
  }

  window.addEventListener("load", async function () {
    const result = { invoke: await roundTrips(),
                     small: await flood("bench:small", 20000, 64),
                     large: await flood("bench:large", 600, 65536) };
    korvel.emit("bench:result", result);
  });
})();
