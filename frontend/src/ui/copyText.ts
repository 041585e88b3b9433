/**
 * Copies through the clipboard; when that is refused, through a temporary hidden text
 * area and the document's copy command (a text area keeps line breaks). Rejects when
 * neither way copied, so a button says "Copied!" only after a copy that worked.
 */
export async function copyText(text: string): Promise<void> {
  try {
    await navigator.clipboard.writeText(text);
  } catch {
    if (!copyThroughTextArea(text)) throw new Error('Could not copy to the clipboard.');
  }
}

function copyThroughTextArea(text: string): boolean {
  const before = document.activeElement instanceof HTMLElement ? document.activeElement : null;
  // A modal dialog traps focus: a text area outside it loses focus (and its selection)
  // the moment it takes it, and the copy command then copies nothing. Beside the element
  // that has focus (the pressed button), the text area lies inside any such trap.
  const host = before && before !== document.body && before.parentElement ? before.parentElement : document.body;
  const area = document.createElement('textarea');
  area.value = text;
  area.setAttribute('readonly', '');
  area.setAttribute('aria-hidden', 'true');
  area.tabIndex = -1;
  area.style.position = 'fixed';
  area.style.top = '0';
  area.style.left = '0';
  area.style.opacity = '0';
  host.appendChild(area);
  try {
    area.focus();
    area.select();
    // The command's answer alone is not enough: it says "done" with an empty selection.
    const selected = document.activeElement === area && area.selectionEnd - area.selectionStart === text.length;
    return document.execCommand('copy') && selected;
  } catch {
    return false;
  } finally {
    area.remove();
    before?.focus();
  }
}
