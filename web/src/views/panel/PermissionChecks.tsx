import type { SkillPermission } from '../../api/panel';
import { isRequired, riskLabel } from './logic';
import { TEXT } from './text';

/** A skill's permissions as boxes to tick, each with its risk and whether it may be left out; `described`
 *  adds each one's description. */
export function PermissionChecks({
  permissions,
  granted,
  onChange,
  described = false,
}: {
  permissions: SkillPermission[];
  granted: string[];
  onChange: (granted: string[]) => void;
  described?: boolean;
}) {
  return (
    <>
      {permissions.map((permission) => (
        <label key={permission.id} class="check permission">
          <input
            type="checkbox"
            checked={granted.includes(permission.id)}
            onChange={(e) =>
              onChange(
                e.currentTarget.checked ? [...granted, permission.id] : granted.filter((g) => g !== permission.id),
              )
            }
          />
          <span>
            <strong>{permission.name}</strong>
            <span class={`badge risk-${permission.risk}`}>{riskLabel(permission.risk)}</span>
            {!isRequired(permission) && <span class="badge">{TEXT.skills.optional}</span>}
            {described && <span class="muted small block-line">{permission.description}</span>}
          </span>
        </label>
      ))}
    </>
  );
}
