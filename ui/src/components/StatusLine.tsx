interface StatusLineProps {
  text: string;
  isError: boolean;
  busy: boolean;
}

/** The line below the launch control: progress with a spinner while an action runs, or an error. */
export function StatusLine({ text, isError, busy }: StatusLineProps) {
  if (text === '') return null;
  return (
    <p className={isError ? 'status error' : 'status'} role={isError ? 'alert' : 'status'} aria-live="polite">
      {busy && <span className="spinner" aria-hidden="true" />}
      {text}
    </p>
  );
}
