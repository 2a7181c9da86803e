import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { invoke, listen } from '../src/bridge';

let posted: Array<{ id: number; cmd: string; payload: Record<string, unknown> }>;

beforeEach(() => {
  posted = [];
  window.webkit = {
    messageHandlers: { qm: { postMessage: (text: string) => void posted.push(JSON.parse(text)) } },
  };
});

afterEach(() => {
  delete window.webkit;
});

const answer = (id: number, ok: boolean, value: unknown) => window.__qm_bridge!.answer(id, ok, value);

describe('bridge', () => {
  it('posts commands as JSON with unique ids and resolves with the answer', async () => {
    const first = invoke('load_usage');
    const second = invoke('save_settings', { key: 'k', confirmed: true });
    expect(posted).toEqual([
      { id: expect.any(Number), cmd: 'load_usage', payload: {} },
      { id: expect.any(Number), cmd: 'save_settings', payload: { key: 'k', confirmed: true } },
    ]);
    expect(posted[0].id).not.toBe(posted[1].id);
    answer(posted[1].id, false, '请等待当前操作完成。');
    answer(posted[0].id, true, { basis: 'x' });
    await expect(first).resolves.toEqual({ basis: 'x' });
    await expect(second).rejects.toBe('请等待当前操作完成。');
  });

  it('ignores answers to unknown or already answered ids', async () => {
    const call = invoke('check_update');
    answer(posted[0].id, true, 1);
    answer(posted[0].id, false, 'late');
    answer(999_999, true, 2);
    await expect(call).resolves.toBe(1);
  });

  it('rejects when the frame is not there', async () => {
    delete window.webkit;
    await expect(invoke('load_settings')).rejects.toBeInstanceOf(Error);
  });

  it('delivers events to the handler until it unlistens', async () => {
    const handler = vi.fn();
    const pending = listen('setup-progress', handler);
    expect(posted[0].cmd).toBe('plugin:event|listen');
    const { event, handler: handlerId } = posted[0].payload as { event: string; handler: number };
    expect(event).toBe('setup-progress');
    answer(posted[0].id, true, 7);
    const unlisten = await pending;
    const message = { event: 'setup-progress', id: 7, payload: { message: 'hi' } };
    window.__qm_bridge!.event(handlerId, message);
    expect(handler).toHaveBeenCalledWith(message);

    const done = unlisten();
    // Unregistered in the page before the frame is asked.
    window.__qm_bridge!.event(handlerId, message);
    expect(handler).toHaveBeenCalledTimes(1);
    expect(posted[1]).toEqual({
      id: expect.any(Number),
      cmd: 'plugin:event|unlisten',
      payload: { event: 'setup-progress', eventId: 7 },
    });
    answer(posted[1].id, true, null);
    await expect(done).resolves.toBeUndefined();
  });

  it('a refused listen rejects and leaves no handler behind', async () => {
    const handler = vi.fn();
    const pending = listen('install-progress', handler);
    const handlerId = posted[0].payload.handler as number;
    answer(posted[0].id, false, 'not allowed');
    await expect(pending).rejects.toBe('not allowed');
    window.__qm_bridge!.event(handlerId, { event: 'install-progress', id: 1, payload: {} });
    expect(handler).not.toHaveBeenCalled();
  });
});

describe('bridge over WebView2 web messages', () => {
  let sent: Array<{ id: number; cmd: string; payload: Record<string, unknown> }>;
  let listeners: Array<(event: { data: unknown }) => void>;
  const deliver = (data: unknown) => listeners.forEach((listener) => listener({ data }));

  beforeEach(() => {
    delete window.webkit;
    sent = [];
    listeners = [];
    window.chrome = {
      webview: {
        postMessage: (text: unknown) => void sent.push(JSON.parse(text as string)),
        addEventListener: (_type, listener) => void listeners.push(listener),
      },
    };
  });

  afterEach(() => {
    delete window.chrome;
    delete window.webkit;
  });

  it('posts commands as JSON text and takes answers from web messages', async () => {
    const call = invoke('load_settings');
    const other = invoke('save_settings', { key: 'k' });
    expect(sent).toEqual([
      { id: expect.any(Number), cmd: 'load_settings', payload: {} },
      { id: expect.any(Number), cmd: 'save_settings', payload: { key: 'k' } },
    ]);
    expect(listeners).toHaveLength(1);
    deliver({ bridge: 'answer', args: [sent[0].id, true, { masked_key: null }] });
    deliver({ bridge: 'answer', args: [sent[1].id, false, '请等待当前操作完成。'] });
    await expect(call).resolves.toEqual({ masked_key: null });
    await expect(other).rejects.toBe('请等待当前操作完成。');
  });

  it('delivers events and ignores messages that are not the frame calls', async () => {
    const handler = vi.fn();
    const pending = listen('update-progress', handler);
    const handlerId = sent[0].payload.handler as number;
    for (const junk of [null, 'text', { bridge: 'answer' }, { bridge: 'eval', args: [] }, { bridge: 'answer', args: [sent[0].id] }])
      deliver(junk);
    deliver({ bridge: 'answer', args: [sent[0].id, true, 3] });
    await pending;
    const message = { event: 'update-progress', id: 3, payload: { chunk: 1 } };
    deliver({ bridge: 'event', args: [handlerId, message] });
    expect(handler).toHaveBeenCalledTimes(1);
    expect(handler).toHaveBeenCalledWith(message);
  });

  it('prefers the WebKit channel when both exist', async () => {
    const webkitPosted: string[] = [];
    window.webkit = { messageHandlers: { qm: { postMessage: (text: string) => void webkitPosted.push(text) } } };
    const call = invoke('check_update');
    expect(webkitPosted).toHaveLength(1);
    expect(sent).toHaveLength(0);
    window.__qm_bridge!.answer(JSON.parse(webkitPosted[0]).id, true, null);
    await expect(call).resolves.toBeNull();
  });
});
