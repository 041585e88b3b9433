// An editable card's fields: they start from the agent, and start again whenever a value
// the card shows changes. A save of one card hands the list a new record, often with new
// arrays of the same values: `shown` is the card's values as text, so the cards compare
// values, never references, and what is typed in the others stays.
import { useEffect, useState, type Dispatch, type SetStateAction } from 'react';

export function useCardFields<T>(fromAgent: () => T, shown: string): [T, Dispatch<SetStateAction<T>>, () => void] {
  const [fields, setFields] = useState(fromAgent);
  useEffect(() => setFields(fromAgent()), [shown]); // eslint-disable-line react-hooks/exhaustive-deps
  return [fields, setFields, () => setFields(fromAgent())];
}
