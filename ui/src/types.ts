// Records exchanged with the native side; field names are the native side's own.

export interface SettingsStatus {
  configured: boolean;
  masked_key: string | null;
}

export interface ActionResult {
  message: string;
  masked_key: string | null;
}

export interface UsageSummary {
  remaining_usd: number | null;
  remaining_percent: number | null;
  today_usd: number | null;
  basis: string;
}

export interface UpdateInfo {
  current: string;
  available: string | null;
}

export interface SetupProgress {
  message: string;
}

export interface InstallProgress {
  product: string;
  phase: string;
  percent: number | null;
}

export interface UpdateProgress {
  phase: string;
  percent?: number | null;
}
