// The page has run its script: say so at once.
window.webkit.messageHandlers.qm.postMessage(JSON.stringify({ id: 1, cmd: 'bench_ready', payload: {} }));
