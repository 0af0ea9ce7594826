import { useState } from 'preact/hooks';
import { settings as settingsApi } from '../../api/endpoints';
import type { PublicSettings, SettingsChange } from '../../api/types';
import { settings } from '../../state/app';
import { TEXT } from './text';

/** Saving one section of the settings, with its own in-place message. */
export function useSave() {
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState('');
  const [message, setMessage] = useState('');
  const save = async (change: SettingsChange, done = TEXT.saved): Promise<PublicSettings | null> => {
    setBusy(true);
    setError('');
    setMessage('');
    try {
      const saved = await settingsApi.save(change);
      settings.value = saved;
      setMessage(done);
      return saved;
    } catch (failure) {
      setError((failure as Error).message);
      return null;
    } finally {
      setBusy(false);
    }
  };
  return { busy, error, message, save, setError, setMessage };
}
