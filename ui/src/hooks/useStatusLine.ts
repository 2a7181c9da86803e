import { useMemo, useState } from 'react';

export interface StatusLineState {
  text: string;
  isError: boolean;
  /** Replaces the text; an error stays an error. */
  setText: (text: string) => void;
  showProgress: (text: string) => void;
  showError: (text: string) => void;
  /** The text stays, shown as an ordinary status. */
  clearError: () => void;
}

/** The one status line that settings, saves and launches report on; its setters never change. */
export function useStatusLine(initialText: string): StatusLineState {
  const [text, setText] = useState(initialText);
  const [isError, setIsError] = useState(false);
  const setters = useMemo(() => {
    const show = (error: boolean) => (next: string) => {
      setIsError(error);
      setText(next);
    };
    return {
      setText,
      showProgress: show(false),
      showError: show(true),
      clearError: () => setIsError(false),
    };
  }, []);
  return { text, isError, ...setters };
}
