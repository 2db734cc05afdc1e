// Every core command a page may call, by name: its arguments and its answer as the page reads
// it. `invoke` takes its types from here, so a misspelt command or argument does not build.
// Answers are what the page relies on; pages still check what they read where the core may
// answer null (a capture that made no file) or a record from an older core.

/** A capture command's answer (capture_*, crop_screenshot). */
export interface CaptureResult {
  success?: boolean;
  path?: string | null;
  error?: string | null;
}

/** A monitor as `get_monitors` reports it; other fields are ignored. */
export interface MonitorArea {
  x: number;
  y: number;
  width: number;
  height: number;
}

export interface Region {
  x: number;
  y: number;
  width: number;
  height: number;
}

/** The account record the core answers (`get_user_info`, `login`). */
export interface UserInfo {
  email: string;
  username: string;
  avatar?: string | null;
  /** Bytes. */
  quota_total: number;
  /** Bytes. */
  quota_used: number;
  plan: string;
  paid_expired?: string | null;
}

export interface LoginResponse {
  success: boolean;
  user?: UserInfo | null;
  error?: string | null;
}

export interface UploadResult {
  success: boolean;
  link?: string | null;
  error?: string | null;
}

export interface ComposeResult {
  success: boolean;
  path: string | null;
  error: string | null;
}

export interface FfmpegStatus {
  installed: boolean;
  version: string | null;
}

export interface RecordingStatus {
  is_recording: boolean;
  frame_count: number;
  duration_seconds: number;
  /** Still recording, with the clock standing still. */
  paused?: boolean;
}

export interface RecordingResult {
  success: boolean;
  path: string | null;
  error: string | null;
}

/** Whether an SFTP server's host key is in the user's known hosts, and its SHA-256 fingerprint. */
export interface SftpHostKey {
  state: 'known' | 'unknown' | 'changed';
  fingerprint: string;
}

/** An imported custom uploader as the core lists it. */
export interface UploaderEntry {
  name: string;
  destinationType: string;
  requestUrl: string;
}

export type PermissionType = 'screen_recording' | 'microphone' | 'camera' | 'accessibility';

type None = Record<string, never>;

export interface Commands {
  get_settings: { args: None; result: unknown };
  save_settings: { args: { settings: object }; result: unknown };
  set_skip_taskbar: { args: { skip: boolean }; result: unknown };
  check_auth: { args: None; result: unknown };
  get_user_info: { args: None; result: unknown };
  login: { args: { email: string; password: string }; result: LoginResponse | null };
  logout: { args: None; result: unknown };
  capture_region_interactive: { args: None | { delay?: number }; result: CaptureResult | null };
  capture_fullscreen: { args: None | { monitorId?: number; delay?: number }; result: CaptureResult | null };
  /** Shows the image in a window of its own above the others; without a path, the last capture. */
  pin_image: { args: { path?: string }; result: unknown };
  /** The window the user clicks, or the focused one with `active`; after `delay` seconds. */
  capture_window: { args: None | { active?: boolean; delay?: number }; result: CaptureResult | null };
  capture_region: { args: { region: Region }; result: CaptureResult | null };
  crop_screenshot: { args: { sourcePath: string; region: Region }; result: CaptureResult | null };
  get_monitors: { args: None; result: MonitorArea[] | null };
  get_temp_path: { args: { extension: string }; result: string };
  compose_screenshot: {
    args: {
      sourcePath: string;
      /** Base64 of the annotations' RGBA runs; null when nothing but blurs is drawn. */
      overlay: string | null;
      overlayX: number;
      overlayY: number;
      overlayWidth: number;
      overlayHeight: number;
      /** Capture pixels the core mosaics before it lays the annotations over. */
      blurBoxes: Region[];
      targetPath: string;
    };
    result: ComposeResult;
  };
  /** `destination` names the destination for this upload instead of the settings' choice. */
  upload_file: { args: { filePath: string; destination?: string }; result: UploadResult };
  get_upload_history: { args: None; result: unknown };
  show_burger_menu: { args: None; result: unknown };
  open_history: { args: None; result: unknown };
  open_web_page: { args: { page: string }; result: unknown };
  check_permissions: { args: None; result: Partial<Record<PermissionType, unknown>> | null };
  request_permission: { args: { permissionType: PermissionType }; result: unknown };
  check_for_updates: { args: None; result: unknown };
  download_latest_update: { args: None; result: unknown };
  install_downloaded_update: { args: None; result: unknown };
  check_ffmpeg_status: { args: None; result: FfmpegStatus };
  download_ffmpeg: { args: None; result: unknown };
  get_recording_status: { args: None; result: RecordingStatus };
  /** `region` in screen pixels, or `monitor` by its index; neither: the monitor under the pointer. */
  start_video_recording: {
    args: {
      fullscreen: boolean;
      withAudio: boolean;
      region?: { x: number; y: number; width: number; height: number };
      monitor?: number;
    };
    result: RecordingResult;
  };
  pause_video_recording: { args: None; result: RecordingResult };
  resume_video_recording: { args: None; result: RecordingResult };
  stop_video_recording: { args: None; result: RecordingResult };
  cancel_video_recording: { args: None; result: unknown };
  /** The SFTP server's host key against ~/.ssh/known_hosts; the fingerprint may carry "SHA256:". */
  sftp_host_key: { args: { host: string; port: number }; result: SftpHostKey };
  /** Adds the key the server shows to known_hosts when it is unknown and still has this fingerprint. */
  trust_sftp_host_key: { args: { host: string; port: number; fingerprint: string }; result: null };
  list_uploaders: { args: None; result: UploaderEntry[] };
  add_uploader: { args: { filePath: string }; result: { name: string } };
  remove_uploader: { args: { name: string }; result: unknown };
  /** The picture's text (or its box's), also put on the clipboard by the core; "" when none. */
  recognize_text: { args: { path: string; rect?: Region }; result: { text: string } };
}

export type CommandName = keyof Commands;
export type CommandArgs<K extends CommandName> = Commands[K]['args'];
export type CommandResult<K extends CommandName> = Commands[K]['result'];
/** Commands without arguments may be called without an arguments object. */
export type ArgsParameter<K extends CommandName> = Commands[K]['args'] extends None ? [args?: None] : [args: Commands[K]['args']];
