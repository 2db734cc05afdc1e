// The header's save button: sends the page's record through the settings store, then applies
// what only takes effect on save (the language, the theme and the task-bar visibility) and says "saved" for
// two seconds. The core announces the save to the other pages itself.

import { computed, ref } from 'vue';
import { setLanguage, t } from '../i18n';
import { invoke } from '../platform';
import { useSettingsStore } from '../stores/settings';

/** How long the button stays green after a successful save. */
export const SAVED_SHOWN_MS = 2000;

export type SaveButtonState = 'idle' | 'saving' | 'saved';

/** Read when shown, so the button follows the page's language. */
export const SAVE_BUTTON_LABELS: Readonly<Record<SaveButtonState, string>> = {
  get idle() {
    return t('settings.save.idle');
  },
  get saving() {
    return t('settings.save.saving');
  },
  get saved() {
    return t('settings.save.saved');
  },
};

export function saveButtonState(saving: boolean, saved: boolean): SaveButtonState {
  if (saving) return 'saving';
  return saved ? 'saved' : 'idle';
}

/**
 * @param themeRoot the element that carries the page's theme class
 */
export function useSaveSettings(themeRoot: () => Element) {
  const store = useSettingsStore();
  const saving = ref(false);
  const saved = ref(false);
  let savedTimer: ReturnType<typeof setTimeout> | undefined;

  function clearSaved(): void {
    clearTimeout(savedTimer);
    savedTimer = undefined;
    saved.value = false;
  }

  /** Answers whether the core took the record. A refusal is logged by the store and shows nothing. */
  async function save(): Promise<boolean> {
    if (saving.value) return false;
    saving.value = true;
    clearSaved();
    let ok: boolean;
    try {
      ok = await store.saveSettings();
    } finally {
      saving.value = false;
    }
    if (!ok) return false;

    // The core's "settings-saved" switches the language as well; this window need not wait for it.
    setLanguage(store.settings.language, themeRoot());
    store.applyTheme(themeRoot());
    try {
      await invoke('set_skip_taskbar', { skip: !store.settings.show_in_taskbar });
    } catch (error) {
      // The settings are saved all the same; only the task-bar icon may lag behind.
      console.error('Failed to set task bar visibility:', error);
    }
    saved.value = true;
    savedTimer = setTimeout(() => {
      savedTimer = undefined;
      saved.value = false;
    }, SAVED_SHOWN_MS);
    return true;
  }

  const state = computed(() => saveButtonState(saving.value, saved.value));

  return { saving, saved, state, save, dispose: clearSaved };
}
