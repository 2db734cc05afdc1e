// The page's view of the signed-in account. Each window's page holds its own copy, filled when
// the page starts; a sign-in or sign-out in one window reaches the others only when they start
// again.

import { defineStore } from 'pinia';
import { computed, ref } from 'vue';
import { errorText, invoke } from '../platform';
import { signInFailure } from '../shell/failureText';
import { formatNumber, t } from '../i18n';
import { formatSize } from '../shell/formatSize';

import type { UserInfo } from '../platform';

export type { LoginResponse, UserInfo } from '../platform';


function isUser(value: unknown): value is UserInfo {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

export const useAccountStore = defineStore('account', () => {
  const user = ref<UserInfo | null>(null);
  const isAuthenticated = ref(false);
  const isLoading = ref(false);
  const error = ref<string | null>(null);

  const quotaPercent = computed(() => {
    const account = user.value;
    if (!account || !account.quota_total) return 0;
    return Math.round((account.quota_used / account.quota_total) * 100);
  });
  // Signed out, the card still shows a figure: nothing of nothing, in megabytes.
  const noQuota = () => `${formatNumber(0)} ${t('common.units.MB')}`;
  const quotaUsedFormatted = computed(() => (user.value ? formatSize(user.value.quota_used) : noQuota()));
  const quotaTotalFormatted = computed(() => (user.value ? formatSize(user.value.quota_total) : noQuota()));

  /** Asks the core whether a sign-in is saved and, if so, for the account behind it. */
  async function checkAuth(): Promise<void> {
    try {
      const saved = await invoke('check_auth');
      if (saved) {
        const info = await invoke('get_user_info');
        if (isUser(info)) {
          user.value = info;
          isAuthenticated.value = true;
          return;
        }
      }
      user.value = null;
      isAuthenticated.value = false;
    } catch (failure) {
      console.error('Auth check error:', failure);
      user.value = null;
      isAuthenticated.value = false;
    }
  }

  /** Answers whether the sign-in succeeded; on failure `error` holds the text to show. */
  async function login(email: string, password: string): Promise<boolean> {
    isLoading.value = true;
    error.value = null;
    try {
      const result = await invoke('login', { email, password });
      if (result?.success && isUser(result.user)) {
        user.value = result.user;
        isAuthenticated.value = true;
        return true;
      }
      error.value = signInFailure(result?.error);
      return false;
    } catch (failure) {
      error.value = signInFailure(errorText(failure));
      return false;
    } finally {
      isLoading.value = false;
    }
  }

  async function logout(): Promise<void> {
    try {
      await invoke('logout');
      user.value = null;
      isAuthenticated.value = false;
    } catch (failure) {
      console.error('Logout error:', failure);
    }
  }

  async function refreshUserInfo(): Promise<void> {
    if (!isAuthenticated.value) return;
    try {
      const info = await invoke('get_user_info');
      if (isUser(info)) user.value = info;
    } catch (failure) {
      console.error('Failed to refresh user info:', failure);
    }
  }

  return {
    user,
    isAuthenticated,
    isLoading,
    error,
    quotaPercent,
    quotaUsedFormatted,
    quotaTotalFormatted,
    checkAuth,
    login,
    logout,
    refreshUserInfo,
  };
});
