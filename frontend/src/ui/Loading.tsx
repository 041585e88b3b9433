export function FullScreenMessage({ text }: { text: string }) {
  return (
    <div className="flex min-h-screen items-center justify-center text-muted-foreground" role="status">
      {text}
    </div>
  );
}

export const Loading = () => <FullScreenMessage text="Loading…" />;
