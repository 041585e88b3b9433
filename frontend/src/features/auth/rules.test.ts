import { describe, expect, it } from 'vitest';
import { CONSENT_NEEDED, credentialsProblem, EMPTY_FIELDS, githubStartUrl, readGithubReturn, registerBody } from './rules';

const filled = { ...EMPTY_FIELDS, username: 'ann', password: 'pw', confirm: 'pw', termsOk: true };

describe('credentialsProblem', () => {
  it.each([
    ['signin', { username: '  ' }, 'Username and password are required.'],
    ['signin', { password: '   ' }, 'Username and password are required.'],
    ['signin', { confirm: 'other', termsOk: false }, null],
    ['register', { confirm: 'pw ' }, 'Passwords do not match.'],
    // The order holds: a mismatch is named before the missing consent.
    ['register', { confirm: 'x', termsOk: false }, 'Passwords do not match.'],
    ['register', { termsOk: false }, CONSENT_NEEDED],
    ['register', {}, null],
  ] as const)('%s with %o: %s', (mode, change, problem) => {
    expect(credentialsProblem(mode, { ...filled, ...change })).toBe(problem);
  });
});

describe('registerBody', () => {
  it('trims the name and the email, keeps the password as typed, and leaves out a blank email', () => {
    expect(registerBody({ ...filled, username: ' ann ', password: ' p w ', email: ' a@b.test ' })).toEqual({
      username: 'ann',
      password: ' p w ',
      email: 'a@b.test',
      acceptTerms: true,
      termsVersion: '2026-10-29',
    });
    expect(registerBody({ ...filled, email: '  ' })).not.toHaveProperty('email');
  });
});

describe('the GitHub round trip', () => {
  it.each([
    ['https://api.test//', false, '?redirect=/x', 'https://api.test/api/auth/github/start?terms=2026-10-29'],
    ['https://api.test', true, '', 'https://api.test/api/auth/github/start?client=web&terms=2026-10-29'],
    ['https://api.test/', true, '?redirect=%2Fclaim%2Fa%26b', 'https://api.test/api/auth/github/start?client=web&terms=2026-10-29&redirect=%2Fclaim%2Fa%26b'],
  ])('starts from %s (web: %s, query %s)', (base, web, search, url) => {
    expect(githubStartUrl(base, web, search)).toBe(url);
  });

  it('reads the code or the error the service left in the fragment', () => {
    expect(readGithubReturn('#gh_code=abc')).toEqual({ code: 'abc', error: null });
    expect(readGithubReturn('#gh_error=Access%20denied')).toEqual({ code: null, error: 'Access denied' });
    expect(readGithubReturn('')).toEqual({ code: null, error: null });
  });
});
