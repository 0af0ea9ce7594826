import { describe, expect, it } from 'vitest';
import { CURRENT_LEGAL_VERSION, exportFileName, legalPending, orderDevices, updateOffer } from './logic';

const device = (session_id: string, last_seen_at: string, current?: boolean) => ({
  session_id,
  device_name: 'Kivo Windows',
  client_address: '127.0.0.1',
  created_at: last_seen_at,
  last_seen_at,
  ...(current === undefined ? {} : { current }),
});

describe('orderDevices', () => {
  it.each([
    ['the service marks it', [device('a', '2026-01-02'), device('b', '2026-01-01', true)], '', 'b'],
    ['only the program knows it', [device('a', '2026-01-03'), device('b', '2026-01-01')], 'b', 'b'],
  ])('puts the current device first when %s', (_, items, current_session_id, first) => {
    const ordered = orderDevices({ items, current_session_id });
    expect(ordered[0].session_id).toBe(first);
    expect(ordered.filter((d) => d.current)).toHaveLength(1);
  });

  it('orders the others by last use and copes with an answer without items', () => {
    const ordered = orderDevices({
      items: [device('old', '2026-01-01'), device('new', '2026-03-01'), device('mid', '2026-02-01')],
      current_session_id: 'none',
    });
    expect(ordered.map((d) => d.session_id)).toEqual(['new', 'mid', 'old']);
    expect(orderDevices({ current_session_id: 'x' })).toEqual([]);
  });
});

describe('legalPending', () => {
  const accepted = {
    id: 'u',
    legal_version: CURRENT_LEGAL_VERSION,
    accepted_user_agreement: true,
    accepted_privacy_policy: true,
    accepted_enterprise_data_notice: true,
  };
  it.each([
    ['all accepted in the current version', accepted, false],
    ['an earlier version', { ...accepted, legal_version: '4.9-2025-01-01' }, true],
    ['no version at all', { ...accepted, legal_version: null }, true],
    ['one document missing', { ...accepted, accepted_enterprise_data_notice: false }, true],
  ])('%s', (_, user, pending) => expect(legalPending(user)).toBe(pending));
  it('is not pending without a user', () => expect(legalPending(null)).toBe(false));
});

describe('exportFileName', () => {
  const when = new Date(2026, 4, 1, 9, 5);
  it.each([
    ['han_mei', 'kivo-export-han_mei-20260501-0905.json'],
    ['李 雷/../x', 'kivo-export-李_雷_.._x-20260501-0905.json'],
    ['', 'kivo-export-account-20260501-0905.json'],
  ])('%s', (name, file) => expect(exportFileName(name, when)).toBe(file));
});

describe('updateOffer', () => {
  const release = { version: '5.0.3', notes: '', mandatory: false };
  it.each([
    [null, 'none'],
    [{ available: false, current_version: '5.0.2', message: '', release }, 'none'],
    [{ available: true, current_version: '5.0.2', message: '' }, 'none'],
    [{ available: true, current_version: '5.0.2', message: '', release }, 'optional'],
    [{ available: true, current_version: '5.0.2', message: '', release: { ...release, mandatory: true } }, 'mandatory'],
  ] as const)('offer %#', (check, offer) => expect(updateOffer(check)).toBe(offer));
});
