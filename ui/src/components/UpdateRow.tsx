import type { Ref } from 'react';
import { hasText } from '../format';

interface UpdateRowProps {
  currentVersion: string | undefined;
  text: string;
  offered: boolean;
  disabled: boolean;
  onInstall: () => void;
  buttonRef: Ref<HTMLButtonElement>;
}

/** The running version and the update state; the button only while a newer version is offered. */
export function UpdateRow({ currentVersion, text, offered, disabled, onInstall, buttonRef }: UpdateRowProps) {
  const versionPrefix = hasText(currentVersion) ? `v${currentVersion} · ` : '';
  return (
    <div className="update-row" aria-label="软件更新">
      <span>{`${versionPrefix}${text}`}</span>
      {offered && (
        <button ref={buttonRef} className="update-button" onClick={onInstall} disabled={disabled}>
          更新
        </button>
      )}
    </div>
  );
}
