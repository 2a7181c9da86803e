declare module '*.css';

interface QmBridgeEvent {
  event: string;
  id: number;
  payload: unknown;
}

interface QmBridge {
  answer(id: number, ok: boolean, value: unknown): void;
  event(handler: number, event: QmBridgeEvent): void;
}

interface Window {
  __qm_bridge?: QmBridge;
  webkit?: { messageHandlers?: { qm?: { postMessage(text: string): void } } };
  chrome?: {
    webview?: {
      postMessage(message: unknown): void;
      addEventListener(type: 'message', listener: (event: { data: unknown }) => void): void;
    };
  };
}
