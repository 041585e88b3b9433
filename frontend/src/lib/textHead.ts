// The beginning of a text, for a line that shows or says only that much (a project's
// preview in the sidebar, a message read out as it arrives). A reply can be megabytes
// long and these lines are made again whenever it changes, so no more of the text is read
// than is kept.

/** The first `count` whole characters of `text`: a character of two code units is never halved. */
export function textHead(text: string, count: number): string {
  if (text.length <= count) return text;
  let head = '';
  let n = 0;
  for (const ch of text) {
    if (n++ === count) break;
    head += ch;
  }
  return head;
}
