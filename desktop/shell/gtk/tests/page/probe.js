// What the smoke tests read back from a page: its label, whether the page's
// policy blocked eval, and every event its listener received.
const ipc = window.__VANTORIX_IPC__;
const probe = { label: ipc ? ipc.label : null, evalBlocked: false, events: [], eventId: null, listenError: null };
try {
  eval("1");
} catch (e) {
  probe.evalBlocked = true;
}
window.probe = probe;
if (ipc) {
  const handler = ipc.registerHandler((m) => probe.events.push(m));
  probe.handler = handler;
  ipc.invoke("plugin:event|listen", { event: "mt5:event", target: { kind: "Any" }, handler }).then(
    (id) => (probe.eventId = id),
    (e) => (probe.listenError = e),
  );
}
