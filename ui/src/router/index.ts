// Every window loads the same page; the path of its URL picks the view and the query carries
// the view's arguments.

import type { LocationQueryValue, RouteLocationNormalized, RouteRecordRaw, RouterHistory } from 'vue-router';
import { createRouter } from 'vue-router';
import EmptyView from '../views/EmptyView';

/** A query argument as one text; a repeated argument counts by its first value. */
function queryText(value: LocationQueryValue | LocationQueryValue[] | undefined): string {
  const first = Array.isArray(value) ? value[0] : value;
  return first ?? '';
}

const pathArgument = (route: RouteLocationNormalized) => ({ path: queryText(route.query.path) });

export const routes: RouteRecordRaw[] = [
  { path: '/', name: 'main', component: () => import('../views/MainWindow.vue') },
  { path: '/login', name: 'login', component: () => import('../views/Login.vue') },
  { path: '/settings', name: 'settings', component: () => import('../views/Settings.vue') },
  { path: '/profile', name: 'profile', component: () => import('../views/Profile.vue') },
  {
    path: '/editor',
    name: 'editor',
    component: () => import('../views/ScreenshotEditor.vue'),
    props: pathArgument,
  },
  { path: '/video-recorder', name: 'video-recorder', component: () => import('../views/VideoRecorder.vue') },
  {
    path: '/video-editor',
    name: 'video-editor',
    component: () => import('../views/VideoEditor.vue'),
    // `reason`: why the recording ended, when FFmpeg ended it by itself.
    props: (route) => ({ ...pathArgument(route), reason: queryText(route.query.reason) }),
  },
  {
    path: '/region-selector',
    name: 'region-selector',
    component: () => import('../views/RegionSelectorView.vue'),
    props: (route) => ({ bg: queryText(route.query.bg) }),
  },
  // Anything else shows an empty page rather than a warning and a stale view.
  { path: '/:unknown(.*)*', name: 'empty', component: EmptyView },
];

export function createAppRouter(history: RouterHistory) {
  return createRouter({ history, routes });
}
