import { describe, expect, it } from "vitest";
import { render, screen, waitFor } from "@testing-library/react";
import type { HistoryEntry } from "@/services/types";
import { fakeShell } from "../../test/fake";
import { CompareDialog } from "./CompareDialog";

const entry: HistoryEntry = {
  id: "a", name: "photo.png", type: "image", methods: ["glaze"], input: "/in/photo.png", output: "/out/photo-protected.png",
  thumb: null, metrics: { "PSNR (dB)": 32.8, SSIM: null }, warnings: ["JPEG output weakens the protection"], time: "2026-12-27T18:00:00.000Z",
};

function mount(e: HistoryEntry = entry) {
  render(<CompareDialog entries={[e]} id={e.id} onNavigate={() => undefined} onClose={() => undefined} />);
}

describe("CompareDialog presence", () => {
  it("checks each file on its own, so a missing protected file is told apart from a missing original", async () => {
    fakeShell().config.missing = ["/out/photo-protected.png"];
    mount();
    await screen.findByText("The protected file was moved or deleted.");
    expect(screen.queryByText("The original file was moved or deleted.")).toBeNull();
    expect(fakeShell().callsOf("probe").map((c) => c.args.paths)).toEqual([["/in/photo.png"], ["/out/photo-protected.png"]]);
    expect(screen.getByText("JPEG output weakens the protection")).toBeInTheDocument();
    expect(screen.getByText("—")).toBeInTheDocument();
  });

  it("falls back to the protected image alone when only the original is gone", async () => {
    fakeShell().config.missing = ["/in/photo.png"];
    mount();
    await screen.findByText("The original file was moved or deleted.");
    expect(screen.getByRole("img", { name: "Protected: photo.png" })).toBeInTheDocument();
    expect(screen.queryByRole("group", { name: "View" })).toBeNull();
  });

  it("counts a lossless video the probe refuses as present", async () => {
    const mkv = { ...entry, type: "video", name: "clip.mkv", input: "/in/clip.mkv", output: "/out/clip-protected.mkv" };
    fakeShell().config.records["/out/clip-protected.mkv"] = { error: "unsupported video codec" };
    mount(mkv);
    await screen.findByRole("button", { name: "Open in default player" });
    expect(screen.queryByText("The protected file was moved or deleted.")).toBeNull();
    expect(screen.getByLabelText("Original: clip.mkv")).toBeInTheDocument();
  });

  it("shows nothing while the answer is pending and both missing when probe fails", async () => {
    fakeShell().config.rejectProbe = "the engine failed (exit status: 1)";
    mount();
    expect(screen.getByTestId("compare-main")).toBeEmptyDOMElement();
    await waitFor(() => expect(screen.getByText("The protected file was moved or deleted.")).toBeInTheDocument());
    expect(screen.getByText("The original file was moved or deleted.")).toBeInTheDocument();
  });
});
