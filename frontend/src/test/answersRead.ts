// Tells a test when the page has read an answer. A late answer that the page rightly
// drops leaves nothing on screen to wait for, so the test waits for the read itself:
// fetch is wrapped, and `read(match)` resolves once a response whose address contains
// `match` has been read as text and every continuation of that read has run. The
// continuations (parsing, the caller's awaits, its state updates) are promise jobs with
// no further I/O, so one task after the read they are all done.
import { vi } from 'vitest';

export function watchAnswers() {
  const original = globalThis.fetch;
  const waiting: { match: string; done: () => void }[] = [];
  vi.spyOn(globalThis, 'fetch').mockImplementation(async (input, init) => {
    const res = await original(input, init);
    const url = typeof input === 'string' ? input : input instanceof URL ? input.href : input.url;
    const readText = res.text.bind(res);
    res.text = async () => {
      const text = await readText();
      setTimeout(() => {
        for (const w of waiting.filter((w) => url.includes(w.match))) {
          waiting.splice(waiting.indexOf(w), 1);
          w.done();
        }
      }, 0);
      return text;
    };
    return res;
  });
  return {
    /** Resolves after the next read of an answer from an address containing `match`. */
    read: (match: string) => new Promise<void>((done) => waiting.push({ match, done })),
  };
}
