import { useEffect, useRef, useState, type RefObject } from 'react';

/** The controls that start an action; each is disabled while its action runs. */
export type ActionControl = 'save' | 'launch' | 'update';

export interface Actions {
  /** One action runs at a time; while it does, no control can start another. */
  busy: boolean;
  begin: () => void;
  end: (control: ActionControl) => void;
  keyField: RefObject<HTMLInputElement | null>;
  controls: Record<ActionControl, RefObject<HTMLButtonElement | null>>;
}

/** Whether an action runs, and where the keyboard focus goes once it has ended. */
export function useActions(): Actions {
  const [busy, setBusy] = useState(false);
  const [actionEnded, setActionEnded] = useState<ActionControl | null>(null);
  const keyField = useRef<HTMLInputElement>(null);
  const save = useRef<HTMLButtonElement>(null);
  const launch = useRef<HTMLButtonElement>(null);
  const update = useRef<HTMLButtonElement>(null);

  // A running action disables its control (or replaces it), which takes the keyboard focus
  // away. Once it has ended, the focus goes back to that control when it is enabled again,
  // otherwise to the key field; a focus the user has placed elsewhere meanwhile stays.
  useEffect(() => {
    if (actionEnded === null || busy) return;
    setActionEnded(null);
    const control = { save, launch, update }[actionEnded].current;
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

  return {
    busy,
    begin: () => setBusy(true),
    end: (control) => {
      setBusy(false);
      setActionEnded(control);
    },
    keyField,
    controls: { save, launch, update },
  };
}
