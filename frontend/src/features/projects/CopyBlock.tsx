// A command in a monospace box with a "Copy" button in its corner.
import { useEffect, useRef, useState } from 'react';
import { copyText } from '@/ui/copyText';

export const COPY_FEEDBACK_MS = 2000;

export function CopyBlock({ text, label = 'Copy' }: { text: string; label?: string }) {
  const [copied, setCopied] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout>>(undefined);
  useEffect(() => () => clearTimeout(timer.current), []);
  const copy = async () => {
    try {
      await copyText(text);
    } catch {
      return; // neither way copied: the button keeps its label
    }
    setCopied(true);
    clearTimeout(timer.current);
    timer.current = setTimeout(() => setCopied(false), COPY_FEEDBACK_MS);
  };
  return (
    <div className="relative">
      <pre className="select-all whitespace-pre-wrap [overflow-wrap:anywhere] rounded-md bg-secondary p-3 pr-16 font-mono text-xs">
        {/* Each word in a box of its own: a line breaks between words, so a flag such as
            "--username" stays whole (the browser would break after its hyphens), and only a
            word longer than the line (a project id) breaks inside. */}
        {text.split(/(\s+)/).map((part, i) =>
          i % 2 === 1 ? part : part && <span key={i} className="inline-block max-w-full">{part}</span>,
        )}
      </pre>
      <button type="button" onClick={() => void copy()} className="absolute right-2 top-2 rounded border bg-background px-2 py-0.5 text-xs hover:bg-secondary">
        {copied ? 'Copied!' : label}
      </button>
    </div>
  );
}
