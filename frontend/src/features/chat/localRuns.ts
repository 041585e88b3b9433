// Reply ids of the runs streaming on this machine right now. Their bubbles belong to
// this machine alone: another connection's "chunk", "typing" or "error" never touches them.
const active = new Set<string>();

export function beginLocalRun(replyId: string): void {
  active.add(replyId);
}

export function endLocalRun(replyId: string): void {
  active.delete(replyId);
}

export function isLocalRun(replyId: string): boolean {
  return active.has(replyId);
}
