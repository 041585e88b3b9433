import { Component, type ErrorInfo, type ReactNode } from 'react';
import { AlertTriangle } from 'lucide-react';
import { Button } from './Button';

interface State {
  error: Error | null;
}

export class ErrorBoundary extends Component<{ children: ReactNode }, State> {
  state: State = { error: null };

  static getDerivedStateFromError(error: unknown): State {
    return { error: error instanceof Error ? error : new Error(String(error)) };
  }

  componentDidCatch(error: unknown, info: ErrorInfo): void {
    console.error('[ErrorBoundary]', error, info.componentStack);
  }

  render(): ReactNode {
    const { error } = this.state;
    if (!error) return this.props.children;
    return (
      <div className="flex min-h-screen items-center justify-center p-6">
        <div role="alert" className="w-full max-w-lg rounded-lg border bg-card p-6 text-card-foreground">
          <div className="mb-3 flex items-center gap-2">
            <AlertTriangle className="h-5 w-5 text-destructive" aria-hidden />
            <h1 className="text-lg font-semibold">Something went wrong</h1>
          </div>
          <p className="mb-3 text-sm text-muted-foreground">A render error occurred in the UI.</p>
          <pre className="mb-4 max-h-48 overflow-auto whitespace-pre-wrap rounded-md bg-secondary p-3 text-xs">{error.message}</pre>
          <Button onClick={() => this.setState({ error: null })}>Retry</Button>
        </div>
      </div>
    );
  }
}
