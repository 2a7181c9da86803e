// A key pasted with an unpaired UTF-16 surrogate: the page sends it as JSON.stringify writes it
// (an escape of the lone surrogate, the very text the native bridge's own test reads), the frame
// answers with the command's invalid-key text, and the page leaves its busy state.
import { act, cleanup, fireEvent, render } from '@testing-library/react';
import { afterEach, beforeEach, expect, it } from 'vitest';
import { FakeBridge } from './fakeBridge';
import { MainScreen } from '../src/MainScreen';

const INVALID_KEY = 'API Key 格式不正确，请检查后重试。';

let bridge: FakeBridge;
let posted: string[];

async function settle(fn: () => void = () => {}): Promise<void> {
  await act(async () => {
    fn();
    for (let i = 0; i < 10; i++) await Promise.resolve();
  });
}

beforeEach(() => {
  bridge = new FakeBridge();
  bridge.install();
  posted = [];
  const handler = window.webkit!.messageHandlers!.qm!;
  const receive = handler.postMessage.bind(handler);
  handler.postMessage = (text: string) => {
    posted.push(text);
    receive(text);
  };
});

afterEach(() => {
  cleanup();
});

it('gets its answer for a key with an unpaired surrogate and leaves the busy state', async () => {
  render(<MainScreen />);
  await settle();
  await settle(() => bridge.resolve('load_settings', { configured: false, masked_key: null }));

  const input = document.querySelector<HTMLInputElement>('#api-key')!;
  const save = () => document.querySelector<HTMLButtonElement>('button.save')!;
  const status = () => document.querySelector<HTMLParagraphElement>('p.status');
  fireEvent.change(input, { target: { value: 'sk-live-0123456789\ud800' } });
  await settle(() => fireEvent.submit(document.querySelector('form')!));

  const call = bridge.open('save_settings')[0];
  expect(posted).toContain(
    `{"id":${call.id},"cmd":"save_settings","payload":{"key":"sk-live-0123456789\\ud800","confirmed":true}}`,
  );
  expect(status()!.textContent).toBe('正在保存 API Key…');
  expect(input.disabled).toBe(true);
  expect(save().disabled).toBe(true);

  await settle(() => bridge.reject('save_settings', INVALID_KEY));
  expect(status()!.textContent).toBe(INVALID_KEY);
  expect(status()!.className).toBe('status error');
  expect(document.querySelector('.spinner')).toBeNull();
  expect(input.disabled).toBe(false);
  expect(input.value).toBe('sk-live-0123456789\ud800');
  expect(save().disabled).toBe(false);
});
