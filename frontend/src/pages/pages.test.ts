import { describe, expect, it } from 'vitest';
import { safeRedirect } from './webSession';
import { checkNewPassword } from './ResetPasswordPage';

describe('redirect after sign-in', () => {
  it.each([
    [null, '/app'],
    ['', '/app'],
    ['/app', '/app'],
    ['/claim/abc?x=1#y', '/claim/abc?x=1#y'],
    ['https://evil.test/app', '/app'],
    ['//evil.test/app', '/app'],
    ['/\\evil.test', '/app'],
    ['/\t/evil.test', '/app'],
    ['javascript:alert(1)', '/app'],
    ['app', '/app'],
  ])('%j goes to %s', (value, expected) => {
    expect(safeRedirect(value)).toBe(expected);
  });
});

describe('new password checks', () => {
  it.each([
    ['', '', 'Both fields are required.'],
    ['abcdefgh', '', 'Both fields are required.'],
    ['abcdefgh', 'abcdefgx', 'Passwords do not match.'],
    ['abcdefg', 'abcdefg', 'Password must be at least 8 characters.'],
    ['abcdefgh', 'abcdefgh', null],
  ])('%j / %j', (a, b, expected) => {
    expect(checkNewPassword(a, b)).toBe(expected);
  });
});
