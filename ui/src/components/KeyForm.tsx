import type { ChangeEvent, FormEvent, Ref } from 'react';
import { hasText } from '../format';

interface KeyFormProps {
  value: string;
  maskedKey: string | null;
  fieldDisabled: boolean;
  saveDisabled: boolean;
  onChange: (event: ChangeEvent<HTMLInputElement>) => void;
  onSubmit: (event: FormEvent<HTMLFormElement>) => void;
  fieldRef: Ref<HTMLInputElement>;
  saveRef: Ref<HTMLButtonElement>;
}

/** The API key field and its save button; a saved key shows only masked, as the placeholder. */
export function KeyForm({
  value,
  maskedKey,
  fieldDisabled,
  saveDisabled,
  onChange,
  onSubmit,
  fieldRef,
  saveRef,
}: KeyFormProps) {
  return (
    <>
      <div className="label-row">
        <label htmlFor="api-key">API Key</label>
      </div>
      <form onSubmit={onSubmit}>
        <div className="input-row">
          <input
            ref={fieldRef}
            id="api-key"
            type="password"
            autoComplete="off"
            spellCheck={false}
            value={value}
            onChange={onChange}
            disabled={fieldDisabled}
            placeholder={hasText(maskedKey) ? `已保存 ${maskedKey}` : '粘贴你的 API Key'}
          />
          <button ref={saveRef} className="save" type="submit" disabled={saveDisabled}>
            保存
          </button>
        </div>
      </form>
    </>
  );
}
