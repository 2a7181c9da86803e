// The built page in a real Chromium: host document, element tree, styles, narrow and
// reduced-motion layouts, the tooltip, and screenshots of the main states.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';
import { startServer } from './server.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const dist = process.env.QM_PAGE_DIST ?? join(here, '..', 'test-output', 'dist');
const shots = process.env.QM_PAGE_SHOTS ?? join(here, '..', 'test-output', 'screenshots');
const fakeBridge = readFileSync(join(here, 'fake-bridge.js'), 'utf8');

const CONFIGURED = { configured: true, masked_key: 'sk-••••abcd' };
const SUMMARY = { remaining_usd: 1234.5, remaining_percent: 62.5, today_usd: 3, basis: '日限额' };

let browser;
let server;

before(async () => {
  mkdirSync(shots, { recursive: true });
  server = await startServer(dist);
  // playwright-core starts Chromium on a fresh temporary profile of its own.
  browser = await chromium.launch({
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: [
      '--no-sandbox',
      '--disable-gpu',
      '--disable-quic',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
    ],
  });
});

after(async () => {
  await browser?.close();
  await server?.close();
});

async function openPage({ width = 520, height = 480, reducedMotion = 'no-preference' } = {}) {
  const context = await browser.newContext({ viewport: { width, height }, reducedMotion });
  await context.addInitScript(fakeBridge);
  const page = await context.newPage();
  const problems = [];
  page.on('pageerror', (error) => problems.push(`pageerror: ${error.message}`));
  page.on('console', (message) => {
    // Chromium asks for /favicon.ico on its own; the page itself names no icon.
    if (message.location().url.endsWith('/favicon.ico')) return;
    if (message.type() === 'error' || message.type() === 'warning') problems.push(message.text());
  });
  await page.goto(server.url);
  await page.waitForSelector('main.shell');
  // Let the listen requests settle.
  await page.waitForFunction(() => window.__fake.listeners.length === 3);
  return { page, context, problems };
}

/** Lengths may come back in layout units (1/64 px): compare those within 0.02px. */
function sameValue(want, got) {
  const px = /^-?\d+(\.\d+)?px$/;
  if (px.test(want) && px.test(got)) return Math.abs(parseFloat(want) - parseFloat(got)) <= 0.02;
  return want === got;
}

const fake = (page, fn, ...args) => page.evaluate(fn, ...args);
const answer = (page, cmd, ok, value) =>
  page.evaluate(([c, o, v]) => window.__fake.answer(c, o, v), [cmd, ok, value]);
const emit = (page, event, payload) =>
  page.evaluate(([e, p]) => window.__fake.emit(e, p), [event, payload]);

async function ready(page, { status = CONFIGURED, update = { current: '0.5.6', available: null }, usage } = {}) {
  await answer(page, 'load_settings', true, status);
  if (update) await answer(page, 'check_update', true, update);
  if (usage) {
    await page.waitForFunction(() => window.__fake.open('load_usage') === 1);
    await answer(page, 'load_usage', true, usage);
  }
  await page.waitForFunction(() => !document.querySelector('#api-key').disabled);
}

async function shot(page, name) {
  // Let transitions end so the picture shows the state, not the way into it.
  await page.waitForTimeout(350);
  await page.screenshot({ path: join(shots, `${name}.png`) });
}

/** The element tree as [tag, {attributes}, ...children], text nodes as strings. */
function tree(page, selector) {
  return page.evaluate((sel) => {
    const walk = (node) => {
      if (node.nodeType === Node.TEXT_NODE) return node.data;
      const attrs = {};
      for (const a of node.attributes) {
        // The value is a property of the field, and Chromium's autofill leaves an empty style on it.
        if (node.tagName === 'INPUT' && (a.name === 'value' || (a.name === 'style' && a.value === ''))) continue;
        attrs[a.name] = a.value;
      }
      return [node.tagName.toLowerCase(), attrs, ...Array.from(node.childNodes).map(walk)];
    };
    return walk(document.querySelector(sel));
  }, selector);
}

const h = (tag, attrs = {}, ...children) => [tag, attrs, ...children];
const HIDDEN = { 'aria-hidden': 'true' };

const MARK = h(
  'div',
  { class: 'mark', ...HIDDEN },
  h(
    'svg',
    { width: '32', height: '32', viewBox: '0 0 32 32', fill: 'none' },
    h('path', {
      d: 'M16 8V5M5 15H3v6h2m22-6h2v6h-2',
      stroke: 'currentColor',
      'stroke-width': '2',
      'stroke-linecap': 'round',
      'stroke-linejoin': 'round',
    }),
    h('rect', { x: '6', y: '9', width: '20', height: '17', rx: '5', stroke: 'currentColor', 'stroke-width': '2' }),
    h('circle', { cx: '16', cy: '4', r: '2', fill: 'currentColor' }),
    h('rect', { x: '10', y: '14', width: '3', height: '4', rx: '1.5', fill: 'currentColor' }),
    h('rect', { x: '19', y: '14', width: '3', height: '4', rx: '1.5', fill: 'currentColor' }),
    h('path', { d: 'M12 21.5h8', stroke: 'currentColor', 'stroke-width': '2', 'stroke-linecap': 'round' }),
  ),
);

function settingsSection({ placeholder, disabled, saveDisabled, percent, label, fillWidth, today, unavailable }) {
  const dis = disabled ? { disabled: '' } : {};
  const track = {
    class: percent === null ? 'usage-track unknown' : 'usage-track',
    role: 'progressbar',
    'aria-label': '剩余额度',
    'aria-valuemin': '0',
    'aria-valuemax': '100',
    ...(percent === null ? {} : { 'aria-valuenow': String(percent) }),
    'aria-valuetext': label,
  };
  return h(
    'section',
    { class: 'settings', 'aria-label': 'API Key 设置' },
    h('div', { class: 'label-row' }, h('label', { for: 'api-key' }, 'API Key')),
    h(
      'form',
      {},
      h(
        'div',
        { class: 'input-row' },
        h('input', { id: 'api-key', type: 'password', autocomplete: 'off', spellcheck: 'false', placeholder, ...dis }),
        h('button', { class: 'save', type: 'submit', ...(saveDisabled ? { disabled: '' } : {}) }, '保存'),
      ),
    ),
    h(
      'div',
      { class: 'usage', 'aria-label': '用量' },
      h(
        'div',
        { class: 'usage-meter', tabindex: '0', 'aria-label': label },
        h('div', { class: 'usage-heading' }, h('span', {}, '剩余额度'), h('strong', {}, percent === null ? '—' : `${percent}%`)),
        h('div', track, h('div', { class: 'usage-fill', style: `width: ${fillWidth};` })),
        h('span', { class: 'usage-tooltip', role: 'tooltip' }, label),
      ),
      h(
        'div',
        { class: 'usage-today' },
        h('span', {}, '今日用量：'),
        h('strong', {}, today),
        ...(unavailable ? [h('span', { class: 'usage-unavailable' }, '暂不可用')] : []),
      ),
    ),
  );
}

const launchButton = (disabled) =>
  h(
    'button',
    { class: 'launch', ...(disabled ? { disabled: '' } : {}) },
    h('span', {}, '启动GPT'),
    h('span', { class: 'launch-arrow', ...HIDDEN }, '↗'),
  );

describe('page in chromium', { concurrency: 3 }, () => {
  it('loads only its three files under the frame policy, from a host document as specified', async () => {
    const context = await browser.newContext({ viewport: { width: 520, height: 480 } });
    await context.addInitScript(fakeBridge);
    const page = await context.newPage();
    const requests = [];
    const problems = [];
    page.on('request', (request) => requests.push(new URL(request.url()).pathname));
    page.on('pageerror', (error) => problems.push(error.message));
    page.on('console', (message) => {
      if (message.location().url.endsWith('/favicon.ico')) return;
      if (message.type() === 'error' || message.type() === 'warning') problems.push(message.text());
    });
    await page.goto(server.url);
    await page.waitForSelector('main.shell');
    await page.waitForLoadState('networkidle');
    const script = [...server.files.keys()].find((k) => k.endsWith('.js'));
    const style = [...server.files.keys()].find((k) => k.endsWith('.css'));
    assert.match(script, /^\/assets\/index-[\w-]+\.js$/);
    assert.match(style, /^\/assets\/index-[\w-]+\.css$/);
    assert.deepEqual(
      requests.filter((p) => p !== '/favicon.ico').sort(),
      ['/', script, style].sort(),
      'no request beyond the document, its script and its stylesheet',
    );
    if (requests.includes('/favicon.ico')) console.log('# note: the browser itself asked for /favicon.ico');

    const html = server.files.get('/index.html').toString('utf8');
    assert.ok(html.startsWith('<!doctype html>\n'));
    assert.ok(!html.includes('\r'));
    assert.doesNotMatch(html, /<script(?![^>]*\bsrc=)[^>]*>/, 'no inline script');
    assert.doesNotMatch(html, /<style|style=/, 'no inline style');
    assert.doesNotMatch(html, /modulepreload|rel="icon"/);
    const head = await page.evaluate(() =>
      Array.from(document.head.children).map((e) => [e.tagName.toLowerCase(), Object.fromEntries(Array.from(e.attributes).map((a) => [a.name, a.value])), e.textContent]),
    );
    assert.deepEqual(head, [
      ['meta', { charset: 'UTF-8' }, ''],
      ['meta', { name: 'viewport', content: 'width=device-width, initial-scale=1.0' }, ''],
      ['title', {}, 'Quillmote AI Assistant'],
      ['script', { type: 'module', crossorigin: '', src: script }, ''],
      ['link', { rel: 'stylesheet', crossorigin: '', href: style }, ''],
    ]);
    assert.match(html, /<body>\s*<div id="root"><\/div>\s*<\/body>/);
    assert.equal(await page.evaluate(() => document.documentElement.lang), 'zh-CN');
    assert.equal(await page.evaluate(() => document.characterSet), 'UTF-8');
    assert.equal(await page.evaluate(() => document.body.children.length), 1);
    assert.equal(await page.evaluate(() => document.getElementById('root').children[0].tagName), 'MAIN');
    assert.deepEqual(problems, []);
    await context.close();
  });

  it('loading, then ready without a key', async () => {
    const { page, context, problems } = await openPage();
    assert.deepEqual(
      await fake(page, () => window.__fake.calls.map((c) => (c.payload.event ? `${c.cmd} ${c.payload.event}` : c.cmd))),
      [
        'check_update',
        'plugin:event|listen update-progress',
        'plugin:event|listen setup-progress',
        'plugin:event|listen install-progress',
        'load_settings',
      ],
    );
    const loadingLabel = '保存 API Key 后显示用量';
    assert.deepEqual(await tree(page, 'main'), [
      'main',
      { class: 'shell' },
      h('header', {}, MARK, h('h1', {}, 'QM Agent')),
      settingsSection({
        placeholder: '粘贴你的 API Key',
        disabled: true,
        saveDisabled: true,
        percent: null,
        label: loadingLabel,
        fillWidth: '0%',
        today: '—',
      }),
      launchButton(true),
      h('p', { class: 'status', role: 'status', 'aria-live': 'polite' }, '正在读取设置…'),
      h('div', { class: 'update-row', 'aria-label': '软件更新' }, h('span', {}, '正在检查更新…')),
    ]);
    await shot(page, '01-loading');

    await ready(page, { status: { configured: false, masked_key: null } });
    const t = await tree(page, 'main');
    assert.deepEqual(t.slice(3), [
      settingsSection({
        placeholder: '粘贴你的 API Key',
        disabled: false,
        saveDisabled: true,
        percent: null,
        label: loadingLabel,
        fillWidth: '0%',
        today: '—',
      }),
      launchButton(true),
      h('div', { class: 'update-row', 'aria-label': '软件更新' }, h('span', {}, 'v0.5.6 · 已是最新版本')),
    ]);
    await shot(page, '02-ready-without-key');
    assert.deepEqual(problems, []);
    await context.close();
  });

  it('ready with usage, and an offered update', async () => {
    const { page, context, problems } = await openPage();
    await ready(page, { update: { current: '0.5.6', available: '0.6.0' }, usage: SUMMARY });
    const label = '剩余 $1,234.50 美元 · 日限额';
    const t = await tree(page, 'main');
    assert.deepEqual(t.slice(3), [
      settingsSection({
        placeholder: '已保存 sk-••••abcd',
        disabled: false,
        saveDisabled: true,
        percent: 62.5,
        label,
        fillWidth: '62.5%',
        today: '$3.00',
      }),
      launchButton(false),
      h(
        'div',
        { class: 'update-row', 'aria-label': '软件更新' },
        h('span', {}, 'v0.5.6 · 发现新版 0.6.0'),
        h('button', { class: 'update-button' }, '更新'),
      ),
    ]);
    await shot(page, '03-ready-with-usage-update-offered');

    await page.click('button.update-button');
    await emit(page, 'update-progress', { phase: '下载更新', percent: 45 });
    assert.equal(await page.textContent('.update-row > span'), 'v0.5.6 · 下载更新 45%');
    await shot(page, '04-update-downloading');
    assert.deepEqual(problems, []);
    await context.close();
  });

  it('usage failure', async () => {
    const { page, context } = await openPage();
    await ready(page);
    await answer(page, 'load_usage', false, '用量暂不可用，请稍后重试。');
    await page.waitForSelector('.usage-unavailable');
    const section = (await tree(page, 'main'))[3];
    assert.deepEqual(
      section,
      settingsSection({
        placeholder: '已保存 sk-••••abcd',
        disabled: false,
        saveDisabled: true,
        percent: null,
        label: '用量暂不可用，将自动重试',
        fillWidth: '0%',
        today: '—',
        unavailable: true,
      }),
    );
    await shot(page, '05-usage-unavailable');
    await context.close();
  });

  it('launching with rings, then a long error', async () => {
    const { page, context, problems } = await openPage();
    await ready(page, { usage: SUMMARY });
    await page.click('button.launch');
    await emit(page, 'setup-progress', { message: '正在检查启动环境…' });
    assert.deepEqual(await tree(page, 'p.status'), [
      'p',
      { class: 'status', role: 'status', 'aria-live': 'polite' },
      h('span', { class: 'spinner', ...HIDDEN }),
      '正在检查启动环境…',
    ]);
    await shot(page, '06-launch-checking');

    await emit(page, 'install-progress', { product: 'CC Switch', phase: '检查中', percent: null });
    await emit(page, 'install-progress', { product: 'Codex', phase: '下载中', percent: 45 });
    await page.waitForSelector('.installation + .installation');
    const spokes = Array.from({ length: 12 }, (_, i) =>
      h('span', { style: `transform: rotate(${i * 30}deg); animation-delay: ${(i - 12) / 10}s;` }),
    );
    const ring = (product, phase, percent) =>
      h(
        'div',
        { class: 'installation' },
        h(
          'div',
          {
            class: 'install-ring',
            role: 'progressbar',
            'aria-label': `${product} 安装进度`,
            'aria-valuemin': '0',
            'aria-valuemax': '100',
            ...(percent === null ? {} : { 'aria-valuenow': String(percent) }),
            'aria-valuetext': percent === null ? phase : `${percent}%`,
          },
          h(
            'svg',
            { ...HIDDEN, viewBox: '0 0 64 64' },
            h('circle', { class: 'ring-track', cx: '32', cy: '32', r: '28' }),
            ...(percent === null
              ? []
              : [
                  h('circle', {
                    class: 'ring-value',
                    cx: '32',
                    cy: '32',
                    r: '28',
                    pathLength: '100',
                    'stroke-dasharray': `${percent} 100`,
                    transform: 'rotate(-90 32 32)',
                  }),
                ]),
          ),
          phase === '已就绪'
            ? h('span', HIDDEN, '✓')
            : phase === '失败'
              ? h('span', HIDDEN, '!')
              : h('span', { class: 'launch-loader', ...HIDDEN }, ...spokes),
        ),
        ...(percent === null ? [] : [h('span', { class: 'install-percent' }, `${percent}%`)]),
        h('span', { class: 'install-label' }, `${product} · ${phase}`),
      );
    const t = await tree(page, 'main');
    assert.equal(t.length, 2 + 4, 'header, settings, rings, update row; no button, no status');
    assert.deepEqual(
      t[4],
      h('div', { class: 'installations', role: 'status', 'aria-live': 'polite' }, ring('Codex', '下载中', 45), ring('CC Switch', '检查中', null)),
    );
    await shot(page, '07-launch-rings');

    await emit(page, 'install-progress', { product: 'Codex', phase: '已就绪', percent: 100 });
    await emit(page, 'install-progress', { product: 'CC Switch', phase: '失败', percent: null });
    assert.deepEqual(
      (await tree(page, 'main'))[4],
      h('div', { class: 'installations', role: 'status', 'aria-live': 'polite' }, ring('Codex', '已就绪', 100), ring('CC Switch', '失败', null)),
    );
    await shot(page, '08-launch-rings-done');

    const longError =
      'CC Switch：CC Switch 安装未完成（0x80040154），请检查网络或安装权限后重试。\nCodex：无法连接 Microsoft Store 目录。ThisIsAVeryLongWordWithoutAnyBreakOpportunityThatMustWrapAnywhereInsideTheStatusLine';
    await answer(page, 'launch_codex', false, longError);
    await page.waitForSelector('p.status.error');
    assert.deepEqual(await tree(page, 'p.status'), ['p', { class: 'status error', role: 'alert', 'aria-live': 'polite' }, longError]);
    const overflow = await page.evaluate(() => document.documentElement.scrollWidth > document.documentElement.clientWidth);
    assert.equal(overflow, false, 'a long error wraps instead of widening the page');
    await shot(page, '09-launch-error');
    assert.deepEqual(problems, []);
    await context.close();
  });

  it('computed styles of the main rules', async () => {
    const { page, context } = await openPage();
    await ready(page, { update: { current: '0.5.6', available: '0.6.0' }, usage: SUMMARY });
    await page.click('button.launch');
    const checks = [
      [':root', 'font-family', '"Segoe UI", "Microsoft YaHei", sans-serif'],
      [':root', 'color', 'rgb(23, 23, 23)'],
      [':root', 'background-color', 'rgb(247, 247, 247)'],
      [':root', 'font-synthesis-weight', 'none'],
      [':root', 'font-synthesis-style', 'none'],
      [':root', 'text-rendering', 'optimizelegibility'],
      [':root', '-webkit-font-smoothing', 'antialiased'],
      ['body', 'margin-top', '0px'],
      ['body', 'margin-left', '0px'],
      ['body', 'min-width', '390px'],
      ['.usage-fill', 'box-sizing', 'border-box'],
      ['.shell', 'max-width', '550px'],
      ['.shell', 'padding', '28px 34px 24px'],
      ['.shell', 'width', '520px'],
      ['header', 'display', 'flex'],
      ['header', 'align-items', 'center'],
      ['header', 'gap', '14px'],
      ['header', 'margin-bottom', '28px'],
      ['.mark', 'width', '48px'],
      ['.mark', 'height', '48px'],
      ['.mark', 'border-radius', '15px'],
      ['.mark', 'display', 'grid'],
      ['.mark', 'place-items', 'center'],
      ['.mark', 'background-color', 'rgb(23, 23, 23)'],
      ['.mark', 'color', 'rgb(255, 255, 255)'],
      ['h1', 'margin', '0px'],
      ['h1', 'font-size', '24px'],
      ['h1', 'line-height', '28.8px'],
      ['h1', 'font-weight', '650'],
      ['h1', 'letter-spacing', '-0.6px'],
      ['.settings', 'margin-bottom', '24px'],
      ['.label-row', 'margin-bottom', '11px'],
      ['.label-row label', 'font-size', '14px'],
      ['.label-row label', 'font-weight', '650'],
      ['.input-row', 'display', 'flex'],
      ['.input-row', 'gap', '8px'],
      ['#api-key', 'min-width', '0px'],
      ['#api-key', 'flex-grow', '1'],
      ['#api-key', 'padding', '13px 14px'],
      ['#api-key', 'border', '1px solid rgb(221, 221, 221)'],
      ['#api-key', 'border-radius', '10px'],
      ['#api-key', 'background-color', 'rgb(255, 255, 255)'],
      ['#api-key', 'color', 'rgb(34, 34, 34)'],
      ['#api-key', 'font-size', '13px'],
      ['#api-key', 'font-family', '"Segoe UI", "Microsoft YaHei", sans-serif'],
      ['.save', 'border', '1px solid rgb(217, 217, 217)'],
      ['.save', 'border-radius', '10px'],
      ['.save', 'background-color', 'rgb(238, 238, 238)'],
      ['.save', 'padding', '0px 13px'],
      ['.save', 'color', 'rgb(51, 51, 51)'],
      ['.save', 'font-size', '12px'],
      ['.save', 'font-weight', '600'],
      ['.save', 'opacity', '0.4'],
      ['.save', 'cursor', 'not-allowed'],
      ['.save', 'transition', 'background 0.15s'],
      ['.update-button', 'cursor', 'not-allowed'],
      ['.status', 'display', 'flex'],
      ['.status', 'align-items', 'flex-start'],
      ['.status', 'gap', '8px'],
      ['.status', 'font-size', '12px'],
      ['.status', 'line-height', '19.8px'],
      ['.status', 'color', 'rgb(102, 102, 102)'],
      ['.status', 'margin', '14px 2px 0px'],
      ['.status', 'overflow-wrap', 'anywhere'],
      ['.spinner', 'flex', '0 0 auto'],
      // An inline block turns into a block as a flex item.
      ['.spinner', 'display', 'block'],
      ['.spinner', 'width', '12px'],
      ['.spinner', 'height', '12px'],
      ['.spinner', 'margin-top', '4px'],
      ['.spinner', 'border-top', '2px solid rgb(23, 23, 23)'],
      ['.spinner', 'border-right', '2px solid rgb(213, 213, 213)'],
      ['.spinner', 'border-radius', '50%'],
      ['.spinner', 'animation', '0.8s linear infinite spin'],
      ['.usage', 'margin-top', '20px'],
      ['.usage', 'font-size', '12px'],
      ['.usage', 'color', 'rgb(102, 102, 102)'],
      ['.usage-meter', 'position', 'relative'],
      ['.usage-meter', 'border-radius', '3px'],
      ['.usage-meter', 'outline-offset', '5px'],
      ['.usage-heading', 'display', 'flex'],
      ['.usage-heading', 'align-items', 'center'],
      ['.usage-heading', 'justify-content', 'space-between'],
      ['.usage-heading', 'margin-bottom', '9px'],
      ['.usage-heading strong', 'font-size', '13px'],
      ['.usage-heading strong', 'font-weight', '600'],
      ['.usage-heading strong', 'color', 'rgb(23, 23, 23)'],
      ['.usage-heading strong', 'font-variant-numeric', 'tabular-nums'],
      ['.usage-track', 'height', '7px'],
      ['.usage-track', 'border-radius', '10px'],
      ['.usage-track', 'background-color', 'rgb(227, 227, 227)'],
      ['.usage-track', 'overflow', 'hidden'],
      ['.usage-fill', 'height', '7px'],
      ['.usage-fill', 'background-color', 'rgb(23, 23, 23)'],
      ['.usage-fill', 'border-radius', '10px'],
      ['.usage-fill', 'transition', 'width 0.3s'],
      ['.usage-tooltip', 'visibility', 'hidden'],
      ['.usage-tooltip', 'opacity', '0'],
      ['.usage-tooltip', 'pointer-events', 'none'],
      ['.usage-tooltip', 'position', 'absolute'],
      ['.usage-tooltip', 'white-space', 'nowrap'],
      ['.usage-tooltip', 'background-color', 'rgb(23, 23, 23)'],
      ['.usage-tooltip', 'color', 'rgb(255, 255, 255)'],
      ['.usage-tooltip', 'padding', '8px 11px'],
      ['.usage-tooltip', 'border-radius', '7px'],
      ['.usage-tooltip', 'font-size', '11px'],
      ['.usage-tooltip', 'line-height', '16.5px'],
      ['.usage-tooltip', 'box-shadow', 'rgba(0, 0, 0, 0.133) 0px 4px 14px 0px'],
      ['.usage-tooltip', 'transition', 'opacity 0.12s'],
      ['.usage-tooltip', 'z-index', '2'],
      ['.usage-today', 'display', 'flex'],
      ['.usage-today', 'align-items', 'center'],
      ['.usage-today', 'gap', '3px'],
      ['.usage-today', 'margin-top', '15px'],
      ['.usage-today', 'font-variant-numeric', 'tabular-nums'],
      ['.usage-today strong', 'color', 'rgb(51, 51, 51)'],
      ['.usage-today strong', 'font-weight', '500'],
      ['.update-row', 'display', 'flex'],
      ['.update-row', 'align-items', 'center'],
      ['.update-row', 'justify-content', 'center'],
      ['.update-row', 'gap', '10px'],
      ['.update-row', 'margin-top', '16px'],
      ['.update-row', 'color', 'rgb(136, 136, 136)'],
      ['.update-row', 'font-size', '11px'],
      ['.update-row', 'text-align', 'center'],
      ['.update-row', 'overflow-wrap', 'anywhere'],
      ['.update-button', 'border', '1px solid rgb(204, 204, 204)'],
      ['.update-button', 'border-radius', '6px'],
      ['.update-button', 'background-color', 'rgb(238, 238, 238)'],
      ['.update-button', 'color', 'rgb(23, 23, 23)'],
      ['.update-button', 'padding', '4px 10px'],
      ['.update-button', 'white-space', 'nowrap'],
    ];
    const actual = await page.evaluate((list) => {
      return list.map(([sel, prop]) => getComputedStyle(document.querySelector(sel)).getPropertyValue(prop));
    }, checks);
    const mismatches = checks
      .map(([sel, prop, want], i) => [sel, prop, want, actual[i]])
      .filter(([, , want, got]) => !sameValue(want, got));
    assert.deepEqual(mismatches, []);

    // The launch button (enabled) and its arrow, the rings and the loader.
    await answer(page, 'launch_codex', false, 'x');
    await page.waitForSelector('button.launch:not([disabled])');
    await page.click('button.launch');
    await emit(page, 'install-progress', { product: 'Codex', phase: '下载中', percent: 40 });
    await emit(page, 'install-progress', { product: 'CC Switch', phase: '检查中', percent: null });
    await page.waitForSelector('.installation + .installation');
    const ringChecks = [
      ['.installations', 'display', 'flex'],
      ['.installations', 'justify-content', 'center'],
      ['.installations', 'gap', '32px'],
      ['.installation', 'flex-direction', 'column'],
      ['.installation', 'align-items', 'center'],
      ['.installation', 'gap', '7px'],
      ['.installation', 'flex', '1 1 0%'],
      ['.installation', 'min-width', '0px'],
      ['.installation', 'max-width', '200px'],
      ['.installation', 'text-align', 'center'],
      ['.install-ring', 'position', 'relative'],
      ['.install-ring', 'width', '64px'],
      ['.install-ring', 'height', '64px'],
      ['.install-ring', 'display', 'grid'],
      ['.install-ring svg', 'position', 'absolute'],
      ['.install-ring svg', 'inset', '0px'],
      ['.install-ring svg', 'width', '64px'],
      ['.install-ring svg', 'fill', 'none'],
      ['.install-ring svg', 'stroke-width', '3px'],
      ['.install-ring svg', 'stroke-linecap', 'round'],
      ['.ring-track', 'stroke', 'rgb(227, 227, 227)'],
      ['.ring-value', 'stroke', 'rgb(23, 23, 23)'],
      ['.ring-value', 'transition', 'stroke-dasharray 0.2s'],
      ['.install-percent', 'font-size', '12px'],
      ['.install-percent', 'font-weight', '600'],
      ['.install-percent', 'font-variant-numeric', 'tabular-nums'],
      ['.install-label', 'font-size', '11px'],
      ['.install-label', 'color', 'rgb(102, 102, 102)'],
      ['.install-label', 'line-height', '16.5px'],
      ['.launch-loader', 'position', 'relative'],
      ['.launch-loader', 'display', 'block'],
      ['.launch-loader', 'width', '28px'],
      ['.launch-loader', 'height', '28px'],
      ['.launch-loader span', 'position', 'absolute'],
      ['.launch-loader span', 'left', '12.8px'],
      ['.launch-loader span', 'top', '1px'],
      ['.launch-loader span', 'width', '2.4px'],
      ['.launch-loader span', 'height', '6.5px'],
      ['.launch-loader span', 'border-radius', '1.2px'],
      ['.launch-loader span', 'background-color', 'rgb(23, 23, 23)'],
      ['.launch-loader span', 'transform-origin', '1.2px 13px'],
      ['.launch-loader span', 'animation-name', 'launch-spoke-fade'],
      ['.launch-loader span', 'animation-duration', '1.2s'],
      ['.launch-loader span', 'animation-timing-function', 'linear'],
      ['.launch-loader span', 'animation-iteration-count', 'infinite'],
      ['.launch-loader span', 'animation-delay', '-1.2s'],
      ['.launch-loader span:nth-child(12)', 'animation-delay', '-0.1s'],
      ['.launch-loader span:nth-child(4)', 'transform', 'matrix(0, 1, -1, 0, 0, 0)'],
    ];
    const ringActual = await page.evaluate((list) => {
      return list.map(([sel, prop]) => getComputedStyle(document.querySelector(sel)).getPropertyValue(prop));
    }, ringChecks);
    assert.deepEqual(
      ringChecks.map(([sel, prop, want], i) => [sel, prop, want, ringActual[i]]).filter(([, , w, g]) => !sameValue(w, g)),
      [],
    );
    // The arc starts at the top: its dash covers 40 hundredths of the circle.
    await answer(page, 'launch_codex', false, 'x');
    await page.waitForSelector('button.launch:not([disabled])');
    await page.mouse.move(5, 470);
    await page.waitForTimeout(250);
    const launch = await page.evaluate(() => {
      const b = document.querySelector('.launch');
      const a = document.querySelector('.launch-arrow');
      const s = getComputedStyle(b);
      const sa = getComputedStyle(a);
      const br = b.getBoundingClientRect();
      const ar = a.getBoundingClientRect();
      return {
        props: [s.minHeight, s.position, s.display, s.alignItems, s.justifyContent, s.borderTopWidth, s.borderRadius, s.padding, s.backgroundColor, s.color, s.fontSize, s.fontWeight, s.opacity, s.cursor],
        arrow: [sa.position, sa.right, sa.top, sa.fontSize, sa.fontWeight],
        width: br.width,
        arrowRight: Math.round(br.right - ar.right),
        arrowCentre: Math.round(ar.top + ar.height / 2 - (br.top + br.height / 2)),
      };
    });
    assert.deepEqual(launch.props, ['60px', 'relative', 'flex', 'center', 'center', '0px', '12px', '15px 20px', 'rgb(23, 23, 23)', 'rgb(255, 255, 255)', '15px', '600', '1', 'pointer']);
    assert.deepEqual(launch.arrow, ['absolute', '20px', '30px', '22px', '400']);
    assert.equal(launch.width, 520 - 2 * 34);
    assert.equal(launch.arrowRight, 20);
    assert.equal(launch.arrowCentre, 0);
    // Hover darkens enabled buttons.
    await page.hover('button.launch');
    await page.waitForTimeout(250);
    assert.equal(await page.evaluate(() => getComputedStyle(document.querySelector('.launch')).backgroundColor), 'rgb(51, 51, 51)');
    // Keyboard focus shows the outline.
    await page.focus('#api-key');
    await page.keyboard.press('Tab');
    await page.keyboard.press('Shift+Tab');
    const outline = await page.evaluate(() => {
      const s = getComputedStyle(document.activeElement);
      return [document.activeElement.id, s.outlineStyle, s.outlineWidth, s.outlineColor, s.outlineOffset];
    });
    assert.deepEqual(outline, ['api-key', 'solid', '3px', 'rgb(136, 136, 136)', '3px']);
    await context.close();
  });

  it('narrow layout at 450px and the 390px minimum width', async () => {
    const { page, context } = await openPage();
    await ready(page, { usage: SUMMARY });
    const cases = [
      [451, '28px 34px 24px', '28px', 451],
      [450, '24px 22px 20px', '24px', 450],
      [400, '24px 22px 20px', '24px', 400],
      [360, '24px 22px 20px', '24px', 390],
    ];
    for (const [width, padding, headerMargin, bodyWidth] of cases) {
      await page.setViewportSize({ width, height: 480 });
      const got = await page.evaluate(() => [
        getComputedStyle(document.querySelector('.shell')).padding,
        getComputedStyle(document.querySelector('header')).marginBottom,
        document.body.getBoundingClientRect().width,
      ]);
      assert.deepEqual(got, [padding, headerMargin, bodyWidth], `width ${width}`);
      if (width === 450 || width === 360) await shot(page, `10-narrow-${width}`);
    }
    // Wider than the column: the shell stays 550px wide and centred.
    await page.setViewportSize({ width: 800, height: 480 });
    const box = await page.evaluate(() => {
      const r = document.querySelector('.shell').getBoundingClientRect();
      return [r.width, r.left];
    });
    assert.deepEqual(box, [550, 125]);
    await context.close();
  });

  it('reduced motion stills the loader and the ring arc but not the spinner or the bar', async () => {
    const { page, context } = await openPage();
    await ready(page, { usage: SUMMARY });
    await page.fill('#api-key', 'sk-abc-1234567890');
    await page.press('#api-key', 'Enter');
    await page.waitForSelector('.spinner');
    await answer(page, 'save_settings', true, { message: '已保存。', masked_key: 'sk-••••7890' });
    await page.waitForSelector('button.launch:not([disabled])');
    await page.click('button.launch');
    await emit(page, 'install-progress', { product: 'Codex', phase: '下载中', percent: 40 });
    await page.waitForSelector('.launch-loader');
    const motion = () =>
      page.evaluate(() => {
        const spokes = Array.from(document.querySelectorAll('.launch-loader span')).map((s) => getComputedStyle(s));
        return {
          spokeAnimations: [...new Set(spokes.map((s) => s.animationName))],
          spokeOpacity: [...new Set(spokes.map((s) => s.opacity))],
          ring: getComputedStyle(document.querySelector('.ring-value')).transitionDuration,
          fill: getComputedStyle(document.querySelector('.usage-fill')).transition,
        };
      });
    const moving = await motion();
    assert.deepEqual(moving.spokeAnimations, ['launch-spoke-fade']);
    assert.equal(moving.spokeOpacity.length > 1, true, 'the spokes fade one after another');
    assert.equal(moving.ring, '0.2s');
    await page.emulateMedia({ reducedMotion: 'reduce' });
    assert.deepEqual(await motion(), { spokeAnimations: ['none'], spokeOpacity: ['0.65'], ring: '0s', fill: 'width 0.3s' });
    await shot(page, '11-reduced-motion-rings');
    // The status spinner keeps turning.
    await emit(page, 'setup-progress', { message: '正在检查启动环境…' });
    await page.waitForSelector('.spinner');
    assert.equal(await page.evaluate(() => getComputedStyle(document.querySelector('.spinner')).animationName), 'spin');
    await context.close();
  });

  it('the tooltip shows on hover and on keyboard focus, above the meter and centred', async () => {
    const { page, context } = await openPage();
    await ready(page, { usage: SUMMARY });
    const state = () =>
      page.evaluate(() => {
        const tip = document.querySelector('.usage-tooltip');
        const meter = document.querySelector('.usage-meter').getBoundingClientRect();
        const r = tip.getBoundingClientRect();
        const s = getComputedStyle(tip);
        return {
          visibility: s.visibility,
          opacity: s.opacity,
          gap: Math.round((meter.top - r.bottom) * 10) / 10,
          centre: Math.round((r.left + r.width / 2 - (meter.left + meter.width / 2)) * 10) / 10,
          height: r.height,
        };
      });
    assert.deepEqual(await state(), { visibility: 'hidden', opacity: '0', gap: 8, centre: 0, height: 32.5 });
    await page.hover('.usage-meter');
    await page.waitForTimeout(200);
    assert.deepEqual(await state(), { visibility: 'visible', opacity: '1', gap: 8, centre: 0, height: 32.5 });
    await shot(page, '12-tooltip-hover');
    await page.mouse.move(5, 470);
    await page.waitForTimeout(200);
    assert.equal((await state()).visibility, 'hidden');
    // Keyboard: from the save button the next stop is the meter.
    await page.focus('#api-key');
    await page.keyboard.press('Tab');
    assert.equal(await page.evaluate(() => document.activeElement.className), 'usage-meter');
    await page.waitForTimeout(200);
    assert.deepEqual(await state(), { visibility: 'visible', opacity: '1', gap: 8, centre: 0, height: 32.5 });
    const outline = await page.evaluate(() => {
      const s = getComputedStyle(document.activeElement);
      return [s.outlineStyle !== 'none', s.outlineOffset];
    });
    assert.deepEqual(outline, [true, '5px']);
    await shot(page, '13-tooltip-focus');
    await context.close();
  });

  it('keyboard focus returns to the control that started an action, else to the key field', async () => {
    const { page, context, problems } = await openPage();
    await ready(page, { update: { current: '0.5.6', available: '0.6.0' } });
    const focused = () =>
      page.evaluate(() => {
        const e = document.activeElement;
        return e && e !== document.body ? `${e.tagName.toLowerCase()}${e.id ? `#${e.id}` : `.${e.className}`}` : 'none';
      });
    const open = (cmd) => page.waitForFunction((c) => window.__fake.open(c) === 1, cmd);

    // A save that fails keeps the key: the save button is enabled again and has the focus.
    await page.focus('#api-key');
    await page.keyboard.type('sk-abc-1234567890');
    await page.keyboard.press('Tab');
    assert.equal(await focused(), 'button.save');
    await page.keyboard.press('Enter');
    await open('save_settings');
    await answer(page, 'save_settings', false, '无法保存 API Key，请重试。');
    await page.waitForSelector('button.save:not([disabled])');
    assert.equal(await focused(), 'button.save');

    // A save that succeeds empties the field, so the save button stays disabled: the key field.
    await page.keyboard.press('Enter');
    await open('save_settings');
    await answer(page, 'save_settings', true, { message: '已保存。', masked_key: 'sk-••••7890' });
    await page.waitForSelector('button.launch:not([disabled])');
    assert.equal(await focused(), 'input#api-key');

    // The launch: its button gives way to the rings and comes back enabled after a failure.
    await page.keyboard.press('Tab');
    assert.equal(await focused(), 'div.usage-meter');
    await page.keyboard.press('Tab');
    assert.equal(await focused(), 'button.launch');
    await page.keyboard.press('Enter');
    await open('launch_codex');
    await emit(page, 'install-progress', { product: 'Codex', phase: '下载中', percent: 40 });
    await page.waitForSelector('.installations');
    await answer(page, 'launch_codex', false, '启动失败。');
    await page.waitForSelector('button.launch:not([disabled])');
    assert.equal(await focused(), 'button.launch');

    // The update, with Space this time.
    await page.keyboard.press('Tab');
    assert.equal(await focused(), 'button.update-button');
    await page.keyboard.press('Space');
    await open('install_update');
    await answer(page, 'install_update', false, '更新下载或签名验证失败，请稍后重试；当前版本仍可使用。');
    await page.waitForSelector('button.update-button:not([disabled])');
    assert.equal(await focused(), 'button.update-button');
    assert.deepEqual(problems, []);
    await context.close();
  });
});
