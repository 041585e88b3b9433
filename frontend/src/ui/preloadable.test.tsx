import { Component, Suspense, type ReactNode } from 'react';
import { act, render, screen } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import { preloadable, preloadableDefault } from './preloadable';

const Hello = ({ name }: { name: string }) => <p>hello {name}</p>;

class Catch extends Component<{ children: ReactNode }, { error: string | null }> {
  state = { error: null as string | null };
  static getDerivedStateFromError(e: Error) {
    return { error: e.message };
  }
  render() {
    return this.state.error ? <p>failed: {this.state.error}</p> : this.props.children;
  }
}

describe('preloadable', () => {
  it('renders a preloaded component in the first pass, never showing the fallback', async () => {
    let loads = 0;
    const Page = preloadableDefault(async () => {
      loads++;
      return { default: Hello };
    });
    await Page.preload();
    await Page.preload();
    render(
      <Suspense fallback={<p>waiting</p>}>
        <Page name="ann" />
      </Suspense>,
    );
    // Synchronously after render: a suspended boundary would show "waiting" here.
    expect(screen.getByText('hello ann')).toBeInTheDocument();
    expect(screen.queryByText('waiting')).toBeNull();
    expect(loads).toBe(1);
  });

  it('suspends like lazy when rendered before its code is in, and picks a named export', async () => {
    let arrive!: (m: { Named: typeof Hello }) => void;
    const Page = preloadable(() => new Promise<{ Named: typeof Hello }>((r) => (arrive = r)), (m) => m.Named);
    render(
      <Suspense fallback={<p>waiting</p>}>
        <Page name="bob" />
      </Suspense>,
    );
    expect(screen.getByText('waiting')).toBeInTheDocument();
    await act(async () => arrive({ Named: Hello }));
    expect(await screen.findByText('hello bob')).toBeInTheDocument();
  });

  it('hands a failed load to the error boundary', async () => {
    const Page = preloadableDefault<{ name: string }>(() => Promise.reject(new Error('chunk gone')));
    await expect(Page.preload()).rejects.toThrow('chunk gone');
    render(
      <Catch>
        <Suspense fallback={<p>waiting</p>}>
          <Page name="x" />
        </Suspense>
      </Catch>,
    );
    expect(await screen.findByText('failed: chunk gone')).toBeInTheDocument();
  });
});
