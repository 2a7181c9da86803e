import { useEffect, useRef, useState, type ChangeEvent, type FormEvent } from 'react';
import { invoke, listen, type Unlisten } from './bridge';
import { Header } from './components/Header';
import { InstallRings } from './components/InstallRings';
import { KeyForm } from './components/KeyForm';
import { LaunchButton } from './components/LaunchButton';
import { StatusLine } from './components/StatusLine';
import { UpdateRow } from './components/UpdateRow';
import { UsageMeter } from './components/UsageMeter';
import { hasText, validInstallPercent } from './format';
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

  return (
    <main className="shell">
      <Header />

      <section className="settings" aria-label="API Key 设置">
        <KeyForm
          value={keyInput}
          maskedKey={settingsStatus.masked_key}
          fieldDisabled={busy || loading}
          saveDisabled={trimmedKey === '' || busy || loading}
          onChange={handleKeyChange}
          onSubmit={handleSave}
          fieldRef={keyField}
          saveRef={saveControl}
        />
        <UsageMeter summary={usageSummary} unavailable={usageUnavailable} configured={configured} />
      </section>

      {installs.size === 0 ? (
        <LaunchButton
          disabled={!configured || busy || loading || trimmedKey !== ''}
          onClick={handleLaunch}
          buttonRef={launchControl}
        />
      ) : (
        <InstallRings installs={installs} />
      )}

      <StatusLine text={statusText} isError={statusIsError} busy={busy} />

      <UpdateRow
        currentVersion={updateInfo?.current}
        text={updateText}
        offered={hasText(updateInfo?.available)}
        disabled={busy || loading || trimmedKey !== ''}
        onInstall={handleInstallUpdate}
        buttonRef={updateControl}
      />
    </main>
  );
}
