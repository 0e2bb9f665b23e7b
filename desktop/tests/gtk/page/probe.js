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
// What page script does on its own, with no user action, when the page is
// opened for it: as it loads, and again on the first event it receives, it
// writes the clipboard and opens web pages in new windows.
if (location.hash === "#unasked" && ipc) {
  const attempt = (what) => {
    const tried = { clipboard: "pending" };
    navigator.clipboard.writeText("written " + what).then(
      () => (tried.clipboard = "written"),
      (e) => (tried.clipboard = String((e && e.name) || e)),
    );
    tried.opened = window.open("https://example.com/opened-" + what) !== null;
    return tried;
  };
  const unasked = attempt("at-load");
  probe.unasked = unasked;
  const text = document.createElement("textarea");
  text.value = "copied at load";
  document.documentElement.append(text);
  text.select();
  unasked.copyCommand = document.execCommand("copy");
  text.remove();
  const link = document.createElement("a");
  link.href = "https://example.com/link-at-load";
  link.target = "_blank";
  document.documentElement.append(link);
  link.click();
  link.remove();
  const handler = ipc.registerHandler(() => {
    if (!unasked.onEvent) unasked.onEvent = attempt("on-event");
  });
  ipc.invoke("plugin:event|listen", { event: "mt5:event", target: { kind: "Any" }, handler });
}
