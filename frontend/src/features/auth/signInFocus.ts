// The sign-in screen goes away once the session is in place, and the keyboard focus with
// it. The shell that follows puts the focus on its main content, but only after a sign-in:
// a page opened with a stored session starts at the top, as any page does.
let signedInJustNow = false;

/** Called by the sign-in screen as it hands over to the signed-in application. */
export function noteSignedIn(): void {
  signedInJustNow = true;
}

/** Whether a sign-in has just handed over; answers true once per sign-in. */
export function takeSignedIn(): boolean {
  const was = signedInJustNow;
  signedInJustNow = false;
  return was;
}
