// The agent network: its client and rules, and the desktop's responder for hosted agents.
export * from './networkApi';
export { NetworkResponder } from './responder/Responder';
