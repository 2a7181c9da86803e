import { useEffect, useRef, useState } from 'react';
import { invoke } from '../bridge';
import { follow, stopFollowing } from '../events';
import { validInstallPercent } from '../format';
import type { InstallProgress, SetupProgress } from '../types';
import type { Actions } from './useActions';
import type { StatusLineState } from './useStatusLine';

/**
 * The launch and the progress the frame reports while it prepares one (or a save): its
 * messages go to the status line, the products' installations to their rings.
 */
export function useLaunch({ busy, begin, end }: Actions, { setText, showProgress, showError }: StatusLineState) {
  const [installs, setInstalls] = useState<ReadonlyMap<string, InstallProgress>>(() => new Map());
  // Read by the event handler, which is registered once, at the moment an event arrives.
  const launching = useRef(false);

  useEffect(() => {
    let alive = true;
    const unlistenSetup = follow<SetupProgress>('setup-progress', (payload) => {
      if (!alive) return;
      setText(payload.message);
      setInstalls(new Map());
    });
    const unlistenInstall = follow<InstallProgress>('install-progress', (payload) => {
      if (!alive || !launching.current) return;
      const entry = { ...payload, percent: validInstallPercent(payload.percent) };
      setInstalls((previous) => new Map(previous).set(entry.product, entry));
      setText('');
    });
    return () => {
      alive = false;
      stopFollowing(unlistenSetup);
      stopFollowing(unlistenInstall);
    };
  }, [setText]);

  const start = async () => {
    if (busy) return;
    launching.current = true;
    setInstalls(new Map());
    begin();
    showProgress('正在准备 Codex 与 CC Switch…');
    try {
      await invoke<unknown>('launch_codex');
      setText('');
    } catch (error) {
      showError(String(error));
    } finally {
      launching.current = false;
      setInstalls(new Map());
      end('launch');
    }
  };

  return { installs, start };
}
