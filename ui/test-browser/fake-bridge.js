// Injected before the page's own script: stands in for the frame's message handler.
// Listen and unlisten are answered by the fake itself; the test answers the rest.
(() => {
  const fake = { calls: [], listeners: [], nextListenerId: 100 };
  const answer = (call, ok, value) => {
    call.answered = true;
    window.__qm_bridge.answer(call.id, ok, value);
  };
  fake.answer = (cmd, ok, value) => {
    const call = fake.calls.find((c) => c.cmd === cmd && !c.answered);
    if (!call) throw new Error(`no open ${cmd} call`);
    answer(call, ok, value);
  };
  fake.emit = (event, payload) => {
    for (const l of fake.listeners.filter((x) => x.event === event)) {
      window.__qm_bridge.event(l.handler, { event, id: l.id, payload });
    }
  };
  fake.open = (cmd) => fake.calls.filter((c) => c.cmd === cmd && !c.answered).length;
  window.__fake = fake;
  window.webkit = {
    messageHandlers: {
      qm: {
        postMessage(text) {
          const call = { ...JSON.parse(text), answered: false };
          fake.calls.push(call);
          if (call.cmd === 'plugin:event|listen') {
            setTimeout(() => {
              const id = fake.nextListenerId++;
              fake.listeners.push({ id, event: call.payload.event, handler: call.payload.handler });
              answer(call, true, id);
            }, 0);
          } else if (call.cmd === 'plugin:event|unlisten') {
            setTimeout(() => {
              fake.listeners = fake.listeners.filter((l) => l.id !== call.payload.eventId);
              answer(call, true, null);
            }, 0);
          }
        },
      },
    },
  };
})();
