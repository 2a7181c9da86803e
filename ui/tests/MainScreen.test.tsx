import { StrictMode } from 'react';
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { FakeBridge } from './fakeBridge';
import { MainScreen } from '../src/MainScreen';

const MIN = 60_000;
let bridge: FakeBridge;
let hidden = false;

async function ticks(n = 10): Promise<void> {
  for (let i = 0; i < n; i++) await Promise.resolve();
}

/** Runs `fn` (an answer or an event from the frame) and lets the page settle. */
async function frame(fn: () => void = () => {}): Promise<void> {
  await act(async () => {
    fn();
    await ticks();
  });
}

async function advance(ms: number): Promise<void> {
  await act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
  });
}

async function setHidden(value: boolean): Promise<void> {
  await frame(() => {
    hidden = value;
    document.dispatchEvent(new Event('visibilitychange'));
  });
}

const CONFIGURED = { configured: true, masked_key: 'sk-••••abcd' };
const SUMMARY = { remaining_usd: 12.5, remaining_percent: 62.5, today_usd: 1.25, basis: '日限额' };

async function mount(status: unknown = CONFIGURED, strict = false) {
  const utils = render(strict ? <StrictMode><MainScreen /></StrictMode> : <MainScreen />);
  await frame();
  // Under StrictMode the first mount's request is answered too, and must be dropped.
  await frame(() => bridge.open('load_settings').forEach((c) => bridge.answerCall(c, true, status)));
  return utils;
}

const q = <T extends Element = HTMLElement>(selector: string) => document.querySelector<T>(selector);
const qa = (selector: string) => Array.from(document.querySelectorAll<HTMLElement>(selector));
const input = () => q<HTMLInputElement>('#api-key')!;
const saveButton = () => q<HTMLButtonElement>('button.save')!;
const launchButton = () => q<HTMLButtonElement>('button.launch');
const updateButton = () => q<HTMLButtonElement>('button.update-button');
const statusLine = () => q<HTMLParagraphElement>('p.status');
const updateRowText = () => q('.update-row > span')!.textContent;
const usageLabel = () => q('.usage-tooltip')!.textContent;

function typeKey(text: string) {
  fireEvent.change(input(), { target: { value: text } });
}

async function submitKey() {
  await frame(() => fireEvent.submit(q('form')!));
}

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(new Date('2025-01-01T00:00:00Z'));
  bridge = new FakeBridge();
  bridge.install();
  hidden = false;
  Object.defineProperty(document, 'hidden', { configurable: true, get: () => hidden });
});

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

describe('mount', () => {
  it('sends its requests in order without waiting, and asks for usage only once configured', async () => {
    render(<MainScreen />);
    expect(bridge.commands()).toEqual([
      'check_update',
      'plugin:event|listen update-progress',
      'plugin:event|listen setup-progress',
      'plugin:event|listen install-progress',
      'load_settings',
    ]);
    expect(bridge.calls.every((c) => !c.answered || c.cmd.startsWith('plugin:'))).toBe(true);
    expect(bridge.calls[0].payload).toEqual({});
    expect(bridge.calls[1].payload).toEqual({ event: 'update-progress', handler: expect.any(Number) });
    await frame();
    expect(bridge.count('load_usage')).toBe(0);
    await frame(() => bridge.resolve('load_settings', CONFIGURED));
    expect(bridge.count('load_usage')).toBe(1);
    expect(bridge.calls.at(-1)!.payload).toEqual({});
  });

  it('shows the loading phase until the settings answer', async () => {
    render(<MainScreen />);
    await frame();
    expect(statusLine()!.textContent).toBe('正在读取设置…');
    expect(q('.spinner')).toBeNull();
    expect(statusLine()!.getAttribute('role')).toBe('status');
    expect(input().disabled).toBe(true);
    expect(saveButton().disabled).toBe(true);
    expect(launchButton()!.disabled).toBe(true);
    expect(updateRowText()).toBe('正在检查更新…');
    expect(input().placeholder).toBe('粘贴你的 API Key');
    await frame(() => bridge.resolve('load_settings', { configured: false, masked_key: null }));
    expect(statusLine()).toBeNull();
    expect(input().disabled).toBe(false);
  });

  it('without a usable key: no usage requests, launch disabled, masked key as placeholder', async () => {
    await mount({ configured: false, masked_key: 'ab••••••' });
    await advance(60 * MIN);
    expect(bridge.count('load_usage')).toBe(0);
    expect(launchButton()!.disabled).toBe(true);
    expect(usageLabel()).toBe('保存 API Key 后显示用量');
    expect(input().placeholder).toBe('已保存 ab••••••');
  });

  it('a failed settings load shows its own error text and leaves the form usable', async () => {
    render(<MainScreen />);
    await frame();
    await frame(() => bridge.reject('load_settings', '凭据读取失败。'));
    expect(statusLine()!.textContent).toBe('无法读取设置，请重新输入 API Key。');
    expect(statusLine()!.className).toBe('status error');
    expect(statusLine()!.getAttribute('role')).toBe('alert');
    expect(input().disabled).toBe(false);
    expect(launchButton()!.disabled).toBe(true);
    await advance(60 * MIN);
    expect(bridge.count('load_usage')).toBe(0);
  });

  it('StrictMode double mount leaves one subscription per event and one poller', async () => {
    render(<StrictMode><MainScreen /></StrictMode>);
    await frame();
    expect(bridge.count('load_settings')).toBe(2);
    // The first mount's failure arrives after its clean-up and must change nothing.
    await frame(() => bridge.reject('load_settings', '凭据读取失败。'));
    expect(statusLine()!.textContent).toBe('正在读取设置…');
    expect(input().disabled).toBe(true);
    await frame(() => bridge.resolve('load_settings', CONFIGURED));
    expect(statusLine()).toBeNull();
    for (const event of ['update-progress', 'setup-progress', 'install-progress']) {
      expect(bridge.activeListeners(event)).toBe(1);
    }
    // The first mount's answers are dropped; the second mount's are shown.
    expect(bridge.count('check_update')).toBe(2);
    await frame(() => bridge.resolve('check_update', { current: '0.5.6', available: '9.9.9' }));
    expect(updateRowText()).toBe('正在检查更新…');
    await frame(() => bridge.resolve('check_update', { current: '0.5.6', available: null }));
    expect(updateRowText()).toBe('v0.5.6 · 已是最新版本');
    expect(bridge.count('load_usage')).toBe(1);
    await frame(() => bridge.resolve('load_usage', SUMMARY));
    await advance(5 * MIN);
    expect(bridge.count('load_usage')).toBe(2);
    // Each event reaches exactly one handler.
    await frame(() => bridge.emit('setup-progress', { message: '正在检查启动环境…' }));
    expect(statusLine()!.textContent).toBe('正在检查启动环境…');
  });

  it('a refused listen is replaced by an unlisten that does nothing', async () => {
    bridge.refusedEvents.add('install-progress');
    const { unmount } = await mount();
    unmount();
    await frame();
    const unlistened = bridge.calls.filter((c) => c.cmd === 'plugin:event|unlisten').map((c) => c.payload.event);
    expect(unlistened.sort()).toEqual(['setup-progress', 'update-progress']);
    expect(bridge.listeners).toEqual([]);
  });

  it('results and events after unmount change nothing and the poller stops', async () => {
    const { unmount } = await mount();
    unmount();
    await frame(() => bridge.resolve('load_usage', SUMMARY));
    await advance(60 * MIN);
    expect(bridge.count('load_usage')).toBe(1);
  });
});

describe('usage poller', () => {
  it('backs off 10, 20, 30 minutes after failures, 5 after a success, counted from the end', async () => {
    await mount();
    expect(bridge.count('load_usage')).toBe(1);
    const outcomes: Array<[boolean, number]> = [
      [false, 10],
      [false, 20],
      [false, 30],
      [true, 5],
      [false, 10],
      [false, 20],
      [false, 30],
      [false, 30],
    ];
    let sent = 1;
    for (const [ok, minutes] of outcomes) {
      // The request takes a while; the delay starts when it ends.
      await advance(2 * MIN);
      await frame(() => (ok ? bridge.resolve('load_usage', SUMMARY) : bridge.reject('load_usage', '用量暂不可用，请稍后重试。')));
      await advance(minutes * MIN - 1);
      expect(bridge.count('load_usage')).toBe(sent);
      await advance(1);
      sent += 1;
      expect(bridge.count('load_usage')).toBe(sent);
    }
  });

  it('shows a failure, and a later success clears it', async () => {
    await mount();
    await frame(() => bridge.reject('load_usage', 'x'));
    expect(usageLabel()).toBe('用量暂不可用，将自动重试');
    expect(q('.usage-unavailable')!.textContent).toBe('暂不可用');
    expect(q('.usage-track')!.className).toBe('usage-track unknown');
    expect(q('.usage-heading strong')!.textContent).toBe('—');
    expect(q('.usage-today strong')!.textContent).toBe('—');
    await advance(10 * MIN);
    await frame(() => bridge.resolve('load_usage', SUMMARY));
    expect(usageLabel()).toBe('剩余 $12.50 美元 · 日限额');
    expect(q('.usage-unavailable')).toBeNull();
    expect(q('.usage-today strong')!.textContent).toBe('$1.25');
    expect(q('.usage-heading strong')!.textContent).toBe('62.5%');
  });

  it('sends nothing while hidden; becoming visible before the due time waits for the rest', async () => {
    await mount();
    await frame(() => bridge.resolve('load_usage', SUMMARY));
    await advance(1 * MIN);
    await setHidden(true);
    expect(vi.getTimerCount()).toBe(0);
    await advance(1 * MIN);
    await setHidden(false);
    expect(bridge.count('load_usage')).toBe(1);
    await advance(3 * MIN - 1);
    expect(bridge.count('load_usage')).toBe(1);
    await advance(1);
    expect(bridge.count('load_usage')).toBe(2);
  });

  it('becoming visible after the due time sends one request at once', async () => {
    await mount();
    // The answer arrives while hidden: no timer is left running.
    await setHidden(true);
    await frame(() => bridge.resolve('load_usage', SUMMARY));
    expect(vi.getTimerCount()).toBe(0);
    await advance(60 * MIN);
    expect(bridge.count('load_usage')).toBe(1);
    await setHidden(false);
    expect(bridge.count('load_usage')).toBe(2);
    // A second "visible" while the request is in flight sends nothing more.
    await setHidden(false);
    expect(bridge.count('load_usage')).toBe(2);
  });

  it('a successful save restarts the poller at once and drops the old in-flight answer', async () => {
    await mount();
    expect(bridge.open('load_usage')).toHaveLength(1);
    typeKey('  sk-new-key-123456\t');
    await submitKey();
    await frame(() => bridge.resolve('save_settings', { message: '已保存。', masked_key: 'sk-••••3456' }));
    expect(bridge.open('load_usage')).toHaveLength(2);
    expect(usageLabel()).toBe('正在读取用量…');
    // The earlier run's answer arrives late and is dropped.
    await frame(() => bridge.resolve('load_usage', { ...SUMMARY, basis: '旧' }));
    expect(usageLabel()).toBe('正在读取用量…');
    await advance(30 * MIN - 1);
    expect(bridge.count('load_usage')).toBe(2);
    await frame(() => bridge.resolve('load_usage', SUMMARY));
    expect(usageLabel()).toBe('剩余 $12.50 美元 · 日限额');
    await advance(5 * MIN);
    expect(bridge.count('load_usage')).toBe(3);
  });

  it('a save cancels the pending timer of the earlier run', async () => {
    await mount();
    await frame(() => bridge.reject('load_usage', 'x'));
    typeKey('sk-new-key-123456');
    await submitKey();
    await frame(() => bridge.resolve('save_settings', { message: '已保存。', masked_key: 'sk-••••3456' }));
    expect(bridge.count('load_usage')).toBe(2);
    expect(usageLabel()).toBe('正在读取用量…');
    expect(q('.usage-unavailable')).toBeNull();
    await frame(() => bridge.resolve('load_usage', SUMMARY));
    await advance(5 * MIN - 1);
    expect(bridge.count('load_usage')).toBe(2);
    await advance(1);
    expect(bridge.count('load_usage')).toBe(3);
  });
});

describe('save', () => {
  it('sends the trimmed key, shows progress, then clears the field and shows the masked key', async () => {
    await mount({ configured: false, masked_key: null });
    typeKey('  sk-abc-1234567890 \n');
    await submitKey();
    const call = bridge.open('save_settings')[0];
    expect(call.payload).toEqual({ key: 'sk-abc-1234567890', confirmed: true });
    expect(statusLine()!.textContent).toBe('正在保存 API Key…');
    expect(q('p.status .spinner')).not.toBeNull();
    expect(input().disabled).toBe(true);
    expect(saveButton().disabled).toBe(true);
    // A second submission while busy does nothing.
    await submitKey();
    expect(bridge.count('save_settings')).toBe(1);
    await frame(() => bridge.resolve('save_settings', { message: '已保存。', masked_key: 'sk-••••7890' }));
    expect(input().value).toBe('');
    expect(input().placeholder).toBe('已保存 sk-••••7890');
    expect(statusLine()).toBeNull();
    expect(launchButton()!.disabled).toBe(false);
    expect(bridge.count('load_usage')).toBe(1);
  });

  it('a failed save shows the error text as it came and keeps the typed key', async () => {
    await mount();
    typeKey('bad key');
    await submitKey();
    await frame(() => bridge.reject('save_settings', 'API Key 格式不正确，请检查后重试。'));
    expect(statusLine()!.textContent).toBe('API Key 格式不正确，请检查后重试。');
    expect(statusLine()!.className).toBe('status error');
    expect(statusLine()!.getAttribute('role')).toBe('alert');
    expect(q('.spinner')).toBeNull();
    expect(input().value).toBe('bad key');
    // Typing keeps the text but drops the error style.
    typeKey('bad key2');
    await frame();
    expect(statusLine()!.textContent).toBe('API Key 格式不正确，请检查后重试。');
    expect(statusLine()!.className).toBe('status');
    expect(statusLine()!.getAttribute('role')).toBe('status');
  });

  it.each([
    ['empty', ''],
    ['only white space', ' \t  '],
  ])('a key field that is %s cannot be saved and does not block the launch', async (_name, text) => {
    await mount();
    typeKey(text);
    await frame();
    expect(saveButton().disabled).toBe(true);
    await submitKey();
    expect(bridge.count('save_settings')).toBe(0);
    expect(launchButton()!.disabled).toBe(false);
  });

  it('nothing is saved while the settings are still loading', async () => {
    render(<MainScreen />);
    await frame();
    typeKey('sk-abc-1234567890');
    await submitKey();
    expect(bridge.count('save_settings')).toBe(0);
  });

  it('a typed key blocks the launch and the update', async () => {
    await mount();
    await frame(() => bridge.resolve('check_update', { current: '0.5.6', available: '0.6.0' }));
    expect(updateButton()!.disabled).toBe(false);
    typeKey('x');
    await frame();
    expect(launchButton()!.disabled).toBe(true);
    expect(updateButton()!.disabled).toBe(true);
    fireEvent.click(launchButton()!);
    fireEvent.click(updateButton()!);
    await frame();
    expect(bridge.count('launch_codex')).toBe(0);
    expect(bridge.count('install_update')).toBe(0);
  });
});

describe('launch', () => {
  const ringLabels = () => qa('.install-label').map((e) => e.textContent);

  it('shows rings only during a launch, in product order, and removes them on setup progress', async () => {
    await mount();
    await frame(() => bridge.emit('install-progress', { product: 'Codex', phase: '检查中', percent: null }));
    expect(q('.installations')).toBeNull();
    expect(launchButton()).not.toBeNull();

    await frame(() => fireEvent.click(launchButton()!));
    expect(bridge.count('launch_codex')).toBe(1);
    expect(statusLine()!.textContent).toBe('正在准备 Codex 与 CC Switch…');
    expect(q('p.status .spinner')).not.toBeNull();
    expect(launchButton()!.disabled).toBe(true);
    expect(saveButton().disabled).toBe(true);

    await frame(() => bridge.emit('setup-progress', { message: '正在检查启动环境…' }));
    expect(statusLine()!.textContent).toBe('正在检查启动环境…');

    await frame(() => bridge.emit('install-progress', { product: 'CC Switch', phase: '检查中', percent: null }));
    expect(launchButton()).toBeNull();
    expect(statusLine()).toBeNull();
    expect(ringLabels()).toEqual(['CC Switch · 检查中']);

    await frame(() => bridge.emit('install-progress', { product: 'Codex', phase: '下载中', percent: 45 }));
    await frame(() => bridge.emit('install-progress', { product: 'Other', phase: '下载中', percent: 10 }));
    expect(ringLabels()).toEqual(['Codex · 下载中', 'CC Switch · 检查中']);
    const [codex, cc] = qa('.install-ring');
    expect(codex.getAttribute('aria-valuenow')).toBe('45');
    expect(codex.getAttribute('aria-valuetext')).toBe('45%');
    expect(codex.querySelector('.ring-value')!.getAttribute('stroke-dasharray')).toBe('45 100');
    expect(q('.install-percent')!.textContent).toBe('45%');
    expect(cc.hasAttribute('aria-valuenow')).toBe(false);
    expect(cc.getAttribute('aria-valuetext')).toBe('检查中');
    expect(cc.querySelector('.ring-value')).toBeNull();
    expect(cc.querySelectorAll('.launch-loader > span')).toHaveLength(12);

    await frame(() => bridge.emit('install-progress', { product: 'Codex', phase: '已就绪', percent: 100 }));
    await frame(() => bridge.emit('install-progress', { product: 'CC Switch', phase: '失败', percent: null }));
    const centres = qa('.install-ring > span').map((s) => s.textContent);
    expect(centres).toEqual(['✓', '!']);

    await frame(() => bridge.emit('setup-progress', { message: '正在配置 Codex 与 CC Switch…' }));
    expect(q('.installations')).toBeNull();
    expect(launchButton()).not.toBeNull();
    expect(statusLine()!.textContent).toBe('正在配置 Codex 与 CC Switch…');

    await frame(() => bridge.emit('install-progress', { product: 'Codex', phase: '已就绪', percent: 100 }));
    expect(ringLabels()).toEqual(['Codex · 已就绪']);
    await frame(() => bridge.reject('launch_codex', 'Codex 正在运行，请先关闭 Codex 后重试。'));
    expect(q('.installations')).toBeNull();
    expect(statusLine()!.textContent).toBe('Codex 正在运行，请先关闭 Codex 后重试。');
    expect(statusLine()!.getAttribute('role')).toBe('alert');
    expect(launchButton()!.disabled).toBe(false);

    // Late progress after the launch ended is ignored.
    await frame(() => bridge.emit('install-progress', { product: 'Codex', phase: '检查中', percent: null }));
    expect(q('.installations')).toBeNull();
  });

  it.each([
    [150, null],
    [-1, null],
    [Number.NaN, null],
    ['50', null],
    [undefined, null],
    [0, 0],
    [100, 100],
    [37.5, 37.5],
  ])('install percent %s is kept as %s', async (percent, expected) => {
    await mount();
    await frame(() => fireEvent.click(launchButton()!));
    await frame(() => bridge.emit('install-progress', { product: 'Codex', phase: '下载中', percent }));
    const ring = q('.install-ring')!;
    if (expected === null) {
      expect(ring.hasAttribute('aria-valuenow')).toBe(false);
      expect(ring.getAttribute('aria-valuetext')).toBe('下载中');
      expect(q('.install-percent')).toBeNull();
      expect(q('.ring-value')).toBeNull();
    } else {
      expect(ring.getAttribute('aria-valuenow')).toBe(String(expected));
      expect(q('.install-percent')!.textContent).toBe(`${expected}%`);
    }
  });

  it('an entry under an unknown product hides the button but gets no ring', async () => {
    await mount();
    await frame(() => fireEvent.click(launchButton()!));
    await frame(() => bridge.emit('install-progress', { product: 'Other', phase: '下载中', percent: 5 }));
    expect(launchButton()).toBeNull();
    expect(q('.installations')).not.toBeNull();
    expect(qa('.installation')).toHaveLength(0);
  });

  it('a successful launch clears the status line', async () => {
    await mount();
    await frame(() => fireEvent.click(launchButton()!));
    await frame(() => bridge.resolve('launch_codex', { message: 'Codex 已启动。', masked_key: 'sk-••••abcd' }));
    expect(statusLine()).toBeNull();
    expect(launchButton()!.disabled).toBe(false);
  });
});

describe('update', () => {
  it('shows the offered version and follows the installation', async () => {
    await mount();
    await frame(() => bridge.resolve('check_update', { current: '0.5.6', available: '0.6.0' }));
    expect(updateRowText()).toBe('v0.5.6 · 发现新版 0.6.0');
    expect(updateButton()!.textContent).toBe('更新');

    await frame(() => bridge.emit('update-progress', { phase: '下载更新', percent: 45 }));
    expect(updateRowText()).toBe('v0.5.6 · 发现新版 0.6.0');

    await frame(() => fireEvent.click(updateButton()!));
    expect(bridge.count('install_update')).toBe(1);
    expect(updateRowText()).toBe('v0.5.6 · 正在下载更新…');
    expect(updateButton()!.disabled).toBe(true);
    expect(launchButton()!.disabled).toBe(true);
    await frame(() => bridge.emit('update-progress', { phase: '下载更新', percent: 45 }));
    expect(updateRowText()).toBe('v0.5.6 · 下载更新 45%');
    await frame(() => bridge.emit('update-progress', { phase: '下载更新' }));
    expect(updateRowText()).toBe('v0.5.6 · 下载更新…');
    await frame(() => bridge.emit('update-progress', { phase: '安装更新', percent: null }));
    expect(updateRowText()).toBe('v0.5.6 · 安装更新…');
    await frame(() => bridge.resolve('install_update', null));
    expect(updateRowText()).toBe('v0.5.6 · 更新完成，正在重新打开…');
  });

  it('a failed installation shows its text, keeps the button and leaves the status line alone', async () => {
    await mount();
    await frame(() => bridge.resolve('check_update', { current: '0.5.6', available: '0.6.0' }));
    await frame(() => fireEvent.click(updateButton()!));
    await frame(() => bridge.reject('install_update', '更新下载或签名验证失败，请稍后重试；当前版本仍可使用。'));
    expect(updateRowText()).toBe('v0.5.6 · 更新下载或签名验证失败，请稍后重试；当前版本仍可使用。');
    expect(updateButton()!.disabled).toBe(false);
    expect(statusLine()).toBeNull();
    await frame(() => bridge.emit('update-progress', { phase: '下载更新', percent: 1 }));
    expect(updateRowText()).toBe('v0.5.6 · 更新下载或签名验证失败，请稍后重试；当前版本仍可使用。');
  });

  it.each([
    [{ current: '0.5.6', available: null }, 'v0.5.6 · 已是最新版本', false],
    [{ current: '0.5.6', available: '' }, 'v0.5.6 · 已是最新版本', false],
    [{ current: '', available: '0.6.0' }, '发现新版 0.6.0', true],
  ])('check result %j reads %s', async (info, text, button) => {
    await mount();
    await frame(() => bridge.resolve('check_update', info));
    expect(updateRowText()).toBe(text);
    expect(updateButton() !== null).toBe(button);
  });

  it('a failed check shows only its own text', async () => {
    await mount();
    await frame(() => bridge.reject('check_update', '更新检查暂不可用。'));
    expect(updateRowText()).toBe('暂时无法检查更新');
    expect(updateButton()).toBeNull();
    await advance(60 * MIN);
    expect(bridge.count('check_update')).toBe(1);
  });
});

describe('keyboard focus after an action', () => {
  const usageMeter = () => q<HTMLElement>('.usage-meter')!;

  it.each([
    ['a failed save', 'save', false, () => saveButton()],
    ['a successful save (the field is empty, so save is disabled)', 'save', true, () => input()],
    ['a failed launch', 'launch', false, () => launchButton()],
    ['a failed update', 'update', false, () => updateButton()],
  ] as const)('%s', async (_name, action, ok, expected) => {
    await mount();
    await frame(() => bridge.resolve('check_update', { current: '0.5.6', available: '0.6.0' }));
    const command = { save: 'save_settings', launch: 'launch_codex', update: 'install_update' }[action];
    if (action === 'save') {
      typeKey('sk-abc-1234567890');
      await frame();
      saveButton().focus();
      await submitKey();
    } else {
      const control = action === 'launch' ? launchButton()! : updateButton()!;
      control.focus();
      await frame(() => fireEvent.click(control));
    }
    expect(bridge.count(command)).toBe(1);
    await frame(() =>
      ok ? bridge.resolve(command, { message: '已保存。', masked_key: 'sk-••••7890' }) : bridge.reject(command, '失败。'),
    );
    expect(document.activeElement).toBe(expected());
  });

  it('a focus the user moved elsewhere meanwhile stays there', async () => {
    await mount();
    launchButton()!.focus();
    await frame(() => fireEvent.click(launchButton()!));
    usageMeter().focus();
    await frame(() => bridge.reject('launch_codex', '失败。'));
    expect(document.activeElement).toBe(usageMeter());
  });
});

describe('meter', () => {
  it.each([
    [-5, '0%', '0', '0%', 'usage-track'],
    [130, '100%', '100', '100%', 'usage-track'],
    [null, '—', null, '0%', 'usage-track unknown'],
    [12.34, '12.3%', '12.34', '12.34%', 'usage-track'],
    [99.96, '100%', '99.96', '99.96%', 'usage-track'],
    [50, '50%', '50', '50%', 'usage-track'],
  ])('remaining_percent %s shows %s', async (percent, text, valuenow, width, trackClass) => {
    await mount();
    await frame(() => bridge.resolve('load_usage', { ...SUMMARY, remaining_percent: percent }));
    expect(q('.usage-heading strong')!.textContent).toBe(text);
    const track = q('.usage-track')!;
    expect(track.className).toBe(trackClass);
    expect(track.getAttribute('aria-valuenow')).toBe(valuenow);
    expect(q<HTMLElement>('.usage-fill')!.style.width).toBe(width);
    // The three places that carry the label always agree.
    const label = '剩余 $12.50 美元 · 日限额';
    expect(track.getAttribute('aria-valuetext')).toBe(label);
    expect(q('.usage-meter')!.getAttribute('aria-label')).toBe(label);
    expect(usageLabel()).toBe(label);
  });

  it('a missing remaining amount reads as a dash in the label', async () => {
    await mount();
    await frame(() => bridge.resolve('load_usage', { ...SUMMARY, remaining_usd: null, today_usd: null }));
    expect(usageLabel()).toBe('剩余 — 美元 · 日限额');
    expect(q('.usage-today strong')!.textContent).toBe('—');
    expect(screen.getByRole('tooltip').textContent).toBe('剩余 — 美元 · 日限额');
  });
});
