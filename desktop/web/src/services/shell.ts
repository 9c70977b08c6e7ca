// Services of the application shell: dialogs, the Documents folder, drag and drop, the asset
// protocol and the opener.
import { assetBase, embeddedBase, onDrag, onDrop, shellOp } from "./bridge";
import { mediaExtensions } from "./methods";

export interface DialogFilter {
  name: string;
  extensions: string[];
}

export function fileDialogFilters(): DialogFilter[] {
  const { image, audio, video } = mediaExtensions;
  return [
    { name: "Images, audio and video", extensions: [...image, ...audio, ...video] },
    { name: "Images", extensions: [...image] },
    { name: "Audio", extensions: [...audio] },
    { name: "Video", extensions: [...video] },
  ];
}

function pathList(value: unknown): string[] {
  if (Array.isArray(value)) return value.filter((p): p is string => typeof p === "string");
  if (typeof value === "string") return [value];
  return [];
}

export async function chooseFiles(): Promise<string[]> {
  const chosen = await shellOp<unknown>("open_dialog", {
    multiple: true,
    directory: false,
    filters: fileDialogFilters(),
  });
  return pathList(chosen);
}

export async function chooseFolder(): Promise<string | null> {
  const chosen = await shellOp<unknown>("open_dialog", { multiple: false, directory: true, filters: [] });
  const [path] = pathList(chosen);
  return path ?? null;
}

/** Joins with the separator the folder already uses, as the platform's path join does. */
export function joinPath(folder: string, name: string): string {
  const separator = folder.includes("\\") && !folder.includes("/") ? "\\" : "/";
  return folder.endsWith(separator) ? folder + name : folder + separator + name;
}

export async function defaultOutDir(): Promise<string> {
  const documents = await shellOp<string>("documents_dir");
  return joinPath(documents, "Larkvane");
}

/**
 * Subscribes to native drag and drop; returns the function that unsubscribes. A drop hands over
 * every dropped path and, apart, the ones among them that are folders.
 */
export function listenFileDrop(
  onDragging: (dragging: boolean) => void,
  onPaths: (paths: string[], folders: string[]) => void,
): () => void {
  const offDrag = onDrag(onDragging);
  const offDrop = onDrop((paths, folders) => {
    onDragging(false);
    onPaths(paths, folders);
  });
  return () => {
    offDrag();
    offDrop();
  };
}

export function assetUrl(path: string): string {
  return assetBase() + encodeURIComponent(path);
}

/** One of the interface's own media files ("guide/vanish-original.mp4"), where <video> can play it. */
export function embeddedMediaUrl(path: string): string {
  return embeddedBase() + path;
}

export function showInFolder(path: string): Promise<void> {
  return shellOp<void>("reveal", { path });
}

export function openPath(path: string): Promise<void> {
  return shellOp<void>("open_path", { path });
}

export function openUrl(url: string): Promise<void> {
  return shellOp<void>("open_url", { url });
}

/** Opens one of the embedded static pages (such as /guide.html) outside the main window. */
export function openPage(page: string): Promise<void> {
  return shellOp<void>("open_page", { page });
}
