// The page's side of the frame's script interface: commands go out as JSON text through
// the frame's message channel, chosen when a command is sent: WebKit's message handler "qm",
// else WebView2's window.chrome.webview. Answers and events come back as calls of
// window.__qm_bridge: WebKit's frame evaluates them as script, WebView2's frame posts them as
// web messages {"bridge": "answer" | "event", "args": [...]}.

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

interface FrameChannel {
  post(text: string): void;
}

const listenedWebViews = new WeakSet<object>();

function receiveWebMessage(data: unknown): void {
  if (typeof data !== 'object' || data === null) return;
  const { bridge, args } = data as { bridge?: unknown; args?: unknown };
  if (!Array.isArray(args)) return;
  const target = window.__qm_bridge;
  if (!target) return;
  if (bridge === 'answer' && args.length === 3 && typeof args[0] === 'number' && typeof args[1] === 'boolean') {
    target.answer(args[0], args[1], args[2]);
  } else if (bridge === 'event' && args.length === 2 && typeof args[0] === 'number') {
    target.event(args[0], args[1] as QmBridgeEvent);
  }
}

function frameChannel(): FrameChannel | undefined {
  const webkit = window.webkit?.messageHandlers?.qm;
  if (webkit) return { post: (text) => webkit.postMessage(text) };
  const webview = window.chrome?.webview;
  if (webview) {
    if (!listenedWebViews.has(webview)) {
      webview.addEventListener('message', (event) => receiveWebMessage(event.data));
      listenedWebViews.add(webview);
    }
    return { post: (text) => webview.postMessage(text) };
  }
  return undefined;
}

export function invoke<T>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  return new Promise<T>((resolve, reject) => {
    const id = nextCallId++;
    pending.set(id, { resolve: resolve as (value: unknown) => void, reject });
    try {
      const channel = frameChannel();
      if (!channel) throw new Error('bridge unavailable');
      channel.post(JSON.stringify({ id, cmd, payload: args }));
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
