// The four ways out of the editor: save, copy, drag out and upload. Each lays the annotations
// over the capture in the core (`compose_screenshot`), so the result keeps the capture's own
// resolution and its pixels outside the annotations, and no whole picture crosses the bridge.

import { ref } from 'vue';
import { t } from '../i18n';
import { base64ToBytes, clipboard, dialog, drag, errorText, fs, imageClipboard, invoke, log, notify, readLocalFile } from '../platform';
import { NOT_AUTHENTICATED, shownError, uploadFailure } from '../shell/failureText';
import type { Overlay } from './canvas';
import type { PixelBox } from './kinds/blur/mosaic';

export interface Renderer {
  renderOverlay(): Overlay | null;
  /** The capture pixels the core mosaics (the blurs), before it lays the overlay over. */
  blurBoxes(): PixelBox[];
  /** The drag icon as Base64 PNG bytes. */
  renderIcon(): string;
}

export interface OutputSource {
  /** Null while the canvas is not built: then every action does nothing. */
  renderer(): Renderer | null;
  sourcePath(): string;
  autoCopyLink(): boolean;
  /** The "show notifications" setting: a notification tells of each uploaded link. */
  showNotifications(): boolean;
  /** Shows the main view in this window. */
  goHome(): void;
}

/** What the page hands the core for one output. */
interface Drawn {
  overlay: Overlay | null;
  blurBoxes: PixelBox[];
}

/** The save dialog's one file type, named in the page's language. */
export const saveFilter = () => ({ name: t('editor.saveFilter'), extensions: ['png'] });
export const SAVE_NAME = 'screenshot.png';

/** How long a confirmation ("saved", "copied") stays in the bar. */
export const CONFIRMATION_MS = 2500;


function blobToDataUrl(blob: Blob): Promise<string> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(String(reader.result));
    reader.onerror = () => reject(reader.error ?? 'Could not read the image');
    reader.readAsDataURL(blob);
  });
}

/** A step of an output as a measure of the page's timeline (where the page's timeline takes it). */
function measure(name: string, start: number): void {
  try {
    performance.measure(name, { start, end: performance.now() });
  } catch {
    // Timing is only for looking at afterwards; an output never fails for it.
  }
}

export function createOutput(source: OutputSource) {
  const uploading = ref(false);
  const uploadError = ref<string | null>(null);
  /** The link of the last upload when it was not put on the clipboard. */
  const uploadedLink = ref<string | null>(null);
  const preparingDrag = ref(false);
  /** A short confirmation of the last action that succeeded; it goes away by itself. */
  const confirmation = ref<string | null>(null);
  /** Why the last save or copy failed, as a sentence. */
  const actionError = ref<string | null>(null);
  /** The last upload was refused because nobody is signed in: signing in is the cure. */
  const needsSignIn = ref(false);
  /** A text recognition is running: a second press waits for it. */
  const recognizing = ref(false);
  let confirmationTimer: ReturnType<typeof setTimeout> | undefined;

  function confirmDone(text: string): void {
    clearTimeout(confirmationTimer);
    confirmation.value = text;
    confirmationTimer = setTimeout(() => (confirmation.value = null), CONFIRMATION_MS);
  }

  /** A new action's outcome replaces whatever the bar said about the last one. */
  function clearMessages(): void {
    clearTimeout(confirmationTimer);
    confirmation.value = null;
    actionError.value = null;
  }

  /** The annotations read back, timed as the page's "editor-overlay" measure. */
  function renderOverlay(renderer: Renderer): Drawn {
    const start = performance.now();
    const overlay = renderer.renderOverlay();
    const blurBoxes = renderer.blurBoxes();
    measure('editor-overlay', start);
    return { overlay, blurBoxes };
  }

  async function compose({ overlay, blurBoxes }: Drawn, targetPath: string): Promise<string> {
    const start = performance.now();
    const result = await invoke('compose_screenshot', {
      sourcePath: source.sourcePath(),
      blurBoxes,
      overlay: overlay?.data ?? null,
      overlayX: overlay?.x ?? 0,
      overlayY: overlay?.y ?? 0,
      overlayWidth: overlay?.width ?? 0,
      overlayHeight: overlay?.height ?? 0,
      targetPath,
    });
    measure('editor-compose', start);
    if (!result.success) throw result.error ?? 'Failed to compose the image';
    return result.path ?? targetPath;
  }

  async function tempPath(): Promise<string> {
    return invoke('get_temp_path', { extension: 'png' });
  }

  async function save(): Promise<void> {
    const renderer = source.renderer();
    if (!renderer) return;
    try {
      const overlay = renderOverlay(renderer);
      const path = await dialog.save({ defaultPath: SAVE_NAME, filters: [saveFilter()] });
      if (!path) return;
      clearMessages();
      await compose(overlay, path);
      confirmDone(t('editor.saved'));
      await log.info(`Image saved to: ${path}`);
    } catch (error) {
      actionError.value = t('editor.saveFailed', { error: shownError(error) });
      await log.error(`Failed to save image: ${errorText(error)}`);
    }
  }

  async function copy(): Promise<void> {
    const renderer = source.renderer();
    if (!renderer) return;
    let png: Blob | null = null;
    clearMessages();
    try {
      const path = await compose(renderOverlay(renderer), await tempPath());
      png = await readLocalFile(path);
      await imageClipboard.writePng(png);
      confirmDone(t('editor.copied'));
      await log.info('Image copied to clipboard');
      return;
    } catch (error) {
      await log.error(`Failed to copy to clipboard: ${errorText(error)}`);
    }
    try {
      if (!png) png = await readLocalFile(await compose(renderOverlay(renderer), await tempPath()));
      await clipboard.writeText(await blobToDataUrl(png));
      confirmDone(t('editor.copied'));
      await log.info('Fallback: copied as base64');
    } catch (error) {
      actionError.value = t('editor.copyFailed', { error: shownError(error) });
      await log.error(`Fallback also failed: ${errorText(error)}`);
    }
  }

  /**
   * The capture's text (or a box's of it, in capture pixels), read by the core, which puts it on
   * the clipboard and tells of it in a notification; the bar says what came of it. Works on
   * the capture as taken: the annotations are not text.
   */
  async function recognizeText(box?: PixelBox): Promise<void> {
    if (recognizing.value) return;
    const path = source.sourcePath();
    if (!path) return;
    clearMessages();
    recognizing.value = true;
    try {
      const result = await invoke('recognize_text', box ? { path, rect: box } : { path });
      confirmDone(result.text.trim() === '' ? t('editor.recognize.none') : t('editor.recognize.copied'));
    } catch (error) {
      actionError.value = t('editor.recognize.failed', { error: shownError(error) });
      await log.error(`Text recognition failed: ${errorText(error)}`);
    } finally {
      recognizing.value = false;
    }
  }

  /** Pins the picture as drawn so far above the other windows, in a window of the desktop's own. */
  async function pin(): Promise<void> {
    const renderer = source.renderer();
    if (!renderer) return;
    clearMessages();
    try {
      const path = await compose(renderOverlay(renderer), await tempPath());
      await invoke('pin_image', { path });
      await log.info(`Pinned: ${path}`);
    } catch (error) {
      actionError.value = t('editor.pinFailed', { error: shownError(error) });
      await log.error(`Failed to pin: ${errorText(error)}`);
    }
  }

  /** On a mouse press on the drag handle; the button is still down when the drag starts. */
  async function startDrag(event?: Event): Promise<void> {
    const renderer = source.renderer();
    if (!renderer || preparingDrag.value) return;
    event?.preventDefault();
    preparingDrag.value = true;
    try {
      await log.info('[Drag] Creating temp file...');
      const overlay = renderOverlay(renderer);
      const icon = renderer.renderIcon();
      const file = await compose(overlay, await tempPath());
      const iconPath = await tempPath();
      await fs.writeFile(iconPath, base64ToBytes(icon));
      await log.info(`[Drag] File created: ${file}`);
      await log.info(`[Drag] Icon created: ${iconPath}`);
      await log.info('[Drag] Starting native drag...');
      await drag.start([file], iconPath);
      await log.info('[Drag] Drag completed successfully');
    } catch (error) {
      await log.error(`[Drag] Failed: ${errorText(error)}`);
    } finally {
      preparingDrag.value = false;
    }
  }

  async function upload(): Promise<void> {
    const renderer = source.renderer();
    if (!renderer || uploading.value) return;
    uploading.value = true;
    uploadError.value = null;
    uploadedLink.value = null;
    needsSignIn.value = false;
    clearMessages();
    try {
      await log.info('Starting upload...');
      const overlay = renderOverlay(renderer);
      const path = await tempPath();
      await log.info(`Temp path: ${path}`);
      await compose(overlay, path);
      await log.info('File saved, uploading...');
      const result = await invoke('upload_file', { filePath: path });
      await log.info(`Upload result: ${JSON.stringify(result)}`);
      if (result.success && result.link) {
        const copied = source.autoCopyLink();
        if (copied) await clipboard.writeText(result.link);
        await log.info(`Uploaded! URL: ${result.link}`);
        if (source.showNotifications()) {
          // Without the clipboard the notification carries the link itself.
          const body = copied ? t('editor.linkCopied') : result.link;
          await notify({ title: t('editor.uploaded'), body }).catch((error) =>
            log.error(`Failed to show a notification: ${errorText(error)}`),
          );
        }
        if (copied) {
          source.goHome();
        } else {
          // Nothing on the clipboard: the link stays in view for the user to take.
          uploadedLink.value = result.link;
        }
      } else {
        needsSignIn.value = result.error === NOT_AUTHENTICATED;
        uploadError.value = uploadFailure(result.error);
        await log.error(`Upload failed: ${result.error || 'no reason given'}`);
      }
    } catch (error) {
      uploadError.value = uploadFailure(errorText(error));
      await log.error(`Upload error: ${errorText(error)}`);
    } finally {
      uploading.value = false;
    }
  }

  return {
    uploading,
    uploadError,
    uploadedLink,
    preparingDrag,
    confirmation,
    actionError,
    needsSignIn,
    save,
    pin,
    copy,
    startDrag,
    upload,
    recognizing,
    recognizeText,
  };
}
