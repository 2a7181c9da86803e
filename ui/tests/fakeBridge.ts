// A stand-in for the frame: records every message the page posts and lets a test
// answer commands and emit events the way the frame does, through window.__qm_bridge.

export interface Call {
  id: number;
  cmd: string;
  payload: Record<string, unknown>;
  answered: boolean;
}

interface Listener {
  listenerId: number;
  event: string;
  handler: number;
}

export class FakeBridge {
  readonly calls: Call[] = [];
  readonly listeners: Listener[] = [];
  /** Events whose listen requests the fake refuses. */
  readonly refusedEvents = new Set<string>();
  private nextListenerId = 100;

  install(): void {
    window.webkit = { messageHandlers: { qm: { postMessage: (text: string) => this.receive(text) } } };
  }

  commands(): string[] {
    return this.calls.map((c) => (c.cmd.startsWith('plugin:') ? `${c.cmd} ${String(c.payload.event)}` : c.cmd));
  }

  count(cmd: string): number {
    return this.calls.filter((c) => c.cmd === cmd).length;
  }

  open(cmd: string): Call[] {
    return this.calls.filter((c) => c.cmd === cmd && !c.answered);
  }

  /** Answers the oldest unanswered call of `cmd`. */
  resolve(cmd: string, value: unknown): Call {
    return this.answer(cmd, true, value);
  }

  reject(cmd: string, value: unknown): Call {
    return this.answer(cmd, false, value);
  }

  answerCall(call: Call, ok: boolean, value: unknown): void {
    if (call.answered) throw new Error(`call ${call.id} answered twice`);
    call.answered = true;
    window.__qm_bridge!.answer(call.id, ok, value);
  }

  emit(event: string, payload: unknown): void {
    for (const l of this.listeners.filter((x) => x.event === event)) {
      window.__qm_bridge!.event(l.handler, { event, id: l.listenerId, payload });
    }
  }

  activeListeners(event: string): number {
    return this.listeners.filter((l) => l.event === event).length;
  }

  private answer(cmd: string, ok: boolean, value: unknown): Call {
    const call = this.open(cmd)[0];
    if (!call) throw new Error(`no open ${cmd} call`);
    this.answerCall(call, ok, value);
    return call;
  }

  private receive(text: string): void {
    const message = JSON.parse(text) as { id: number; cmd: string; payload: Record<string, unknown> };
    const call: Call = { ...message, answered: false };
    this.calls.push(call);
    // Listen and unlisten are the frame's own and are answered without the test's help,
    // a little later, as the frame's answers always are.
    if (call.cmd === 'plugin:event|listen') {
      const event = String(call.payload.event);
      void Promise.resolve().then(() => {
        if (this.refusedEvents.has(event)) {
          this.answerCall(call, false, 'event.listen not allowed');
          return;
        }
        const listenerId = this.nextListenerId++;
        this.listeners.push({ listenerId, event, handler: Number(call.payload.handler) });
        this.answerCall(call, true, listenerId);
      });
    } else if (call.cmd === 'plugin:event|unlisten') {
      void Promise.resolve().then(() => {
        const index = this.listeners.findIndex((l) => l.listenerId === call.payload.eventId);
        if (index >= 0) this.listeners.splice(index, 1);
        this.answerCall(call, true, null);
      });
    }
  }
}
