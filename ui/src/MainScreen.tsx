import { Header } from './components/Header';
import { InstallRings } from './components/InstallRings';
import { KeyForm } from './components/KeyForm';
import { LaunchButton } from './components/LaunchButton';
import { StatusLine } from './components/StatusLine';
import { UpdateRow } from './components/UpdateRow';
import { UsageMeter } from './components/UsageMeter';
import { useActions } from './hooks/useActions';
import { useLaunch } from './hooks/useLaunch';
import { READING_SETTINGS, useSettings } from './hooks/useSettings';
import { useStatusLine } from './hooks/useStatusLine';
import { useUpdate } from './hooks/useUpdate';
import { useUsage } from './hooks/useUsage';

export function MainScreen() {
  const actions = useActions();
  const status = useStatusLine(READING_SETTINGS);
  // The hooks' order is the order of the requests at page load: the update check, the
  // progress subscriptions, the settings, then the usage.
  const update = useUpdate(actions);
  const launch = useLaunch(actions, status);
  const settings = useSettings(actions, status);
  const usage = useUsage(settings.configured, settings.keyVersion);

  const { busy } = actions;
  const { configured, keyTyped, loading } = settings;

  // A launch uses the saved key, so it waits while another key is being typed in.
  const handleLaunch = () => {
    if (configured && !keyTyped) void launch.start();
  };

  return (
    <main className="shell">
      <Header />

      <section className="settings" aria-label="API Key 设置">
        <KeyForm
          value={settings.keyInput}
          maskedKey={settings.maskedKey}
          fieldDisabled={busy || loading}
          saveDisabled={!settings.canSave}
          onChange={settings.changeKey}
          onSubmit={settings.save}
          fieldRef={actions.keyField}
          saveRef={actions.controls.save}
        />
        <UsageMeter summary={usage.summary} unavailable={usage.unavailable} configured={configured} />
      </section>

      {launch.installs.size === 0 ? (
        <LaunchButton
          disabled={!configured || busy || loading || keyTyped}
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
        disabled={busy || loading || keyTyped}
        onInstall={update.install}
        buttonRef={actions.controls.update}
      />
    </main>
  );
}
