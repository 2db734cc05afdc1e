// The imported custom uploaders as the settings window shows them. The core keeps them; the
// page lists, adds and removes through it, and chooses one by the settings key only, so the
// choice is saved with the rest of the page.

import { shownError } from '../shell/failureText';
import { ref } from 'vue';
import { t } from '../i18n';
import { dialog, invoke, type UploaderEntry } from '../platform';
import { useSettingsStore } from '../stores/settings';

/** The open dialog's one file type, named in the page's language. */
export const uploaderFilter = () => ({ name: t('settings.general.uploadersFileFilter'), extensions: ['sxcu'] });

export function useUploaders() {
  const store = useSettingsStore();
  const list = ref<UploaderEntry[]>([]);
  const error = ref('');
  const busy = ref(false);

  async function run(work: () => Promise<void>): Promise<void> {
    busy.value = true;
    error.value = '';
    try {
      await work();
    } catch (failure) {
      error.value = shownError(failure);
    } finally {
      busy.value = false;
    }
  }

  async function reload(): Promise<void> {
    const answer = await invoke('list_uploaders');
    list.value = Array.isArray(answer) ? answer : [];
  }

  const load = () => run(reload);

  /** Imports a file the user picks and chooses it: adding one is done to upload with it. */
  const add = () =>
    run(async () => {
      const filePath = await dialog.open({ filters: [uploaderFilter()] });
      if (!filePath) return;
      const { name } = await invoke('add_uploader', { filePath });
      store.updateSetting('custom_uploader', name);
      await reload();
    });

  const remove = (name: string) =>
    run(async () => {
      await invoke('remove_uploader', { name });
      if (store.settings.custom_uploader === name) store.updateSetting('custom_uploader', '');
      await reload();
    });

  const choose = (name: string) => store.updateSetting('custom_uploader', name);

  return { list, error, busy, load, add, remove, choose };
}
