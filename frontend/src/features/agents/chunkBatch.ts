// A reply's text on its way to the project channel: what streams in is gathered and sent
// as one "chunk" message at most every interval, so a fast agent does not send one
// message per token; the end of the run sends what is left at once.
export class ChunkBatch {
  /** Text waiting for the next "chunk" message; the timer batches it. */
  private pending = '';
  private timer: ReturnType<typeof setTimeout> | null = null;

  constructor(
    private readonly send: (text: string) => void,
    private readonly intervalMs: number,
  ) {}

  add(text: string): void {
    this.pending += text;
    if (!this.timer) this.timer = setTimeout(() => this.flush(), this.intervalMs);
  }

  /** Sends what is waiting now. */
  flush(): void {
    this.stop();
    if (!this.pending) return;
    const text = this.pending;
    this.pending = '';
    this.send(text);
  }

  /** Stops the timer; what is still waiting is not sent. */
  stop(): void {
    if (this.timer) clearTimeout(this.timer);
    this.timer = null;
  }
}
