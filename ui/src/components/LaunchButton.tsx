import type { Ref } from 'react';

interface LaunchButtonProps {
  disabled: boolean;
  onClick: () => void;
  buttonRef: Ref<HTMLButtonElement>;
}

export function LaunchButton({ disabled, onClick, buttonRef }: LaunchButtonProps) {
  return (
    <button ref={buttonRef} className="launch" onClick={onClick} disabled={disabled}>
      <span>启动GPT</span>
      <span className="launch-arrow" aria-hidden="true">
        ↗
      </span>
    </button>
  );
}
