import { describe, expect, it, vi } from "vitest";
import { fireEvent, render, screen } from "@testing-library/react";
import { methodCatalog } from "@/services/methods";
import { ProtectionSettingsForm } from "./ProtectionSettingsForm";
import { defaultJobSettings, type JobSettings } from "./jobSettings";

const standard = methodCatalog(["glaze", "nightshade", "harmony", "vanish"]);

function mount(counts: { image: number; audio: number; video: number }, initial: Partial<JobSettings> = {}) {
  const onSubmit = vi.fn();
  render(
    <ProtectionSettingsForm catalog={standard} counts={counts} initial={{ ...defaultJobSettings(), ...initial }} onSubmit={onSubmit} />,
  );
  return onSubmit;
}

const submit = (label: string) => screen.getByRole("button", { name: label });

describe("ProtectionSettingsForm", () => {
  it("blocks a video queue whose only method is the soundtrack cloak", () => {
    const onSubmit = mount({ image: 0, audio: 0, video: 2 }, { videoMethods: ["harmony"] });
    expect(submit("Protect 2 files")).toBeDisabled();
    expect(screen.getByText("Choose at least one video method")).toBeInTheDocument();
    const frames = screen.getAllByRole("checkbox", { name: "Glaze-style: style cloak" });
    fireEvent.click(frames[frames.length - 1]);
    expect(screen.queryByText("Choose at least one video method")).toBeNull();
    fireEvent.click(submit("Protect 2 files"));
    expect(onSubmit).toHaveBeenCalledWith(expect.objectContaining({ videoMethods: ["harmony", "glaze"] }));
  });

  it("lets audio-only files go without image methods", () => {
    mount({ image: 0, audio: 1, video: 0 }, { imageMethods: [] });
    expect(submit("Protect 1 file")).toBeEnabled();
    expect(screen.queryByText(/Choose at least one/)).toBeNull();
  });

  it("disables research methods the engine does not offer, keeping an earlier choice ticked", () => {
    mount({ image: 1, audio: 0, video: 0 }, { imageMethods: ["glaze", "mist"] });
    const mist = screen.getByRole("checkbox", { name: "Mist" });
    expect(mist).toBeDisabled();
    expect(mist).toHaveAttribute("data-state", "checked");
    expect(screen.getAllByRole("button", { name: "More info: Not in this version of the app" })).toHaveLength(5);
    expect(screen.getByRole("checkbox", { name: "Text removal" })).toBeEnabled();
  });

  it("switches the target placeholder with the image methods and warns without blocking", () => {
    const onSubmit = mount({ image: 1, audio: 0, video: 0 });
    fireEvent.click(screen.getByRole("button", { name: "Advanced options" }));
    const target = screen.getByRole("textbox");
    expect(target).toHaveAttribute("placeholder", "Target style, e.g. cubist");
    expect(target).toHaveAttribute("maxLength", "40");
    fireEvent.click(screen.getAllByRole("checkbox", { name: "Nightshade-style: concept poison" })[0]);
    expect(target).toHaveAttribute("placeholder", "Target concept, e.g. cat");
    fireEvent.change(target, { target: { value: "cats & dogs" } });
    expect(screen.getByText("Target may contain up to 40 letters, digits, spaces, '-' or '_'.")).toBeInTheDocument();
    fireEvent.click(submit("Protect 1 file"));
    expect(onSubmit).toHaveBeenCalledWith(expect.objectContaining({ target: "cats & dogs", imageMethods: ["glaze", "nightshade"] }));
  });

  it("shows the override rows following the main intensity until reset", () => {
    mount({ image: 1, audio: 0, video: 0 }, { intensity: 0.07, methodEps: { nightshade: 0.12 } });
    fireEvent.click(screen.getByRole("button", { name: "Advanced options" }));
    expect(screen.getByRole("button", { name: "Advanced options" })).toHaveAttribute("aria-expanded", "true");
    expect(screen.getAllByText("ε 0.07")).toHaveLength(4);
    expect(screen.getByText("ε 0.12")).toBeInTheDocument();
    fireEvent.click(screen.getByRole("button", { name: "reset" }));
    expect(screen.queryByRole("button", { name: "reset" })).toBeNull();
    expect(screen.getAllByText("ε 0.07")).toHaveLength(5);
  });

  it("offers both output choices as the kit's radios, and the video choice reaches the settings", () => {
    const onSubmit = mount({ image: 0, audio: 0, video: 1 });
    fireEvent.click(screen.getByRole("button", { name: "Advanced options" }));
    expect(screen.getAllByRole("radio")).toHaveLength(4);
    for (const name of ["MP4", "Lossless MKV", "Lossless (PNG / FLAC)", "Keep original format"]) {
      expect(screen.getByRole("radio", { name })).toHaveAttribute("data-slot", "radio-group-item");
    }
    fireEvent.click(screen.getByRole("radio", { name: "Lossless MKV" }));
    fireEvent.click(submit("Protect 1 file"));
    expect(onSubmit).toHaveBeenCalledWith(expect.objectContaining({ videoFormat: "lossless", format: "lossless" }));
  });
});

