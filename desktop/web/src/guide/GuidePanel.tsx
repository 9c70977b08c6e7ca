import { ExternalLinkIcon } from "lucide-react";
import { Button } from "@/components/ui/button";
import { Card, CardContent, CardDescription, CardHeader, CardTitle } from "@/components/ui/card";
import { embeddedMediaUrl, openPage } from "@/services/shell";

export function GuideVideoPair({ name }: { name: string }) {
  return (
    <div className="grid grid-cols-2 gap-3">
      {[
        [`guide/${name}-original.mp4`, "Original"],
        [`guide/${name}-protected.mp4`, "Text removed"],
      ].map(([src, caption]) => (
        <figure key={caption} className="grid gap-1.5">
          <video
            src={embeddedMediaUrl(src)}
            controls
            muted
            loop
            playsInline
            preload="metadata"
            aria-label={caption}
            className="aspect-video w-full rounded-md bg-black"
          />
          <figcaption className="text-xs text-muted-foreground">{caption}</figcaption>
        </figure>
      ))}
    </div>
  );
}

export function GuideImagePair({ original, after, afterLabel, alt }: { original: string; after: string; afterLabel: string; alt: string }) {
  return (
    <div className="grid grid-cols-2 gap-3">
      <figure className="grid gap-1.5">
        <img src={`/${original}`} alt={`Original ${alt}`} loading="lazy" className="w-full rounded-md bg-muted" />
        <figcaption className="text-xs text-muted-foreground">Original</figcaption>
      </figure>
      <figure className="grid gap-1.5">
        <img src={`/${after}`} alt={`${afterLabel} ${alt}`} loading="lazy" className="w-full rounded-md bg-muted" />
        <figcaption className="text-xs text-muted-foreground">{afterLabel}</figcaption>
      </figure>
    </div>
  );
}

const IMAGE_CARDS = [
  {
    title: "Glaze-style",
    key: "glaze",
    description:
      "Shifts the style signature AI models learn from your art. Invisible at normal strength — this sample is ε 0.10, exaggerated so you can see it.",
  },
  {
    title: "Nightshade-style",
    key: "nightshade",
    description: "Ties the image to a different concept, so training on it teaches models the wrong thing. Sample at ε 0.10.",
  },
  {
    title: "Glaze-style + Nightshade-style",
    key: "stacked",
    description: "Both protections in one pass, each within its own strength budget. Sample at ε 0.10.",
  },
];

export function GuidePanel() {
  return (
    <div className="mx-auto grid w-full max-w-4xl gap-5 px-4 py-6">
      <div className="flex flex-wrap items-start gap-3">
        <div className="grid gap-1">
          <h2 className="text-lg font-semibold">What each method does</h2>
          <p className="text-sm text-muted-foreground">Real outputs from the protection engine, on sample media.</p>
        </div>
        <Button variant="outline" size="sm" className="ml-auto" onClick={() => openPage("/guide.html").catch(() => undefined)}>
          <ExternalLinkIcon />
          Full guide with every intensity
        </Button>
      </div>
      <Card>
        <CardHeader>
          <CardTitle>Text &amp; watermark removal</CardTitle>
          <CardDescription>
            Mark the areas with text — subtitles, captions, watermarks — and every frame is rebuilt without them. Play both videos
            and compare the bottom line and the top-right corner.
          </CardDescription>
        </CardHeader>
        <CardContent className="grid gap-3">
          <GuideVideoPair name="vanish" />
          <p className="text-xs text-muted-foreground">
            Tips: draw the box a little larger than the text so nothing bleeds back in; boxes stay fixed for the whole video; the
            rebuilt areas are filled from their surroundings, so simple backgrounds give the cleanest result.
          </p>
        </CardContent>
      </Card>
      {IMAGE_CARDS.map((card) => (
        <Card key={card.key}>
          <CardHeader>
            <CardTitle>{card.title}</CardTitle>
            <CardDescription>{card.description}</CardDescription>
          </CardHeader>
          <CardContent>
            <GuideImagePair original="guide/original.png" after={`guide/${card.key}-e0.10.png`} afterLabel="Protected (ε 0.10)" alt={card.title} />
          </CardContent>
        </Card>
      ))}
      <Card>
        <CardHeader>
          <CardTitle>HarmonyCloak-style (music &amp; voice)</CardTitle>
          <CardDescription>
            Adds a cloak hidden under the ear's masking threshold — inaudible in normal listening. These spectrograms (time →
            frequency → loudness) show the faint added band; the sound itself stays the same to the ear.
          </CardDescription>
        </CardHeader>
        <CardContent>
          <GuideImagePair
            original="guide/harmony-before.png"
            after="guide/harmony-after.png"
            afterLabel="Protected spectrogram"
            alt="audio spectrogram"
          />
        </CardContent>
      </Card>
    </div>
  );
}
