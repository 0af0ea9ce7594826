import { beforeEach, describe, expect, it } from 'vitest';
import { enterprise, inTeamMode, parseModes, setTeamMode, teamConversations } from './enterprise';

describe('team mode per conversation', () => {
  it.each([
    ['["a","b"]', ['a', 'b']],
    ['["a",3,null]', ['a']],
    ['{"a":1}', []],
    ['not json', []],
    [null, []],
  ])('reads the saved set %s', (saved, ids) => expect(parseModes(saved)).toEqual(ids));

  beforeEach(() => {
    teamConversations.value = [];
    enterprise.value = { joined: true, organization: null, role: 'member', is_admin: false, default_space_id: null };
  });

  it('is switched per conversation, ends outside an organisation and stays while that is unknown', () => {
    setTeamMode('s1', true);
    setTeamMode('s2', true);
    setTeamMode('s2', false);
    expect([inTeamMode('s1'), inTeamMode('s2'), inTeamMode(null)]).toEqual([true, false, false]);
    enterprise.value = null;
    expect(inTeamMode('s1')).toBe(true);
    enterprise.value = { joined: false, organization: null, role: null, is_admin: false, default_space_id: null };
    expect(inTeamMode('s1')).toBe(false);
  });
});
