// A browser whose clipboard refuses writes, with the copy command as browsers run it:
// it copies the selection of the focused text field, or nothing, and answers whether
// the command ran (`works`).
import { afterEach, beforeEach } from 'vitest';

export interface FakeCopy {
  copied: string[];
  works: boolean;
}

export function refusingClipboard(): FakeCopy {
  const fake: FakeCopy = { copied: [], works: true };
  beforeEach(() => {
    fake.copied = [];
    fake.works = true;
    Object.defineProperty(navigator, 'clipboard', {
      configurable: true,
      value: { writeText: () => Promise.reject(new DOMException('Write permission denied.', 'NotAllowedError')) },
    });
    Object.defineProperty(document, 'execCommand', {
      configurable: true,
      value: () => {
        const el = document.activeElement;
        if (el instanceof HTMLTextAreaElement && el.selectionEnd > el.selectionStart) {
          fake.copied.push(el.value.slice(el.selectionStart, el.selectionEnd));
        }
        return fake.works;
      },
    });
  });
  afterEach(() => {
    Reflect.deleteProperty(document, 'execCommand');
    Reflect.deleteProperty(navigator, 'clipboard');
  });
  return fake;
}
