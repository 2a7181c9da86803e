import { useEffect, useRef, useState, type ChangeEvent, type FormEvent } from 'react';
import { invoke, listen, type Unlisten } from './bridge';
import {
  formatUsd,
  hasText,
  meterPercentOf,
  percentText,
  usageLabelOf,
  validInstallPercent,
} from './format';
import { usageDelayMs } from './poll';
import type {
  ActionResult,
  InstallProgress,
  SettingsStatus,
  SetupProgress,
  UpdateInfo,
  UpdateProgress,
  UsageSummary,
} from './types';

const PRODUCTS = ['Codex', 'CC Switch'] as const;
const SPOKES = Array.from({ length: 12 }, (_, i) => i);

const noUnlisten: Unlisten = async () => {};

/** The controls that start an action; each is disabled while its action runs. */
type ActionControl = 'save' | 'launch' | 'update';

/** A failed listen request leaves the event unfollowed, silently. */
function follow<T>(event: string, handler: (payload: T) => void): Promise<Unlisten> {
  return listen<T>(event, (e) => handler(e.payload)).catch(() => noUnlisten);
}

function stopFollowing(unlisten: Promise<Unlisten>): void {
  unlisten.then((stop) => stop()).catch(() => {});
}

function RobotMark() {
  return (
    <svg width="32" height="32" viewBox="0 0 32 32" fill="none">
      <path
        d="M16 8V5M5 15H3v6h2m22-6h2v6h-2"
        stroke="currentColor"
        strokeWidth="2"
        strokeLinecap="round"
        strokeLinejoin="round"
      />
      <rect x="6" y="9" width="20" height="17" rx="5" stroke="currentColor" strokeWidth="2" />
      <circle cx="16" cy="4" r="2" fill="currentColor" />
      <rect x="10" y="14" width="3" height="4" rx="1.5" fill="currentColor" />
      <rect x="19" y="14" width="3" height="4" rx="1.5" fill="currentColor" />
      <path d="M12 21.5h8" stroke="currentColor" strokeWidth="2" strokeLinecap="round" />
    </svg>
  );
}

function InstallBlock({ entry }: { entry: InstallProgress }) {
  const { product, phase, percent } = entry;
  let centre;
  if (phase === '已就绪') {
    centre = <span aria-hidden="true">✓</span>;
  } else if (phase === '失败') {
    centre = <span aria-hidden="true">!</span>;
  } else {
    centre = (
      <span className="launch-loader" aria-hidden="true">
        {SPOKES.map((i) => (
          <span
            key={i}
            style={{ transform: `rotate(${i * 30}deg)`, animationDelay: `${(i - 12) / 10}s` }}
          />
        ))}
      </span>
    );
  }
  return (
    <div className="installation">
      <div
        className="install-ring"
        role="progressbar"
        aria-label={`${product} 安装进度`}
        aria-valuemin={0}
        aria-valuemax={100}
        aria-valuenow={percent ?? undefined}
        aria-valuetext={percent === null ? phase : `${percent}%`}
      >
        <svg aria-hidden="true" viewBox="0 0 64 64">
          <circle className="ring-track" cx="32" cy="32" r="28" />
          {percent !== null && (
            <circle
              className="ring-value"
              cx="32"
              cy="32"
              r="28"
              pathLength={100}
              strokeDasharray={`${percent} 100`}
              transform="rotate(-90 32 32)"
            />
          )}
        </svg>
        {centre}
      </div>
      {percent !== null && <span className="install-percent">{`${percent}%`}</span>}
      <span className="install-label">{`${product} · ${phase}`}</span>
    </div>
  );
}

export function MainScreen() {
  const [settingsStatus, setSettingsStatus] = useState<SettingsStatus>({
    configured: false,
    masked_key: null,
  });
  const [keyInput, setKeyInput] = useState('');
  const [busy, setBusy] = useState(false);
  const [loading, setLoading] = useState(true);
  const [statusText, setStatusText] = useState('正在读取设置…');
  const [statusIsError, setStatusIsError] = useState(false);
  const [usageSummary, setUsageSummary] = useState<UsageSummary | null>(null);
  const [usageUnavailable, setUsageUnavailable] = useState(false);
  const [usageRefresh, setUsageRefresh] = useState(0);
  const [installs, setInstalls] = useState<ReadonlyMap<string, InstallProgress>>(() => new Map());
  // Read by the event handlers, which are registered once, at the moment an event arrives.
  const launchActive = useRef(false);
  const updateActive = useRef(false);
  const [updateInfo, setUpdateInfo] = useState<UpdateInfo | null>(null);
  const [updateText, setUpdateText] = useState('正在检查更新…');
  const keyField = useRef<HTMLInputElement>(null);
  const saveControl = useRef<HTMLButtonElement>(null);
  const launchControl = useRef<HTMLButtonElement>(null);
  const updateControl = useRef<HTMLButtonElement>(null);
  const [actionEnded, setActionEnded] = useState<ActionControl | null>(null);

  // A running action disables its control (or replaces it), which takes the keyboard focus
  // away. Once it has ended, the focus goes back to that control when it is enabled again,
  // otherwise to the key field; a focus the user has placed elsewhere meanwhile stays.
  useEffect(() => {
    if (actionEnded === null || busy) return;
    setActionEnded(null);
    const control = { save: saveControl, launch: launchControl, update: updateControl }[actionEnded].current;
    const active = document.activeElement;
    const focusLost =
      active === null ||
      active === document.body ||
      active === control ||
      ((active instanceof HTMLButtonElement || active instanceof HTMLInputElement) && active.disabled);
    if (!focusLost) return;
    if (control !== null && !control.disabled) control.focus();
    else keyField.current?.focus();
  }, [actionEnded, busy]);

  // The update check, once per page load, and the installation's progress.
  useEffect(() => {
    let alive = true;
    invoke<UpdateInfo>('check_update').then(
      (info) => {
        if (!alive) return;
        setUpdateInfo(info);
        setUpdateText(hasText(info?.available) ? `发现新版 ${info.available}` : '已是最新版本');
      },
      () => {
        if (alive) setUpdateText('暂时无法检查更新');
      },
    );
    const unlistenUpdate = follow<UpdateProgress>('update-progress', (payload) => {
      if (!alive || !updateActive.current) return;
      const { phase, percent } = payload;
      setUpdateText(percent === null || percent === undefined ? `${phase}…` : `${phase} ${percent}%`);
    });
    return () => {
      alive = false;
      stopFollowing(unlistenUpdate);
    };
  }, []);

  // The stored key's status and the progress messages of saves and launches.
  useEffect(() => {
    let alive = true;
    const unlistenSetup = follow<SetupProgress>('setup-progress', (payload) => {
      if (!alive) return;
      setStatusText(payload.message);
      setInstalls(new Map());
    });
    const unlistenInstall = follow<InstallProgress>('install-progress', (payload) => {
      if (!alive || !launchActive.current) return;
      const entry = { ...payload, percent: validInstallPercent(payload.percent) };
      setInstalls((previous) => new Map(previous).set(entry.product, entry));
      setStatusText('');
    });
    invoke<SettingsStatus>('load_settings')
      .then(
        (status) => {
          if (!alive) return;
          setSettingsStatus(status);
          setStatusText('');
        },
        () => {
          if (!alive) return;
          setStatusIsError(true);
          setStatusText('无法读取设置，请重新输入 API Key。');
        },
      )
      .finally(() => {
        if (alive) setLoading(false);
      });
    return () => {
      alive = false;
      stopFollowing(unlistenSetup);
      stopFollowing(unlistenInstall);
    };
  }, []);

  // The usage poller: one request at a time, never while the document is hidden, and
  // the next one due a fixed delay after the previous one ended.
  const configured = settingsStatus.configured === true;
  useEffect(() => {
    if (!configured) return;
    let alive = true;
    let inFlight = false;
    let failureCount = 0;
    let nextDueAt = 0;
    let pollTimer: ReturnType<typeof setTimeout> | undefined;

    const cancelTimer = () => {
      if (pollTimer !== undefined) {
        clearTimeout(pollTimer);
        pollTimer = undefined;
      }
    };

    const schedulePoll = () => {
      cancelTimer();
      if (alive && !document.hidden) {
        pollTimer = setTimeout(pollUsage, Math.max(1, nextDueAt - Date.now()));
      }
    };

    const finishRequest = () => {
      inFlight = false;
      nextDueAt = Date.now() + usageDelayMs(failureCount);
      schedulePoll();
    };

    function pollUsage() {
      pollTimer = undefined;
      if (!alive || inFlight || document.hidden) return;
      if (Date.now() < nextDueAt) {
        schedulePoll();
        return;
      }
      inFlight = true;
      invoke<UsageSummary>('load_usage').then(
        (summary) => {
          failureCount = 0;
          if (alive) {
            setUsageSummary(summary);
            setUsageUnavailable(false);
          }
          finishRequest();
        },
        () => {
          failureCount += 1;
          if (alive) {
            setUsageSummary(null);
            setUsageUnavailable(true);
          }
          finishRequest();
        },
      );
    }

    const onVisibilityChange = () => {
      cancelTimer();
      if (!document.hidden) pollUsage();
    };

    document.addEventListener('visibilitychange', onVisibilityChange);
    pollUsage();
    return () => {
      alive = false;
      cancelTimer();
      document.removeEventListener('visibilitychange', onVisibilityChange);
    };
  }, [configured, usageRefresh]);

  const trimmedKey = keyInput.trim();

  const handleSave = async (event: FormEvent<HTMLFormElement>) => {
    event.preventDefault();
    if (trimmedKey === '' || busy || loading) return;
    setBusy(true);
    setStatusIsError(false);
    setStatusText('正在保存 API Key…');
    try {
      const result = await invoke<ActionResult>('save_settings', { key: trimmedKey, confirmed: true });
      setSettingsStatus({ configured: true, masked_key: result?.masked_key ?? null });
      setUsageSummary(null);
      setUsageUnavailable(false);
      setUsageRefresh((count) => count + 1);
      setKeyInput('');
      setStatusText('');
    } catch (error) {
      setStatusIsError(true);
      setStatusText(String(error));
    } finally {
      setBusy(false);
      setActionEnded('save');
    }
  };

  const handleLaunch = async () => {
    if (!configured || busy || trimmedKey !== '') return;
    launchActive.current = true;
    setInstalls(new Map());
    setBusy(true);
    setStatusIsError(false);
    setStatusText('正在准备 Codex 与 CC Switch…');
    try {
      await invoke<unknown>('launch_codex');
      setStatusText('');
    } catch (error) {
      setStatusIsError(true);
      setStatusText(String(error));
    } finally {
      launchActive.current = false;
      setInstalls(new Map());
      setBusy(false);
      setActionEnded('launch');
    }
  };

  const handleInstallUpdate = async () => {
    if (busy || !hasText(updateInfo?.available)) return;
    setBusy(true);
    updateActive.current = true;
    setUpdateText('正在下载更新…');
    try {
      await invoke<null>('install_update');
      setUpdateText('更新完成，正在重新打开…');
    } catch (error) {
      setUpdateText(String(error));
    } finally {
      updateActive.current = false;
      setBusy(false);
      setActionEnded('update');
    }
  };

  const handleKeyChange = (event: ChangeEvent<HTMLInputElement>) => {
    setKeyInput(event.target.value);
    setStatusIsError(false);
  };

  const meterPercent = meterPercentOf(usageSummary);
  const usageLabel = usageLabelOf(usageUnavailable, configured, usageSummary);
  const maskedKey = settingsStatus.masked_key;
  const updateAvailable = hasText(updateInfo?.available);
  const currentVersion = updateInfo?.current;
  const versionPrefix = hasText(currentVersion) ? `v${currentVersion} · ` : '';

  return (
    <main className="shell">
      <header>
        <div className="mark" aria-hidden="true">
          <RobotMark />
        </div>
        <h1>QM Agent</h1>
      </header>

      <section className="settings" aria-label="API Key 设置">
        <div className="label-row">
          <label htmlFor="api-key">API Key</label>
        </div>
        <form onSubmit={handleSave}>
          <div className="input-row">
            <input
              ref={keyField}
              id="api-key"
              type="password"
              autoComplete="off"
              spellCheck={false}
              value={keyInput}
              onChange={handleKeyChange}
              disabled={busy || loading}
              placeholder={hasText(maskedKey) ? `已保存 ${maskedKey}` : '粘贴你的 API Key'}
            />
            <button
              ref={saveControl}
              className="save"
              type="submit"
              disabled={trimmedKey === '' || busy || loading}
            >
              保存
            </button>
          </div>
        </form>
        <div className="usage" aria-label="用量">
          <div className="usage-meter" tabIndex={0} aria-label={usageLabel}>
            <div className="usage-heading">
              <span>剩余额度</span>
              <strong>{percentText(meterPercent)}</strong>
            </div>
            <div
              className={meterPercent === null ? 'usage-track unknown' : 'usage-track'}
              role="progressbar"
              aria-label="剩余额度"
              aria-valuemin={0}
              aria-valuemax={100}
              aria-valuenow={meterPercent ?? undefined}
              aria-valuetext={usageLabel}
            >
              <div className="usage-fill" style={{ width: `${meterPercent ?? 0}%` }} />
            </div>
            <span className="usage-tooltip" role="tooltip">
              {usageLabel}
            </span>
          </div>
          <div className="usage-today">
            <span>今日用量：</span>
            <strong>{formatUsd(usageSummary?.today_usd)}</strong>
            {usageUnavailable && <span className="usage-unavailable">暂不可用</span>}
          </div>
        </div>
      </section>

      {installs.size === 0 ? (
        <button
          ref={launchControl}
          className="launch"
          onClick={handleLaunch}
          disabled={!configured || busy || loading || trimmedKey !== ''}
        >
          <span>启动GPT</span>
          <span className="launch-arrow" aria-hidden="true">
            ↗
          </span>
        </button>
      ) : (
        <div className="installations" role="status" aria-live="polite">
          {PRODUCTS.map((product) => {
            const entry = installs.get(product);
            return entry ? <InstallBlock key={product} entry={entry} /> : null;
          })}
        </div>
      )}

      {statusText !== '' && (
        <p
          className={statusIsError ? 'status error' : 'status'}
          role={statusIsError ? 'alert' : 'status'}
          aria-live="polite"
        >
          {busy && <span className="spinner" aria-hidden="true" />}
          {statusText}
        </p>
      )}

      <div className="update-row" aria-label="软件更新">
        <span>{`${versionPrefix}${updateText}`}</span>
        {updateAvailable && (
          <button
            ref={updateControl}
            className="update-button"
            onClick={handleInstallUpdate}
            disabled={busy || loading || trimmedKey !== ''}
          >
            更新
          </button>
        )}
      </div>
    </main>
  );
}
