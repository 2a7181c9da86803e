import { listen, type Unlisten } from './bridge';

const noUnlisten: Unlisten = async () => {};

/** A failed listen request leaves the event unfollowed, silently. */
export function follow<T>(event: string, handler: (payload: T) => void): Promise<Unlisten> {
  return listen<T>(event, (e) => handler(e.payload)).catch(() => noUnlisten);
}

export function stopFollowing(unlisten: Promise<Unlisten>): void {
  unlisten.then((stop) => stop()).catch(() => {});
}
