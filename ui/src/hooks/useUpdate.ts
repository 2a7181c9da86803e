import { useEffect, useRef, useState } from 'react';
import { invoke } from '../bridge';
import { follow, stopFollowing } from '../events';
import { hasText } from '../format';
import type { UpdateInfo, UpdateProgress } from '../types';
import type { Actions } from './useActions';

/** The update check, once per page load, and installing the offered version with its progress. */
export function useUpdate({ busy, begin, end }: Actions) {
  const [info, setInfo] = useState<UpdateInfo | null>(null);
  const [text, setText] = useState('正在检查更新…');
  // Read by the event handler, which is registered once, at the moment an event arrives.
  const installing = useRef(false);

  useEffect(() => {
    let alive = true;
    invoke<UpdateInfo>('check_update').then(
      (checked) => {
        if (!alive) return;
        setInfo(checked);
        setText(hasText(checked?.available) ? `发现新版 ${checked.available}` : '已是最新版本');
      },
      () => {
        if (alive) setText('暂时无法检查更新');
      },
    );
    const unlisten = follow<UpdateProgress>('update-progress', (payload) => {
      if (!alive || !installing.current) return;
      const { phase, percent } = payload;
      setText(percent === null || percent === undefined ? `${phase}…` : `${phase} ${percent}%`);
    });
    return () => {
      alive = false;
      stopFollowing(unlisten);
    };
  }, []);

  const offered = hasText(info?.available);

  const install = async () => {
    if (busy || !offered) return;
    begin();
    installing.current = true;
    setText('正在下载更新…');
    try {
      await invoke<null>('install_update');
      setText('更新完成，正在重新打开…');
    } catch (error) {
      setText(String(error));
    } finally {
      installing.current = false;
      end('update');
    }
  };

  return { currentVersion: info?.current, text, offered, install };
}
