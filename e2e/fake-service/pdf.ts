// A one-page PDF of text lines, written by hand: header (with the binary comment line
// that marks the file as binary), five objects, the cross-reference table with each
// object's byte offset, the trailer and startxref. Enough for any reader to open, and
// small enough to check byte by byte in tests (`readPdf`).

/** Text for a PDF string: printable ASCII only (the font is Helvetica), with \ ( ) escaped. */
function pdfText(text: string): string {
  return text.replace(/[^\x20-\x7e]/g, '?').replace(/[\\()]/g, (c) => `\\${c}`);
}

export interface PdfLine {
  text: string;
  /** Font size in points; 11 unless given. */
  size?: number;
}

export function writePdf(lines: PdfLine[]): Buffer {
  const content = ['BT', '56 756 Td'];
  for (const line of lines) {
    const size = line.size ?? 11;
    content.push(`/F1 ${size} Tf`, `0 -${Math.round(size * 1.5)} Td`, `(${pdfText(line.text)}) Tj`);
  }
  content.push('ET');
  const stream = content.join('\n');
  const objects = [
    '<< /Type /Catalog /Pages 2 0 R >>',
    '<< /Type /Pages /Kids [3 0 R] /Count 1 >>',
    '<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 4 0 R >> >> /Contents 5 0 R >>',
    '<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>',
    `<< /Length ${Buffer.byteLength(stream, 'latin1')} >>\nstream\n${stream}\nendstream`,
  ];
  const parts: Buffer[] = [Buffer.from('%PDF-1.4\n%\xe2\xe3\xcf\xd3\n', 'latin1')];
  let length = parts[0]!.length;
  const offsets: number[] = [];
  objects.forEach((body, i) => {
    offsets.push(length);
    const part = Buffer.from(`${i + 1} 0 obj\n${body}\nendobj\n`, 'latin1');
    parts.push(part);
    length += part.length;
  });
  // Each cross-reference entry is exactly 20 bytes: ten-digit offset, generation, kind, two-byte end.
  const xref = [`xref\n0 ${objects.length + 1}\n`, '0000000000 65535 f \n', ...offsets.map((o) => `${String(o).padStart(10, '0')} 00000 n \n`)].join('');
  parts.push(Buffer.from(`${xref}trailer\n<< /Size ${objects.length + 1} /Root 1 0 R >>\nstartxref\n${length}\n%%EOF\n`, 'latin1'));
  return Buffer.concat(parts);
}

export interface PdfOutline {
  version: string;
  /** Object number → the byte offset the cross-reference table gives for it. */
  offsets: Map<number, number>;
  root: string;
  /** The texts shown with Tj, unescaped. */
  texts: string[];
}

/**
 * Reads a PDF as a reader would start to: the header, then from the end the startxref
 * offset, the table it points at, and the trailer; every in-use entry must point at its
 * own "N 0 obj". Throws with the first problem found.
 */
export function readPdf(bytes: Uint8Array): PdfOutline {
  const text = Buffer.from(bytes).toString('latin1');
  const header = /^%PDF-(\d\.\d)\n/.exec(text);
  if (!header) throw new Error('no %PDF- header');
  if (!/%%EOF\s*$/.test(text)) throw new Error('no %%EOF at the end');
  const start = /startxref\s+(\d+)\s+%%EOF\s*$/.exec(text);
  if (!start) throw new Error('no startxref before %%EOF');
  const at = Number(start[1]);
  if (!text.startsWith('xref', at)) throw new Error(`startxref ${at} does not point at the xref table`);
  const table = /^xref\s+0 (\d+)\s+([\s\S]*?)trailer\s*(<<[\s\S]*?>>)\s*startxref/.exec(text.slice(at));
  if (!table) throw new Error('malformed xref table or trailer');
  const count = Number(table[1]);
  const entries = table[2]!.match(/\d{10} \d{5} [nf] ?\r?\n/g) ?? [];
  if (entries.length !== count) throw new Error(`xref lists ${entries.length} entries, header says ${count}`);
  const offsets = new Map<number, number>();
  entries.forEach((entry, n) => {
    if (!entry.includes(' n')) return;
    const offset = Number(entry.slice(0, 10));
    if (!text.startsWith(`${n} 0 obj`, offset)) throw new Error(`object ${n} is not at offset ${offset}`);
    offsets.set(n, offset);
  });
  const root = /\/Root (\d+ \d+) R/.exec(table[3]!);
  if (!root) throw new Error('the trailer names no /Root');
  const texts = [...text.matchAll(/\(((?:\\.|[^\\)])*)\) Tj/g)].map((m) => m[1]!.replace(/\\(.)/g, '$1'));
  return { version: header[1]!, offsets, root: root[1]!, texts };
}
