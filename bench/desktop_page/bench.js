// Counts the TICK events this window's listener receives. For every 64th
// tick stamped with its sending time the page answers at once with
// "bench_ack", so the benchmark can time the road there and back on one
// clock (the page's own clock is too coarse for sub-millisecond figures).
const ipc = window.__VANTORIX_IPC__;
const bench = { ready: false, count: 0 };
window.bench = bench;
const handler = ipc.registerHandler((m) => {
  const p = m.payload;
  if (p.type !== "TICK") return;
  bench.count++;
  if (p.ts > 0 && bench.count % 64 === 0) ipc.invoke("bench_ack", { ts: p.ts });
});
ipc
  .invoke("plugin:event|listen", { event: "mt5:event", target: { kind: "Any" }, handler })
  .then(() => (bench.ready = true));
