// The one-letter tile of a name (projects, members, the profile line). A name's first
// UTF-16 code unit is half of an emoji or of any character outside the Basic
// Multilingual Plane, which draws as a replacement mark; the first grapheme cluster is
// what a reader calls the first character ("🚀", "👩‍💻", "é" written as e and a combining accent).
const graphemes = new Intl.Segmenter(undefined, { granularity: 'grapheme' });

/** The first character of `name` as a person sees it, upper-cased; "" for an empty name. */
export function initialOf(name: string): string {
  for (const { segment } of graphemes.segment(name)) return segment.toUpperCase();
  return '';
}
