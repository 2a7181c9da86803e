import { useEffect, useState, type ChangeEvent, type FormEvent } from 'react';
import { invoke } from './bridge';
import { Header } from './components/Header';
import { InstallRings } from './components/InstallRings';
import { KeyForm } from './components/KeyForm';
import { LaunchButton } from './components/LaunchButton';
import { StatusLine } from './components/StatusLine';
import { UpdateRow } from './components/UpdateRow';
import { UsageMeter } from './components/UsageMeter';
import { useActions } from './hooks/useActions';
import { useLaunch } from './hooks/useLaunch';
import { useStatusLine } from './hooks/useStatusLine';
import { useUpdate } from './hooks/useUpdate';
import { usageDelayMs } from './poll';
import type { ActionResult, SettingsStatus, UsageSummary } from './types';

export function MainScreen() {
  const [settingsStatus, setSettingsStatus] = useState<SettingsStatus>({
    configured: false,
    masked_key: null,
  });
  const [keyInput, setKeyInput] = useState('');
  const [loading, setLoading] = useState(true);
  const [usageSummary, setUsageSummary] = useState<UsageSummary | null>(null);
  const [usageUnavailable, setUsageUnavailable] = useState(false);
  const [usageRefresh, setUsageRefresh] = useState(0);
  const actions = useActions();
  const { busy, begin, end } = actions;
  const status = useStatusLine('正在读取设置…');
  const { setText: setStatusText, showProgress, showError, clearError } = status;

  const update = useUpdate(actions);
  const launch = useLaunch(actions, status);

  // The stored key's status.
  useEffect(() => {
    let alive = true;
    invoke<SettingsStatus>('load_settings')
      .then(
        (loaded) => {
          if (!alive) return;
          setSettingsStatus(loaded);
          setStatusText('');
        },
        () => {
          if (alive) showError('无法读取设置，请重新输入 API Key。');
        },
      )
      .finally(() => {
        if (alive) setLoading(false);
      });
    return () => {
      alive = false;
    };
  }, [setStatusText, showError]);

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
    begin();
    showProgress('正在保存 API Key…');
    try {
      const result = await invoke<ActionResult>('save_settings', { key: trimmedKey, confirmed: true });
      setSettingsStatus({ configured: true, masked_key: result?.masked_key ?? null });
      setUsageSummary(null);
      setUsageUnavailable(false);
      setUsageRefresh((count) => count + 1);
      setKeyInput('');
      setStatusText('');
    } catch (error) {
      showError(String(error));
    } finally {
      end('save');
    }
  };

  // A launch uses the saved key, so it waits while another key is being typed in.
  const handleLaunch = () => {
    if (configured && trimmedKey === '') void launch.start();
  };

  const handleKeyChange = (event: ChangeEvent<HTMLInputElement>) => {
    setKeyInput(event.target.value);
    clearError();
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
          fieldRef={actions.keyField}
          saveRef={actions.controls.save}
        />
        <UsageMeter summary={usageSummary} unavailable={usageUnavailable} configured={configured} />
      </section>

      {launch.installs.size === 0 ? (
        <LaunchButton
          disabled={!configured || busy || loading || trimmedKey !== ''}
          onClick={handleLaunch}
          buttonRef={actions.controls.launch}
        />
      ) : (
        <InstallRings installs={launch.installs} />
      )}

      <StatusLine text={status.text} isError={status.isError} busy={busy} />

      <UpdateRow
        currentVersion={update.currentVersion}
        text={update.text}
        offered={update.offered}
        disabled={busy || loading || trimmedKey !== ''}
        onInstall={update.install}
        buttonRef={actions.controls.update}
      />
    </main>
  );
}
