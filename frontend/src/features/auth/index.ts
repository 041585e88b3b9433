// Signing in and out, the session, the account, the Terms and the plans one signs up for.
export * from './authStore';
export * from './storedSession';
export * from './account';
export * from './auth';
export * from './TermsGate';
export * from './TermsCheckbox';
export * from './LoginScreen';
export { takeSignedIn } from './signInFocus';
export * from './plans';
