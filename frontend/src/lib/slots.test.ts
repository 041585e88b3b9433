import { describe, expect, it } from 'vitest';
import { SlotList, SlotTable } from './slots';

describe('extension points', () => {
  it('a table place is taken once; filling it again throws and keeps the first', () => {
    const table = new SlotTable<{ Sidebar: string; Pane: string }>('shell slot');
    table.fill({ Sidebar: 'a' });
    table.fill({ Pane: 'p' });
    expect(() => table.fill({ Sidebar: 'b' })).toThrow('shell slot "Sidebar" is registered twice');
    expect(table.places).toEqual({ Sidebar: 'a', Pane: 'p' });
  });

  it('a list keeps the order of additions and refuses the same entry twice', () => {
    const list = new SlotList<{ id: string }>('settings section', (s) => s.id);
    list.add({ id: 'general' });
    list.add({ id: 'billing' });
    expect(() => list.add({ id: 'general' })).toThrow('settings section entry "general" is registered twice');
    expect(list.items.map((s) => s.id)).toEqual(['general', 'billing']);
  });

  it('a list of components compares the components themselves', () => {
    const list = new SlotList<() => null>('background component');
    const A = () => null;
    list.add(A);
    list.add(() => null);
    expect(() => list.add(A)).toThrow('background component entry is registered twice');
    expect(list.items).toHaveLength(2);
  });
});
