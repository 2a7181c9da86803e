// The page's side of the frame's script interface: commands go out as JSON text through
// the frame's message handler "qm"; answers and events come back through
// window.__qm_bridge, which the frame calls by evaluating script in the page.

export interface BridgeEvent<T> {
  event: string;
  id: number;
  payload: T;
}

export type EventHandler<T> = (event: BridgeEvent<T>) => void;
export type Unlisten = () => Promise<void>;

interface Pending {
  resolve(value: unknown): void;
  reject(reason: unknown): void;
}

const pending = new Map<number, Pending>();
const handlers = new Map<number, (event: QmBridgeEvent) => void>();
let nextCallId = 1;
let nextHandlerId = 1;

window.__qm_bridge = {
  answer(id, ok, value) {
    const call = pending.get(id);
    if (!call) return;
    pending.delete(id);
    if (ok) call.resolve(value);
    else call.reject(value);
  },
  event(handler, event) {
    handlers.get(handler)?.(event);
  },
};

export function invoke<T>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  return new Promise<T>((resolve, reject) => {
    const id = nextCallId++;
    pending.set(id, { resolve: resolve as (value: unknown) => void, reject });
    try {
      const channel = window.webkit?.messageHandlers?.qm;
      if (!channel) throw new Error('bridge unavailable');
      channel.postMessage(JSON.stringify({ id, cmd, payload: args }));
    } catch (error) {
      pending.delete(id);
      reject(error);
    }
  });
}

export async function listen<T>(event: string, handler: EventHandler<T>): Promise<Unlisten> {
  const handlerId = nextHandlerId++;
  handlers.set(handlerId, handler as (event: QmBridgeEvent) => void);
  let eventId: number;
  try {
    eventId = await invoke<number>('plugin:event|listen', { event, handler: handlerId });
  } catch (error) {
    handlers.delete(handlerId);
    throw error;
  }
  return async () => {
    // Stop delivering in the page first, so nothing arrives while the frame forgets it.
    handlers.delete(handlerId);
    await invoke<null>('plugin:event|unlisten', { event, eventId });
  };
}
