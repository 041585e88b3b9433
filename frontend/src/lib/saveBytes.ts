/**
 * Saves bytes as a file, named `name`, through a temporary object address and a
 * download link: the browser offers it as a download, and the desktop window saves it
 * into the download folder. The click only starts the download, which reads the address
 * afterwards, so the address is released a while later rather than at once.
 */
export function saveBytes(bytes: Blob, name: string): void {
  const url = URL.createObjectURL(bytes);
  try {
    const a = document.createElement('a');
    a.href = url;
    a.download = name;
    document.body.appendChild(a);
    a.click();
    a.remove();
  } finally {
    setTimeout(() => URL.revokeObjectURL(url), 10_000);
  }
}
