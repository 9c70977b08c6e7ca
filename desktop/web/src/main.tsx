import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import "./index.css";
import { AppRoot } from "./app/AppRoot";
import { AppToaster } from "./components/ui/sonner";
import { applyTheme } from "./theme/theme";

applyTheme();

createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <AppRoot />
    <AppToaster />
  </StrictMode>,
);
