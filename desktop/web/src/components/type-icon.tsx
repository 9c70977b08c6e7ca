import { FilmIcon, ImageIcon, MusicIcon } from "lucide-react";

/** The icon of a media type; anything that is not audio or video shows as an image. */
export function TypeIcon({ type, className }: { type: string | undefined; className?: string }) {
  const Icon = type === "audio" ? MusicIcon : type === "video" ? FilmIcon : ImageIcon;
  return <Icon className={className} aria-hidden="true" data-icon={type === "audio" ? "eighth-notes" : type === "video" ? "film" : "image"} />;
}
