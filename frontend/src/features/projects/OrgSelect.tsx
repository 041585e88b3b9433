// The organisation a new project goes into: the create form, the create dialog and the
// onboarding wizard each offer it, the dialog without a personal choice.
import type { Org } from '@/features/orgs';
import { Field } from '@/ui/Field';
import { selectClass } from './AgentFields';

export function OrgSelect({
  orgs,
  value,
  onChange,
  personal = true,
  disabled,
}: {
  orgs: readonly Org[];
  value: string;
  onChange: (orgId: string) => void;
  /** Offers "Personal (no organization)" as the empty choice. */
  personal?: boolean;
  disabled?: boolean;
}) {
  return (
    <Field label="Organization">
      <select className={selectClass} disabled={disabled} value={value} onChange={(e) => onChange(e.target.value)}>
        {personal && <option value="">Personal (no organization)</option>}
        {orgs.map((o) => (
          <option key={o.id} value={o.id}>
            {o.name ?? o.id}
          </option>
        ))}
      </select>
    </Field>
  );
}
