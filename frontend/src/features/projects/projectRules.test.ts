import { describe, expect, it } from 'vitest';
import {
  cleanAgentName,
  createFormError,
  dialogError,
  editCheck,
  inviteLink,
  inviteState,
  inviteToken,
  inviteUses,
  isAgentNameTaken,
  onboardingAgentName,
  registerCheck,
  wizardError,
} from './projectRules';

describe('agent names', () => {
  it.each([
    ['Coder!', 'Coder', 'Coder'],
    ['  Code  Reviewer  ', 'Code  Reviewer', 'Code Reviewer'],
    ['my_agent-2', 'my_agent-2', 'my_agent-2'],
    ['<b>bot</b>', 'bbotb', 'bbotb'],
    ['\u202Eevil\u202C', 'evil', 'evil'],
    ['!!!', '', ''],
    ['   ', '', ''],
    ['Ünïcode Bot', 'ncode Bot', 'ncode Bot'],
    ['Coder !', 'Coder', 'Coder'],
    ['!! !!', '', ''],
    ['日本 Coder', 'Coder', 'Coder'],
    ['Code !! Reviewer', 'Code  Reviewer', 'Code Reviewer'],
  ])('%j: section %j, onboarding %j', (raw, section, onboarding) => {
    expect(cleanAgentName(raw)).toBe(section);
    expect(onboardingAgentName(raw)).toBe(onboarding);
  });

  it('a name is taken by a registration or an online agent of the project, whatever the case', () => {
    expect(isAgentNameTaken('coder', ['Coder'], [])).toBe(true);
    expect(isAgentNameTaken('REVIEWER', [], ['reviewer'])).toBe(true);
    expect(isAgentNameTaken('Coder', ['Coder2'], ['Tester'])).toBe(false);
  });
});

describe('the checks of each form, in order', () => {
  const base = { projectName: 'Site', desktop: true, agentName: 'Coder', provider: 'claude', projectDir: '/src', signedIn: true };
  it.each([
    [{ projectName: '  ', agentName: '', projectDir: '', signedIn: false }, 'Project name is required.', 'Project name is required.'],
    [{ agentName: '!! !!', projectDir: '', signedIn: false }, 'Agent name is required.', 'Agent name is required (alphanumeric, no spaces).'],
    [{ projectDir: ' ', signedIn: false }, 'Local directory is required.', 'Local project directory is required.'],
    [{ provider: 'openclaw', projectDir: '', signedIn: false }, 'Not authenticated.', 'Not authenticated.'],
    [{ desktop: false, agentName: '', projectDir: '', signedIn: true }, null, null],
    [{}, null, null],
  ])('%j → section %j, wizard %j', (change, section, wizard) => {
    const f = { ...base, ...change };
    expect(createFormError(f)).toBe(section);
    expect(wizardError({ ...f, projectExists: false })).toBe(wizard);
  });

  it('the wizard checks no project name once the project exists; the dialog checks the name, then the session', () => {
    expect(wizardError({ ...base, projectName: '', projectExists: true })).toBeNull();
    expect(dialogError(' ', false)).toBe('Project name is required.');
    expect(dialogError('Site', false)).toBe('Not authenticated.');
    expect(dialogError('Site', true)).toBeNull();
  });

  it('registering: no directory does nothing, then the name must be there and free', () => {
    const taken = (n: string) => isAgentNameTaken(n, ['Coder'], ['Remote']);
    expect(registerCheck('Coder', 'claude', '', taken)).toEqual({ kind: 'ignore' });
    expect(registerCheck('!', 'claude', '/x', taken)).toEqual({ kind: 'error', text: 'Agent name is required.' });
    expect(registerCheck('coder', 'codex', '/x', taken)).toEqual({ kind: 'error', text: 'An agent named "coder" already exists in this project.' });
    expect(registerCheck('remote', 'openclaw', '', taken)).toEqual({ kind: 'error', text: 'An agent named "remote" already exists in this project.' });
    expect(registerCheck('Tester !', 'claude', '/x', taken)).toEqual({ kind: 'ok', name: 'Tester' });
    expect(editCheck('Coder', 'Coder', taken)).toEqual({ kind: 'ok', name: 'Coder' });
    expect(editCheck('Remote', 'Coder', taken).kind).toBe('error');
  });
});

describe('invites', () => {
  const now = Date.parse('2026-12-16T12:00:00Z');
  it.each([
    [{ useCount: 0 }, { kind: 'active', expiresAt: null }, '0 uses'],
    [{ useCount: 1, maxUses: 5 }, { kind: 'active', expiresAt: null }, '1 use / 5'],
    [{ useCount: 5, maxUses: 5 }, { kind: 'limit-reached' }, '5 uses / 5'],
    [{ useCount: 2, expiresAt: '2026-12-16T11:59:59Z' }, { kind: 'expired' }, '2 uses'],
    [{ useCount: 5, maxUses: 5, expiresAt: '2026-12-01T00:00:00Z' }, { kind: 'expired' }, '5 uses / 5'],
    [{ useCount: 0, expiresAt: '2027-01-01T00:00:00Z' }, { kind: 'active', expiresAt: new Date('2027-01-01T00:00:00Z') }, '0 uses'],
  ])('%j is %j and reads %j', (invite, state, uses) => {
    expect(inviteState(invite, now)).toEqual(state);
    expect(inviteUses(invite)).toBe(uses);
  });

  it('links lead to the portal for clients and to the join page otherwise, with the token as one segment', () => {
    expect(inviteLink('https://vostrel.example/', { role: 'observer', token: 'abc' })).toBe('https://vostrel.example/portal/abc');
    expect(inviteLink('https://vostrel.example', { role: 'member', token: 'a/b?c' })).toBe('https://vostrel.example/join/project/a%2Fb%3Fc');
  });

  it.each([
    ['https://vostrel.example/join/project/Ab_3-x', 'Ab_3-x'],
    ['  Ab_3-x  ', 'Ab_3-x'],
    ['see https://h/join/project/tok123?utm=1', 'tok123'],
    ['', ''],
  ])('the token of %j is %j', (raw, token) => {
    expect(inviteToken(raw)).toBe(token);
  });
});
