import { beforeEach, describe, expect, it, vi } from 'vitest';
import { render, screen } from '@testing-library/react';
import { MemoryRouter, Route, Routes } from 'react-router';
import LoginPage from './LoginPage';
import { storedToken, storedTokenNow } from './webSession';
import { WEB_PREFIX } from '@/platform/storage';

function renderAt(path: string) {
  return render(
    <MemoryRouter initialEntries={[path]}>
      <Routes>
        <Route path="/login" element={<LoginPage />} />
        <Route path="/app" element={<p>the app</p>} />
        <Route path="/claim/:token" element={<p>the claim page</p>} />
      </Routes>
    </MemoryRouter>,
  );
}

beforeEach(() => localStorage.clear());

describe('the stored session read at once', () => {
  it.each([
    ['nothing stored', null, null],
    ['not JSON', '{', null],
    ['no token', JSON.stringify({ userId: 'u1' }), null],
    ['an empty token', JSON.stringify({ token: '' }), null],
    ['a token', JSON.stringify({ token: 'tok', userId: 'u1', username: 'ann' }), 'tok'],
  ])('%s: the same answer as the asynchronous read', async (_, stored, token) => {
    if (stored !== null) localStorage.setItem(`${WEB_PREFIX}auth`, stored);
    expect(storedTokenNow()).toBe(token);
    expect(await storedToken()).toBe(token);
  });

  it('counts a browser that refuses local storage as signed out', () => {
    vi.spyOn(Storage.prototype, 'getItem').mockImplementation(() => {
      throw new DOMException('denied', 'SecurityError');
    });
    expect(storedTokenNow()).toBeNull();
  });
});

describe('LoginPage', () => {
  it('shows the sign-in screen in its first render when no session is stored', () => {
    renderAt('/login');
    // No wait: the screen must not take a second pass through "Loading…".
    expect(screen.getByRole('button', { name: 'Sign in' })).toBeInTheDocument();
    expect(screen.queryByText('Loading…')).not.toBeInTheDocument();
  });

  it('sends a signed-in user on to the redirect without showing the sign-in screen', async () => {
    localStorage.setItem(`${WEB_PREFIX}auth`, JSON.stringify({ token: 'tok' }));
    renderAt('/login?redirect=/claim/abc');
    expect(screen.queryByRole('button', { name: 'Sign in' })).not.toBeInTheDocument();
    expect(await screen.findByText('the claim page')).toBeInTheDocument();
  });
});
