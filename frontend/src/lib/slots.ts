// Extension points that features fill at start: a table of named places, each taken at
// most once, and a list that features append to. Filling a place twice, or adding the
// same entry twice, is a programming error: it throws in development (and in tests), and
// in a production build it is logged and the first registration stays, never a silent
// overwrite.

function duplicate(what: string): void {
  const text = `${what} is registered twice`;
  if (import.meta.env.DEV) throw new Error(text);
  console.error(`[slots] ${text}; the first registration stays`);
}

/** Named places, each taken by at most one feature; `places` is what the shell reads. */
export class SlotTable<T extends object> {
  readonly places: Partial<T>;
  private readonly name: string;

  constructor(name: string, initial: Partial<T> = {}) {
    this.name = name;
    this.places = initial;
  }

  fill(parts: Partial<T>): void {
    for (const key of Object.keys(parts) as (keyof T & string)[]) {
      const value = parts[key];
      if (value === undefined) continue;
      if (this.places[key] !== undefined) {
        duplicate(`${this.name} "${key}"`);
        continue;
      }
      this.places[key] = value;
    }
  }
}

/** Entries in the order features added them; `idOf` names an entry for the duplicate check. */
export class SlotList<T> {
  readonly items: T[];
  private readonly name: string;
  private readonly idOf: (item: T) => unknown;

  constructor(name: string, idOf: (item: T) => unknown = (item) => item, items: T[] = []) {
    this.name = name;
    this.idOf = idOf;
    this.items = items;
  }

  add(item: T): void {
    const id = this.idOf(item);
    if (this.items.some((x) => this.idOf(x) === id)) {
      duplicate(`${this.name} entry ${typeof id === 'string' ? `"${id}"` : ''}`.trimEnd());
      return;
    }
    this.items.push(item);
  }
}
