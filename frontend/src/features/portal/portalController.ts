// The portal page's life: open a session (cached or exchanged), then keep messages and tasks
// current by polling while the tab is visible, renewing the session once when it is refused.
// Kept out of React so the timing rules can be driven with fake timers.
//
// Renewal: messages and tasks are fetched in parallel, so one expired session usually
// yields two 401s. Only the first starts a renewal; a 401 that meets a renewal under way
// waits for it, and the new session's first fetch is its retry. A session that came from a
// renewal and is refused before any read succeeded is not renewed again: the link itself
// is no good (revoked or expired), and the page shows the invalid view instead of looping.
import {
  cacheSession,
  dropCachedSession,
  exchangePortalToken,
  fetchPortalMessages,
  fetchPortalTasks,
  PortalError,
  POLL_INTERVAL_MS,
  readCachedSession,
  type KeyValue,
  type PortalMessage,
  type PortalSession,
  type PortalTask,
} from './portalApi';

export type PortalStatus = 'loading' | 'invalid' | 'network-error' | 'ready';

export interface PortalState {
  status: PortalStatus;
  session: PortalSession | null;
  messages: PortalMessage[];
  tasks: PortalTask[];
  messagesLoaded: boolean;
}

export const initialPortalState: PortalState = { status: 'loading', session: null, messages: [], tasks: [], messagesLoaded: false };

export interface VisibilitySource {
  readonly hidden: boolean;
  addEventListener(type: 'visibilitychange', fn: () => void): void;
  removeEventListener(type: 'visibilitychange', fn: () => void): void;
}

export interface PortalDeps {
  baseUrl: string;
  store: KeyValue;
  visibility: VisibilitySource;
  exchange?: typeof exchangePortalToken;
  fetchMessages?: typeof fetchPortalMessages;
  fetchTasks?: typeof fetchPortalTasks;
  now?: () => number;
}

export class PortalController {
  private state: PortalState = initialPortalState;
  private stopped = false;
  /** Bumped whenever the session is replaced, so answers for an old session are dropped. */
  private generation = 0;
  private timer: ReturnType<typeof setInterval> | null = null;
  private onVisible: (() => void) | null = null;
  private renewal: Promise<void> | null = null;
  /** The current session came from a renewal and no read has succeeded with it yet. */
  private renewedUnproven = false;
  private readonly exchange: typeof exchangePortalToken;
  private readonly fetchMessages: typeof fetchPortalMessages;
  private readonly fetchTasks: typeof fetchPortalTasks;

  constructor(
    private readonly linkToken: string,
    private readonly deps: PortalDeps,
    private readonly onChange: (state: PortalState) => void,
  ) {
    this.exchange = deps.exchange ?? exchangePortalToken;
    this.fetchMessages = deps.fetchMessages ?? fetchPortalMessages;
    this.fetchTasks = deps.fetchTasks ?? fetchPortalTasks;
  }

  get current(): PortalState {
    return this.state;
  }

  async start(): Promise<void> {
    if (!this.linkToken) return this.set({ status: 'invalid' });
    const cached = readCachedSession(this.deps.store, this.linkToken, (this.deps.now ?? Date.now)());
    if (cached) return this.useSession(cached);
    try {
      const session = await this.exchange(this.deps.baseUrl, this.linkToken);
      if (this.stopped) return;
      cacheSession(this.deps.store, this.linkToken, session);
      this.useSession(session);
    } catch (e) {
      if (!this.stopped) this.set({ status: e instanceof PortalError ? 'invalid' : 'network-error' });
    }
  }

  stop(): void {
    this.stopped = true;
    this.stopCycle();
  }

  private set(patch: Partial<PortalState>): void {
    if (this.stopped) return;
    this.state = { ...this.state, ...patch };
    if (patch.status === 'invalid' || patch.status === 'network-error') this.stopCycle();
    this.onChange(this.state);
  }

  private stopCycle(): void {
    this.generation++;
    if (this.timer !== null) clearInterval(this.timer);
    this.timer = null;
    if (this.onVisible) this.deps.visibility.removeEventListener('visibilitychange', this.onVisible);
    this.onVisible = null;
  }

  private useSession(session: PortalSession): void {
    this.stopCycle();
    this.set({ status: 'ready', session });
    this.refresh(true);
    this.timer = setInterval(() => {
      if (!this.deps.visibility.hidden) this.refresh(false);
    }, POLL_INTERVAL_MS);
    this.onVisible = () => {
      if (!this.deps.visibility.hidden) this.refresh(true);
    };
    this.deps.visibility.addEventListener('visibilitychange', this.onVisible);
  }

  private refresh(withTasks: boolean): void {
    const token = this.state.session?.portalToken;
    if (!token) return;
    const gen = this.generation;
    const live = () => !this.stopped && gen === this.generation;
    this.fetchMessages(this.deps.baseUrl, token).then(
      (messages) => {
        if (!live()) return;
        this.renewedUnproven = false;
        this.set({ messages, messagesLoaded: true });
      },
      (e: unknown) => live() && this.failed(e),
    );
    if (!withTasks) return;
    this.fetchTasks(this.deps.baseUrl, token).then(
      (tasks) => {
        if (!live()) return;
        this.renewedUnproven = false;
        this.set({ tasks });
      },
      (e: unknown) => live() && this.failed(e),
    );
  }

  /** A failed read: a 401 renews the session once; anything else waits for the next tick. */
  private failed(e: unknown): void {
    if (!(e instanceof PortalError) || e.status !== 401) return;
    dropCachedSession(this.deps.store, this.linkToken);
    if (this.renewal) return; // the renewal under way restarts the reads with its session
    if (this.renewedUnproven) return this.set({ status: 'invalid' });
    this.renewal = this.exchange(this.deps.baseUrl, this.linkToken)
      .then(
        (session) => {
          if (this.stopped) return;
          cacheSession(this.deps.store, this.linkToken, session);
          this.renewedUnproven = true;
          this.useSession(session);
        },
        () => this.set({ status: 'invalid' }),
      )
      .finally(() => {
        this.renewal = null;
      });
  }
}
