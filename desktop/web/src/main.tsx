import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { App } from "./App";
import { startWindow } from "./app/start";
import "./styles.css";

startWindow();

createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <App />
  </StrictMode>,
);
