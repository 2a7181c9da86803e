import { useEffect, useState, type ChangeEvent, type FormEvent } from 'react';
import { invoke } from '../bridge';
import type { ActionResult, SettingsStatus } from '../types';
import type { Actions } from './useActions';
import type { StatusLineState } from './useStatusLine';

/** The status line's text until the stored key's status has been read. */
export const READING_SETTINGS = '正在读取设置…';

/** The stored key's status, the key being typed in, and saving it. */
export function useSettings(
  { busy, begin, end }: Actions,
  { setText, showProgress, showError, clearError }: StatusLineState,
) {
  const [stored, setStored] = useState<SettingsStatus>({ configured: false, masked_key: null });
  const [keyInput, setKeyInput] = useState('');
  const [loading, setLoading] = useState(true);
  // Counts the keys saved since the page loaded, so that what belongs to an older key is dropped.
  const [keyVersion, setKeyVersion] = useState(0);

  useEffect(() => {
    let alive = true;
    invoke<SettingsStatus>('load_settings')
      .then(
        (loaded) => {
          if (!alive) return;
          setStored(loaded);
          setText('');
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
  }, [setText, showError]);

  const trimmedKey = keyInput.trim();
  const canSave = trimmedKey !== '' && !busy && !loading;

  const save = async (event: FormEvent<HTMLFormElement>) => {
    event.preventDefault();
    if (!canSave) return;
    begin();
    showProgress('正在保存 API Key…');
    try {
      const result = await invoke<ActionResult>('save_settings', { key: trimmedKey, confirmed: true });
      setStored({ configured: true, masked_key: result?.masked_key ?? null });
      setKeyVersion((count) => count + 1);
      setKeyInput('');
      setText('');
    } catch (error) {
      showError(String(error));
    } finally {
      end('save');
    }
  };

  const changeKey = (event: ChangeEvent<HTMLInputElement>) => {
    setKeyInput(event.target.value);
    clearError();
  };

  return {
    configured: stored.configured === true,
    maskedKey: stored.masked_key,
    keyInput,
    keyTyped: trimmedKey !== '',
    loading,
    canSave,
    keyVersion,
    save,
    changeKey,
  };
}
